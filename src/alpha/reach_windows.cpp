// The windows of each reach, the atlas of their runs and the merge.
#include "alpha/reach_windows.h"

#include <algorithm>
#include <cmath>

#include "frame/pass_draw.h"
#include "shader_sources.h"

namespace alpha {

namespace {

// A grid of n x n windows of `extent` (a part of the picture's width and height, so every window has the picture's
// shape and the network the picture's model), spread evenly from border to border.
struct Grid {
  int n;
  float extent;
};
// 2 x 2 at 0.6: a person a fifth of the picture high is a third of a window, and neighbours overlap by a third of
// a window, wider than the fade. 3 x 3 at 0.42: a tenth of the picture is a quarter of a window, about the native
// pixel scale of the network at 640 x 360.
constexpr Grid kStageGrid{2, 0.6f};
constexpr Grid kFarGrid{3, 0.42f};
constexpr int kAtlasColumns = 4;
// The fade at a window's edges inside the picture, as a part of its extent: well inside the overlap of neighbours,
// so that the middle of an overlap has both windows at full weight.
constexpr float kFeather = 0.15f;
// Where the whole picture's probability nearby (within kBroad of the picture's height) becomes sure, from kSureFrom to
// kSureAt, the windows no longer count: the whole picture has that person already. A window's find broader than twice
// kBroad in every direction is no one far away (whom the windows are for): it counts only where the whole picture,
// nearby, shares it (reaching kSupport) and is not sure. Measured on a street clip: with the share at 0.2 rather than
// 0.5, finds beside a faint whole-picture response (a cone beside a walker) counted, precision 0.90 rather than 0.92.
constexpr float kBroad = 0.08f;
constexpr float kSupport = 0.5f;
constexpr float kSureFrom = 0.5f, kSureAt = 0.9f;
// A find the whole picture does not share counts once it has moved: the change of luma (0 .. 1) from which a pixel
// moves, and at which it moved for sure, above a camera's noise. A confirmation spreads this many working pixels a
// frame over the rest of the find, and holds while the windows' probability stays above kPresentFrom.
constexpr float kMovingFrom = 0.03f, kMovingAt = 0.08f;
constexpr float kSpread = 2.0f;
constexpr float kPresentFrom = 0.25f, kPresentAt = 0.45f;

int AddGrid(const Grid& grid, ReachLayout* windows, int at) {
  for (int j = 0; j < grid.n; ++j)
    for (int i = 0; i < grid.n; ++i) {
      const float step = grid.n > 1 ? (1.0f - grid.extent) / static_cast<float>(grid.n - 1) : 0.0f;
      (*windows)[at++] =
          ReachWindow{static_cast<float>(i) * step, static_cast<float>(j) * step, grid.extent, grid.extent};
    }
  return at;
}

float SmoothStep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

float EdgeWeight(float s, bool lowInside, bool highInside) {
  const float low = lowInside ? SmoothStep(0.0f, kFeather, s) : 1.0f;
  const float high = highInside ? SmoothStep(0.0f, kFeather, 1.0f - s) : 1.0f;
  return low * high;
}

}  // namespace

int LayOutReach(Reach reach, ReachLayout* windows) {
  int at = 0;
  if (reach == Reach::kStage || reach == Reach::kFar) at = AddGrid(kStageGrid, windows, at);
  if (reach == Reach::kFar) at = AddGrid(kFarGrid, windows, at);
  return at;
}

int ReachWindowsPerFrame(Reach reach) {
  switch (reach) {
    case Reach::kStage: return 2;
    case Reach::kFar: return 4;
    default: return 0;
  }
}

float MergeReference(float u, float v, const ReachWindow* windows, const float* window, const bool* ran, int count) {
  float best = 0.0f;
  for (int k = 0; k < count; ++k) {
    const ReachWindow& r = windows[k];
    const float s = (u - r.x) / r.w, t = (v - r.y) / r.h;
    if (!ran[k] || s < 0.0f || t < 0.0f || s > 1.0f || t > 1.0f) continue;
    const float w =
        EdgeWeight(s, r.x >= 1e-4f, r.x + r.w < 1.0f - 1e-4f) * EdgeWeight(t, r.y >= 1e-4f, r.y + r.h < 1.0f - 1e-4f);
    best = std::max(best, w * window[k]);
  }
  return std::clamp(best, 0.0f, 1.0f);
}

bool ReachWindows::Create() {
  Release();
  if (!CreatePass(storeProgram, kAlphaReachStoreFS) || !CreatePass(mergeProgram, kAlphaReachFS) ||
      !CreatePass(morphProgram, kAlphaReachMorphFS) || !CreatePass(gateProgram, kAlphaReachGateFS)) {
    Release();
    return false;
  }
  namespace store = uniforms::kAlphaReachStoreFS;
  namespace merge = uniforms::kAlphaReachFS;
  storeAt = {storeProgram.Location(store::probability.name), storeProgram.Location(store::cell.name)};
  mergeAt = {mergeProgram.Location(merge::atlas.name),      mergeProgram.Location(merge::cellSize.name),
             mergeProgram.Location(merge::workSize.name),   mergeProgram.Location(merge::windowCount.name),
             mergeProgram.Location(merge::windowRect.name), mergeProgram.Location(merge::windowCell.name),
             mergeProgram.Location(merge::feather.name),    mergeProgram.Location(merge::work.name),
             mergeProgram.Location(merge::held.name),       mergeProgram.Location(merge::fresh.name),
             mergeProgram.Location(merge::moving.name)};
  namespace morph = uniforms::kAlphaReachMorphFS;
  morphAt = {morphProgram.Location(morph::src.name), morphProgram.Location(morph::step.name),
             morphProgram.Location(morph::radius.name), morphProgram.Location(morph::modes.name)};
  namespace gate = uniforms::kAlphaReachGateFS;
  gateAt = {gateProgram.Location(gate::merged.name), gateProgram.Location(gate::opened.name),
            gateProgram.Location(gate::held.name),   gateProgram.Location(gate::fresh.name),
            gateProgram.Location(gate::spread.name), gateProgram.Location(gate::support.name),
            gateProgram.Location(gate::sure.name),   gateProgram.Location(gate::present.name)};
  ready = true;
  return true;
}

void ReachWindows::ReleaseTargets() {
  for (RenderTarget* t : {&atlas, &windowsFound, &scratch, &opened, &merged[0], &merged[1]}) t->Release();
  count = 0;
  cellW = cellH = workW = workH = 0;
}

void ReachWindows::Release() {
  for (ShaderProgram* p : {&storeProgram, &mergeProgram, &morphProgram, &gateProgram}) p->Release();
  ReleaseTargets();
  ready = false;
  Restart();
}

void ReachWindows::Restart() {
  ran.fill(false);
  next = 0;
  fresh = true;
}

bool ReachWindows::EnsureLayout(Reach chosen, int cells, int cellsHigh, int work, int workHigh) {
  if (!ready) return false;
  if (chosen == reach && cells == cellW && cellsHigh == cellH && work == workW && workHigh == workH &&
      (count == 0 || atlas.Framebuffer() != 0))
    return true;
  ReleaseTargets();
  Restart();
  reach = chosen;
  const int windowCount = LayOutReach(chosen, &windows);
  if (windowCount == 0) return true;
  const int cellCount = windowCount + 1;
  columns = std::min(kAtlasColumns, cellCount);
  const int rows = (cellCount + columns - 1) / columns;
  bool made = atlas.Create(columns * cells, rows * cellsHigh, GL_RGBA32F);
  for (RenderTarget* t : {&windowsFound, &scratch, &opened, &merged[0], &merged[1]})
    made = made && t->Create(work, workHigh, GL_RGBA32F);
  if (!made) {
    ReleaseTargets();
    return false;
  }
  atlas.Clear();
  count = windowCount;
  perFrame = ReachWindowsPerFrame(chosen);
  cellW = cells;
  cellH = cellsHigh;
  workW = work;
  workH = workHigh;
  return true;
}

void ReachWindows::Store(int window, GLuint probability, const ScreenQuad& quad) {
  if (count == 0 || window < -1 || window >= count) return;
  const int cell = window + 1;
  const int x = cell % columns * cellW, y = cell / columns * cellH;
  RunPass(quad, storeProgram, TargetArea{atlas, cellW, cellH, x, y}, [&](TextureUnits& units) {
    units.Bind(storeProgram, storeAt.probability, uniforms::kAlphaReachStoreFS::probability.unit, probability);
    storeProgram.SetIVec2(storeAt.cell, x, y);
  });
  if (window >= 0) ran[window] = true;
}

void ReachWindows::Merge(GLuint work, const ScreenQuad& quad) {
  if (count == 0) return;
  float rects[kMaxReachWindows * 4] = {}, cells[kMaxReachWindows * 4] = {};
  for (int k = 0; k < count; ++k) {
    const ReachWindow& r = windows[k];
    const int cell = k + 1;
    const float at[8] = {r.x,
                         r.y,
                         r.w,
                         r.h,
                         static_cast<float>(cell % columns * cellW),
                         static_cast<float>(cell / columns * cellH),
                         0.0f,
                         ran[k] ? 1.0f : 0.0f};
    std::copy(at, at + 4, rects + 4 * k);
    std::copy(at + 4, at + 8, cells + 4 * k);
  }
  RunPass(quad, mergeProgram, windowsFound, [&](TextureUnits& units) {
    units.Bind(mergeProgram, mergeAt.atlas, uniforms::kAlphaReachFS::atlas.unit, atlas.Texture());
    mergeProgram.SetVec2(mergeAt.cellSize, static_cast<float>(cellW), static_cast<float>(cellH));
    mergeProgram.SetVec2(mergeAt.workSize, static_cast<float>(workW), static_cast<float>(workH));
    mergeProgram.SetInt(mergeAt.windowCount, count);
    mergeProgram.SetVec4s(mergeAt.windowRect, count, rects);
    mergeProgram.SetVec4s(mergeAt.windowCell, count, cells);
    mergeProgram.SetFloat(mergeAt.feather, kFeather);
    units.Bind(mergeProgram, mergeAt.work, uniforms::kAlphaReachFS::work.unit, work);
    units.Bind(mergeProgram, mergeAt.held, uniforms::kAlphaReachFS::held.unit, merged[current].Texture());
    mergeProgram.SetInt(mergeAt.fresh, fresh ? 1 : 0);
    mergeProgram.SetVec2(mergeAt.moving, kMovingFrom, kMovingAt);
  });
  // The windows' finds opened over a far person's breadth, the whole picture's probability at its most over it.
  enum { kLeast = 0, kMost = 1, kKeep = 2 };
  const float dx = 1.0f / static_cast<float>(workW), dy = 1.0f / static_cast<float>(workH);
  Morph(windowsFound, scratch, dx, 0.0f, kLeast, kMost, quad);
  Morph(scratch, opened, 0.0f, dy, kLeast, kMost, quad);
  Morph(opened, scratch, dx, 0.0f, kMost, kKeep, quad);
  Morph(scratch, opened, 0.0f, dy, kMost, kKeep, quad);
  // The gate reads the last frame's merge and writes this frame's into the other target.
  const RenderTarget& before = merged[current];
  current ^= 1;
  RunPass(quad, gateProgram, merged[current], [&](TextureUnits& units) {
    units.Bind(gateProgram, gateAt.merged, uniforms::kAlphaReachGateFS::merged.unit, windowsFound.Texture());
    units.Bind(gateProgram, gateAt.opened, uniforms::kAlphaReachGateFS::opened.unit, opened.Texture());
    units.Bind(gateProgram, gateAt.held, uniforms::kAlphaReachGateFS::held.unit, before.Texture());
    gateProgram.SetInt(gateAt.fresh, fresh ? 1 : 0);
    gateProgram.SetVec2(gateAt.spread, kSpread * dx, kSpread * dy);
    gateProgram.SetFloat(gateAt.support, kSupport);
    gateProgram.SetVec2(gateAt.sure, kSureFrom, kSureAt);
    gateProgram.SetVec2(gateAt.present, kPresentFrom, kPresentAt);
  });
  fresh = false;
  next = (next + PerFrame()) % count;
}

void ReachWindows::Morph(const RenderTarget& src, const RenderTarget& dst, float stepX, float stepY, int red, int green,
                         const ScreenQuad& quad) {
  const int radius = std::max(1, static_cast<int>(std::lround(kBroad * static_cast<float>(workH))));
  RunPass(quad, morphProgram, dst, [&](TextureUnits& units) {
    units.Bind(morphProgram, morphAt.src, uniforms::kAlphaReachMorphFS::src.unit, src.Texture());
    morphProgram.SetVec2(morphAt.step, stepX, stepY);
    morphProgram.SetInt(morphAt.radius, radius);
    morphProgram.SetIVec2(morphAt.modes, red, green);
  });
}

}  // namespace alpha
