// The effect memory: the history ring capture, the pre-pass, the state passes, and their textures in the main pass.
// The passes are history.frag.glsl and the effect's own pre and state texts (pre_main.glsl, state_main.glsl).
#include <algorithm>
#include <cmath>

#include "fx/effect_memory.h"

#include "fx/main_pass_units.h"
#include "shader_sources.h"

namespace {
// Upper texel count handed to ApplyPixelBudget for each history or state target; the pre-pass
// brings its own budget.
constexpr double kMemoryBudget = 2073600.0;  // 1920 x 1080
constexpr double kPreBudgetFloor = 4096.0;
constexpr int kPreMinRows = 720;
// Floor for the declared delay. At 0 each call would capture, so the ring would span only a few
// frames; at 0.02 s and 60 fps a capture falls on every second frame.
constexpr double kMinDelay = 0.02;
constexpr double kHistoryStale = 1.5;  // a longer pause refills the ring instead of showing stale frames
constexpr double kStateStale = 1.0;
constexpr float kStateDtOnReset = 1.0f / 60.0f;
// Bounds of the state step between resets: a 0.5 s hitch advances the state by 1/15 s, and two
// calls with the same host time still give 1/240 s instead of zero.
constexpr double kStateDtMin = 1.0 / 240.0;
constexpr double kStateDtMax = 1.0 / 15.0;

// Texture units shared by the main, pre-pass and state programs, whose texts declare these uniforms in the common
// library.
using namespace mainunits;
namespace common = uniforms::kCommonLib;
constexpr ShaderUniform kEchoSamplers[4] = {common::echoTex0, common::echoTex1, common::echoTex2, common::echoTex3};

// Rounds to the nearest texel but keeps at least 8, so a tiny viewport still gets a usable target:
// 1080 at 0.5 gives 540, 5 at 0.5 gives 8.
int ScaledSide(int side, double scale) {
  return std::max(8, static_cast<int>(std::round(static_cast<double>(side) * scale)));
}

// One positive side is enough to count as fixed, and both sides are then used as given, without
// scale, row minimum or budget.
bool HasFixedPreSize(int fixedW, int fixedH) { return fixedW > 0 || fixedH > 0; }

// The analysis inputs the pre-pass and state programs read like the main pass does.
void BindAnalysisInputs(ShaderProgram& p, TextureUnits& units, const MemoryFrame& f) {
  units.Bind(p, ffglqs::kInputTexture, kInput, f.input);
  p.SetVec2(common::maxUV.name, f.maxU, f.maxV);
  units.Bind(p, common::maskField.name, kMask, f.maskField);
  p.SetVec2(common::fieldTexel.name, 1.0f / static_cast<float>(f.fieldW), 1.0f / static_cast<float>(f.fieldH));
  p.SetFloat(common::beatClock.name, f.beatClock);
  if (f.motionField != 0) units.Bind(p, common::motionField.name, kMotion, f.motionField);
  units.Bind(p, common::physField.name, kPhys, f.physField);
}

void SetTexel(ShaderProgram& p, const ShaderUniform& texel, int w, int h) {
  p.SetVec2(texel.name, 1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h));
}
}  // namespace

PixelSize MemoryTargetSize(int viewportW, int viewportH, float scale) {
  PixelSize s{ScaledSide(viewportW, scale), ScaledSide(viewportH, scale)};
  ApplyPixelBudget(&s.w, &s.h, kMemoryBudget);
  return s;
}

// The scale is raised where it would leave fewer than 720 rows, and the budget has the last word.
// A 1920 x 1080 render at 0.5 would give 540 rows, so the scale becomes 2/3 and the size 1280 x
// 720. Renders of 720 rows or fewer are not scaled down at all.
PixelSize PrePassSize(int renderW, int renderH, float scale, double pixelBudget, int fixedW, int fixedH) {
  if (HasFixedPreSize(fixedW, fixedH)) return {fixedW, fixedH};
  double s = scale;
  if (renderH > kPreMinRows && static_cast<double>(renderH) * s < kPreMinRows)
    s = static_cast<double>(kPreMinRows) / static_cast<double>(renderH);
  else if (renderH <= kPreMinRows && s < 1.0)
    s = 1.0;
  PixelSize p{ScaledSide(renderW, s), ScaledSide(renderH, s)};
  ApplyPixelBudget(&p.w, &p.h, std::max(kPreBudgetFloor, pixelBudget));
  return p;
}

