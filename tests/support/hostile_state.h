// GL state a careless host may leave set around a plugin call: each row sets one kind, on the host's own objects.
// A plugin must draw the same picture under every row and hand every piece of the state back as it found it.
#pragma once

#include <functional>
#include <vector>

#include "frame/gl.h"
#include "gl_helpers.h"

namespace testgl {

// Objects of the host's own, left bound by some rows.
struct HostObjects {
  GLuint unpackBuffer = 0, arrayBuffer = 0, vertexArray = 0, program = 0, uniformBuffer = 0;
  GLuint textures[hostkit::GLStateSnapshot::kUnits] = {};
  GLuint sampler = 0;
  // A framebuffer of the host's own that it reads from while it draws into another.
  GLuint readFramebuffer = 0, readTexture = 0;

  void Create();
  void Release();
};

// Back to GL's defaults for everything the rows change.
void DefaultState();

struct HostileState {
  const char* name;
  std::function<void(const HostObjects&)> apply;
};

const std::vector<HostileState>& HostileStates();
// Every row at once.
void ApplyAll(const HostObjects& o);

}  // namespace testgl
