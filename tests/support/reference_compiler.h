// The GLSL reference compiler (glslangValidator) as a check every shader text of ours must pass besides Mesa.
#pragma once

#include <string>

namespace testgl {

// Validates `text` as a shader of `stage` ("frag", "vert"); the file it writes is named after `name`. False with
// the compiler's messages in `log` when the text does not pass.
bool PassesReferenceCompiler(const std::string& text, const std::string& name, std::string* log,
                             const std::string& stage = "frag");

}  // namespace testgl
