// Effect memory: the history ring capture, the pre-pass, the state passes, and their textures in the main pass.
#include <algorithm>
#include <cmath>

#include "fx/fx_base.h"
#include "fx/main_pass_units.h"
#include "fx/memory_sizes.h"
#include "frame/pass_draw.h"

namespace {
constexpr double kMemoryBudget = 2073600.0;  // 1920 x 1080
constexpr double kPreBudgetFloor = 4096.0;
constexpr int kPreMinRows = 720;
constexpr double kMinDelay = 0.02;
constexpr double kHistoryStale = 1.5;  // a longer pause refills the ring instead of showing stale frames
constexpr double kStateStale = 1.0;
constexpr float kStateDtOnReset = 1.0f / 60.0f;
constexpr double kStateDtMin = 1.0 / 240.0;
constexpr double kStateDtMax = 1.0 / 15.0;

// Texture units shared by the main, pre-pass and state programs.
using namespace mainunits;
constexpr const char* kEchoSamplers[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};

// Rounds to the nearest pixel and keeps at least 8, so a tiny viewport or scale cannot give an
// empty target.
int ScaledSide(int side, double scale) {
  return std::max(8, static_cast<int>(std::round(static_cast<double>(side) * scale)));
}

bool HasFixedPreSize(int fixedW, int fixedH) { return fixedW > 0 || fixedH > 0; }

// The analysis inputs the pre-pass and state programs read like the main pass does.
void BindAnalysisInputs(const FXBase& fx, ShaderProgram& p, TextureUnits& units, const FrameContext& f,
                        float beatClock) {
  units.Bind(p, "inputTexture", kInput, f.currentInput);
  p.SetVec2("maxUV", f.maxU, f.maxV);
  units.Bind(p, "maskField", kMask, fx.MaskFieldTarget().Texture());
  p.SetVec2("fieldTexel", 1.0f / static_cast<float>(f.fieldW), 1.0f / static_cast<float>(f.fieldH));
  p.SetFloat("beatClock", beatClock);
  // Bound only when motion is wanted; a program must not count on this texture otherwise.
  if (fx.motionWanted) units.Bind(p, "motionField", kMotion, fx.MotionFieldTarget().Texture());
  units.Bind(p, "physField", kPhys, fx.PhysFieldTarget().Texture());
}

void SetTexel(ShaderProgram& p, const char* name, int w, int h) {
  p.SetVec2(name, 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));
}
}  // namespace

// A 3840 x 2160 viewport at scale 0.5 gives 1920 x 1080, exactly the budget; at scale 1 it exceeds
// the budget and ApplyPixelBudget has to bring it down.
PixelSize MemoryTargetSize(int viewportW, int viewportH, float scale) {
  PixelSize s{ScaledSide(viewportW, scale), ScaledSide(viewportH, scale)};
  ApplyPixelBudget(&s.w, &s.h, kMemoryBudget);
  return s;
}

PixelSize PrePassSize(int renderW, int renderH, float scale, double pixelBudget, int fixedW, int fixedH) {
  if (HasFixedPreSize(fixedW, fixedH)) return {fixedW, fixedH};
  // With scale 0.5, 1080 rows would shrink to 540, so the scale rises to 720 / 1080 and a 1920 x
  // 1080 render gives 1280 x 720. At 2160 rows the half is 1080 and the scale stays. At 600 rows
  // it becomes 1.
  double s = scale;
  if (renderH > kPreMinRows && static_cast<double>(renderH) * s < kPreMinRows)
    s = static_cast<double>(kPreMinRows) / static_cast<double>(renderH);
  else if (renderH <= kPreMinRows && s < 1.0)
    s = 1.0;
  PixelSize p{ScaledSide(renderW, s), ScaledSide(renderH, s)};
  ApplyPixelBudget(&p.w, &p.h, std::max(kPreBudgetFloor, pixelBudget));
  return p;
}

// The slot at `cursor` is the next to be overwritten and so the oldest; the newest lies just
// before it. With 4 frames and cursor 0, i = 0 gives -1, which wraps to slot 3, and i = 3 gives
// slot 0. `frames` must be at least 1, as it is the divisor.
int EchoSlot(int cursor, int i, int frames) {
  // % truncates toward zero, hence the second modulo to land in 0..frames-1.
  return ((cursor - 1 - std::min(i, frames - 1)) % frames + frames) % frames;
}

