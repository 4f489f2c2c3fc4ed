// Runs glslangValidator on a text written beside the build.
#include "reference_compiler.h"

#include <cstdio>
#include <fstream>

namespace testgl {

// Writes the shader text to a file, runs the validator on it through a shell and takes the exit
// status as the verdict.
bool PassesReferenceCompiler(const std::string& text, const std::string& name, std::string* log,
                             const std::string& stage) {
  const std::string path = std::string(QEL_BINARY_DIR) + "/glsl_check_" + name + "." + stage;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // validator reads it.
  std::ofstream(path) << text;
  const std::string command = std::string(QEL_GLSLANG_VALIDATOR) + " -S " + stage + " " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) *log += buffer;
  const bool passed = pclose(pipe) == 0;
  std::remove(path.c_str());
  return passed;
}

}  // namespace testgl
