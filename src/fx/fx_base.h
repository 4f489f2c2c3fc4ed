// The family framework between the effect base and a concrete effect: shared parameters,
// feature declarations, shader assembly and the multi-pass frame pipeline.
#pragma once

#include <cstdint>
#include <string>

#include "diag/perf_log.h"
#include "frame/effect_base.h"
#include "frame/output_set.h"
#include "frame/render_target.h"
#include "fx/analysis_fields.h"
#include "fx/body_physics.h"
#include "fx/effect_memory.h"
#include "fx/frame_values.h"
#include "fx/pass_seam.h"
#include "fx/start_up.h"
#include "particles/debris_system.h"

class FXBase : public ffglqs::Effect {
 public:
  // `startUp` is how many start-up frames the instance runs (see StartUpFrame); a host's instances take the default.
  explicit FXBase(startup::Options startUp = {});
  ~FXBase() override;

  // Declarations, called by a concrete effect in its constructor before SetupEffect.
  void EnableMotion() { motionWanted = true; }
  // An effect with motion of its own hands over the handles its "Motion_Sens" and "Motion_Decay" declarations
  // returned: the frame's values then read them, and the framework declares neither these nor the motion reveal.
  void UseOwnMotion(const ffglqs::RangeHandle& sens, const ffglqs::RangeHandle& decay);
  void EnableState(float scale = 1.0f, int passesPerFrame = 1);
  // `delay`, where the effect declares one, sets the time between captures in seconds instead of `interval`.
  void EnableHistory(int frames, float scale = 0.5f, float interval = 0.1f, const ffglqs::RangeHandle& delay = {});
  void EnablePre(float scale = 0.5f, double pixelBudget = 1036800.0, int fixedWidth = 0, int fixedHeight = 0);
  void EnableBrand() { brandWanted = true; }

  // Appends the framework parameters, sets display names and assembles the shader texts.
  void SetupEffect(const std::string& text, bool make3D, int automaticMaterial, int maskDefault);

  // Pipeline operations of the effect base.
  uint64_t SetupGL(const ffgl::HostViewport& viewport) override;
  uint64_t OnSetup() override;
  uint64_t RenderFrame(const ffgl::ProcessRequest& request) override;
  void OnRelease() override;
  ShaderProgram& FrameProgram() override;

  // Hooks for concrete effects; empty here. BeforeMainPass runs before the main pass, with its area (also in one
  // start-up frame, on one pixel: the scissor box is set, and what it draws there is never seen). The main-draw
  // hooks get the program that draws this frame (with or without the relief), bound, with the pipeline's uniforms
  // set.
  virtual void BeforeMainPass(const FrameContext& /*f*/, const MainPassArea& /*area*/) {}
  virtual void BeforeMainDraw(ShaderProgram& /*program*/) {}
  virtual void AfterMainDraw(ShaderProgram& /*program*/) {}
  virtual void AfterFields() {}
  virtual void BindBrand(GLuint /*program*/) {}
  virtual void UnbindBrand() {}

  // Render targets and render scale.
  float ComputeRenderScale(int viewportW, int viewportH) const;
  bool EnsureFieldTargets(int w, int h);

  // The analysis fields; the frame interval from the host's clock.
  AnalysisFields& Fields() { return fields; }
  const AnalysisFields& Fields() const { return fields; }
  void UpdateFrameInterval(double now);

  // The body physics, and what it reads of frame `f`.
  BodyPhysics& Physics() { return physics; }
  const BodyPhysics& Physics() const { return physics; }
  PhysicsFrame PhysicsInputs(const FrameContext& f) const;
  void RunInertiaPrefilter(const FrameContext& f);

  // The effect memory, and what it reads of frame `f`.
  EffectMemory& Memory() { return memory; }
  const EffectMemory& Memory() const { return memory; }
  MemoryFrame MemoryInputs(const FrameContext& f) const;

  // Debris: the system, and what it reads of frame `f`.
  DebrisSystem& Debris() { return debris; }
  const DebrisSystem& Debris() const { return debris; }
  DebrisFrame DebrisInputs(const FrameContext& f) const;

