// The sticker swarm as a whole: pixel properties of the effect over a synthetic dancing figure.
#include <cmath>
#include <cstdlib>
#include <map>

#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "effect_run.h"
#include "fx/start_up.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "plugin_host.h"
#include "pictures.h"

namespace {

// The effect clock follows the host time, so frames are reproducible.
const bool kTransport = [] {
  setenv("FX_DEMO_CLOCK", "1", 1);
  return true;
}();

constexpr int kW = 160, kH = 90;

struct Picture {
  std::vector<float> px;  // RGBA floats, rows bottom-up
  const float* At(int x, int y) const { return &px[static_cast<size_t>((y * kW + x) * 4)]; }
};

// The shipped effect driven by the dancing or still figure, its settings as a host sets them (through their rules);
// every frame must be valid premultiplied colour.
class Runner {
 public:
  explicit Runner(const std::map<std::string, float>& settings)
      : run(IMAG_Glimmerdrift::EffectText(), settings, kW, kH, testgl::kNoStartUp, ParamWrite::kThroughRule) {}

  Picture Frame(double t, const hostkit::FigureOptions& figure, std::vector<uint8_t>* inputOut = nullptr) {
    const auto in = hostkit::DrawFigure(kW, kH, t, figure);
    if (inputOut) *inputOut = in;
    Picture p{run.Frame(t, in)};
    ExpectValidPremultiplied(p);
    return p;
  }

  // Runs frames at fps from 0 to t and returns the last, with its input.
  Picture RunTo(double t, const hostkit::FigureOptions& figure, std::vector<uint8_t>* inputOut = nullptr,
                double fps = 15.0) {
    Picture p;
    const int frames = static_cast<int>(std::lround(t * fps));
    for (int f = 0; f <= frames; ++f) p = Frame(f / fps, figure, inputOut);
    return p;
  }

  static void ExpectValidPremultiplied(const Picture& p) {
    int bad = 0;
    for (size_t i = 0; i < p.px.size(); i += 4) {
      const float a = p.px[i + 3];
      for (int c = 0; c < 4; ++c)
        if (!std::isfinite(p.px[i + c])) ++bad;
      if (a < -1e-6f || a > 1.0f + 1e-6f) ++bad;
      for (int c = 0; c < 3; ++c)
        if (p.px[i + c] > a + 1e-5f || p.px[i + c] < -1e-6f) ++bad;
    }
    EXPECT_EQ(bad, 0) << "pixels that are not valid premultiplied colour";
  }

  testgl::EffectRun run;
};

float InputAlpha(const std::vector<uint8_t>& in, int x, int y) { return in[static_cast<size_t>((y * kW + x) * 4 + 3)] / 255.0f; }

float MaxDiffToInput(const Picture& p, const std::vector<uint8_t>& in, int x, int y) {
  float d = 0;
  for (int c = 0; c < 4; ++c)
    d = std::max(d, std::abs(p.At(x, y)[c] - in[static_cast<size_t>((y * kW + x) * 4 + c)] / 255.0f));
  return d;
}

float MaxDiff(const Picture& a, const Picture& b) {
  float d = 0;
  for (size_t i = 0; i < a.px.size(); ++i) d = std::max(d, std::abs(a.px[i] - b.px[i]));
  return d;
}

int CountDiffering(const Picture& a, const Picture& b, float threshold) {
  int n = 0;
  for (size_t i = 0; i < a.px.size(); i += 4) {
    float d = 0;
    for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(a.px[i + c] - b.px[i + c]));
    if (d > threshold) ++n;
  }
  return n;
}

// Over a mid-grey checkerboard so the alpha shows.
void Save(const Picture& p, const char* name) {
  testgl::SavePicture(name, testgl::OverCheckerboard(p.px, kW, kH, 0.55f, 0.4f), kW, kH);
}

const hostkit::FigureOptions kStill{0.0f, 0.0f, false};
const hostkit::FigureOptions kDancing{1.0f, 0.0f, false};

using GlimmerdriftEffect = testgl::GLTest;

