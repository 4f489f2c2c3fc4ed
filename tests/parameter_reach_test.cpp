// Every parameter both plugins declare does something: a program of the plugin reads it as an active uniform of
// its name, or the plugin's code reads it on the CPU (through the handle it kept, or the frame values). A uniform
// the shader never declares, a misspelt one, or a parameter that nothing reads fails here.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "active_uniforms.h"
#include "alpha/qel_alpha.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "frame/render_target.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace {

constexpr int kW = 64, kH = 36;

// The names of every active uniform of every program alive in the context.
std::set<std::string> ActiveUniforms() {
  std::set<std::string> names;
  testgl::ForEachActiveUniform([&](GLuint, const char* name, GLenum) { names.insert(name); });
  return names;
}

// Draws a few frames of the plugin with every parameter at its default, then names each parameter that neither a
// program nor the code reached.
std::string Unreached(ffglqs::Plugin& plugin) {
  EXPECT_EQ(plugin.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
  RenderTarget out;
  EXPECT_TRUE(out.Create(kW, kH, GL_RGBA8));
  const GLuint input = hostkit::UploadTexture(hostkit::DrawFigure(kW, kH, 0.0), kW, kH);
  for (int f = 0; f < 3; ++f)
    EXPECT_EQ(testgl::ProcessHostFrame(plugin, input, kW, kH, out.Framebuffer(), f / 30.0), ffgl::kSuccess);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const std::set<std::string> uniforms = ActiveUniforms();
  std::string unreached;
  for (uint32_t i = 0; i < plugin.params.size(); ++i) {
    const ffglqs::Param& p = *plugin.params[i];
    if (uniforms.count(p.name) == 0 && p.CpuReads() == 0) unreached += (unreached.empty() ? "" : ", ") + p.name;
  }
  plugin.ReleaseGL();
  out.Release();
  glDeleteTextures(1, &input);
  EXPECT_NO_GL_ERROR();
  return unreached;
}

class ParameterReach : public testgl::GLTest {};

TEST_F(ParameterReach, EveryParameterOfTheEffectReachesAProgramOrTheCode) {
  IMAG_Glimmerdrift effect(testgl::kNoStartUp);
  // Debris on, so that its passes run and read what they read.
  for (uint32_t i = 0; i < effect.params.size(); ++i)
    if (effect.params[i]->name == "Material") effect.SetParameterFloat(i, 2.0f);
  EXPECT_EQ(Unreached(effect), "");
}

TEST_F(ParameterReach, EveryParameterOfQelAlphaReachesAProgramOrTheCode) {
  alpha::QelAlpha plugin({.startUpFrames = 0});
  EXPECT_EQ(Unreached(plugin), "");
}

}  // namespace
