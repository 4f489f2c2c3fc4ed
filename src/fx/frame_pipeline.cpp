// The per-frame pass order: fields, memory, the effect's main pass, the scaled blit and the debris,
// ending in the framebuffer the host had bound; plus GL set-up and release of the pipeline.
#include <algorithm>
#include <cmath>

#include "fx/fx_base.h"
#include "frame/host_state.h"
#include "frame/pass_draw.h"
#include "fx/main_pass_units.h"
#include "fx/shader_assembly.h"
#include "fx/start_up.h"
#include "particles/materials.h"
#include "shader_sources.h"

namespace {
enum Section { kStab, kFields, kHist, kPre, kState, kMain, kBlit, kDebris };

int RoundHalfAway(float x) { return static_cast<int>(std::round(x)); }

// The start-up frames' schedule: each part's start-up steps, a frame's worth a line, the heaviest alone.
enum class StartUpPart { kNone, kFields, kPhysics, kMain, kDebris };
struct StartUpStep {
  StartUpPart part = StartUpPart::kNone;
  int step = 0;
};
// The main pass's own steps: the program that draws without relief, the effect's passes before the main pass
// (BeforeMainPass), the program with relief.
constexpr int kMainStartUpSteps = 3;
constexpr StartUpStep kStartUpSchedule[startup::kFrames][2] = {
    {{StartUpPart::kFields, 0}},
    {{StartUpPart::kFields, 1}},
    {{StartUpPart::kPhysics, 0}},
    {{StartUpPart::kMain, 0}},
    {{StartUpPart::kMain, 1}},
    {{StartUpPart::kMain, 2}},
    {{StartUpPart::kDebris, 0}},
    {{StartUpPart::kDebris, 1}},
    // The motion field's own pass (what a driver that refuses the mask and motion outputs together draws) beside
    // the lightest debris step.
    {{StartUpPart::kFields, 2}, {StartUpPart::kDebris, 2}},
    {{StartUpPart::kDebris, 3}},
    {{StartUpPart::kDebris, 4}},
    {{StartUpPart::kDebris, 5}},
    {{StartUpPart::kDebris, 6}},
    {{StartUpPart::kDebris, 7}},
    {{StartUpPart::kDebris, 8}},
    {{StartUpPart::kDebris, 9}},
    {{StartUpPart::kDebris, 10}},
    {{StartUpPart::kDebris, 11}},
};

// Every step of every part once, in its part's order.
constexpr bool ScheduleWalksEveryStep() {
  const int steps[] = {0, AnalysisFields::kStartUpSteps, 1, kMainStartUpSteps, DebrisSystem::kStartUpSteps};
  int next[5] = {};
  for (const auto& frame : kStartUpSchedule)
    for (const StartUpStep& s : frame) {
      if (s.part == StartUpPart::kNone) continue;
      const int part = static_cast<int>(s.part);
      if (s.step != next[part]++) return false;
    }
  for (int part = 1; part < 5; ++part)
    if (next[part] != steps[part]) return false;
  return true;
}
static_assert(ScheduleWalksEveryStep(), "the start-up runs every part's steps once, in order");

// The field targets' height for an instance size: 480 wide at the instance's aspect. Clamped before the
// conversion: a host viewport of 1 x 4e9 would overflow the int and ask for a texture no driver allocates; beyond
// 4 : 1 portrait the field texels simply stop being square.
int FieldHeight(const ffgl::HostViewport& viewport) {
  const double instW = std::max(1u, viewport.width);
  const double instH = std::max(1u, viewport.height);
  return static_cast<int>(std::clamp(std::round(480.0 * instH / instW), 16.0, 1920.0));
}

// The frame's input as the passes read it: the host's texture, the picture's part of it, and the host time.
FrameContext InputContext(const ffgl::HostTexture& input, double now) {
  FrameContext f;
  f.hostInput = input.handle;
  f.pictureW = static_cast<int>(input.width);
  f.pictureH = static_cast<int>(input.height);
  f.inputW = static_cast<int>(input.hardwareWidth);
  f.inputH = static_cast<int>(input.hardwareHeight);
  f.maxU = static_cast<float>(input.width) / static_cast<float>(input.hardwareWidth);
  f.maxV = static_cast<float>(input.height) / static_cast<float>(input.hardwareHeight);
  f.currentInput = f.hostInput;
  f.now = now;
  return f;
}

// Copies the part scaleU x scaleV of a texture into the bound framebuffer at its viewport; `asOutput` makes it what
// the effect's output always is, finite and premultiplied.
void Blit(ShaderProgram& blit, const ScreenQuad& quad, GLuint texture, float scaleU, float scaleV, bool asOutput) {
  ScopedProgram use(blit.Handle());
  TextureUnits units;
  namespace u = uniforms::kCopyFS;
  units.Bind(blit, u::src, texture);
  blit.SetVec2(u::srcScale.name, scaleU, scaleV);
  blit.SetInt(u::asOutput.name, asOutput ? 1 : 0);
  quad.Draw();
}
}  // namespace