TEST_F(GlimmerdriftEffect, AmountZeroAndMixZeroPassTheInputThrough) {
  for (const char* knob : {"Amount", "Mix"}) {
    Runner r({{knob, 0.0f}, {"Cling", 1.0f}});
    std::vector<uint8_t> in;
    const Picture p = r.RunTo(1.0, kStill, &in);
    float worst = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) worst = std::max(worst, MaxDiffToInput(p, in, x, y));
    // The stabilised input is held in 8 bits, so soft edges may round twice.
    EXPECT_LE(worst, 4.5f / 255.0f) << knob;
  }
}

TEST_F(GlimmerdriftEffect, FrontDecidesWhetherStickersCoverTheFigure) {
  int coveredAtZero = 0, coveredAtOne = 0, opaque = 0;
  for (float front : {0.0f, 1.0f}) {
    Runner r({{"Front", front}, {"Amount", 1.0f}, {"Cling", 1.0f}});
    std::vector<uint8_t> in;
    const Picture p = r.RunTo(1.5, kDancing, &in);
    Save(p, front == 0.0f ? "effect_front0" : "effect_front1");
    int covered = 0;
    opaque = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (InputAlpha(in, x, y) < 1.0f) continue;
        ++opaque;
        if (MaxDiffToInput(p, in, x, y) > 0.05f) ++covered;
      }
    (front == 0.0f ? coveredAtZero : coveredAtOne) = covered;
  }
  ASSERT_GT(opaque, 500);
  // Behind stickers never cover an opaque part; the input stabiliser may soften a few edge texels.
  EXPECT_LE(coveredAtZero, opaque / 100);
  EXPECT_GT(coveredAtOne, opaque / 20);
}

// Share of sticker pixels (where the output differs from a transparent input) that are bright neutral grey,
// the colour of a photo clipping's border.
double NeutralShare(const Picture& p, const std::vector<uint8_t>& in, int* stickerPixels) {
  int neutral = 0, total = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (InputAlpha(in, x, y) > 0.0f) continue;
      const float* c = p.At(x, y);
      if (c[3] < 0.9f) continue;
      ++total;
      const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
      if (mn > 0.65f && mx - mn < 0.06f) ++neutral;
    }
  *stickerPixels = total;
  return total ? static_cast<double>(neutral) / total : 0.0;
}

TEST_F(GlimmerdriftEffect, PhotosChooseWhichKindsAppear) {
  double share[2] = {};
  Picture pics[2];
  for (int photos = 0; photos < 2; ++photos) {
    Runner r({{"Photos", static_cast<float>(photos)}, {"Amount", 1.0f}, {"Cling", 1.0f}, {"Size", 0.08f}, {"Front", 1.0f}});
    std::vector<uint8_t> in;
    pics[photos] = r.RunTo(1.5, kDancing, &in);
    Save(pics[photos], photos ? "effect_photos1" : "effect_photos0");
    int stickers = 0;
    share[photos] = NeutralShare(pics[photos], in, &stickers);
    EXPECT_GT(stickers, 200) << "photos " << photos;
  }
  EXPECT_GT(CountDiffering(pics[0], pics[1], 0.1f), 500);
  // White borders make photo clippings far more neutral than the palette stickers.
  EXPECT_GT(share[1], 2.0 * share[0] + 0.02) << share[0] << " vs " << share[1];
}

TEST_F(GlimmerdriftEffect, DriftZeroHoldsTheSwarmStillOnAStillPicture) {
  Runner r({{"Drift", 0.0f}, {"Amount", 1.0f}, {"Cling", 1.0f}});
  r.RunTo(2.0, kStill);
  const Picture a = r.Frame(2.5, kStill);
  const Picture b = r.Frame(4.0, kStill);
  EXPECT_LE(MaxDiff(a, b), 1e-4f);
  Runner moving({{"Drift", 1.0f}, {"Amount", 1.0f}, {"Cling", 1.0f}});
  moving.RunTo(2.0, kStill);
  const Picture c = moving.Frame(2.5, kStill);
  const Picture d = moving.Frame(4.0, kStill);
  EXPECT_GT(CountDiffering(c, d, 0.05f), 20) << "with drift the stickers wobble and travel";
}

