// The alpha overlay's program and its draw over the output's letterbox.
#include "live/alpha_overlay.h"

#include "gl_helpers.h"

namespace fxhost {

bool AlphaOverlay::Create() {
  const char* vs =
      "#version 410 core\nout vec2 uv;\nvoid main() {\n"
      "  uv = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);\n}\n";
  const char* fs =
      "#version 410 core\nuniform sampler2D picture;\nin vec2 uv;\nout vec4 color;\nvoid main() {\n"
      "  color = vec4(0.2, 1.0, 0.4, 1.0) * texture(picture, uv).a * 0.55;\n}\n";
  program = hostkit::CreateProgram(vs, fs);
  if (!program) return false;
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "picture"), 0);  // set once: the picture is always on unit 0
  glUseProgram(0);
  glGenVertexArrays(1, &vao);
  return true;
}

void AlphaOverlay::Draw(GLuint texture, const Rect& where) const {
  if (!program) return;  // the shader did not build (said once at start)
  glViewport(where.x, where.y, where.w, where.h);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_BLEND);
}

void AlphaOverlay::Release() {
  if (program) glDeleteProgram(program);
  if (vao) glDeleteVertexArrays(1, &vao);
  program = vao = 0;
}

}  // namespace fxhost