uint64_t FXBase::OnSetup() {
  fields.Declare(motionWanted, motionReveal);
  if (!fields.Create()) return ffgl::kFail;
  if (!memory.Create(memoryDeclared, *this, preText, stateText)) return ffgl::kFail;
  if (!physics.Create(genericInertia)) return ffgl::kFail;
  if (!flatText.empty() && !flatProgram.Create(vertexText, ComposeFragment(flatText))) return ffgl::kFail;
  // The scaled output's blit, and the input passed through while the instance starts.
  if (!CreatePass(blitProgram, kCopyFS)) return ffgl::kFail;
  return ffgl::kSuccess;
}

ShaderProgram& FXBase::FrameProgram() {
  // The relief's own test, `Studio_3D > 0.001`, made here: a NaN draws no relief either way.
  const bool relief = valueSource.studio3D.Value() > 0.001f;
  return relief || reference.passes || !flatProgram.IsReady() ? mainProgram : flatProgram;
}

void FXBase::OnRelease() {
  for (ShaderProgram* p : {&blitProgram, &flatProgram}) p->Release();
  fields.Release();
  physics.Release();
  memory.Release();
  debris.Release();
  ReleaseShared(scaledSlot);
  perf.ReleaseGL();
  fieldW = fieldH = 0;
  scaledW = scaledH = 0;
  framesSinceSetup = 0;
}

uint64_t FXBase::RenderFrame(const ffgl::ProcessRequest& request) {
  if (request.inputCount == 0 || request.inputs == nullptr || request.inputs[0] == nullptr) return ffgl::kFail;
  const ffgl::HostTexture& input = *request.inputs[0];
  // A picture or texture of size 0 cannot be sampled: maxUV would divide by zero.
  if (input.width == 0 || input.height == 0 || input.hardwareWidth == 0 || input.hardwareHeight == 0)
    return ffgl::kFail;

  values = valueSource.Read();
  FrameContext f = InputContext(input, hostTime);

  f.fieldW = 480;
  f.fieldH = FieldHeight(viewport);
  if (!EnsureFieldTargets(f.fieldW, f.fieldH)) return ffgl::kFail;

  const HostTarget host = HostTarget::Current();
  const GLint* vp = host.viewport;
  f.vx = vp[0], f.vy = vp[1], f.vw = vp[2], f.vh = vp[3];
  perf.FrameBegin();
  f.scale = ComputeRenderScale(f.vw, f.vh);
  f.rw = std::max(16, RoundHalfAway(static_cast<float>(f.vw) * f.scale));
  f.rh = std::max(16, RoundHalfAway(static_cast<float>(f.vh) * f.scale));
  f.inertiaPre = genericInertia && static_cast<double>(f.rw) * static_cast<double>(f.rh) > 4000000.0;
  framesSinceSetup = std::min(framesSinceSetup + 1, 1 << 30);
  if (framesSinceSetup <= startUpFrames) {
    StartUpFrame(f);
    perf.FrameEnd(f.vw, f.vh, f.scale);
    return ffgl::kSuccess;
  }

  diag::PassTimerStart(kStab);
  fields.RunInputStabiliser(f, values, frameInterval);

  diag::PassTimerStart(kFields);
  {
    const ScopedViewport host(f.vx, f.vy, f.vw, f.vh);
    if (!fields.RunMaskField(f, values, frameInterval) && motionWanted)
      fields.RunMotionField(f, values, frameInterval);
    UpdateFrameInterval(f.now);
    const float inertia = values.inertia;
    physics.Run(PhysicsInputs(f));
    const bool prefilter = f.inertiaPre && inertia > 0.0f && physics.InertiaField().Framebuffer() != 0;
    if (prefilter) RunInertiaPrefilter(f);
    f.inertiaPre = prefilter;
  }
  AfterFields();

  diag::PassTimerStart(kHist);
  const MemoryFrame remembered = MemoryInputs(f);
  memory.CaptureHistory(remembered);
  diag::PassTimerStart(kPre);
  memory.RunPrePass(remembered, *this);
  diag::PassTimerStart(kState);
  memory.RunStatePasses(remembered, *this);

  diag::PassTimerStart(kMain);
  const bool debrisActive = DebrisSwitchedOn(values.material, values.debris) &&
                            debris.EnsureResources(f.rw, f.rh);
  bool scaled = false;
  const RenderTarget* mainTarget = nullptr;
  if (debrisActive) {
    mainTarget = &debris.MainTarget()->target;
  } else if (f.scale < 0.999f) {
    if (blitProgram.IsReady() && AcquireShared(scaledSlot, f.rw, f.rh)) {
      scaled = true;
      scaledW = f.rw;
      scaledH = f.rh;
      mainTarget = &scaledSlot->target;
    } else {
      scaledW = scaledH = 0;
    }
  }
  {
    const ScopedViewport host(f.vx, f.vy, f.vw, f.vh);
    BeforeMainPass(f, mainTarget ? OffscreenArea(mainTarget->Width(), mainTarget->Height()) : HostArea(f));
  }
  if (mainTarget) {
    const ScopedViewport host(f.vx, f.vy, f.vw, f.vh);
    ScopedFramebuffer fbo(mainTarget->Framebuffer(), true);
    glViewport(0, 0, mainTarget->Width(), mainTarget->Height());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawMainPass(f, true, mainTarget->Width(), mainTarget->Height());
  } else {
    DrawMainPass(f, false, 0, 0);
  }

  diag::PassTimerStart(kBlit);
  if (scaled) Blit(blitProgram, quad, scaledSlot->target.Texture(), 1.0f, 1.0f, false);

  diag::PassTimerStart(kDebris);
  if (debrisActive) debris.Run(DebrisInputs(f));

  diag::PassTimesFrameEnd();
  perf.FrameEnd(f.vw, f.vh, f.scale);
  return ffgl::kSuccess;
}

