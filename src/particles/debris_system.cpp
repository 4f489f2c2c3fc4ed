// The debris system: its programs and targets, the per-frame simulation of the 96 pieces, the sprite capture into
// the atlas and the final drawing over the effect's output.
// The passes are debris_sim.frag.glsl, debris_atlas.frag.glsl, debris_bin.frag.glsl (which pieces can touch
// which screen tile) and debris_render.frag.glsl; the last two are built with debris_piece.glsl, which places
// and sizes a piece for both.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "particles/debris_system.h"

#include "frame/pass_draw.h"
#include "particles/materials.h"
#include "shader_sources.h"

namespace {
constexpr int kPieces = 96;
constexpr int kAtlasW = 384;  // 12 tiles of 32 texels
constexpr int kAtlasH = 256;  // 8 tiles of 32 texels

// The step is clamped where it is used as well: a stalled host must not make pieces jump.
constexpr float kMinStep = 1.0f / 240.0f;
constexpr float kMaxStep = 1.0f / 15.0f;

constexpr float kClockWrap = 4096.0f;
constexpr uint32_t kSeedPeriod = 9973u;

// The merged simulation draw's framebuffers go with the state targets they write.
void ReleaseAll(RenderTarget (&state)[2][4], RenderTarget (&atlas)[2], OutputSet (&outputs)[2]) {
  for (OutputSet& o : outputs) o.Release();
  for (auto& copy : state)
    for (RenderTarget& t : copy) t.Release();
  for (RenderTarget& t : atlas) t.Release();
}

bool AllExist(const RenderTarget (&state)[2][4], const RenderTarget (&atlas)[2]) {
  for (const auto& copy : state)
    for (const RenderTarget& t : copy)
      if (t.Framebuffer() == 0) return false;
  return atlas[0].Framebuffer() != 0 && atlas[1].Framebuffer() != 0;
}

// Copy 0 then copy 1, each stage 0..3 then its atlas; any failure leaves none of them behind, so the
// next attempt starts again from the first target.
bool CreateAll(RenderTarget (&state)[2][4], RenderTarget (&atlas)[2], OutputSet (&outputs)[2]) {
  ReleaseAll(state, atlas, outputs);
  for (int copy = 0; copy < 2; ++copy) {
    for (RenderTarget& t : state[copy]) {
      if (!t.Create(kPieces, 1, GL_RGBA32F)) {
        ReleaseAll(state, atlas, outputs);
        return false;
      }
    }
    if (!atlas[copy].Create(kAtlasW, kAtlasH, GL_RGBA8)) {
      ReleaseAll(state, atlas, outputs);
      return false;
    }
  }
  // Every piece starts dead and every tile empty.
  const ScopedViewport restore;
  for (auto& copy : state)
    for (const RenderTarget& t : copy) t.Clear();
  for (const RenderTarget& t : atlas) t.Clear();
  return true;
}

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

DebrisTileGrid DebrisTilesFor(int vx, int vy, int vw, int vh) {
  DebrisTileGrid g;
  if (vw <= 0 || vh <= 0) return g;
  g.originX = FloorDiv(vx, kDebrisTile) * kDebrisTile;
  g.originY = FloorDiv(vy, kDebrisTile) * kDebrisTile;
  g.tilesX = (vx + vw - g.originX + kDebrisTile - 1) / kDebrisTile;
  g.tilesY = (vy + vh - g.originY + kDebrisTile - 1) / kDebrisTile;
  return g;
}

bool DebrisBins::Ensure(int x, int y) {
  if (target.Framebuffer() != 0 && x == target.Width() && y == target.Height()) return true;
  target.Release();
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // A size the driver refuses would leave a GL error in the host's context.
  if (x <= 0 || y <= 0 || x > maxSize || y > maxSize) return false;
  return target.Create(x, y, GL_RGBA32UI);
}

void DebrisBins::Release() {
  target.Release();
  program.Release();
}

std::string DebrisRenderText(int variant) {
  return AfterVersionLine(kDebrisRenderFS,
                          "#define DEBRIS_SHAPE " + std::to_string(DebrisShapeVariant(variant)) + "\n" + kDebrisPieceLib);
}

std::string DebrisBinText() { return AfterVersionLine(kDebrisBinFS, kDebrisPieceLib); }

bool DebrisSystem::ProgramsReady() const {
  for (const ShaderProgram& p : renderPrograms)
    if (!p.IsReady()) return false;
  return simProgram.IsReady() && atlasProgram.IsReady() && bins.program.IsReady();
}

bool DebrisSystem::AnyProgram() const {
  for (const ShaderProgram& p : renderPrograms)
    if (p.IsReady()) return true;
  return simProgram.IsReady() || atlasProgram.IsReady() || bins.program.IsReady();
}

void DebrisSystem::ReleasePrograms() {
  simProgram.Release();
  atlasProgram.Release();
  for (ShaderProgram& p : renderPrograms) p.Release();
  bins.program.Release();
}

bool DebrisSystem::CreatePrograms() {
  // Every shape's drawing is built with the others, so that changing the material builds nothing; what an earlier
  // call built stays.
  const auto build = [](ShaderProgram& p, const char* text) { return p.IsReady() || CreatePass(p, text); };
  bool built = build(simProgram, kDebrisSimFS) && build(atlasProgram, kDebrisAtlasFS) &&
               build(bins.program, DebrisBinText().c_str());
  for (int k = 0; k < kDebrisShapes && built; ++k) built = build(renderPrograms[k], DebrisRenderText(k).c_str());
  if (!built) {
    ReleasePrograms();
    createFailed = true;
  }
  return built;
}

bool DebrisSystem::EnsureResources(int w, int h) {
  if (w <= 0 || h <= 0) return false;

  if (!ProgramsReady() && (createFailed || !CreatePrograms())) return false;

  if (!AcquireShared(outputSlot, w, h)) return false;

  const bool targetsExist = AllExist(stateTargets, atlases);
  if (w == sizeW && h == sizeH && targetsExist) return true;
  // A new render size only re-acquires the main output: the pieces keep their state and their pictures.
  if (!targetsExist && !CreateAll(stateTargets, atlases, stateOutputs)) return false;

  sizeW = w;
  sizeH = h;
  return true;
}

namespace {

// One step's values, the same for every stage of it.
struct StepValues {
  float aspect = 1.0f;
  float dt = 0.0f;
  float seed = 0.0f;
  float collide = 0.0f;
  const DebrisPreset* m = nullptr;
};

// Float uniforms set in the order given, from a table.
struct NamedValue {
  const ShaderUniform& uniform;
  float value;
};
void SetFloats(ShaderProgram& p, std::initializer_list<NamedValue> values) {
  for (const NamedValue& v : values) p.SetFloat(v.uniform.name, v.value);
}

// The simulation's inputs: the effect's output, the current state copies, the fields, and the material's constants.
void SetUpSimulation(ShaderProgram& p, TextureUnits& units, const DebrisFrame& in, const StepValues& v,
                     GLuint fxTexture, const RenderTarget (&current)[4], float stage) {
  namespace u = uniforms::kDebrisSimFS;
  const DebrisPreset& m = *v.m;
  units.Bind(p, u::fxTex, fxTexture);
  units.Bind(p, u::s0Tex, current[0].Texture());
  units.Bind(p, u::s1Tex, current[1].Texture());
  units.Bind(p, u::s2Tex, current[2].Texture());
  units.Bind(p, u::physTex, in.physField);
  units.Bind(p, u::fieldTex, in.maskField);
  units.Bind(p, u::motionTex, in.useMotion ? in.motionField : in.maskField);
  units.Bind(p, u::s3Tex, current[3].Texture());
  SetFloats(p, {{u::useMotion, in.useMotion ? 1.0f : 0.0f},
                {u::dt, v.dt},
                {u::amount, in.amount},
                {u::inertia, in.inertia},
                {u::seed, v.seed},
                {u::stage, stage},
                {u::aspect, v.aspect},
                {u::mG, m.mG},
                {u::mTau, m.mTau},
                {u::mInherit, m.mInherit},
                {u::mPop, m.mPop},
                {u::mSpin, m.mSpin},
                {u::mLife, m.mLife},
                {u::mSizeMin, m.mSizeMin},
                {u::mSizeMax, m.mSizeMax},
                {u::mSpawn, m.mSpawn},
                {u::mDrip, m.mDrip},
                {u::mTurb, m.mTurb},
                {u::mSizeBy, m.mSizeBy},
                {u::mRest, m.mRest},
                {u::mFric, m.mFric},
                {u::mCollide, v.collide},
                {u::mFloor, in.ground}});
}

// The four state samplers, s0Tex to s3Tex, as the binning pass and the final drawing each declare them.
using PieceSamplers = const ShaderUniform* const[4];
constexpr PieceSamplers kBinPieces = {&uniforms::kDebrisBinFS::s0Tex, &uniforms::kDebrisBinFS::s1Tex,
                                      &uniforms::kDebrisBinFS::s2Tex, &uniforms::kDebrisBinFS::s3Tex};
constexpr PieceSamplers kRenderPieces = {&uniforms::kDebrisRenderFS::s0Tex, &uniforms::kDebrisRenderFS::s1Tex,
                                         &uniforms::kDebrisRenderFS::s2Tex, &uniforms::kDebrisRenderFS::s3Tex};

// This step's four state stages on the pass's `samplers`, and the uniforms of the piece placement the binning pass
// and the final drawing share (debris_piece.glsl).
void BindPieces(ShaderProgram& p, TextureUnits& units, const PieceSamplers& samplers, const RenderTarget (&state)[4],
                const StepValues& v) {
  for (int k = 0; k < 4; ++k) units.Bind(p, *samplers[k], state[k].Texture());
  namespace u = uniforms::kDebrisPieceLib;
  SetFloats(p, {{u::lastDt, v.dt},
                {u::aspect, v.aspect},
                {u::mStretch, v.m->mStretch},
                {u::mExpand, v.m->mExpand},
                {u::mFlutA, v.m->mFlutA}});
}

}  // namespace

void DebrisSystem::RunStages(const DebrisFrame& in, int warmStage) {
  if (!outputSlot || !ProgramsReady() || !AllExist(stateTargets, atlases)) return;

  StepValues v;
  v.aspect = sizeH >= 1 ? static_cast<float>(sizeW) / static_cast<float>(sizeH) : 1.7778f;
  v.dt = std::clamp(in.frameInterval, kMinStep, kMaxStep);

  ++stepCount;
  pieceClock = std::fmod(pieceClock + v.dt, kClockWrap);

  v.seed = static_cast<float>(stepCount % kSeedPeriod) * 0.61803f + 1.0f;
  const DebrisPreset& m = kDebrisPresets[static_cast<size_t>(in.materialRow)];
  v.m = &m;
  v.collide = in.collide * m.mCollide;
  // A warm-up runs one stage: 0 the simulation, 1 the capture, 2 the binning, 3 + k the drawing of shape k.
  const auto runs = [warmStage](int stage) { return warmStage < 0 || warmStage == stage; };

  const GLuint fxTexture = outputSlot->target.Texture();
  const RenderTarget(&current)[4] = stateTargets[copyIndex];
  const int next = 1 - copyIndex;

  // Simulation: the four state stages come from the same values; one draw writes them all, stage k at
  // output k, from the current copies.
  ShaderProgram& sim = simProgram;
  const auto setUp = [&](TextureUnits& units, float stage) {
    SetUpSimulation(sim, units, in, v, fxTexture, current, stage);
  };
  const RenderTarget* outputs[4] = {&stateTargets[next][0], &stateTargets[next][1], &stateTargets[next][2],
                                    &stateTargets[next][3]};
  // One stage per draw is the reference, and the way on when the four outputs cannot be attached together.
  bool simulated = true;
  if (!runs(0)) {
  } else if (!referencePasses && stateOutputs[next].Attach(outputs, 4)) {
    simulated = RunPass(quad, sim, stateOutputs[next], [&](TextureUnits& units) { setUp(units, 4.0f); });
  } else {
    for (int stage = 0; stage < 4 && simulated; ++stage)
      simulated = RunPass(quad, sim, stateTargets[next][stage],
                          [&](TextureUnits& units) { setUp(units, static_cast<float>(stage)); });
  }
  // Without a simulated step the pieces stay as they are: no capture, no flip, the current copy is drawn.

  // Sprite capture: newborn pieces copy their square of this frame's effect output before any debris covers it.
  if (simulated && runs(1)) {
    ShaderProgram& p = atlasProgram;
    RunPass(quad, p, atlases[next], [&](TextureUnits& units) {
      namespace u = uniforms::kDebrisAtlasFS;
      units.Bind(p, u::fxTex, fxTexture);
      units.Bind(p, u::prevAtlas, atlases[copyIndex].Texture());
      units.Bind(p, u::s0Tex, stateTargets[next][0].Texture());
      units.Bind(p, u::s2Tex, stateTargets[next][2].Texture());
      p.SetFloat(u::aspect.name, v.aspect);
    });
    copyIndex = next;
  }

  // Binning: per screen tile of the host's viewport, the pieces whose drawing can touch it. The target follows
  // the viewport's size; without it the final drawing visits every piece, as the reference path does.
  const DebrisTileGrid grid = DebrisTilesFor(in.vx, in.vy, in.vw, in.vh);
  const bool binned = !referencePasses && bins.program.IsReady() && bins.Ensure(grid.tilesX, grid.tilesY);
  if (binned && runs(2)) {
    ShaderProgram& p = bins.program;
    RunPass(quad, p, bins.Target(), [&](TextureUnits& units) {
      namespace u = uniforms::kDebrisBinFS;
      BindPieces(p, units, kBinPieces, stateTargets[copyIndex], v);
      p.SetFloat(u::mQuant.name, m.mQuant);
      p.SetInt(u::mShape.name, m.mShape);
      p.SetVec2(u::tileOrigin.name, static_cast<float>(grid.originX - in.vx), static_cast<float>(grid.originY - in.vy));
      p.SetFloat(u::tileSize.name, static_cast<float>(kDebrisTile));
      p.SetVec2(u::viewSize.name, static_cast<float>(in.vw), static_cast<float>(in.vh));
    });
  }

  // Final drawing: the frame's output pass, into whatever framebuffer the host had bound, at its viewport.
  if (warmStage >= 0 && warmStage < 3) return;
  glViewport(in.vx, in.vy, in.vw, in.vh);
  shapeDrawn = DebrisShapeVariant(warmStage >= 3 ? warmStage - 3 : m.mShape);
  ShaderProgram& p = renderPrograms[shapeDrawn];
  ScopedProgram use(p.Handle());
  TextureUnits units;
  // The integer sampler keeps a unit of its own even when unused: two sampler types on one unit fail the draw.
  namespace u = uniforms::kDebrisRenderFS;
  units.Bind(p, u::binTex, binned ? bins.Texture() : 0);
  p.SetInt(u::allPieces.name, binned ? 0 : 1);
  p.SetIVec2(u::binOrigin.name, grid.originX, grid.originY);
  p.SetInt(u::binTile.name, kDebrisTile);
  units.Bind(p, u::fxTex, fxTexture);
  units.Bind(p, u::atlasTex, atlases[copyIndex].Texture());
  BindPieces(p, units, kRenderPieces, stateTargets[copyIndex], v);
  SetFloats(p, {{u::ptime, pieceClock},
                {u::mLife, m.mLife},
                {u::mTwinkle, m.mTwinkle},
                {u::mAdditive, m.mAdditive},
                {u::mQuant, m.mQuant},
                {u::mFlutW, m.mFlutW}});
  quad.Draw();
}

void DebrisSystem::Release() {
  ReleasePrograms();
  ReleaseTargets();
  createFailed = false;
}

void DebrisSystem::ReleaseTargets() {
  bins.ReleaseTarget();
  ReleaseAll(stateTargets, atlases, stateOutputs);
  ReleaseShared(outputSlot);
  sizeW = sizeH = 0;
}

void DebrisSystem::StartUpStep(int step, const DebrisFrame& in) {
  if (step == 0) {
    if (!createFailed && !ProgramsReady()) CreatePrograms();
    return;
  }
  if (!ProgramsReady()) return;
  WarmStage(step == 1 ? 0 : step, in);
  if (step == 1) WarmStage(1, in);
}

void DebrisSystem::WarmStage(int stage, const DebrisFrame& in) {
  // The stage runs with targets of the formats a real frame uses and drawing into a target of its own, and
  // everything it made goes again: switching debris on later starts as from nothing. The driver's machine code also
  // depends on whether a texture's sides are powers of two, so the pictures are three pixels and three tiles wide,
  // as a real frame's are not powers of two either. Pieces that live on while debris is off are never touched: with
  // targets of its own, debris has been drawn already.
  if (outputSlot != nullptr || !EnsureResources(3, 3)) return;
  RenderTarget output;
  if (output.Create(1, 1, GL_RGBA8)) {
    ScopedFramebuffer fbo(output.Framebuffer(), true);
    DebrisFrame one = in;
    one.vx = one.vy = 0;
    one.vw = one.vh = 3 * kDebrisTile;
    const uint32_t frames = stepCount;
    const float clock = pieceClock;
    const int index = copyIndex;
    const int shape = shapeDrawn;
    RunStages(one, stage);
    stepCount = frames;
    pieceClock = clock;
    copyIndex = index;
    shapeDrawn = shape;
  }
  output.Release();
  ReleaseTargets();
}
