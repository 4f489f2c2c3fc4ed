// Qel Alpha's reach: the windows' merge against its CPU reference, a small portrait on a stage found at "Stage"
// (on a plain and a cluttered ground, and across a window's border without a seam) and steady on a still picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alpha/qel_alpha.h"
#include "alpha/reach_windows.h"
#include "frame/render_target.h"
#include "frame/screen_quad.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "png_io.h"

namespace {

using alpha::Reach;

class AlphaReach : public testgl::GLTest {};

// Straight RGBA floats, rows bottom-up, as the host's textures hold them.
struct Rgba {
  int w = 0, h = 0;
  std::vector<float> px;
  float* At(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
  const float* At(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

Rgba ReadFixture(const std::string& path) {
  std::vector<uint8_t> bytes;
  Rgba p;
  if (!hostkit::ReadPNG(std::string(QEL_SOURCE_DIR) + "/tests/" + path, &bytes, &p.w, &p.h)) return p;
  p.px.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) p.px[i] = bytes[i] / 255.0f;
  return p;
}

// Bilinear sample of `src` at (u, v) in 0 .. 1, v up.
void Sample(const Rgba& src, float u, float v, float* out) {
  const float fx = std::clamp(u * src.w - 0.5f, 0.0f, src.w - 1.0f),
              fy = std::clamp(v * src.h - 0.5f, 0.0f, src.h - 1.0f);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  const int x1 = std::min(x0 + 1, src.w - 1), y1 = std::min(y0 + 1, src.h - 1);
  const float tx = fx - x0, ty = fy - y0;
  for (int c = 0; c < 4; ++c)
    out[c] = (src.At(x0, y0)[c] * (1 - tx) + src.At(x1, y0)[c] * tx) * (1 - ty) +
             (src.At(x0, y1)[c] * (1 - tx) + src.At(x1, y1)[c] * tx) * ty;
}

// `from` stretched over the w x h picture.
Rgba Stretched(const Rgba& from, int w, int h) {
  Rgba p{w, h, std::vector<float>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Sample(from, (x + 0.5f) / w, (y + 0.5f) / h, p.At(x, y));
  return p;
}

// Cuts the person out of `figure` by its matte (a grey picture of the same framing) and pastes them as a side x side
// square with its lower left corner at (x0, y0); `person` marks where the matte is over one half.
void Paste(const Rgba& figure, const Rgba& matte, int x0, int y0, int side, Rgba* onto, std::vector<uint8_t>* person) {
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float u = (x + 0.5f) / side, v = (y + 0.5f) / side;
      float m[4], c[4];
      Sample(matte, u, v, m);
      Sample(figure, u, v, c);
      float* to = onto->At(x0 + x, y0 + y);
      for (int ch = 0; ch < 3; ++ch) to[ch] = c[ch] * m[0] + to[ch] * (1.0f - m[0]);
      (*person)[static_cast<size_t>(y0 + y) * onto->w + x0 + x] = m[0] > 0.5f ? 1 : 0;
    }
}

// Runs Qel Alpha's "Matte" view on the frames `picture(f)` draws; the matte of each of the last frames (rows
// bottom-up).
std::vector<std::vector<float>> Mattes(const std::function<Rgba(int)>& picture, Reach reach, int frames, int kept) {
  Rgba first = picture(0);
  const int w = first.w, h = first.h;
  const GLuint input = testgl::MakeFloatTexture(first.px, w, h);
  RenderTarget out;
  EXPECT_TRUE(out.Create(w, h, GL_RGBA32F));
  alpha::QelAlpha plugin({.startUpFrames = 0});
  plugin.SetupGL({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
  plugin.SetParameterFloat(5, 1.0f);  // "View": "Matte"
  plugin.SetParameterFloat(7, static_cast<float>(reach));
  std::vector<std::vector<float>> mattes;
  std::vector<float> rgba(static_cast<size_t>(w) * h * 4);
  for (int f = 0; f < frames; ++f) {
    if (f > 0) {
      const Rgba next = picture(f);
      glBindTexture(GL_TEXTURE_2D, input);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, next.px.data());
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    testgl::ProcessHostFrame(plugin, input, w, h, out.Framebuffer(), f / 30.0);
    if (f < frames - kept) continue;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, out.Framebuffer());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<float> m(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < m.size(); ++i) m[i] = rgba[i * 4];
    mattes.push_back(std::move(m));
  }
  plugin.ReleaseGL();
  out.Release();
  glDeleteTextures(1, &input);
  return mattes;
}

// The windows' merge on the GPU matches the CPU reference: each window's cell holds its own ramp, and every working
// pixel, inside one window, in an overlap, at a fading edge or at the picture's border, is merged as the reference
// merges it, with windows that have not run yet left out.
TEST_F(AlphaReach, WindowsMergeAsTheReferenceDoes) {
  constexpr int kCellW = 8, kCellH = 5, kWorkW = 40, kWorkH = 24;
  ScreenQuad quad;
  ASSERT_TRUE(quad.Create());
  alpha::ReachWindows reach;
  ASSERT_TRUE(reach.Create());
  ASSERT_TRUE(reach.EnsureLayout(Reach::kFar, kCellW, kCellH, kWorkW, kWorkH));
  const int count = reach.WindowCount();
  ASSERT_EQ(count, 13);
  // Window k's run: a ramp across its cell, rows top first, its own level; window 5 has not run.
  auto value = [](int k, float s, float t) { return 0.03f * k + 0.3f * s + 0.2f * t; };
  std::vector<float> cell(static_cast<size_t>(kCellW) * kCellH * 4);
  for (int k = -1; k < count; ++k) {
    if (k == 5) continue;
    for (int r = 0; r < kCellH; ++r)
      for (int c = 0; c < kCellW; ++c)
        cell[(static_cast<size_t>(r) * kCellW + c) * 4] =
            k < 0 ? 0.1f : value(k, (c + 0.5f) / kCellW, 1.0f - (r + 0.5f) / kCellH);
    const GLuint texture = testgl::MakeFloatTexture(cell, kCellW, kCellH);
    reach.Store(k, texture, quad);
    glDeleteTextures(1, &texture);
  }
  const GLuint work =
      testgl::MakeFloatTexture(std::vector<float>(static_cast<size_t>(kWorkW) * kWorkH * 4, 0.5f), kWorkW, kWorkH);
  reach.Merge(work, quad);
  glDeleteTextures(1, &work);
  std::vector<float> merged(static_cast<size_t>(kWorkW) * kWorkH * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, reach.Windows().Framebuffer());
  glReadPixels(0, 0, kWorkW, kWorkH, GL_RGBA, GL_FLOAT, merged.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

  std::vector<alpha::ReachWindow> windows(count);
  std::vector<float> at(count);
  bool ran[alpha::kMaxReachWindows] = {};
  for (int k = 0; k < count; ++k) windows[k] = reach.Window(k), ran[k] = k != 5;
  float worst = 0.0f;
  for (int row = 0; row < kWorkH; ++row)
    for (int x = 0; x < kWorkW; ++x) {
      const float u = (x + 0.5f) / kWorkW, v = 1.0f - (row + 0.5f) / kWorkH;  // row 0 is the picture's top
      for (int k = 0; k < count; ++k) {
        // The shader reads between the cell's texel centres: the same clamp here.
        const float s = std::clamp((u - windows[k].x) / windows[k].w, 0.5f / kCellW, 1.0f - 0.5f / kCellW);
        const float t = std::clamp((v - windows[k].y) / windows[k].h, 0.5f / kCellH, 1.0f - 0.5f / kCellH);
        at[k] = value(k, s, t);
      }
      const float expected = alpha::MergeReference(u, v, windows.data(), at.data(), ran, count);
      const float* got = &merged[(static_cast<size_t>(row) * kWorkW + x) * 4];
      worst = std::max(worst, std::abs(got[0] - expected));
      EXPECT_NEAR(got[1], 0.1f, 1e-5f);  // the whole picture's run, beside
    }
  EXPECT_LT(worst, 2e-3f);
  reach.Release();
  quad.Release();
  EXPECT_NO_GL_ERROR();
}

// The portrait's person, cut out and scaled to a quarter of the frame's height, walks to her place as a performer at
// the back of a room does, and stands there: "Stage" finds her on a plain ground, on a cluttered one (a photograph
// without people) and standing across the border of two windows, with no seam there; what "Near" finds is recorded
// beside, and what "Stage" finds in a picture of her that never moved (the windows add there only what the whole
// picture shares). Once she stands still, the matte stays steady.
TEST_F(AlphaReach, StageFindsAPerformerAQuarterOfTheFrameHigh) {
  // The portrait's figure fills about 0.9 of its square. She walks kStep pixels a frame for kWalk frames.
  constexpr int kW = 640, kH = 360, kSide = 96;
  constexpr int kWalk = 6, kStep = 4, kFrames = 14, kKept = 4;
  const Rgba portrait = ReadFixture("fixtures/people/astronaut_256x256.png");
  const Rgba matte = ReadFixture("golden/alpha_portrait_matte.png");
  const Rgba clutter = ReadFixture("fixtures/people/rocket_144x256.png");
  ASSERT_GT(portrait.w, 0);
  ASSERT_GT(matte.w, 0);
  ASSERT_GT(clutter.w, 0);
  struct Case {
    const char* name;
    bool cluttered;
    int x0;  // where she stands; 384 - kSide / 2 puts her across the first column's right border
  };
  for (const Case& c : {Case{"plain ground", false, 120}, Case{"cluttered ground", true, 120},
                        Case{"across a window border", true, 384 - kSide / 2}}) {
    SCOPED_TRACE(c.name);
    Rgba ground = c.cluttered ? Stretched(clutter, kW, kH) : Rgba{kW, kH, std::vector<float>(kW * kH * 4, 0.45f)};
    for (size_t i = 3; i < ground.px.size(); i += 4) ground.px[i] = 1.0f;
    std::vector<uint8_t> person(static_cast<size_t>(kW) * kH, 0);
    auto at = [&](int walk) {
      return [&, walk](int f) {
        Rgba stage = ground;
        std::fill(person.begin(), person.end(), 0);
        Paste(portrait, matte, c.x0 - kStep * std::max(0, walk - f), 150, kSide, &stage, &person);
        return stage;
      };
    };
    auto found = [&](const std::vector<float>& m, int x0, int x1) {
      int inside = 0, hit = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = x0; x < x1; ++x)
          if (person[static_cast<size_t>(y) * kW + x]) ++inside, hit += m[static_cast<size_t>(y) * kW + x] > 0.5f;
      return inside > 0 ? static_cast<float>(hit) / inside : 0.0f;
    };
    auto strayOutside = [&](const std::vector<float>& m) {
      int stray = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool nearFigure = x >= c.x0 - 8 && x < c.x0 + kSide + 8 && y >= 142 && y < 150 + kSide + 8;
          stray += !nearFigure && m[static_cast<size_t>(y) * kW + x] > 0.5f;
        }
      return static_cast<float>(stray) / (kW * kH);
    };
    const float near = found(Mattes(at(kWalk), Reach::kNear, kFrames, 1)[0], 0, kW);
    // The same picture from the first frame on: nothing in it ever moved.
    const float still = found(Mattes(at(0), Reach::kStage, kFrames, 1)[0], 0, kW);
    const std::vector<std::vector<float>> staged = Mattes(at(kWalk), Reach::kStage, kFrames, kKept);
    const float atStage = found(staged.back(), 0, kW);
    std::printf("[ %s ] the performer found: %.2f at \"Near\", %.2f at \"Stage\" (%.2f in a still picture)\n", c.name,
                near, atStage, still);
    RecordProperty(std::string(c.name) + " near", std::to_string(near));
    RecordProperty(std::string(c.name) + " still", std::to_string(still));
    EXPECT_GT(atStage, 0.7f);
    EXPECT_GT(atStage, near - 0.02f);
    EXPECT_LT(strayOutside(staged.back()), 0.002f);
    // No seam: the columns beside the first column's right border (x = 384) are found as well as the figure.
    const float atBorder = found(staged.back(), 378, 390);
    if (c.x0 < 384 && c.x0 + kSide > 384) {
      EXPECT_GT(atBorder, 0.9f * atStage) << "at the border " << atBorder;
    }
    // Steady once she stands: the windows taken in turn do not pulse.
    for (size_t f = 1; f < staged.size(); ++f) {
      double change = 0.0;
      for (size_t i = 0; i < staged[f].size(); ++i) change += std::abs(staged[f][i] - staged[f - 1][i]);
      EXPECT_LT(change / staged[f].size(), 2.0 / 255.0) << "frame " << f;
    }
  }
  EXPECT_NO_GL_ERROR();
}

}  // namespace
