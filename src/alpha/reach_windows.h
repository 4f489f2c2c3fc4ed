// The network's reach: besides the whole picture, windows over it at one or two scales, so that people far from the
// camera fill enough of the network's input to be found. Each run's probability is kept in a cell of an atlas until
// its window runs again (a few windows a frame, in turn), and one pass merges them at the working size.
#pragma once

#include <array>

#include "frame/render_target.h"
#include "frame/screen_quad.h"
#include "frame/shader_program.h"
#include "neural/net_runner.h"

namespace alpha {

// "Near": the whole picture only. "Stage": also a 2 x 2 grid of windows. "Far": also a 3 x 3 grid.
enum class Reach : int { kNear = 0, kStage = 1, kFar = 2 };

// A window: its lower left corner and extent in picture uv (y up).
using ReachWindow = neural::NetRunner::Window;

inline constexpr int kMaxReachWindows = 16;  // as the merge shader's arrays
using ReachLayout = std::array<ReachWindow, kMaxReachWindows>;

// The windows of a reach, grid after grid; returns how many (none for "Near").
int LayOutReach(Reach reach, ReachLayout* windows);
// How many windows a frame runs at a reach: the rest wait their turn.
int ReachWindowsPerFrame(Reach reach);

// The windows' merge on the CPU, for one working pixel at picture uv (u, v), v up: the reference the shader
// follows. `window[k]` is the probability window k's run gives there; it counts where the window covers the pixel
// and `ran[k]`.
float MergeReference(float u, float v, const ReachWindow* windows, const float* window, const bool* ran, int count);

class ReachWindows {
 public:
  ReachWindows() = default;
  ReachWindows(const ReachWindows&) = delete;
  ReachWindows& operator=(const ReachWindows&) = delete;

  bool Create();
  void Release();

  // Lays out the windows of a reach and makes the atlas for network outputs of cellW x cellH and the merged target
  // at the working size (nothing when both stay); a new layout or size forgets every window's find. False when a
  // target cannot be made.
  bool EnsureLayout(Reach reach, int cellW, int cellH, int workW, int workH);
  int WindowCount() const { return count; }
  const ReachWindow& Window(int k) const { return windows[k]; }
  // The windows this frame runs, in turn: [first, first + n) modulo the count.
  int NextWindow() const { return next; }
  int PerFrame() const { return count == 0 ? 0 : std::min(perFrame, count); }

  // Keeps a run's probability (`probability`, rows top first, from the lower left of its texture): the whole
  // picture's (window -1) or a window's.
  void Store(int window, GLuint probability, const ScreenQuad& quad);
  // Merges what is kept into Merged() (the probability in red), rows top first, at the working size, and moves the
  // turn on. `work` is the picture at the working size, luma in alpha. The windows' finds count where they are narrow
  // enough for a person far away, or where the whole picture sees someone too; and where the whole picture does not,
  // once they have moved.
  void Merge(GLuint work, const ScreenQuad& quad);
  const RenderTarget& Merged() const { return merged[current]; }
  // The windows' merged probability in red and the whole picture's in green, before the finds are weighed.
  const RenderTarget& Windows() const { return windowsFound; }
  // Forgets every window's find (a restart of the matte).
  void Restart();

 private:
  void ReleaseTargets();

  void Morph(const RenderTarget& src, const RenderTarget& dst, float stepX, float stepY, int red, int green,
             const ScreenQuad& quad);

  ShaderProgram storeProgram, mergeProgram, morphProgram, gateProgram;
  struct {
    GLint probability = -1, cell = -1;
  } storeAt;
  struct {
    GLint atlas = -1, cellSize = -1, workSize = -1, windowCount = -1, windowRect = -1, windowCell = -1, feather = -1,
          work = -1, held = -1, fresh = -1, moving = -1;
  } mergeAt;
  struct {
    GLint src = -1, step = -1, radius = -1, modes = -1;
  } morphAt;
  struct {
    GLint merged = -1, opened = -1, held = -1, fresh = -1, spread = -1, support = -1, sure = -1, present = -1;
  } gateAt;
  RenderTarget atlas, windowsFound, scratch, opened;
  RenderTarget merged[2];  // this frame's and the last frame's: what moved stays confirmed from one to the next
  int current = 0;
  bool fresh = true;  // no last frame to compare with
  ReachLayout windows{};
  std::array<bool, kMaxReachWindows> ran{};
  Reach reach = Reach::kNear;
  int count = 0;
  int perFrame = 0;
  int next = 0;
  int cellW = 0, cellH = 0, columns = 1;
  int workW = 0, workH = 0;
  bool ready = false;
};

}  // namespace alpha
