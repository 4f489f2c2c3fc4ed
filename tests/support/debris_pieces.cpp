// Debris pieces written into and read back from an effect's state stages.
#include "debris_pieces.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "gl_helpers.h"

// Turns the pieces from one struct each into four float rows, one per stage, each as wide as the
// piece count and one texel high.
void WriteDebrisPieces(const FXBase& fx, const DebrisPieces& pieces) {
  std::array<std::vector<float>, 4> s;
  for (auto& v : s) v.resize(kDebrisPieces * 4);
  for (size_t i = 0; i < kDebrisPieces; ++i) {
    const DebrisPiece& q = pieces[i];
    // Row k is the piece's texel in stage k; ReadDebrisPieces relies on the same order.
    const float values[4][4] = {{q.x, q.y, q.vx, q.vy},
                                {q.life, q.grav, q.ang, q.spin},
                                {q.size, q.sd, q.spawned, q.lifeS},
                                {q.z, q.vz, q.tilt, q.tspd}};
    // Piece i fills floats i * 4 to i * 4 + 3 of each row, so piece 5 starts at float 20.
    for (int k = 0; k < 4; ++k) std::copy(values[k], values[k] + 4, s[k].begin() + static_cast<ptrdiff_t>(i * 4));
  }
  for (int k = 0; k < 4; ++k) {
    glBindTexture(GL_TEXTURE_2D, fx.Debris().StateTarget(k).Texture());
    // Overwrites texels in place, keeping the texture's storage, which must already be at least
    // kDebrisPieces wide.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kDebrisPieces, 1, GL_RGBA, GL_FLOAT, s[k].data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

DebrisPieces ReadDebrisPieces(const FXBase& fx) {
  std::array<std::vector<float>, 4> s;
  for (int k = 0; k < 4; ++k) s[k] = hostkit::ReadPixelsFloat(fx.Debris().StateTarget(k).Framebuffer(), kDebrisPieces, 1);
  DebrisPieces out;
  for (size_t i = 0; i < kDebrisPieces; ++i) {
    const size_t o = i * 4;
    // Values fill DebrisPiece in the order its fields are declared, so reordering the fields would
    // mix them up without a compile error.
    out[i] = {s[0][o], s[0][o + 1], s[0][o + 2], s[0][o + 3], s[1][o], s[1][o + 1], s[1][o + 2], s[1][o + 3],
              s[2][o], s[2][o + 1], s[2][o + 2], s[2][o + 3], s[3][o], s[3][o + 1], s[3][o + 2], s[3][o + 3]};
  }
  return out;
}
