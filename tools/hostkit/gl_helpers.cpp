// Host-side GL helpers.
#include "gl_helpers.h"

#include <cstdio>

namespace hostkit {

bool HostTarget::Create(int w, int h, GLenum internalFormat) {
  Release();
  width = w;
  height = h;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) Release();
  return complete;
}

void HostTarget::Release() {
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  if (texture) glDeleteTextures(1, &texture);
  framebuffer = texture = 0;
  width = height = 0;
}

GLuint UploadTexture(const std::vector<uint8_t>& rgba, int w, int h, int hw, int hh) {
  if (hw < w) hw = w;
  if (hh < h) hh = h;
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!rgba.empty()) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

void UpdateTexture(GLuint texture, const std::vector<uint8_t>& rgba, int w, int h) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::vector<uint8_t> ReadPixels(GLuint framebuffer, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return out;
}

std::vector<float> ReadPixelsFloat(GLuint framebuffer, int w, int h) {
  std::vector<float> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return out;
}

GLStateSnapshot GLStateSnapshot::Take() {
  GLStateSnapshot s;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFbo);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFbo);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  s.blend = glIsEnabled(GL_BLEND);
  s.depth = glIsEnabled(GL_DEPTH_TEST);
  s.scissor = glIsEnabled(GL_SCISSOR_TEST);
  glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
  return s;
}

bool GLStateSnapshot::operator==(const GLStateSnapshot& o) const {
  for (int i = 0; i < 4; ++i)
    if (viewport[i] != o.viewport[i]) return false;
  return drawFbo == o.drawFbo && readFbo == o.readFbo && blend == o.blend && depth == o.depth &&
         scissor == o.scissor && program == o.program;
}

std::string GLStateSnapshot::Describe() const {
  char buf[256];
  std::snprintf(buf, sizeof buf, "draw %d read %d viewport %d,%d,%d,%d blend %d depth %d scissor %d program %d", drawFbo,
                readFbo, viewport[0], viewport[1], viewport[2], viewport[3], blend, depth, scissor, program);
  return buf;
}

std::string DrainGLErrors() {
  std::string out;
  for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s0x%04X", out.empty() ? "" : " ", e);
    out += buf;
  }
  return out;
}

}  // namespace hostkit
