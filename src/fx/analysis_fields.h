// The analysis fields: the input stabiliser and the motion reveal at input resolution; the mask field with its blurs
// and temporal stabiliser, and the motion field, at field size. A part FXBase owns.
#pragma once

#include "frame/output_set.h"
#include "frame/pass_draw.h"
#include "frame/render_target.h"
#include "frame/screen_quad.h"
#include "frame/shader_program.h"
#include "fx/frame_context.h"
#include "fx/frame_values.h"

class AnalysisFields {
 public:
  // `quad` is the effect's, drawn by every pass; it must outlive the part.
  explicit AnalysisFields(const ScreenQuad& quad) : quad(quad) {}
  AnalysisFields(const AnalysisFields&) = delete;
  AnalysisFields& operator=(const AnalysisFields&) = delete;

  // What the effect declares, before Create: a motion field, and the reveal trail (effects without motion of their
  // own). The reference (a test option) draws the motion field in a pass of its own.
  void Declare(bool motion, bool reveal) {
    motionWanted = motion;
    motionReveal = reveal;
  }
  void UseReferencePasses(bool on) { referencePasses = on; }

  bool Create();
  // The field-size targets, started empty. False leaves the part without them.
  bool Allocate(int w, int h);
  bool Allocated() const { return maskWork.Framebuffer() != 0 && blurTemp.Framebuffer() != 0; }

  // The stabilised input (and the reveal trail after it) at input resolution; `f.currentInput` becomes the newest
  // stabilised input. `dt` is the frame interval.
  void RunInputStabiliser(FrameContext& f, const FrameValues& values, float dt);
  // The mask field, and the motion field with it in the same draw where it can (both read the same taps of the
  // input): true when the motion field was drawn too.
  bool RunMaskField(const FrameContext& f, const FrameValues& values, float dt);
  void RunMotionField(const FrameContext& f, const FrameValues& values, float dt);
  // The start-up's steps, each once on the pixel the scissor box leaves: 0 the stabiliser, 1 the mask field (with
  // the motion field where the driver takes both), 2 the motion field's own pass.
  static constexpr int kStartUpSteps = 3;
  void StartUpStep(int step, FrameContext& f, const FrameValues& values, float dt);
  // As when made: the warm-ups anew, the stabilisers off and the motion fields cleared.
  void Restart();
  void Release();

  const RenderTarget& MaskField() const { return maskField[maskIndex]; }
  const RenderTarget& MaskField(int k) const { return maskField[k]; }
  const RenderTarget& MotionField() const { return motionField[motionIndex]; }
  const RenderTarget& MotionField(int k) const { return motionField[k]; }
  const RenderTarget& RevealField() const { return revealField[revealIndex]; }
  const RenderTarget& StabilisedInput() const { return stabInput[stabIndex]; }
  const RenderTarget& StabilisedInput(int k) const { return stabInput[k]; }
  const RenderTarget& MaskWork() const { return maskWork; }
  const OutputSet& MaskOutputs(int k) const { return maskOutputs[k]; }

 private:
  void RunRevealField(float motionSens, float motionDecay, float dt);
  // The motion field's settings for this frame (its warm-up counts down once a frame) and their uniforms.
  struct MotionSettings {
    float sens, decay, warm;
  };
  MotionSettings TakeMotionSettings(const FrameValues& values, float dt);
  void SetUpMotion(ShaderProgram& program, TextureUnits& units, const MotionSettings& motion);

  const ScreenQuad& quad;
  bool motionWanted = false, motionReveal = false, referencePasses = false;
  ShaderProgram maskProgram, blurProgram, motionProgram, maskMotionProgram;
  ShaderProgram inputStabProgram, fieldStabProgram, revealProgram;
  bool revealFailed = false;

  // Field size.
  RenderTarget maskWork, blurTemp, maskField[2], motionField[2];
  int maskIndex = 0, motionIndex = 0;
  int fieldWarm = 2, motionWarm = 0;
  OutputSet maskOutputs[2];  // maskWork and motionField[k] in one draw

  // Input size.
  RenderTarget stabInput[2], revealField[2];
  int stabW = 0, stabH = 0;
  int stabIndex = 0, revealIndex = 0;
  int inputWarm = 2, revealWarm = 2;
  bool stabiliserActive = false, revealActive = false;
};