uint64_t FXBase::SetupGL(const ffgl::HostViewport& vp) {
  const uint64_t result = ffglqs::Effect::SetupGL(vp);
  if (result == ffgl::kSuccess) {
    // The field targets the first frame uses, made while the instance is set up; the viewport is the host's.
    ffglex::ScopedHostState hostState;
    EnsureFieldTargets(480, FieldHeight(viewport));
  }
  return result;
}

MemoryFrame FXBase::MemoryInputs(const FrameContext& f) const {
  MemoryFrame in;
  in.input = f.currentInput;
  in.maxU = f.maxU, in.maxV = f.maxV;
  in.maskField = MaskFieldTarget().Texture();
  if (motionWanted) in.motionField = MotionFieldTarget().Texture();
  in.physField = PhysFieldTarget().Texture();
  in.fieldW = f.fieldW, in.fieldH = f.fieldH;
  in.vx = f.vx, in.vy = f.vy, in.vw = f.vw, in.vh = f.vh;
  in.rw = f.rw, in.rh = f.rh;
  in.now = f.now;
  // The main pass advances the bar counter later in this frame; these passes see the old count.
  in.beatClock = barCounter + barPhase;
  return in;
}

PhysicsFrame FXBase::PhysicsInputs(const FrameContext& f) const {
  return {MaskFieldTarget().Texture(), f.fieldW, f.fieldH, frameInterval, values.inertia};
}

void FXBase::RunInertiaPrefilter(const FrameContext& f) {
  // The disc is round on screen, so its x radius shrinks by the viewport's height over its width.
  physics.RunInertiaPrefilter(static_cast<float>(f.vh) / static_cast<float>(std::max(1, f.vw)));
}

DebrisFrame FXBase::DebrisInputs(const FrameContext& f) const {
  DebrisFrame in;
  in.maskField = MaskFieldTarget().Texture();
  in.physField = PhysFieldTarget().Texture();
  in.useMotion = motionWanted;
  if (motionWanted) in.motionField = MotionFieldTarget().Texture();
  in.frameInterval = frameInterval;
  // Read here, not from the frame's values: tests run the debris on its own, between frames.
  const FrameValues now = valueSource.Read();
  in.inertia = now.inertia;
  in.amount = now.debris;
  in.collide = now.collide;
  in.ground = now.ground;
  in.materialRow = SelectDebrisRow(MaterialIndex(now.material), automaticMaterial);
  in.vx = f.vx, in.vy = f.vy, in.vw = f.vw, in.vh = f.vh;
  return in;
}

MainPassArea FXBase::HostArea(const FrameContext& f) const {
  return {f.vw, f.vh, static_cast<float>(viewport.width), static_cast<float>(viewport.height)};
}

MainPassArea FXBase::OffscreenArea(int w, int h) { return {w, h, static_cast<float>(w), static_cast<float>(h)}; }