void FXBase::CaptureHistory(const FrameContext& f) {
  if (historyFrames <= 0) return;
  const int n = std::min(historyFrames, 4);

  const PixelSize size = MemoryTargetSize(f.vw, f.vh, historyScale);
  bool reallocated = false;
  if (size.w != historyW || size.h != historyH || echo[0].Framebuffer() == 0) {
    for (RenderTarget& slot : echo) slot.Release();
    int created = 0;
    while (created < n && echo[created].Create(size.w, size.h, GL_RGBA8)) ++created;
    // The size is stored only when every slot was created. A zero size keeps the echoes out of the
    // main pass, and no longer matches the wanted size, so the next frame tries again.
    historyW = created == n ? size.w : 0;
    historyH = created == n ? size.h : 0;
    reallocated = true;
  }

  double interval = historyInterval;
  // An effect's own "Delay" parameter overrides the declared interval, but not below 0.02 s.
  if (const auto delay = FindParam("Delay")) interval = std::max(static_cast<double>(delay->Current()), kMinDelay);

  const double now = f.now;
  // A first capture, new targets, a clock that ran backwards or a long gap all start the ring
  // afresh. After a capture at 10.0 s, a frame at 11.6 s refills it, while one at 11.4 s just adds
  // a capture.
  const bool reset = reallocated || lastCapture < 0.0 || now < lastCapture || now - lastCapture > kHistoryStale;
  if (historyW == 0 || !(reset || now - lastCapture >= interval)) return;

  auto capture = [&](int slot) {
    RunPass(quad, historyProgram, echo[slot], [&](TextureUnits& units) {
      units.Bind(historyProgram, "inputTexture", kInput, f.currentInput);
      historyProgram.SetVec2("maxUV", f.maxU, f.maxV);
    });
    stamps[slot] = now;
  };
  if (reset) {
    // The current frame goes into every slot, so that no echo shows an empty or outdated texture
    // before the ring has gone round once.
    for (int slot = 0; slot < n; ++slot) capture(slot);
    writeCursor = 0;
  } else {
    capture(writeCursor);
    writeCursor = (writeCursor + 1) % n;
  }
  lastCapture = now;
  // Drawing that follows expects the host's viewport, not the size of a ring slot.
  glViewport(f.vx, f.vy, f.vw, f.vh);
}

void FXBase::RunPrePass(const FrameContext& f) {
  const PixelSize size = PrePassSize(f.rw, f.rh, preScale, preBudget, preFixedW, preFixedH);
  if (size.w != preW || size.h != preH || preTarget.Framebuffer() == 0) {
    preTarget.Release();
    // Fixed sizes hold per-cell data that must come back exactly, hence full floats.
    const GLenum format = HasFixedPreSize(preFixedW, preFixedH) ? GL_RGBA32F : GL_RGBA16F;
    if (!preTarget.Create(size.w, size.h, format)) {
      // Zero tells the state and main passes that there is no pre-pass texture to bind, and makes
      // the next frame try again.
      preW = preH = 0;
      return;
    }
    preW = size.w;
    preH = size.h;
  }

  // The main pass advances the bar counter later in this frame; this pass sees the old count.
  const float beatClock = barCounter + barPhase;
  RunPass(quad, preProgram, preTarget, [&](TextureUnits& units) {
    UploadDefaultUniforms(preProgram);
    UploadParameterUniforms(preProgram);
    preProgram.SetVec2("resolution", static_cast<float>(f.rw), static_cast<float>(f.rh));
    BindAnalysisInputs(*this, preProgram, units, f, beatClock);
    SetTexel(preProgram, "preTexel", preW, preH);
  });
  glViewport(f.vx, f.vy, f.vw, f.vh);
}

