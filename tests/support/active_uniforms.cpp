// Walking the programs of the context and their active uniforms.
#include "active_uniforms.h"

namespace testgl {

void ForEachActiveUniform(const std::function<void(GLuint program, const char* name, GLenum type)>& visit,
                          GLuint lastName) {
  // GL offers no list of its programs, so each name from 1 up is probed; a program named lastName
  // or higher is not visited.
  for (GLuint program = 1; program < lastName; ++program) {
    if (glIsProgram(program) != GL_TRUE) continue;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
      // A name longer than 127 characters arrives cut short, still ending in a null.
      char name[128] = {};
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
      visit(program, name, type);
    }
  }
}

}  // namespace testgl
