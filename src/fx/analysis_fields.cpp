// The analysis fields: input stabiliser and motion reveal at input resolution, then the mask field with its blurs
// and temporal stabiliser and the motion field at field size. The passes are input_stab.frag.glsl,
// reveal.frag.glsl, mask.frag.glsl, blur.frag.glsl and field_stab.frag.glsl.
#include <algorithm>
#include <cmath>

#include "fx/analysis_fields.h"

#include "frame/pass_draw.h"
#include "fx/shader_assembly.h"
#include "fx/warm_up.h"
#include "shader_sources.h"

namespace {

// Follow base of both stabilisers, (0.9 ES)^(60 dt): the same smoothing per second at any frame rate.
// A negative "Edge_Smooth" would put a negative base under a fractional power (NaN); it smooths nothing.
double SmoothingBase(float edgeSmooth, float dt) {
  return std::pow(std::max(0.0, 0.9 * static_cast<double>(edgeSmooth)), 60.0 * static_cast<double>(dt));
}

// Per-frame keep factor of a trail whose "Motion_Decay" is given per 1/60 s.
float TrailDecay(float decay, float dt) {
  const double d = std::clamp(static_cast<double>(decay), 0.0, 0.999);
  return static_cast<float>(std::pow(d, 60.0 * static_cast<double>(dt)));
}

// Releases and creates both targets of a pair; on failure both are left empty.
bool CreatePair(RenderTarget (&pair)[2], int w, int h, GLenum format) {
  for (RenderTarget& t : pair) {
    t.Release();
    if (!t.Create(w, h, format)) {
      pair[0].Release();
      pair[1].Release();
      return false;
    }
  }
  return true;
}

bool PairComplete(const RenderTarget (&pair)[2]) { return pair[0].Framebuffer() != 0 && pair[1].Framebuffer() != 0; }

}  // namespace

void AnalysisFields::RunInputStabiliser(FrameContext& f, const FrameValues& values, float dt) {
  const float edgeSmooth = values.edgeSmooth;
  const bool personScope = values.scope >= 0.5f;
  const bool revealWanted =
      motionReveal && values.motionMode > 0.5f && values.motion > 0.001f;

  if (!((personScope && edgeSmooth > 0.001f) || revealWanted)) {
    stabiliserActive = false;
    revealActive = false;
    return;
  }
  // A restart must not blend with a picture from before the pause.
  if (!stabiliserActive) inputWarm = revealWarm = 2;
  if (revealWanted && !revealActive) revealWarm = 2;
  stabiliserActive = true;
  revealActive = revealWanted;

  // The stabilised input keeps the input's layout, but is never larger than a reduced render size.
  int w = f.inputW;
  int h = f.inputH;
  if (f.scale < 0.999f) {
    w = std::min(w, f.rw);
    h = std::min(h, f.rh);
  }
  if (w != stabW || h != stabH || !PairComplete(stabInput)) {
    revealField[0].Release();
    revealField[1].Release();
    inputWarm = revealWarm = 2;
    if (!CreatePair(stabInput, w, h, GL_RGBA8)) {
      stabW = stabH = 0;  // the analysis reads the host's input this frame; try again next frame
      return;
    }
    stabW = w;
    stabH = h;
    // Cleared so that the colour carried over for vanishing pixels is never left-over memory.
    stabInput[0].Clear();
    stabInput[1].Clear();
  }

  bool reveal = false;
  if (revealWanted) {
    if (!revealProgram.IsReady() && !revealFailed && !CreatePass(revealProgram, kRevealFS)) revealFailed = true;
    if (revealProgram.IsReady()) {
      reveal = true;
      if (!PairComplete(revealField)) {
        revealWarm = 2;
        reveal = CreatePair(revealField, stabW, stabH, GL_RGBA8);
        // The warm-up only silences new motion; the old trail must start from nothing.
        if (reveal) {
          revealField[0].Clear();
          revealField[1].Clear();
        }
      }
    }
  }

  const float amin = static_cast<float>(1.0 - SmoothingBase(edgeSmooth, dt));
  const float warm = TakeWarm(inputWarm);
  RunPass(quad, inputStabProgram, stabInput[1 - stabIndex], [&](TextureUnits& units) {
    namespace u = uniforms::kInputStabFS;
    units.Bind(inputStabProgram, u::inputTexture, f.hostInput);
    units.Bind(inputStabProgram, u::prevTex, stabInput[stabIndex].Texture());
    inputStabProgram.SetFloat(u::amin.name, amin);
    inputStabProgram.SetFloat(u::warm.name, warm);
  });
  stabIndex = 1 - stabIndex;
  f.currentInput = stabInput[stabIndex].Texture();

  if (reveal) RunRevealField(values.motionSens, values.motionDecay, dt);
}

