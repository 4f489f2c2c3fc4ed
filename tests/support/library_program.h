// Test support: fragment programs built from the shared GLSL library, and GLSL expressions evaluated on the GPU.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "float_image.h"

namespace testgl {

// What the plugin frame puts in front of every program, except that the test pass's vertex stage
// delivers `uv` (0..1 over the target): i_uv is spelt as uv * maxUV so the framework main reads
// exactly what the effect vertex stage would give it.
extern const std::string kPreamble;

// A library program: preamble, safe math, then the common library and `body`, rewritten as the
// framework rewrites every effect program. Declares the float uniforms Z, nanValue and infValue.
std::string LibraryProgram(const std::string& body);

// Renders `text` into a w x h float target; NaN everywhere when it does not compile.
Image Render(const std::string& text, int w, int h, const std::function<void(GLuint)>& setUniforms);

void ExpectRgbaNear(const Rgba& got, const Rgba& want, float tol, const std::string& what);

// One GLSL vec4 expression per case, evaluated on pixel (case, 0) of one program. Arguments are
// built with the uniform Z (= 0 at run time) so that the compiler cannot fold them away.
struct ExprCase {
  const char* expr;
  Rgba want;
  float tol;
};

// `helpers` is GLSL placed after the common library and before the cases (the image helpers, say);
// resolution is 160 x 90 and maxUV (1, 1) unless `setUniforms` says otherwise.
std::vector<Rgba> Evaluate(const std::vector<ExprCase>& cases, const std::function<void(GLuint)>& setUniforms = {},
                           const std::string& helpers = "");
void ExpectCases(const std::vector<ExprCase>& cases, const std::function<void(GLuint)>& setUniforms = {},
                 const std::string& helpers = "");

}  // namespace testgl
