// The active uniforms of every program alive in the current context, for tests that look at what the programs read.
#pragma once

#include <functional>

#include "frame/gl.h"

namespace testgl {

// Calls `visit(program, name, type)` once per active uniform of each program whose name is below `lastName`.
void ForEachActiveUniform(const std::function<void(GLuint program, const char* name, GLenum type)>& visit,
                          GLuint lastName = 4096);

}  // namespace testgl
