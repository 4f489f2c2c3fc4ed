// Test support: fragment programs built from the shared GLSL library, and GLSL expressions evaluated on the GPU.
#include "library_program.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "frame/effect_base.h"
#include "fx/shader_assembly.h"
#include "gl_fixture.h"
#include "shader_sources.h"

namespace testgl {

// The effect base's preamble with a pass's uv standing in for the effect's i_uv.
const std::string kPreamble = std::string(ffglqs::kPluginPreamble) +
    "in vec2 uv;\n"
    "#define i_uv ( uv * maxUV )\n"
    "uniform sampler2D inputTexture;\n"
    "uniform float Inertia;\n"
    "uniform float Scope;\n"
    "uniform float Mask_Source;\n"
    "uniform float Luma_Key;\n";

// `body` has to supply main and write its result to fragColor. The common library goes through the
// same rewrite as `body`, while the safe math is put in as it stands.
std::string LibraryProgram(const std::string& body) {
  return std::string(kPreamble) + "uniform float Z;\nuniform float nanValue;\nuniform float infValue;\n" +
         kSafeMathLib + RewriteSafeMath(std::string(kCommonLib) + body);
}

Image Render(const std::string& text, int w, int h, const std::function<void(GLuint)>& setUniforms) {
  Image out{w, h, RenderFloat(text, w, h, setUniforms)};
  // An empty result means RenderFloat has already failed the test. Filling with NaN keeps At
  // within bounds and makes every later tolerance check fail.
  if (out.px.size() != static_cast<size_t>(w) * h * 4) out.px.assign(static_cast<size_t>(w) * h * 4, NAN);
  return out;
}

void ExpectRgbaNear(const Rgba& got, const Rgba& want, float tol, const std::string& what) {
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << what << ", channel " << k;
}

std::vector<Rgba> Evaluate(const std::vector<ExprCase>& cases, const std::function<void(GLuint)>& setUniforms,
                           const std::string& helpers) {
  // At the centre of pixel i, uv.x times the case count is i + 0.5, which truncates to i: with 4
  // cases pixel 2 has uv.x = 0.625, times 4 is 2.5, so case 2.
  std::string body = helpers + "\nvoid main()\n{\n    int i = int( uv.x * " + std::to_string(cases.size()) + ".0 );\n";
  // Stays in a pixel that no case claims.
  body += "    fragColor = vec4( -7.0 );\n";
  for (size_t i = 0; i < cases.size(); ++i)
    body += "    if ( i == " + std::to_string(i) + " ) fragColor = " + cases[i].expr + ";\n";
  body += "}\n";
  const int n = static_cast<int>(cases.size());
  const Image out = Render(LibraryProgram(body), n, 1, [&](GLuint p) {
    // SetFloat fails the test when Z is not in use, so something the cases run has to read it. The
    // names below may be missing: glUniform ignores location -1.
    SetFloat(p, "Z", 0.0f);
    glUniform1f(glGetUniformLocation(p, "nanValue"), std::numeric_limits<float>::quiet_NaN());
    glUniform1f(glGetUniformLocation(p, "infValue"), std::numeric_limits<float>::infinity());
    glUniform2f(glGetUniformLocation(p, "resolution"), 160.0f, 90.0f);
    glUniform2f(glGetUniformLocation(p, "maxUV"), 1.0f, 1.0f);
    // Runs last, so the caller's values replace those above.
    if (setUniforms) setUniforms(p);
  });
  std::vector<Rgba> got;
  for (int i = 0; i < n; ++i) got.push_back(out.At(i, 0));
  return got;
}

void ExpectCases(const std::vector<ExprCase>& cases, const std::function<void(GLuint)>& setUniforms,
                 const std::string& helpers) {
  const std::vector<Rgba> got = Evaluate(cases, setUniforms, helpers);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) ExpectRgbaNear(got[i], cases[i].want, cases[i].tol, cases[i].expr);
}

}  // namespace testgl