void AnalysisFields::RunRevealField(float motionSens, float motionDecay, float dt) {
  if (!revealProgram.IsReady() || !PairComplete(revealField) || !PairComplete(stabInput)) return;
  const float thr = 0.14f - 0.11f * motionSens;
  const float decay = TrailDecay(motionDecay, dt);
  // New motion needs two real stabilised frames to compare: both warm-ups must be over.
  const float warm = (revealWarm < 1 && inputWarm < 1) ? 1.0f : 0.0f;
  RunPass(quad, revealProgram, revealField[1 - revealIndex], [&](TextureUnits& units) {
    namespace u = uniforms::kRevealFS;
    units.Bind(revealProgram, u::curTex, stabInput[stabIndex].Texture());
    units.Bind(revealProgram, u::prevTex, stabInput[1 - stabIndex].Texture());
    units.Bind(revealProgram, u::histTex, revealField[revealIndex].Texture());
    revealProgram.SetVec2(u::texel.name, 1.0f / static_cast<float>(stabW), 1.0f / static_cast<float>(stabH));
    revealProgram.SetFloat(u::thr.name, thr);
    revealProgram.SetFloat(u::decay.name, decay);
    revealProgram.SetFloat(u::warm.name, warm);
  });
  revealIndex = 1 - revealIndex;
  if (revealWarm > 0) --revealWarm;
}

bool AnalysisFields::RunMaskField(const FrameContext& f, const FrameValues& values, float dt) {
  const float texelX = 1.0f / static_cast<float>(f.fieldW);
  const float texelY = 1.0f / static_cast<float>(f.fieldH);
  const float edgeSmooth = values.edgeSmooth;
  // "Full Frame" scope overrides the mask source.
  const float maskMode = values.scope < 0.5f ? 2.0f : values.maskSource;
  const float lumaKey = values.lumaKey;
  const auto setUpMask = [&](ShaderProgram& program, TextureUnits& units) {
    namespace u = uniforms::kMaskFS;
    units.Bind(program, u::inputTexture, f.currentInput);
    program.SetVec2(u::maxUV.name, f.maxU, f.maxV);
    program.SetVec2(u::fieldTexel.name, texelX, texelY);
    program.SetFloat(u::maskMode.name, maskMode);
    program.SetFloat(u::lumaKey.name, lumaKey);
  };

  // With the motion field in the same draw where the driver takes both outputs together; one target per draw is
  // the reference, and the way on otherwise (the motion field then has a pass of its own).
  bool motionDrawn = false;
  const RenderTarget* targets[2] = {&maskWork, &motionField[1 - motionIndex]};
  if (motionWanted && !referencePasses && maskMotionProgram.IsReady() &&
      maskOutputs[1 - motionIndex].Attach(targets, 2)) {
    const MotionSettings motion = TakeMotionSettings(values, dt);
    motionDrawn = RunPass(quad, maskMotionProgram, maskOutputs[1 - motionIndex], [&](TextureUnits& units) {
      setUpMask(maskMotionProgram, units);
      SetUpMotion(maskMotionProgram, units, motion);
    });
    if (motionDrawn) motionIndex = 1 - motionIndex;
  }
  if (!motionDrawn)
    RunPass(quad, maskProgram, maskWork, [&](TextureUnits& units) { setUpMask(maskProgram, units); });
  namespace blur = uniforms::kBlurFS;
  RunPass(quad, blurProgram, blurTemp, [&](TextureUnits& units) {
    units.Bind(blurProgram, blur::src, maskWork.Texture());
    blurProgram.SetVec2(blur::dir.name, texelX, 0.0f);
    blurProgram.SetFloat(blur::passIndex.name, 0.0f);
  });
  RunPass(quad, blurProgram, maskWork, [&](TextureUnits& units) {
    units.Bind(blurProgram, blur::src, blurTemp.Texture());
    blurProgram.SetVec2(blur::dir.name, 0.0f, texelY);
    blurProgram.SetFloat(blur::passIndex.name, 1.0f);
  });

  const float amin =
      edgeSmooth > 0.001f ? static_cast<float>(1.0 - SmoothingBase(edgeSmooth, dt)) : 1.0f;
  const float warm = TakeWarm(fieldWarm);
  RunPass(quad, fieldStabProgram, maskField[1 - maskIndex], [&](TextureUnits& units) {
    namespace u = uniforms::kFieldStabFS;
    units.Bind(fieldStabProgram, u::curTex, maskWork.Texture());
    units.Bind(fieldStabProgram, u::prevTex, maskField[maskIndex].Texture());
    fieldStabProgram.SetFloat(u::amin.name, amin);
    fieldStabProgram.SetFloat(u::warm.name, warm);
  });
  maskIndex = 1 - maskIndex;
  return motionDrawn;
}

