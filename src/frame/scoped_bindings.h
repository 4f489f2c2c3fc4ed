// Scoped GL bindings: bind in the constructor, undo in the destructor, so no early return can skip a restore.
#pragma once

#include "frame/gl.h"

// The framebuffers bound on this thread during a host call, as the host-state guard read the host's on entry and
// as the framebuffer scopes bound them since: a pass hands back the bindings it found without asking GL, so that a
// frame of many passes reads the host's bindings once. Outside a host call (set-up code, a host's own drawing)
// nothing is known and a scope asks GL.
struct KnownFramebuffers {
  bool known = false;
  GLuint draw = 0;
  GLuint read = 0;

  static KnownFramebuffers& OfThread() {
    thread_local KnownFramebuffers bound;
    return bound;
  }
};

// Binds the draw framebuffer alone (the read one stays), keeping the known bindings true.
inline void BindDrawFramebuffer(GLuint framebuffer) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  KnownFramebuffers::OfThread().draw = framebuffer;
}

class ScopedFramebuffer {
 public:
  ScopedFramebuffer(GLuint framebuffer, bool restore) {
    KnownFramebuffers& bound = KnownFramebuffers::OfThread();
    if (restore && bound.known) {
      savedDraw = bound.draw;
      savedRead = bound.read;
    } else if (restore) {
      GLint draw = 0, read = 0;
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
      savedDraw = static_cast<GLuint>(draw);
      savedRead = static_cast<GLuint>(read);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    bound.draw = bound.read = framebuffer;
  }
  ~ScopedFramebuffer() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, savedDraw);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, savedRead);
    KnownFramebuffers& bound = KnownFramebuffers::OfThread();
    bound.draw = savedDraw;
    bound.read = savedRead;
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

// Every draw of the scope reaches one pixel, (0, 0): a start-up frame builds a program's code by drawing it there.
// The scissor test is off again afterwards, as every pass expects, and the host's scissor box comes back as it was
// (the host-state guard keeps only whether the test is on).
class ScopedOnePixelScissor {
 public:
  ScopedOnePixelScissor() {
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
  }
  ~ScopedOnePixelScissor() {
    glDisable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
  }
  ScopedOnePixelScissor(const ScopedOnePixelScissor&) = delete;
  ScopedOnePixelScissor& operator=(const ScopedOnePixelScissor&) = delete;

 private:
  GLint box[4] = {};
};

// The uniform buffer bindings a pass uses (the generic one and points 0 and 1), handed back at the end of the scope
// as they were: read once, when made.
class ScopedUniformBuffers {
 public:
  static constexpr GLuint kPoints = 2;
  ScopedUniformBuffers() {
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &generic);
    for (GLuint b = 0; b < kPoints; ++b) {
      glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, b, &buffer[b]);
      glGetInteger64i_v(GL_UNIFORM_BUFFER_START, b, &start[b]);
      glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, b, &size[b]);
    }
  }
  ~ScopedUniformBuffers() {
    for (GLuint b = 0; b < kPoints; ++b) {
      // A whole buffer bound by its base reports size 0.
      if (buffer[b] == 0 || size[b] == 0)
        glBindBufferBase(GL_UNIFORM_BUFFER, b, static_cast<GLuint>(buffer[b]));
      else
        glBindBufferRange(GL_UNIFORM_BUFFER, b, static_cast<GLuint>(buffer[b]), static_cast<GLintptr>(start[b]),
                          static_cast<GLsizeiptr>(size[b]));
    }
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(generic));
  }
  ScopedUniformBuffers(const ScopedUniformBuffers&) = delete;
  ScopedUniformBuffers& operator=(const ScopedUniformBuffers&) = delete;

 private:
  GLint generic = 0;
  GLint buffer[kPoints] = {};
  GLint64 start[kPoints] = {};
  GLint64 size[kPoints] = {};
};
