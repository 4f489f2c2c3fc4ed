// Test support: float RGBA pictures, their textures and checked uniform setters for shader tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace testgl {

using Rgba = std::array<float, 4>;

// Float RGBA pixels, rows bottom-up, as the fixture uploads and reads them.
struct Image {
  int w = 0;
  int h = 0;
  std::vector<float> px;

  // The texel at (x, y), clamped to the edge.
  Rgba At(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  // The texel under (u, v).
  Rgba AtUV(float u, float v) const { return At(static_cast<int>(u * w), static_cast<int>(v * h)); }
  float Min(int channel) const {
    float m = 1e30f;
    for (size_t i = channel; i < px.size(); i += 4) m = std::min(m, px[i]);
    return m;
  }
  float Max(int channel) const {
    float m = -1e30f;
    for (size_t i = channel; i < px.size(); i += 4) m = std::max(m, px[i]);
    return m;
  }
  float MaxAbs(int channel) const {
    float m = 0.0f;
    for (size_t i = channel; i < px.size(); i += 4) m = std::max(m, std::abs(px[i]));
    return m;
  }
  bool AllFinite() const {
    return std::all_of(px.begin(), px.end(), [](float v) { return std::isfinite(v); });
  }
};

inline Image Generate(int w, int h, const std::function<Rgba(int x, int y)>& fn) {
  Image img{w, h, std::vector<float>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba c = fn(x, y);
      std::copy(c.begin(), c.end(), img.px.begin() + (static_cast<size_t>(y) * w + x) * 4);
    }
  return img;
}

inline Image Solid(int w, int h, Rgba c) {
  return Generate(w, h, [c](int, int) { return c; });
}

// Test-side owner of one input texture.
struct Texture {
  GLuint name = 0;
  explicit Texture(const Image& img, GLenum wrap = GL_CLAMP_TO_EDGE)
      : name(testgl::MakeFloatTexture(img.px, img.w, img.h)) {
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  ~Texture() {
    if (name) glDeleteTextures(1, &name);
  }
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;
};

// Uniform setters that fail the test when the program does not use the name: a misspelt uniform
// would otherwise silently read 0.
inline GLint Location(GLuint program, const char* name) {
  const GLint loc = glGetUniformLocation(program, name);
  EXPECT_NE(loc, -1) << "no active uniform " << name;
  return loc;
}
inline void SetFloat(GLuint p, const char* name, float v) { glUniform1f(Location(p, name), v); }
inline void SetInt(GLuint p, const char* name, int v) { glUniform1i(Location(p, name), v); }
inline void SetVec2(GLuint p, const char* name, float x, float y) { glUniform2f(Location(p, name), x, y); }
inline void SetVec4(GLuint p, const char* name, Rgba v) { glUniform4f(Location(p, name), v[0], v[1], v[2], v[3]); }
inline void BindSampler(GLuint p, const char* name, int unit, const Texture& tex) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, tex.name);
  glUniform1i(Location(p, name), unit);
  glActiveTexture(GL_TEXTURE0);
}
}  // namespace testgl
