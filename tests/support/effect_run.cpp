// Test support: one sticker effect instance driven frame by frame into a float host framebuffer.
#include "effect_run.h"

#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace testgl {

// Parameters are set before SetupGL, so the setup already sees them. An unknown name fails the
// test but the remaining settings still apply.
EffectRun::EffectRun(const std::string& text, const std::map<std::string, float>& settings, int w, int h,
                     startup::Options startUp, ParamWrite write)
    : effect(text, startUp), w_(w), h_(h) {
  for (const auto& [name, value] : settings) {
    const auto p = effect.FindParam(name);
    EXPECT_NE(p, nullptr) << name;
    // kAsGiven stores the number straight into the field, bypassing Assign.
    if (p && write == ParamWrite::kAsGiven)
      p->value = value;
    else if (p)
      p->Assign(value);
  }
  EXPECT_EQ(effect.SetupGL({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}), ffgl::kSuccess);
  EXPECT_TRUE(target_.Create(w, h, GL_RGBA32F));
  input_ = hostkit::UploadTexture({}, w, h);
}

// Needs the GL context still current, since it deletes GL objects.
EffectRun::~EffectRun() {
  glDeleteTextures(1, &input_);
  target_.Release();
  effect.ReleaseGL();
}

// Frames build on the effect's state, so callers pass them in time order. The result holds four
// floats per pixel.
std::vector<float> EffectRun::Frame(double t, const std::vector<uint8_t>& picture) {
  hostkit::UpdateTexture(input_, picture, w_, h_);
  EXPECT_EQ(ProcessHostFrame(effect, input_, w_, h_, target_.framebuffer, t), ffgl::kSuccess);
  std::vector<float> out = hostkit::ReadPixelsFloat(target_.framebuffer, w_, h_);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Checked after the readback, so an error from the upload, the drawing or the read shows up in
  // this frame.
  EXPECT_NO_GL_ERROR();
  return out;
}

}  // namespace testgl
