// Look checks: small pictures of the finished look compared with golden pictures under tests/golden/, within a
// largest and a mean difference. `QEL_UPDATE_GOLDEN=1 build/tests/golden_pictures_test` renews them on purpose.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alpha/qel_alpha.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "effect_run.h"
#include "frame/render_target.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "golden.h"
#include "png_io.h"

namespace {

using testgl::GoldenTolerance;

// llvmpipe draws the same picture every time on one machine; the slack covers other CPUs' rounding.
constexpr GoldenTolerance kShapes{24, 0.3};
// Frames of the whole pipeline, debris simulation included, repeat exactly on one machine; the largest difference
// is kept small so that one material's dimmer glow fails, so another CPU may need the pictures renewed.
constexpr GoldenTolerance kFrames{32, 0.2};

const bool kTransport = [] {
  setenv("FX_DEMO_CLOCK", "1", 1);
  return true;
}();

// Frames 0 to `last` at 30 fps of the demo figure dancing, without a backdrop; the last as opaque RGBA8 over a
// dark ground.
std::vector<uint8_t> LastFrame(const std::string& text, const std::map<std::string, float>& settings, int w, int h,
                               int last) {
  testgl::EffectRun run(text, settings, w, h);
  std::vector<float> out;
  for (int f = 0; f <= last; ++f) out = run.Frame(f / 30.0, hostkit::DrawFigure(w, h, f / 30.0, {1.5f, 0.0f, false}));
  return testgl::OverBackground(out, 0.08f, 0.08f, 0.1f);
}

// Panels of w x h side by side, `columns` across, first row on top; pictures and the result are rows bottom-up.
std::vector<uint8_t> Montage(const std::vector<std::vector<uint8_t>>& panels, int w, int h, int columns) {
  const int rows = (static_cast<int>(panels.size()) + columns - 1) / columns;
  const int mw = w * columns;
  std::vector<uint8_t> out(static_cast<size_t>(mw) * h * rows * 4, 0);
  for (size_t i = 0; i < panels.size(); ++i) {
    const int col = static_cast<int>(i) % columns, row = rows - 1 - static_cast<int>(i) / columns;
    for (int y = 0; y < h; ++y)
      std::copy_n(panels[i].begin() + static_cast<ptrdiff_t>(y) * w * 4, w * 4,
                  out.begin() + (static_cast<ptrdiff_t>(row * h + y) * mw + col * w) * 4);
  }
  return out;
}

using GoldenPictures = testgl::GLTest;

TEST_F(GoldenPictures, EveryStickerKindAlone) {
  constexpr int kW = 320, kH = 160;
  testgl::EffectRun run(IMAG_Glimmerdrift::StickerGalleryText(), {{"Photos", 0.5f}, {"Debris", 0.0f}}, kW, kH);
  const std::vector<float> out = run.Frame(0.0, hostkit::DrawFigure(kW, kH, 0.0));
  EXPECT_TRUE(testgl::MatchesGolden("sticker_kinds", testgl::OverBackground(out, 0.0f, 0.0f, 0.0f), kW, kH, kShapes));
}

TEST_F(GoldenPictures, EveryDebrisMaterialAtOneFrame) {
  constexpr int kW = 128, kH = 72;
  std::vector<std::vector<uint8_t>> panels;
  // Material options: 0 None, 1 Auto, then the ten materials from "Fragment" to "Digital".
  for (int material = 2; material < 12; ++material)
    panels.push_back(LastFrame(IMAG_Glimmerdrift::EffectText(),
                               {{"Amount", 0.0f}, {"Debris", 1.0f}, {"Material", static_cast<float>(material)}}, kW,
                               kH, 20));
  EXPECT_TRUE(testgl::MatchesGolden("debris_materials", Montage(panels, kW, kH, 5), kW * 5, kH * 2, kFrames));
}

TEST_F(GoldenPictures, StickersWithAndWithoutTheStudioRelief) {
  constexpr int kW = 160, kH = 90;
  std::vector<std::vector<uint8_t>> panels;
  for (float relief : {0.0f, 0.9f})
    panels.push_back(LastFrame(IMAG_Glimmerdrift::EffectText(),
                               {{"Amount", 1.0f}, {"Cling", 1.0f}, {"Debris", 0.0f}, {"Studio_3D", relief}}, kW, kH,
                               20));
  EXPECT_TRUE(testgl::MatchesGolden("studio_relief", Montage(panels, kW, kH, 2), kW * 2, kH, kFrames));
}

}  // namespace

namespace {

// Qel Alpha's matte ("View" "Matte") of a picture from tests/fixtures/people at a "Reach", as the network and the
// guided filter make it at the picture's size; rows bottom-up, opaque RGBA8. Beyond "Near", the frames of one turn
// of the windows.
std::vector<uint8_t> AlphaMatte(const std::string& file, alpha::Reach reach, int* w, int* h) {
  std::vector<uint8_t> rgba;
  if (!hostkit::ReadPNG(std::string(QEL_SOURCE_DIR) + "/tests/fixtures/people/" + file, &rgba, w, h)) return {};
  std::vector<float> picture(rgba.size());
  for (size_t i = 0; i < rgba.size(); ++i) picture[i] = rgba[i] / 255.0f;
  const GLuint input = testgl::MakeFloatTexture(picture, *w, *h);
  RenderTarget out;
  if (!out.Create(*w, *h, GL_RGBA8)) return {};
  alpha::QelAlpha plugin({.startUpFrames = 0});
  plugin.SetupGL({0, 0, static_cast<uint32_t>(*w), static_cast<uint32_t>(*h)});
  plugin.SetParameterFloat(5, 1.0f);  // "View": "Matte"
  plugin.SetParameterFloat(7, static_cast<float>(reach));  // "Reach"
  for (int frame = 0; frame < 4; ++frame) testgl::ProcessHostFrame(plugin, input, *w, *h, out.Framebuffer(), 0.0);
  std::vector<uint8_t> matte = hostkit::ReadPixels(out.Framebuffer(), *w, *h);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  plugin.ReleaseGL();
  out.Release();
  glDeleteTextures(1, &input);
  return matte;
}

// The network's mattes: the astronaut (square model) found to her outline, the rocket on its pad (landscape model)
// nearly empty. The network runs in float32; other drivers round its hundred layers differently.
constexpr GoldenTolerance kMattes{24, 0.5};
// A farther reach against the same golden matte: a few outline pixels may move, the whole may not.
constexpr GoldenTolerance kFartherMattes{72, 0.5};

// The windows of a farther reach must neither change the close-up nor find anyone in the empty scene ("Near" last,
// so that renewing the golden pictures takes its mattes).
TEST_F(GoldenPictures, NeuralMattesOfAPortraitAndOfAPictureWithoutPeople) {
  for (const alpha::Reach reach : {alpha::Reach::kFar, alpha::Reach::kStage, alpha::Reach::kNear})
    for (const auto& [file, golden] : {std::pair{"astronaut_256x256.png", "alpha_portrait_matte"},
                                       std::pair{"rocket_144x256.png", "alpha_no_people_matte"}}) {
      int w = 0, h = 0;
      const std::vector<uint8_t> matte = AlphaMatte(file, reach, &w, &h);
      ASSERT_FALSE(matte.empty()) << file;
      EXPECT_TRUE(testgl::MatchesGolden(golden, matte, w, h, reach == alpha::Reach::kNear ? kMattes : kFartherMattes))
          << "reach " << static_cast<int>(reach);
    }
  EXPECT_NO_GL_ERROR();
}

}  // namespace
