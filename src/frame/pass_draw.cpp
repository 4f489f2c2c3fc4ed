// Building full-screen pass programs, and binding a sampler by the constant its text declares.
#include "frame/pass_draw.h"

#include "shader_sources.h"

bool CreatePass(ShaderProgram& program, const char* fragment) { return program.Create(kPassVS, nullptr, fragment); }

std::string AfterVersionLine(std::string_view text, std::string_view lines) {
  std::string out(text);
  // Without a newline, find gives npos and adding 1 wraps to 0, so `lines` goes in front; `lines`
  // must end in its own newline.
  out.insert(out.find('\n') + 1, lines);
  return out;
}

void TextureUnits::Bind(ShaderProgram& program, const ShaderUniform& sampler, GLuint texture) {
  Bind(program, sampler.name, static_cast<GLuint>(sampler.unit), texture);
}
