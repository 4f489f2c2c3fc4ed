// The background link: one full-screen triangle strip, the plugin's output over the background texture.
#include "matte/live_background.h"

#include "gl_helpers.h"

namespace fxhost {

namespace {
// Vertex ids 0 to 3 give uv (0,0), (1,0), (0,1) and (1,1), so four vertices cover clip space from
// -1 to 1 without a vertex buffer.
constexpr const char* kVertex =
    "#version 410 core\nout vec2 uv;\nvoid main() {\n"
    "  uv = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);\n}\n";
// Both premultiplied: the result is the output over an opaque background, opaque itself.
constexpr const char* kFragment =
    "#version 410 core\nuniform sampler2D result;\nuniform sampler2D background;\n"
    "uniform vec2 inputScale;\nin vec2 uv;\nout vec4 color;\nvoid main() {\n"
    "  vec4 over = texture(result, uv * inputScale);\n"
    "  color = vec4(over.rgb + texture(background, uv).rgb * (1.0 - over.a), 1.0);\n}\n";
}  // namespace

bool BackgroundStage::Create(int w, int h, std::string* error) {
  // Frees what an earlier Create made, since the handles are overwritten below.
  Release();
  width = w;
  height = h;
  program = hostkit::CreateProgram(kVertex, kFragment);
  if (!program) {
    *error = "the background's shader did not build";
    return false;
  }
  glUseProgram(program);
  // Samplers hold texture unit numbers, which must match the units Run binds; the program keeps
  // them, so once is enough.
  glUniform1i(glGetUniformLocation(program, "result"), 0);
  glUniform1i(glGetUniformLocation(program, "background"), 1);
  inputScale = glGetUniformLocation(program, "inputScale");
  glUseProgram(0);
  // A core profile draws only with a vertex array bound, even one without attributes.
  glGenVertexArrays(1, &vao);
  texture = hostkit::UploadTexture({}, w, h);
  return true;
}

void BackgroundStage::SetPicture(const std::vector<uint8_t>& rgba) {
  // Without a texture, before Create or after Release, the picture is dropped.
  if (texture) hostkit::UpdateTexture(texture, rgba, width, height);
}

bool BackgroundStage::Run(const ffgl::HostTexture& input, GLuint framebuffer) {
  // Viewport and blending stay as the caller set them; the shader does the mixing itself.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // The scale goes to the program in use: 1920 pixels in a 2048 wide texture give 0.9375.
  glUseProgram(program);
  // The result texture may be larger than the picture (a host's padding): read only the picture.
  glUniform2f(inputScale, static_cast<float>(input.width) / static_cast<float>(input.hardwareWidth),
              static_cast<float>(input.height) / static_cast<float>(input.hardwareHeight));
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input.handle);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  // Leaves unit 0 active again, with both units unbound.
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  return true;
}

void BackgroundStage::Release() {
  if (program) glDeleteProgram(program);
  if (vao) glDeleteVertexArrays(1, &vao);
  if (texture) glDeleteTextures(1, &texture);
  // Zeroed handles make a repeated Release do nothing.
  program = vao = texture = 0;
}

}  // namespace fxhost
