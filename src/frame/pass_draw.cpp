// Building full-screen pass programs.
#include "frame/pass_draw.h"

#include "shader_sources.h"

bool CreatePass(ShaderProgram& program, const char* fragment) { return program.Create(kPassVS, nullptr, fragment); }

std::string AfterVersionLine(std::string_view text, std::string_view lines) {
  std::string out(text);
  out.insert(out.find('\n') + 1, lines);
  return out;
}