// Maps age rank `i` (0 is the newest) to a ring slot; `cursor` is the slot written next, so the
// newest sits just before it. With cursor 1, 4 frames and i = 2: 1 - 1 - 2 = -2, which wraps to
// slot 2. Ranks past the end repeat the oldest frame. `frames` must be above zero.
int EchoSlot(int cursor, int i, int frames) {
  // % truncates toward zero, hence the second modulo to land in 0..frames-1.
  return ((cursor - 1 - std::min(i, frames - 1)) % frames + frames) % frames;
}

bool EffectMemory::Create(const MemoryDeclaration& d, const ffglqs::Plugin& effect, const std::string& preText,
                          const std::string& stateText) {
  declared = d;
  if (d.state && !stateProgram.Create(effect.vertexText, effect.ComposeFragment(stateText))) return false;
  if (d.pre && !preProgram.Create(effect.vertexText, effect.ComposeFragment(preText))) return false;
  return d.historyFrames <= 0 || CreatePass(historyProgram, kHistoryFS);
}

// Zero sizes make the next frame allocate again, and the negative clocks make it a reset. The ring
// cursor and state index can stay as they are: a reset capture sets the cursor to 0, and a state
// reset clears both targets.
void EffectMemory::Release() {
  for (ShaderProgram* p : {&stateProgram, &preProgram, &historyProgram}) p->Release();
  for (RenderTarget* t : {&echo[0], &echo[1], &echo[2], &echo[3], &preTarget, &stateTarget[0], &stateTarget[1]})
    t->Release();
  historyW = historyH = preW = preH = stateW = stateH = 0;
  lastCapture = -1.0;
  stateClock = -1.0;
}

void EffectMemory::CaptureHistory(const MemoryFrame& f) {
  if (declared.historyFrames <= 0) return;
  const ScopedViewport host(f.vx, f.vy, f.vw, f.vh);
  const int n = std::min(declared.historyFrames, 4);

  const PixelSize size = MemoryTargetSize(f.vw, f.vh, declared.historyScale);
  bool reallocated = false;
  if (size.w != historyW || size.h != historyH || echo[0].Framebuffer() == 0) {
    for (RenderTarget& slot : echo) slot.Release();
    int created = 0;
    while (created < n && echo[created].Create(size.w, size.h, GL_RGBA8)) ++created;
    // A partly created ring counts as none: width 0 stops the capture below and keeps Bind from
    // using the slots. The size then no longer matches, so the next call tries again.
    historyW = created == n ? size.w : 0;
    historyH = created == n ? size.h : 0;
    reallocated = true;
  }

  double interval = declared.historyInterval;
  if (declared.delay.Declared()) interval = std::max(static_cast<double>(declared.delay.Current()), kMinDelay);

  const double now = f.now;
  // Host time that runs backwards also resets, since the old stamps would then lie in the future.
  const bool reset = reallocated || lastCapture < 0.0 || now < lastCapture || now - lastCapture > kHistoryStale;
  if (historyW == 0 || !(reset || now - lastCapture >= interval)) return;

  auto capture = [&](int slot) {
    RunPass(quad, historyProgram, echo[slot], [&](TextureUnits& units) {
      units.Bind(historyProgram, uniforms::kHistoryFS::inputTexture, f.input);
      historyProgram.SetVec2(uniforms::kHistoryFS::maxUV.name, f.maxU, f.maxV);
    });
    stamps[slot] = now;
  };
  if (reset) {
    // A reset puts the current input in every slot, so no echo reads an unwritten texture or a
    // frame from before the pause.
    for (int slot = 0; slot < n; ++slot) capture(slot);
    writeCursor = 0;
  } else {
    // The cursor stands on the oldest slot once the ring is full, so that is the one overwritten.
    capture(writeCursor);
    writeCursor = (writeCursor + 1) % n;
  }
  lastCapture = now;
}

