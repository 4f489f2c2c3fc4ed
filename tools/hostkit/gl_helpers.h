// Textures, framebuffers, pixel read-back and GL state snapshots for a host that drives the plugin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <GL/glew.h>

namespace hostkit {

// RGBA8 or float colour target owned by the host side.
struct HostTarget {
  GLuint texture = 0;
  GLuint framebuffer = 0;
  int width = 0;
  int height = 0;

  bool Create(int w, int h, GLenum internalFormat = GL_RGBA8);
  void Release();
};

// Uploads RGBA8 pixels (rows bottom-up) into a texture of hardware size hw x hh (>= w x h).
GLuint UploadTexture(const std::vector<uint8_t>& rgba, int w, int h, int hw = 0, int hh = 0);
void UpdateTexture(GLuint texture, const std::vector<uint8_t>& rgba, int w, int h);

// Reads the bound read framebuffer's colour (rows bottom-up).
std::vector<uint8_t> ReadPixels(GLuint framebuffer, int w, int h);
std::vector<float> ReadPixelsFloat(GLuint framebuffer, int w, int h);

// The state a plugin must leave as it found it: bindings, switches and settings a host may leave set.
struct GLStateSnapshot {
  static constexpr int kUnits = 16;  // texture units whose 2D texture and sampler are recorded
  GLint drawFbo = 0, readFbo = 0;
  GLint viewport[4] = {};
  GLint program = 0;
  // Every other recorded value, named by the same index in Names().
  std::vector<GLint> values;

  static GLStateSnapshot Take();
  static const std::vector<std::string>& Names();
  bool operator==(const GLStateSnapshot& o) const;
  std::string Describe() const;
  // The names whose values differ from o's, with both values; empty when equal.
  std::string Difference(const GLStateSnapshot& o) const;
};

// All pending GL errors as text; empty when none.
std::string DrainGLErrors();

// A program of the host's own (a copy, an overlay) from its two stage texts; 0 when a stage does not compile or
// the program does not link. The stages are released either way.
GLuint CreateProgram(const char* vertexText, const char* fragmentText);

}  // namespace hostkit