  // The framework's settings as a frame would read them now.
  FrameValues CurrentValues() const { return valueSource.Read(); }

  // A test option, set before the GL set-up: the straightforward passes that the faster ones are compared with.
  void UseReference(const passseam::Reference& r) {
    reference = r;
    fields.UseReferencePasses(r.passes);
    physics.UseReference(r.passes, r.directPhysics);
    debris.UseReferencePasses(r.passes);
  }
  const passseam::Reference& ReferenceUsed() const { return reference; }

  // Whether the next frame is still one of the start-up frames that show the input (see StartUpFrame).
  bool StartingUp() const { return framesSinceSetup < startUpFrames; }

  // Newest results, for later passes and for tests.
  const RenderTarget& MaskFieldTarget() const { return fields.MaskField(); }
  const RenderTarget& MotionFieldTarget() const { return fields.MotionField(); }
  const RenderTarget& PhysFieldTarget() const { return physics.Field(); }
  const RenderTarget& RevealFieldTarget() const { return fields.RevealField(); }
  const RenderTarget& InertiaFieldTarget() const { return physics.InertiaField(); }
  const RenderTarget& StabilisedInputTarget() const { return fields.StabilisedInput(); }
  float FrameInterval() const { return frameInterval; }
  // The shared target the output is drawn into when the render scale is not 1 (null while it draws directly).
  const SharedTargetRecord* ScaledTarget() const { return scaledSlot; }

  // Declaration settings.
  bool motionWanted = false;
  MemoryDeclaration memoryDeclared;  // what EnableHistory, EnablePre and EnableState asked for
  bool brandWanted = false;

  // Settings from SetupEffect.
  bool make3D = false;
  int automaticMaterial = 0;
  int maskDefault = 0;
  bool ownMotion = false;
  bool motionReveal = false;
  bool ridesBody = false;
  bool genericInertia = false;

  // Assembled texts (the main text is the effect fragment of the effect base).
  std::string preText;
  std::string stateText;
  // The main text without the studio relief, for effects that have it: drawn while "Studio_3D" is off, so
  // that frames without relief do not carry its code (on software GL even code that never runs costs).
  std::string flatText;
  ShaderProgram flatProgram;

 protected:
  ShaderProgram blitProgram;  // the scaled output's blit, and the input shown while the instance starts
  int fieldW = 0, fieldH = 0;  // the field targets' size

  // The parameters behind the frame's values, and this frame's values (read at the frame's start).
  FrameValueSource valueSource;
  FrameValues values;

  // Frame interval and its clock.
  float frameInterval = 1.0f / 60.0f;
  double physClock = -1.0;

  // Output path.
  SharedTargetSlot scaledSlot = nullptr;
  int scaledW = 0, scaledH = 0;
  float barCounter = 0.0f;
  float lastBarPhase = 0.0f;

  AnalysisFields fields{quad};
  BodyPhysics physics{quad};
  EffectMemory memory{quad};
  DebrisSystem debris{quad};
  passseam::Reference reference;

  diag::PerfLog perf;

 private:
  bool AllocateFieldTargets(int w, int h);
  void DrawMainPass(const FrameContext& f, bool offscreen, int targetW, int targetH);
  // The main pass's textures and uniforms, all but the bar clock that only a drawn frame advances.
  void BindMainPass(ShaderProgram& program, TextureUnits& units, const FrameContext& f, bool offscreen, int targetW,
                    int targetH);
  // An instance's first frames: the frame's programs built a few at a time, the input shown (see the definition).
  void StartUpFrame(FrameContext& f);
  MainPassArea HostArea(const FrameContext& f) const;
  static MainPassArea OffscreenArea(int w, int h);
  // `program` drawn with the main pass's bindings for `f` on a 1 x 1 target of its own.
  void DrawOnePixel(ShaderProgram& program, const FrameContext& f);
  const int startUpFrames;
  int framesSinceSetup = 0;
};


