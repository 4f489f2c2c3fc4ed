// Look checks: small pictures of the finished look compared with golden pictures under tests/golden/, within a
// largest and a mean difference. `QEL_UPDATE_GOLDEN=1 build/tests/golden_pictures_test` renews them on purpose.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "effect_run.h"
#include "gl_fixture.h"
#include "golden.h"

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
