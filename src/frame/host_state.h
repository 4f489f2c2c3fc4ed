// The host's GL state around one host call: what the plugin depends on or changes is saved on entry, set to
// the state the passes assume, and handed back exactly as found on every way out. The one place where both
// plugins' framebuffer, viewport and uniform buffer bindings come back: the draw and the read framebuffer each as
// it was, since a host may read from another framebuffer than it draws into.
#pragma once

#include "frame/gl.h"
#include "frame/scoped_bindings.h"

namespace ffglex {

class ScopedHostState {
 public:
  // Texture units the passes bind (0 to 15); the host's textures and samplers on them come back.
  static constexpr int kUnits = 16;

  ScopedHostState();
  ~ScopedHostState();
  ScopedHostState(const ScopedHostState&) = delete;
  ScopedHostState& operator=(const ScopedHostState&) = delete;

  // The guard of the host call running on this thread (the innermost), or null outside a host call: what it read
  // of the host's state is where a frame draws its output, without asking GL again.
  static const ScopedHostState* Innermost();
  GLuint DrawFramebuffer() const { return static_cast<GLuint>(drawFramebuffer); }
  const GLint* Viewport() const { return viewport; }

 private:
  const ScopedHostState* outer = nullptr;
  KnownFramebuffers outerBound;
  static constexpr int kCaps = 8;
  // Made first, so handed back last.
  ScopedUniformBuffers uniformBuffers;
  GLint drawFramebuffer = 0;
  GLint readFramebuffer = 0;
  GLint viewport[4] = {};
  GLboolean caps[kCaps] = {};
  GLboolean colorMask[4] = {};
  GLint polygonMode[2] = {};
  GLfloat clearColor[4] = {};
  GLint blend[6] = {};  // source and destination factors (colour, alpha), then the equations (colour, alpha)
  GLint unpackBuffer = 0;
  GLint unpack[6] = {};  // alignment, row length, skip pixels, skip rows, image height, skip images
  GLint arrayBuffer = 0;
  GLint vertexArray = 0;
  GLint program = 0;
  GLint activeUnit = GL_TEXTURE0;
  GLint textures[kUnits] = {};
  GLint samplers[kUnits] = {};
};

}  // namespace ffglex