void EffectMemory::RunPrePass(const MemoryFrame& f, ffglqs::Plugin& effect) {
  if (!declared.pre) return;
  const ScopedViewport host(f.vx, f.vy, f.vw, f.vh);
  const int preFixedW = declared.preFixedW, preFixedH = declared.preFixedH;
  const PixelSize size = PrePassSize(f.rw, f.rh, declared.preScale, declared.preBudget, preFixedW, preFixedH);
  if (size.w != preW || size.h != preH || preTarget.Framebuffer() == 0) {
    preTarget.Release();
    // Fixed sizes hold per-cell data that must come back exactly, hence full floats.
    const GLenum format = HasFixedPreSize(preFixedW, preFixedH) ? GL_RGBA32F : GL_RGBA16F;
    if (!preTarget.Create(size.w, size.h, format)) {
      preW = preH = 0;
      return;
    }
    preW = size.w;
    preH = size.h;
  }

  RunPass(quad, preProgram, preTarget, [&](TextureUnits& units) {
    effect.UploadDefaultUniforms(preProgram);
    effect.UploadParameterUniforms(preProgram);
    preProgram.SetVec2("resolution", static_cast<float>(f.rw), static_cast<float>(f.rh));
    BindAnalysisInputs(preProgram, units, f);
    SetTexel(preProgram, common::preTexel, preW, preH);
  });
}

void EffectMemory::RunStatePasses(const MemoryFrame& f, ffglqs::Plugin& effect) {
  if (!declared.state) return;
  const ScopedViewport host(f.vx, f.vy, f.vw, f.vh);
  const PixelSize size = MemoryTargetSize(f.vw, f.vh, declared.stateScale);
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

  // The clock moves on below even when the targets could not be made; the step is measured from
  // the previous call, not from the last draw.
  const double d = f.now - stateClock;
  const bool reset = stateClock < 0.0 || d < 0.0 || d > kStateStale || reallocated;
  stateDt = reset ? kStateDtOnReset : static_cast<float>(std::clamp(d, kStateDtMin, kStateDtMax));
  stateClock = f.now;
  if (stateW == 0) return;

  if (reset) {
    // Both halves are cleared because the first pass reads whichever one `stateIndex` points to.
    stateTarget[0].Clear();
    stateTarget[1].Clear();
  }
  // The state passes read the pre-pass result of this frame only if RunPrePass ran before them;
  // width 0 means there is no target to read.
  const bool withPre = declared.pre && preW != 0;
  // Each pass reads the previous one's output and writes the other target, as a texture must not
  // be sampled while it is drawn to. Every pass gets the full `stateDt`, not a share of it;
  // `stateIter` tells the passes apart.
  for (int n = 0; n < declared.statePasses; ++n) {
    const RenderTarget& previous = stateTarget[stateIndex];
    RunPass(quad, stateProgram, stateTarget[1 - stateIndex], [&](TextureUnits& units) {
      stateProgram.SetInt(common::stateIter.name, n);
      effect.UploadDefaultUniforms(stateProgram);
      effect.UploadParameterUniforms(stateProgram);
      stateProgram.SetVec2("resolution", static_cast<float>(f.vw), static_cast<float>(f.vh));
      BindAnalysisInputs(stateProgram, units, f);
      units.Bind(stateProgram, common::stateTex.name, kState, previous.Texture());
      SetTexel(stateProgram, common::stateTexel, stateW, stateH);
      stateProgram.SetFloat(common::stateDt.name, stateDt);
      if (withPre) {
        units.Bind(stateProgram, common::preTex.name, kPre, preTarget.Texture());
        SetTexel(stateProgram, common::preTexel, preW, preH);
      }
    });
    stateIndex = 1 - stateIndex;
  }
}

void EffectMemory::Bind(ShaderProgram& program, TextureUnits& units, double now) const {
  if (declared.historyFrames > 0 && historyW != 0) {
    const int n = std::min(declared.historyFrames, 4);
    float age[4];
    // All four samplers are bound even for a shorter ring. With 2 frames and the cursor at 0, the
    // slots are 1, 0, 0, 0, and `echoCount` tells the shader that two are distinct.
    for (int i = 0; i < 4; ++i) {
      const int slot = EchoSlot(writeCursor, i, n);
      units.Bind(program, kEchoSamplers[i].name, kEcho + static_cast<GLuint>(i), echo[slot].Texture());
      age[i] = static_cast<float>(std::max(0.0, now - stamps[slot]));
    }
    program.SetVec4(common::echoAge.name, age[0], age[1], age[2], age[3]);
    program.SetInt(common::echoCount.name, n);
  }
  if (declared.state && stateW != 0) {
    units.Bind(program, common::stateTex.name, kState, stateTarget[stateIndex].Texture());
    SetTexel(program, common::stateTexel, stateW, stateH);
    program.SetFloat(common::stateDt.name, stateDt);
  }
  if (declared.pre && preW != 0) {
    units.Bind(program, common::preTex.name, kPre, preTarget.Texture());
    SetTexel(program, common::preTexel, preW, preH);
  }
}