TEST_F(GlimmerdriftEffect, StickersGatherNearTheFigure) {
  Runner r({{"Amount", 1.0f}, {"Cling", 1.0f}, {"Front", 0.0f}});
  std::vector<uint8_t> in;
  const Picture p = r.RunTo(2.0, kDancing, &in);
  Save(p, "effect_gather");
  // Distance (in picture heights) from each sticker pixel to the nearest pixel of the figure.
  std::vector<std::pair<int, int>> figure;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (InputAlpha(in, x, y) > 0.5f) figure.emplace_back(x, y);
  ASSERT_FALSE(figure.empty());
  int stickers = 0, near = 0, far = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (InputAlpha(in, x, y) > 0.0f || p.At(x, y)[3] < 0.5f) continue;
      ++stickers;
      int best = 1 << 30;
      for (auto [fx, fy] : figure) best = std::min(best, (fx - x) * (fx - x) + (fy - y) * (fy - y));
      const double d = std::sqrt(static_cast<double>(best)) / kH;
      if (d < 0.12) ++near;
      if (d > 0.3) ++far;
    }
  ASSERT_GT(stickers, 100);
  // A sticker rides the body whole, so one whose cell lies on a swinging limb trails the limb by its drag.
  EXPECT_GT(near, stickers * 3 / 4) << near << " of " << stickers;
  EXPECT_EQ(far, 0);
}

// Stickers are wanted on the outline (by "Cling") and where something just moved (by the motion history); each
// way alone brings them, and without either none show.
struct WantCase {
  const char* name;
  float cling, motionSens;
  bool dancing;
  bool stickers;
};

TEST_F(GlimmerdriftEffect, StickersGatherOnTheOutlineAndOnMotionApart) {
  const WantCase cases[] = {
      {"outline of a still figure", 1.0f, 0.6f, false, true},
      {"neither outline nor motion", 0.0f, 0.6f, false, false},
      {"motion alone", 0.0f, 1.0f, true, true},
      {"the most sensitive motion field over a still figure", 0.0f, 1.0f, false, false},
  };
  for (const WantCase& c : cases) {
    Runner r({{"Cling", c.cling}, {"Motion_Sens", c.motionSens}, {"Amount", 1.0f}, {"Front", 1.0f}, {"Debris", 0.0f}});
    std::vector<uint8_t> in;
    const Picture p = r.RunTo(1.0, c.dancing ? kDancing : kStill, &in);
    int changed = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) changed += MaxDiffToInput(p, in, x, y) > 0.1f;
    if (c.stickers)
      EXPECT_GT(changed, 150) << c.name;
    else
      EXPECT_LT(changed, 10) << c.name;
  }
}

TEST_F(GlimmerdriftEffect, StudioReliefChangesThePictureOnlyAboveTheThreshold) {
  Picture off, tiny, on;
  {
    Runner r({{"Studio_3D", 0.0f}});
    off = r.RunTo(1.0, kDancing);
  }
  {
    Runner r({{"Studio_3D", 0.001f}});
    tiny = r.RunTo(1.0, kDancing);
  }
  {
    Runner r({{"Studio_3D", 0.9f}});
    on = r.RunTo(1.0, kDancing);
    Save(on, "effect_studio");
  }
  EXPECT_LE(MaxDiff(off, tiny), 1e-6f);
  EXPECT_GT(CountDiffering(off, on, 0.05f), 1000);
  // The drop shadow darkens the transparent background right of and below the figure.
  int shadow = 0;
  for (size_t i = 0; i < on.px.size(); i += 4)
    if (off.px[i + 3] < 0.01f && on.px[i + 3] > 0.1f && on.px[i] < 0.05f) ++shadow;
  EXPECT_GT(shadow, 50);
}