void FXBase::RunStatePasses(const FrameContext& f) {
  const PixelSize size = MemoryTargetSize(f.vw, f.vh, stateScale);
  bool reallocated = false;
  if (size.w != stateW || size.h != stateH || stateTarget[0].Framebuffer() == 0) {
    stateTarget[0].Release();
    stateTarget[1].Release();
    if (stateTarget[0].Create(size.w, size.h, GL_RGBA16F) && stateTarget[1].Create(size.w, size.h, GL_RGBA16F)) {
      stateW = size.w;
      stateH = size.h;
    } else {
      stateTarget[0].Release();
      stateTarget[1].Release();
      stateW = stateH = 0;
    }
    reallocated = true;
  }

  // Taken before stateClock moves on below, or the difference would be 0.
  const double d = f.now - stateClock;
  const bool reset = stateClock < 0.0 || d < 0.0 || d > kStateStale || reallocated;
  // The simulation step stays between 1/240 and 1/15 s: a 0.5 s pause advances the state by 1/15 s
  // only, and a pause above 1 s restarts it with a 1/60 s step.
  stateDt = reset ? kStateDtOnReset : static_cast<float>(std::clamp(d, kStateDtMin, kStateDtMax));
  stateClock = f.now;
  if (stateW == 0) return;

  if (reset) {
    // Both are cleared because stateIndex is not reset: either one may be the texture that the
    // first pass reads.
    stateTarget[0].Clear();
    stateTarget[1].Clear();
  }
  const float beatClock = barCounter + barPhase;
  const bool withPre = preWanted && preW != 0;
  // Each pass reads one target and writes the other, since GL leaves sampling a texture while
  // drawing into it undefined. From index 0, three passes write 1, 0 and 1, and leave stateIndex
  // at 1, the newest. Every pass gets the same stateDt, so more passes per frame also advance the
  // state further unless the shader divides the step.
  for (int n = 0; n < statePasses; ++n) {
    const RenderTarget& previous = stateTarget[stateIndex];
    RunPass(quad, stateProgram, stateTarget[1 - stateIndex], [&](TextureUnits& units) {
      stateProgram.SetInt("stateIter", n);
      UploadDefaultUniforms(stateProgram);
      UploadParameterUniforms(stateProgram);
      // The host viewport's size, where the pre-pass gets the render size.
      stateProgram.SetVec2("resolution", static_cast<float>(f.vw), static_cast<float>(f.vh));
      BindAnalysisInputs(*this, stateProgram, units, f, beatClock);
      units.Bind(stateProgram, "stateTex", kState, previous.Texture());
      SetTexel(stateProgram, "stateTexel", stateW, stateH);
      stateProgram.SetFloat("stateDt", stateDt);
      if (withPre) {
        units.Bind(stateProgram, "preTex", kPre, preTarget.Texture());
        SetTexel(stateProgram, "preTexel", preW, preH);
      }
    });
    stateIndex = 1 - stateIndex;
  }
  glViewport(f.vx, f.vy, f.vw, f.vh);
}

void FXBase::BindMemoryUniforms(ShaderProgram& program, TextureUnits& units, const FrameContext& f) {
  if (historyFrames > 0 && historyW != 0) {
    const int n = std::min(historyFrames, 4);
    float age[4];
    for (int i = 0; i < 4; ++i) {
      // All four samplers get a texture even with fewer frames. With 2 frames and cursor 0 the
      // slots are 1, 0, 0, 0; echoCount tells the shader how many are distinct.
      const int slot = EchoSlot(writeCursor, i, n);
      units.Bind(program, kEchoSamplers[i], kEcho + static_cast<GLuint>(i), echo[slot].Texture());
      age[i] = static_cast<float>(std::max(0.0, f.now - stamps[slot]));
    }
    program.SetVec4("echoAge", age[0], age[1], age[2], age[3]);
    program.SetInt("echoCount", n);
  }
  if (stateWanted && stateW != 0) {
    // After the last swap in RunStatePasses, stateIndex names the target written last.
    units.Bind(program, "stateTex", kState, stateTarget[stateIndex].Texture());
    SetTexel(program, "stateTexel", stateW, stateH);
    program.SetFloat("stateDt", stateDt);
  }
  if (preWanted && preW != 0) {
    units.Bind(program, "preTex", kPre, preTarget.Texture());
    SetTexel(program, "preTexel", preW, preH);
  }
}
