// Screen-tile bins for the debris final drawing: which of the 96 pieces can touch each tile of the output,
// so that every pixel visits only its tile's pieces instead of all of them.
#pragma once

#include <string>

#include "frame/gl.h"
#include "frame/shader_program.h"
#include "frame/render_target.h"

// Edge of a tile in output pixels. Tiles start at framebuffer multiples of this size, so the rasteriser's
// pixel blocks (4 x 4 on llvmpipe) never straddle two tiles and the pieces' loop runs the same number of
// times for every pixel of a block.
inline constexpr int kDebrisTile = 16;

// The tiles covering a viewport: tile (0, 0) has its lower-left corner at framebuffer pixel (originX, originY).
struct DebrisTileGrid {
  int originX = 0, originY = 0;
  int tilesX = 0, tilesY = 0;
};
DebrisTileGrid DebrisTilesFor(int vx, int vy, int vw, int vh);

// The binning pass's fragment text, built with the final drawing's piece placement.
std::string DebrisBinText();

// One GL_RGBA32UI texel per tile with its framebuffer: words r, g, b hold the pieces 0-31, 32-63 and 64-95
// (bit k of a word is piece 32 * word + k); a is unused. Written on the GPU every frame, never read back.
class DebrisBins {
 public:
  DebrisBins() = default;
  DebrisBins(const DebrisBins&) = delete;
  DebrisBins& operator=(const DebrisBins&) = delete;

  // Makes the target tilesX x tilesY, recreating it only when the size changed; false when it cannot exist.
  bool Ensure(int tilesX, int tilesY);
  // Releases the target and the program.
  void Release();
  void ReleaseTarget() { target.Release(); }

  const RenderTarget& Target() const { return target; }
  GLuint Framebuffer() const { return target.Framebuffer(); }
  GLuint Texture() const { return target.Texture(); }
  int TilesX() const { return target.Width(); }
  int TilesY() const { return target.Height(); }

  // The binning pass, built with the other debris programs.
  ShaderProgram program;

 private:
  RenderTarget target;
};