void FXBase::StartUpFrame(FrameContext& f) {
  // llvmpipe, like several drivers, builds a program's machine code at its first draw, for the formats and
  // sampling of what is bound then, and one program can take longer to build than a whole frame takes to draw.
  // An instance's first frames therefore build everything a frame or a later switch of settings would build,
  // a piece a frame, and show the input as it came: the frame's passes (run as a real frame runs them, on one
  // pixel: the scissor box), the main program with the relief, the debris programs, then each debris stage and
  // each piece shape's drawing once on one pixel: a walk over the parts' start-up steps (kStartUpSchedule). The
  // last start-up frame lets the fields begin anew, so that the first frame drawn starts from nothing as without
  // the start-up.
  {
    const ScopedViewport host(f.vx, f.vy, f.vw, f.vh);
    const ScopedOnePixelScissor onePixel;
    const int piece = framesSinceSetup;
    if (piece >= 1 && piece <= startup::kFrames) {
      for (const StartUpStep& step : kStartUpSchedule[piece - 1]) {
        switch (step.part) {
          case StartUpPart::kFields:
            fields.StartUpStep(step.step, f, values, frameInterval);
            break;
          case StartUpPart::kPhysics:
            physics.Run(PhysicsInputs(f));
            if (f.inertiaPre && values.inertia > 0.0f && physics.InertiaField().Framebuffer() != 0)
              RunInertiaPrefilter(f);
            break;
          case StartUpPart::kMain:
            if (step.step == 0) {
              DrawOnePixel(FrameProgram(), f);
            } else if (step.step == 1) {
              BeforeMainPass(f, f.scale < 0.999f ? OffscreenArea(f.rw, f.rh) : HostArea(f));
            } else if (&FrameProgram() != &mainProgram && mainProgram.IsReady()) {
              DrawOnePixel(mainProgram, f);
            }
            break;
          case StartUpPart::kDebris:
            debris.StartUpStep(step.step, DebrisInputs(f));
            break;
          case StartUpPart::kNone:
            break;
        }
      }
    }
  }
  if (framesSinceSetup == startUpFrames) {
    // The fields as they were made: the pixel the start-up wrote goes too.
    const ScopedViewport host(f.vx, f.vy, f.vw, f.vh);
    fields.Restart();
    physClock = -1.0;
    physics.Restart();
  }
  // The host's input as it came, as a valid premultiplied picture.
  Blit(blitProgram, quad, f.hostInput, f.maxU, f.maxV, true);
}

void FXBase::DrawOnePixel(ShaderProgram& program, const FrameContext& f) {
  // A 1 x 1 output of the host's usual format, so that the driver builds the code the real draw will use.
  RenderTarget output;
  if (output.Create(1, 1, GL_RGBA8)) {
    ScopedFramebuffer fbo(output.Framebuffer(), true);
    glViewport(0, 0, 1, 1);
    ScopedProgram use(program.Handle());
    TextureUnits units;
    BindMainPass(program, units, f, true, 1, 1);
    BeforeMainDraw(program);
    quad.Draw();
    AfterMainDraw(program);
  }
  output.Release();
}

void FXBase::DrawMainPass(const FrameContext& f, bool offscreen, int targetW, int targetH) {
  ShaderProgram& p = FrameProgram();
  ScopedProgram use(p.Handle());
  TextureUnits units;
  BindMainPass(p, units, f, offscreen, targetW, targetH);
  // A new bar has begun when the phase falls by more than a half.
  if (lastBarPhase - 0.5f > barPhase) barCounter += 1.0f;
  lastBarPhase = barPhase;
  p.SetFloat(uniforms::kCommonLib::beatClock.name, barCounter + barPhase);
  if (brandWanted) BindBrand(p.Handle());
  BeforeMainDraw(p);
  quad.Draw();
  AfterMainDraw(p);
  if (brandWanted) UnbindBrand();
}

void FXBase::BindMainPass(ShaderProgram& p, TextureUnits& units, const FrameContext& f, bool offscreen, int targetW,
                          int targetH) {
  // The main text is assembled: each uniform is named as the file that declares it spells it, and its unit comes
  // from the main pass's one map.
  using namespace mainunits;
  namespace common = uniforms::kCommonLib;
  namespace globals = uniforms::kMainGlobals;
  units.Bind(p, ffglqs::kInputTexture, kInput, f.currentInput);
  p.SetVec2(common::maxUV.name, f.maxU, f.maxV);
  p.SetVec2(common::fieldTexel.name, 1.0f / static_cast<float>(f.fieldW), 1.0f / static_cast<float>(f.fieldH));
  if (offscreen) p.SetVec2("resolution", static_cast<float>(targetW), static_cast<float>(targetH));
  units.Bind(p, common::maskField.name, kMask, MaskFieldTarget().Texture());
  if (motionWanted) units.Bind(p, common::motionField.name, kMotion, MotionFieldTarget().Texture());
  units.Bind(p, common::physField.name, kPhys, PhysFieldTarget().Texture());
  if (genericInertia) {
    if (f.inertiaPre) units.Bind(p, globals::inertiaField.name, kInertia, physics.InertiaField().Texture());
    p.SetFloat(globals::fxInertiaPre.name, f.inertiaPre ? 1.0f : 0.0f);
  }
  if (motionReveal && RevealFieldTarget().Framebuffer() != 0)
    units.Bind(p, globals::revealField.name, kReveal, RevealFieldTarget().Texture());
  memory.Bind(p, units, f.now);
}