AnalysisFields::MotionSettings AnalysisFields::TakeMotionSettings(const FrameValues& values, float dt) {
  return {values.motionSens, TrailDecay(values.motionDecay, dt),
          TakeWarm(motionWarm)};
}

void AnalysisFields::SetUpMotion(ShaderProgram& program, TextureUnits& units, const MotionSettings& motion) {
  namespace u = uniforms::kMaskFS;
  units.Bind(program, u::prevTex, motionField[motionIndex].Texture());
  program.SetFloat(u::sens.name, motion.sens);
  program.SetFloat(u::decay.name, motion.decay);
  program.SetFloat(u::warm.name, motion.warm);
}

void AnalysisFields::RunMotionField(const FrameContext& f, const FrameValues& values, float dt) {
  const MotionSettings motion = TakeMotionSettings(values, dt);
  RunPass(quad, motionProgram, motionField[1 - motionIndex], [&](TextureUnits& units) {
    namespace u = uniforms::kMaskFS;
    units.Bind(motionProgram, u::inputTexture, f.currentInput);
    motionProgram.SetVec2(u::maxUV.name, f.maxU, f.maxV);
    motionProgram.SetVec2(u::fieldTexel.name, 1.0f / static_cast<float>(f.fieldW), 1.0f / static_cast<float>(f.fieldH));
    SetUpMotion(motionProgram, units, motion);
  });
  motionIndex = 1 - motionIndex;
}

bool AnalysisFields::Create() {
  if (!CreatePass(maskProgram, InputFieldText(true, false).c_str())) return false;
  if (!CreatePass(blurProgram, kBlurFS)) return false;
  if (motionWanted && (!CreatePass(motionProgram, InputFieldText(false, true).c_str()) ||
                       !CreatePass(maskMotionProgram, InputFieldText(true, true).c_str())))
    return false;
  return CreatePass(inputStabProgram, kInputStabFS) && CreatePass(fieldStabProgram, kFieldStabFS);
}

bool AnalysisFields::Allocate(int w, int h) {
  // The merged mask draws' framebuffers hold the targets released below.
  for (OutputSet& o : maskOutputs) o.Release();
  for (RenderTarget* t : {&maskWork, &blurTemp, &maskField[0], &maskField[1]}) {
    t->Release();
    if (!t->Create(w, h, GL_RGBA16F)) return false;
  }
  // The warm-up sets last frame's mask aside, but the older copy is still read (and kept by a memory scan) until
  // the second frame writes it: it starts empty, as the other field histories do.
  maskField[0].Clear();
  maskField[1].Clear();
  fieldWarm = 2;
  if (motionWanted) {
    for (RenderTarget& t : motionField) {
      t.Release();
      if (!t.Create(w, h, GL_RGBA16F)) return false;
      t.Clear();
    }
    motionWarm = 2;
  }
  return true;
}

void AnalysisFields::StartUpStep(int step, FrameContext& f, const FrameValues& values, float dt) {
  if (step == 0) {
    RunInputStabiliser(f, values, dt);
  } else if (step == 1) {
    RunMaskField(f, values, dt);
  } else if (step == 2 && motionWanted) {
    RunMotionField(f, values, dt);
  }
}

void AnalysisFields::Restart() {
  fieldWarm = 2;
  if (motionWanted) motionWarm = 2;
  stabiliserActive = revealActive = false;
  for (RenderTarget* t : {&motionField[0], &motionField[1]})
    if (t->Framebuffer() != 0) t->Clear();
}

void AnalysisFields::Release() {
  for (ShaderProgram* p : {&maskProgram, &maskMotionProgram, &blurProgram, &motionProgram, &inputStabProgram,
                           &fieldStabProgram, &revealProgram})
    p->Release();
  for (RenderTarget* t : {&maskWork, &blurTemp, &maskField[0], &maskField[1], &motionField[0], &motionField[1],
                          &stabInput[0], &stabInput[1], &revealField[0], &revealField[1]})
    t->Release();
  for (OutputSet& o : maskOutputs) o.Release();
  stabW = stabH = 0;
  stabiliserActive = revealActive = false;
  revealFailed = false;
}
