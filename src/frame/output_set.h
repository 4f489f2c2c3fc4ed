// One framebuffer that writes several existing render targets in one draw, target k at colour output k.
#pragma once

#include <cstdint>

#include "frame/gl.h"
#include "frame/gl_names.h"
#include "frame/scoped_bindings.h"
#include "frame/target_seam.h"
#include "frame/render_target.h"

// The owner releases the set whenever it releases any of the targets: a framebuffer keeps its attached
// textures alive, and on a driver that hands freed names straight back a new texture may carry an old name.
class OutputSet {
 public:
  static constexpr int kMax = 4;

  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Points outputs 0..n-1 at the targets' textures. Rebuilds only when a target was created anew since
  // (compared by its creation serial, not by texture name), so a warm frame makes no GL calls here.
  bool Attach(const RenderTarget* const* targets, int n) {
    if (n < 1 || n > kMax || targetseam::refuseOutputSets) return false;
    bool same = framebuffer != 0 && n == count;
    for (int k = 0; k < n && same; ++k) same = targets[k]->Serial() == attached[k];
    if (same) return true;
    Release();
    for (int k = 0; k < n; ++k)
      if (targets[k]->Texture() == 0) return false;
    glGenFramebuffers(1, &framebuffer);
    ScopedFramebuffer bind(framebuffer, true);
    GLenum buffers[kMax] = {};
    for (int k = 0; k < n; ++k) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + k, GL_TEXTURE_2D, targets[k]->Texture(), 0);
      buffers[k] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k);
      attached[k] = targets[k]->Serial();
    }
    glDrawBuffers(n, buffers);
    count = n;
    width = targets[0]->Width();
    height = targets[0]->Height();
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      Release();
      return false;
    }
    return true;
  }

  void Release() {
    if (framebuffer && ffglex::DeletesAllowed()) glDeleteFramebuffers(1, &framebuffer);
    framebuffer = 0;
    count = 0;
    for (uint64_t& t : attached) t = 0;
  }

  GLuint Framebuffer() const { return framebuffer; }
  int Width() const { return width; }
  int Height() const { return height; }

 private:
  GLuint framebuffer = 0;
  uint64_t attached[kMax] = {};
  int count = 0;
  int width = 0;
  int height = 0;
};