// A new instance builds its programs in its first frames and shows the input meanwhile, then draws what an instance
// without that start-up draws from its first frame; the host's scissor box and switches come back as they were.
TEST_F(GlimmerdriftEffect, StartUpFramesShowTheInputThenTheEffectAsFromItsFirstFrame) {
  setenv("FX_DEMO_CLOCK", "1", 1);
  const std::map<std::string, float> settings{{"Cling", 1.0f}, {"Studio_3D", 0.6f}};
  testgl::EffectRun starting(IMAG_Glimmerdrift::EffectText(), settings, kW, kH, startup::Options{});
  testgl::EffectRun direct(IMAG_Glimmerdrift::EffectText(), settings, kW, kH);
  constexpr int kStartUp = startup::kFrames;
  EXPECT_EQ(hostkit::kPluginStartUpFrames, kStartUp) << "fxhost runs the plugin's start-up before its first frame";
  for (int f = 0; f < kStartUp + 5; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const double t = 0.5 + f / 12.0;
    const std::vector<uint8_t> picture = hostkit::DrawFigure(kW, kH, t, kDancing);
    glEnable(GL_SCISSOR_TEST);
    glScissor(3, 4, 50, 60);
    const std::vector<float> a = starting.Frame(t, picture);
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(std::vector<GLint>(box, box + 4), (std::vector<GLint>{3, 4, 50, 60}));
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(starting.effect.StartingUp(), f + 1 < kStartUp);
    if (f < kStartUp) {
      float worst = 0.0f;
      for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - picture[i] / 255.0f));
      EXPECT_LT(worst, 1e-6f) << "a start-up frame shows the input as it came";
      continue;
    }
    // The instance without start-up draws its first frame now, at the same time on the same picture.
    const std::vector<float> b = direct.Frame(t, picture);
    float worst = 0.0f, fromInput = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
      worst = std::max(worst, std::abs(a[i] - b[i]));
      fromInput = std::max(fromInput, std::abs(a[i] - picture[i] / 255.0f));
    }
    EXPECT_LT(worst, 1e-6f);
    EXPECT_GT(fromInput, 0.5f) << "the effect shows";
  }
}

TEST(GlimmerdriftPlugin, TwoInstancesWithTheSameHostTimesDrawTheSame) {
  ASSERT_TRUE(testgl::MakeContext());
  hostkit::PluginHost host;
  ASSERT_TRUE(host.Load(hostkit::DefaultPluginPath()));
  void* a = host.Instantiate(kW, kH);
  void* b = host.Instantiate(kW, kH);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  hostkit::HostTarget ta, tb;
  ASSERT_TRUE(ta.Create(kW, kH));
  ASSERT_TRUE(tb.Create(kW, kH));
  const GLuint input = hostkit::UploadTexture({}, kW, kH);
  std::vector<uint8_t> pa, pb;
  // The plugin's start-up frames show the input; twelve drawn frames follow.
  const int frames = hostkit::kPluginStartUpFrames + 12;
  for (int f = 0; f < frames; ++f) {
    const double t = 0.5 + f / 12.0;
    hostkit::UpdateTexture(input, hostkit::DrawFigure(kW, kH, t, kDancing), kW, kH);
    const ffgl::HostTexture tex{kW, kH, kW, kH, input};
    for (auto [instance, target] : {std::pair{a, &ta}, std::pair{b, &tb}}) {
      glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
      glViewport(0, 0, kW, kH);
      host.SetTime(instance, t);
      ASSERT_EQ(host.ProcessFrame(instance, tex, target->framebuffer), ffgl::kSuccess);
    }
  }
  pa = hostkit::ReadPixels(ta.framebuffer, kW, kH);
  pb = hostkit::ReadPixels(tb.framebuffer, kW, kH);
  EXPECT_TRUE(pa == pb);
  int differsFromInput = 0;
  const auto in = hostkit::DrawFigure(kW, kH, 0.5 + (frames - 1) / 12.0, kDancing);
  for (size_t i = 0; i < in.size(); ++i) differsFromInput += std::abs(pa[i] - in[i]) > 20;
  EXPECT_GT(differsFromInput, 100) << "the swarm is visible";
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, &input);
  ta.Release();
  tb.Release();
  host.Deinstantiate(a);
  host.Deinstantiate(b);
  host.Call(ffgl::kDeinitialise);
  EXPECT_NO_GL_ERROR();
}

}  // namespace
