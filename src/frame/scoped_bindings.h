// Scoped GL bindings: bind in the constructor, undo in the destructor, so no early return can skip a restore.
#pragma once

#include "frame/gl.h"

class ScopedFramebuffer {
 public:
  ScopedFramebuffer(GLuint framebuffer, bool restore) {
    if (restore) {
      GLint draw = 0, read = 0;
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
      savedDraw = static_cast<GLuint>(draw);
      savedRead = static_cast<GLuint>(read);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  }
  ~ScopedFramebuffer() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, savedDraw);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, savedRead);
  }
  ScopedFramebuffer(const ScopedFramebuffer&) = delete;
  ScopedFramebuffer& operator=(const ScopedFramebuffer&) = delete;

 private:
  GLuint savedDraw = 0;
  GLuint savedRead = 0;
};

class ScopedProgram {
 public:
  explicit ScopedProgram(GLuint program) { glUseProgram(program); }
  ~ScopedProgram() { glUseProgram(0); }
  ScopedProgram(const ScopedProgram&) = delete;
  ScopedProgram& operator=(const ScopedProgram&) = delete;
};

// Premultiplied "over" blending for one scope, off again afterwards as every other pass expects it.
class ScopedPremultipliedBlend {
 public:
  ScopedPremultipliedBlend() {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  ~ScopedPremultipliedBlend() { glDisable(GL_BLEND); }
  ScopedPremultipliedBlend(const ScopedPremultipliedBlend&) = delete;
  ScopedPremultipliedBlend& operator=(const ScopedPremultipliedBlend&) = delete;
};

// Sets the viewport back at the end of the scope, on every path, whatever the passes inside set: to the one it
// read when made (set-up paths), or to the one the caller knows (a frame's passes: the host's viewport, read once
// a frame, so that no pass queries it).
class ScopedViewport {
 public:
  ScopedViewport() { glGetIntegerv(GL_VIEWPORT, saved); }
  ScopedViewport(GLint x, GLint y, GLint w, GLint h) : saved{x, y, w, h} {}
  ~ScopedViewport() { glViewport(saved[0], saved[1], saved[2], saved[3]); }
  ScopedViewport(const ScopedViewport&) = delete;
  ScopedViewport& operator=(const ScopedViewport&) = delete;

 private:
  GLint saved[4] = {};
};
