// The debris system: its programs and targets, the per-frame simulation of the 96 pieces, the sprite capture into
// the atlas, the binning and the final drawing over the effect's output. An effect owns one and hands it the
// fields and settings of each frame.
#pragma once

#include <cstdint>

#include "frame/output_set.h"
#include "frame/render_target.h"
#include "frame/screen_quad.h"
#include "frame/shader_program.h"
#include "particles/debris_bins.h"
#include "particles/debris_shapes.h"

// What the debris reads of one frame: the effect's newest fields, its settings and the host's viewport.
struct DebrisFrame {
  GLuint maskField = 0, physField = 0, motionField = 0;
  bool useMotion = false;     // motionField is the motion field (else the mask field stands in)
  float frameInterval = 1.0f / 60.0f;
  float inertia = 1.0f, amount = 0.0f, collide = 1.0f, ground = 1.0f;
  int materialRow = 0;        // the row of kDebrisPresets the material selects
  int vx = 0, vy = 0, vw = 0, vh = 0;
};

class DebrisSystem {
 public:
  // `quad` is the effect's, drawn by every pass; it must outlive the system.
  explicit DebrisSystem(const ScreenQuad& quad) : quad(quad) {}
  DebrisSystem(const DebrisSystem&) = delete;
  DebrisSystem& operator=(const DebrisSystem&) = delete;

  // The straightforward passes that the faster ones are compared with: one state stage per draw and the final
  // drawing visiting every piece at every pixel (a test option; set before the first frame).
  void UseReferencePasses(bool on) { referencePasses = on; }
  bool ReferencePasses() const { return referencePasses; }

  // The programs, the state and atlas copies and the main pass's target of w x h (shared with other instances of
  // that size). A new size only takes another main target: the pieces keep their state and their pictures.
  bool EnsureResources(int w, int h);
  // The whole section over the effect's output in the main target, drawn into the framebuffer bound (see Run's
  // warm stages below).
  void Run(const DebrisFrame& in) { RunStages(in, -1); }
  // Releases programs and targets; a failed build is tried again afterwards.
  void Release();
  // Builds the machine code of one stage (0 simulation, 1 capture, 2 binning, 3 + k drawing of shape k) by running
  // it once on one pixel; needs the programs and leaves no target behind.
  void WarmStage(int stage, const DebrisFrame& in);
  static constexpr int kWarmStages = 3 + kDebrisShapes;

  // The start-up's steps: 0 builds the programs, 1 runs the simulation and the capture, 2 the binning and 3 + k the
  // drawing of shape k, each once on one pixel (see WarmStage).
  static constexpr int kStartUpSteps = kWarmStages;
  void StartUpStep(int step, const DebrisFrame& in);

  // Whether every program is built; builds those not built yet (a failure releases them all and is remembered
  // until Release).
  bool ProgramsReady() const;
  bool CreatePrograms();
  bool CreateFailed() const { return createFailed; }

  // The main pass's target while debris is on (null otherwise), the pieces' state stages and sprite atlas of the
  // current copy or of either copy, the tile bins.
  const SharedTargetRecord* MainTarget() const { return outputSlot; }
  const RenderTarget& StateTarget(int stage) const { return stateTargets[copyIndex][stage]; }
  const RenderTarget& StateTarget(int copy, int stage) const { return stateTargets[copy][stage]; }
  const RenderTarget& AtlasTarget() const { return atlases[copyIndex]; }
  const RenderTarget& AtlasTarget(int copy) const { return atlases[copy]; }
  int CopyIndex() const { return copyIndex; }
  const DebrisBins& Bins() const { return bins; }
  // The render size the targets were made for, the steps simulated and the pieces' clock (it wraps), the shape
  // variant last drawn, whether any program is built, the simulation program.
  int Width() const { return sizeW; }
  int Height() const { return sizeH; }
  uint32_t Steps() const { return stepCount; }
  float Clock() const { return pieceClock; }
  int ShapeDrawn() const { return shapeDrawn; }
  bool AnyProgram() const;
  const ShaderProgram& SimProgram() const { return simProgram; }
  // For tests: the clock as a long show leaves it, and a build that failed.
  void SetClock(float seconds) { pieceClock = seconds; }
  void MarkCreateFailed() { createFailed = true; }

 private:
  // `warmStage` -1 runs the whole section; 0 and up one stage only (see WarmStage).
  void RunStages(const DebrisFrame& in, int warmStage);
  void ReleasePrograms();
  void ReleaseTargets();

  const ScreenQuad& quad;
  bool referencePasses = false;
  RenderTarget stateTargets[2][4];
  RenderTarget atlases[2];
  OutputSet stateOutputs[2];  // stateTargets[k][0..3] in one draw
  int copyIndex = 0;
  ShaderProgram simProgram, atlasProgram;
  ShaderProgram renderPrograms[kDebrisShapes];  // the final drawing, one per piece shape
  int shapeDrawn = -1;                          // shape variant of the last final drawing
  bool createFailed = false;
  SharedTargetSlot outputSlot = nullptr;
  int sizeW = 0, sizeH = 0;
  uint32_t stepCount = 0;
  float pieceClock = 0.0f;
  DebrisBins bins;  // the pieces per screen tile for the final drawing
};
