// The effect memory: a ring of earlier input frames (the history), a pre-pass the main pass reads, and a state pair
// the effect's own code carries from frame to frame. A part FXBase owns; each piece only where the effect declares it.
#pragma once

#include <string>

#include "frame/effect_base.h"
#include "frame/pass_draw.h"
#include "fx/memory_sizes.h"

// What an effect declares of its memory (see FXBase::EnableHistory, EnablePre and EnableState).
struct MemoryDeclaration {
  int historyFrames = 0;
  float historyScale = 0.5f;
  float historyInterval = 0.1f;
  bool pre = false;
  float preScale = 0.5f;
  double preBudget = 1036800.0;
  int preFixedW = 0, preFixedH = 0;
  bool state = false;
  float stateScale = 1.0f;
  int statePasses = 1;
  // The effect's own "Delay", where it declares one: the history's interval, in seconds.
  ffglqs::RangeHandle delay;
};

// What the memory passes read of one frame: the input and the analysis fields as the main pass reads them.
struct MemoryFrame {
  GLuint input = 0;  // the host's input or the stabilised one
  float maxU = 1.0f, maxV = 1.0f;
  GLuint maskField = 0, motionField = 0, physField = 0;  // no motion field: 0
  int fieldW = 1, fieldH = 1;
  int vx = 0, vy = 0, vw = 1, vh = 1;  // the host's viewport
  int rw = 1, rh = 1;                  // the render size
  double now = 0.0;                    // host time, seconds
  float beatClock = 0.0f;              // bars so far; the main pass advances it later in the frame
};

class EffectMemory {
 public:
  // `quad` is the effect's, drawn by every pass; it must outlive the part.
  explicit EffectMemory(const ScreenQuad& quad) : quad(quad) {}
  EffectMemory(const EffectMemory&) = delete;
  EffectMemory& operator=(const EffectMemory&) = delete;

  // The programs of what `declared` asks for: the pre-pass and state texts assembled by the effect, composed with
  // its parameters.
  bool Create(const MemoryDeclaration& declared, const ffglqs::Plugin& effect, const std::string& preText,
              const std::string& stateText);
  // One frame's history capture, pre-pass and state passes (each only where declared: the pipeline times them
  // apart); `effect` uploads its uniforms.
  void CaptureHistory(const MemoryFrame& in);
  void RunPrePass(const MemoryFrame& in, ffglqs::Plugin& effect);
  void RunStatePasses(const MemoryFrame& in, ffglqs::Plugin& effect);
  // The history, state and pre-pass textures of the main pass on `units`, and their uniforms.
  void Bind(ShaderProgram& program, TextureUnits& units, double now) const;
  void Release();

  const RenderTarget& Pre() const { return preTarget; }
  const RenderTarget& State(int k) const { return stateTarget[k]; }
  const RenderTarget& NewestState() const { return stateTarget[stateIndex]; }
  const RenderTarget& Echo(int k) const { return echo[k]; }
  // The step the state passes took this frame.
  float StateDt() const { return stateDt; }

 private:
  const ScreenQuad& quad;
  MemoryDeclaration declared;
  ShaderProgram stateProgram, preProgram, historyProgram;
  RenderTarget echo[4];
  int historyW = 0, historyH = 0;
  int writeCursor = 0;
  double stamps[4] = {};
  double lastCapture = -1.0;
  RenderTarget preTarget;
  int preW = 0, preH = 0;
  RenderTarget stateTarget[2];
  int stateIndex = 0;
  int stateW = 0, stateH = 0;
  double stateClock = -1.0;
  float stateDt = 1.0f / 60.0f;
};
