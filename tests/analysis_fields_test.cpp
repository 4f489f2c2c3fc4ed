// The analysis fields through the real frame pipeline: mask modes, blurs, both stabilisers, the motion
// reveal, the motion trail and the frame interval, read back from the field targets as floats.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx/fx_base.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "param_setter.h"
#include "pictures.h"
#include "pipeline.h"

namespace {

using testgl::Image;
using testgl::ReadTarget;
using testgl::Rgba;

constexpr char kPassThrough[] = "\nvoid main() { fragColor = srcPM( i_uv / maxUV ); }\n";

// The framework around a pass-through effect, with the pipeline's inner state opened for inspection.
class FieldProbe : public WithParamSetter<FXBase> {
 public:
  FieldProbe() : WithParamSetter(testgl::kNoStartUp) { SetupEffect(kPassThrough, false, 0, 0); }
};

// The value an 8-bit texture stores for x.
float Q8(float x) { return std::round(std::clamp(x, 0.0f, 1.0f) * 255.0f) / 255.0f; }

double SmoothStep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Straight colour and alpha at picture position (u, v), both 0..1 from the bottom left.
using Painter = std::function<Rgba(float u, float v)>;

// Premultiplied RGBA8, rows bottom-up, as a host hands it over.
std::vector<uint8_t> Paint(int w, int h, const Painter& paint) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba c = paint((x + 0.5f) / w, (y + 0.5f) / h);
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 4];
      for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(std::lround(std::clamp(c[k] * c[3], 0.0f, 1.0f) * 255.0f));
      o[3] = static_cast<uint8_t>(std::lround(std::clamp(c[3], 0.0f, 1.0f) * 255.0f));
    }
  return out;
}

Painter Grey(float level, float alpha = 1.0f) {
  return [=](float, float) { return Rgba{level, level, level, alpha}; };
}

// With QEL_TEST_PICTURES set to a folder, writes the field there for a human to look at, one channel per
// picture side by side (r, g, b, a), each as value * scale + offset.
void SavePicture(const std::string& name, const Image& f, float scale = 1.0f, float offset = 0.0f) {
  testgl::SavePicture("fields_" + name, testgl::ChannelsSideBySide(f, scale, offset), f.w * 4, f.h);
}

// The probe driven through the pipeline, with frames painted by a Painter too.
class Pipeline : public testgl::Pipeline<FieldProbe> {
 public:
  using testgl::Pipeline<FieldProbe>::Pipeline;
  using testgl::Pipeline<FieldProbe>::Frame;
  void Frame(double t, const Painter& paint) { Frame(t, Paint(pw, ph, paint)); }
};

class AnalysisFields : public testgl::GLTest {};

// ---------------------------------------------------------------------------------------------
// Mask pass: the three modes
// ---------------------------------------------------------------------------------------------

struct MaskProbe {
  float u;          // sampled at the middle of a band, v = 0.5
  float mask;       // expected maskField.r
  float lumaAlpha;  // expected maskField.a
};

struct MaskCase {
  const char* name;
  float scope;   // 0 "Full Frame", 1 "Person"
  float source;  // 0 alpha, 1 luma key
  std::vector<float> greys;   // one band per entry, left to right
  std::vector<float> alphas;
  std::vector<MaskProbe> expected;
};

MaskCase AlphaBands(const char* name, float scope, float source, bool fullFrame) {
  const std::vector<float> greys{0.5f, 0.5f, 0.7f, 1.0f};
  const std::vector<float> alphas{1.0f, 0.5f, 0.0f, 1.0f};
  MaskCase c{name, scope, source, greys, alphas, {}};
  for (size_t i = 0; i < greys.size(); ++i) {
    const float a = Q8(alphas[i]);
    const float rgb = Q8(greys[i] * alphas[i]);
    // luma of the straight colour times alpha is the stored premultiplied grey
    c.expected.push_back({(i + 0.5f) / greys.size(), fullFrame ? 1.0f : a, a > 1e-4f ? rgb : 0.0f});
  }
  return c;
}

MaskCase LumaBands() {
  const std::vector<float> greys{0.05f, 0.09f, 0.12f, 0.15f, 0.2f, 0.9f};
  const std::vector<float> alphas{1, 1, 1, 1, 1, 0};
  MaskCase c{"luma_key", 1.0f, 1.0f, greys, alphas, {}};
  for (size_t i = 0; i < greys.size(); ++i) {
    const float y = Q8(greys[i]);
    const bool visible = alphas[i] > 0.0f;
    c.expected.push_back({(i + 0.5f) / greys.size(), visible ? static_cast<float>(SmoothStep(0.08, 0.16, y)) : 0.0f,
                          visible ? y : 0.0f});
  }
  return c;
}

TEST_F(AnalysisFields, MaskFieldInEachMode) {
  const MaskCase cases[] = {
      AlphaBands("alpha", 1.0f, 0.0f, false),
      LumaBands(),
      // "Full Frame" wins over the mask source, even with the luma key selected.
      AlphaBands("full_frame", 0.0f, 1.0f, true),
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(160, 90, 160, 90);
    ASSERT_TRUE(p.ready);
    p.fx.Set("Scope", c.scope);
    p.fx.Set("Mask_Source", c.source);
    p.fx.Set("Luma_Key", 0.12f);
    const size_t bands = c.greys.size();
    p.Frame(1.0, [&](float u, float) {
      const size_t i = std::min(bands - 1, static_cast<size_t>(u * bands));
      return Rgba{c.greys[i], c.greys[i], c.greys[i], c.alphas[i]};
    });
    const Image mask = ReadTarget(p.fx.MaskFieldTarget());
    SavePicture(std::string("mask_") + c.name, mask);
    for (const MaskProbe& e : c.expected) {
      const Rgba got = mask.AtUV(e.u, 0.5f);
      EXPECT_NEAR(got[0], e.mask, 2e-3) << "mask at u = " << e.u;
      EXPECT_NEAR(got[3], e.lumaAlpha, 2e-3) << "luma x alpha at u = " << e.u;
    }
    if (c.scope < 0.5f) {
      // The whole frame is the person, blurs included; the input stabiliser has no reason to run.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(mask.Min(k), 1.0f, 1e-3) << "channel " << k;
      EXPECT_EQ(p.fx.StabilisedInputTarget().Framebuffer(), 0u);
    } else {
      EXPECT_NE(p.fx.StabilisedInputTarget().Framebuffer(), 0u);
    }
  }
}

TEST_F(AnalysisFields, OpaqueInputIsAllPersonInAlphaMode) {
  Pipeline p(160, 90, 160, 90);
  ASSERT_TRUE(p.ready);
  p.Frame(1.0, Grey(0.3f));
  const Image mask = ReadTarget(p.fx.MaskFieldTarget());
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(mask.Min(k), 1.0f, 1e-3) << "channel " << k;
    EXPECT_NEAR(mask.Max(k), 1.0f, 1e-3) << "channel " << k;
  }
  EXPECT_NEAR(mask.Min(3), Q8(0.3f), 2e-3);
}

// ---------------------------------------------------------------------------------------------
// Blurs
// ---------------------------------------------------------------------------------------------

// The separable kernels applied to one line of the unblurred mask, with the edge repeated.
std::vector<float> BlurLine(const std::vector<float>& line, int radius, double spread, int step) {
  std::vector<float> out(line.size());
  const int n = static_cast<int>(line.size());
  for (int x = 0; x < n; ++x) {
    double sum = 0.0, weights = 0.0;
    for (int i = -radius; i <= radius; ++i) {
      const double w = std::exp(-static_cast<double>(i * i) / spread);
      sum += w * line[static_cast<size_t>(std::clamp(x + i * step, 0, n - 1))];
      weights += w;
    }
    out[static_cast<size_t>(x)] = static_cast<float>(sum / weights);
  }
  return out;
}

// First texel, walking outward from `edge` by `dir`, whose value is below 0.05; its distance from the edge.
int ReachBeyond(const std::vector<float>& line, int edge, int dir) {
  for (int d = 0;; ++d) {
    const int x = edge + dir * d;
    if (x < 0 || x >= static_cast<int>(line.size())) return d;
    if (line[static_cast<size_t>(x)] < 0.05f) return d;
  }
}

TEST_F(AnalysisFields, SoftAndWideBlursSpreadTheMask) {
  // An opaque square over the middle half of the picture: field texels 120..359 by 67..202.
  Pipeline p(160, 90, 160, 90);
  ASSERT_TRUE(p.ready);
  p.Frame(1.0, [](float u, float v) {
    const bool in = u > 0.25f && u < 0.75f && v > 0.25f && v < 0.75f;
    return Rgba{0.8f, 0.8f, 0.8f, in ? 1.0f : 0.0f};
  });
  const Image mask = ReadTarget(p.fx.MaskFieldTarget());
  ASSERT_EQ(mask.w, 480);
  ASSERT_EQ(mask.h, 270);
  SavePicture("blur_square", mask);

  struct Line {
    const char* name;
    std::vector<float> r, g, b;
  };
  Line row{"row", {}, {}, {}}, column{"column", {}, {}, {}};
  for (int x = 0; x < mask.w; ++x) {
    const Rgba c = mask.At(x, 135);
    row.r.push_back(c[0]), row.g.push_back(c[1]), row.b.push_back(c[2]);
  }
  for (int y = 0; y < mask.h; ++y) {
    const Rgba c = mask.At(240, y);
    column.r.push_back(c[0]), column.g.push_back(c[1]), column.b.push_back(c[2]);
  }
  // Through the middle of the square the other direction's blur sees a constant line, so each line is
  // exactly the one-dimensional kernels applied to the unblurred mask.
  for (Line* line : {&row, &column}) {
    SCOPED_TRACE(line->name);
    const std::vector<float> soft = BlurLine(line->r, 4, 8.0, 1);
    const std::vector<float> wide = BlurLine(line->r, 7, 32.0, 3);
    for (size_t i = 0; i < line->r.size(); ++i) {
      EXPECT_NEAR(line->g[i], soft[i], 3e-3) << "soft at " << i;
      EXPECT_NEAR(line->b[i], wide[i], 3e-3) << "wide at " << i;
    }
    // The square's far edge: the last texel where the unblurred mask is at least a half.
    int edge = static_cast<int>(line->r.size()) - 1;
    while (edge > 0 && line->r[static_cast<size_t>(edge)] < 0.5f) --edge;
    const int sharpReach = ReachBeyond(line->r, edge, 1);
    const int softReach = ReachBeyond(line->g, edge, 1);
    const int wideReach = ReachBeyond(line->b, edge, 1);
    EXPECT_LE(sharpReach, 2);
    EXPECT_GE(softReach, 3);
    EXPECT_LE(softReach, 7);
    EXPECT_GE(wideReach, 15);
    EXPECT_LE(wideReach, 30);
  }
}

// ---------------------------------------------------------------------------------------------
// Stabilisers
// ---------------------------------------------------------------------------------------------

// (0.9 ES)^(60 dt) at a steady frame rate, as the follow rate 1 - c.
double FollowRate(double edgeSmooth, double fps) {
  return edgeSmooth > 0.001 ? 1.0 - std::pow(0.9 * edgeSmooth, 60.0 / fps) : 1.0;
}

struct RateCase {
  float edgeSmooth;
  double fps;
};

TEST_F(AnalysisFields, InputStabiliserWarmsUpThenFollowsAlpha) {
  const RateCase cases[] = {{0.8f, 60.0}, {0.8f, 30.0}, {0.5f, 60.0}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "Edge_Smooth " << c.edgeSmooth << " at " << c.fps << " fps");
    Pipeline p(480, 64, 64, 36);  // a shallow field keeps the frames cheap
    ASSERT_TRUE(p.ready);
    p.fx.Set("Edge_Smooth", c.edgeSmooth);
    const double amin = FollowRate(c.edgeSmooth, c.fps);
    const float grey = 0.6f;
    double t = 5.0;
    auto step = [&](float alpha) {
      p.Frame(t, Grey(grey, alpha));
      t += 1.0 / c.fps;
      return ReadTarget(p.fx.StabilisedInputTarget()).AtUV(0.5f, 0.5f);
    };
    // The first two frames pass the input through, even a change small enough to be smoothed.
    EXPECT_NEAR(step(0.65f)[3], Q8(0.65f), 1e-6);
    Rgba s = step(0.6f);
    EXPECT_NEAR(s[3], Q8(0.6f), 1e-6) << "second frame is still unblended";
    // From the third frame a small change follows at the rate amin.
    const float before = s[3];
    s = step(0.55f);
    const double want = before + amin * (Q8(0.55f) - before);
    EXPECT_NEAR(s[3], want, 1.5 / 255.0) << "amin " << amin;
    // Colour stays premultiplied by the smoothed alpha.
    EXPECT_NEAR(s[0], grey * s[3], 2.0 / 255.0);
    // A change of more than 0.45 is taken over at once.
    s = step(0.05f);
    EXPECT_NEAR(s[3], Q8(0.05f), 1e-6);
    // Between 0.1 and 0.45 the smoothstep adds to the follow rate.
    const float from = s[3];
    s = step(0.3f);
    const double k = std::min(1.0, amin + SmoothStep(0.1, 0.45, Q8(0.3f) - from));
    EXPECT_NEAR(s[3], from + k * (Q8(0.3f) - from), 1.5 / 255.0);
  }
}

TEST_F(AnalysisFields, FieldStabiliserWarmsUpThenFollowsPerChannel) {
  // Opaque greys: the mask stays 1 and maskField.a carries the grey level, so the input stabiliser
  // (which smooths alpha only) leaves the channel under test alone.
  const RateCase cases[] = {{0.8f, 60.0}, {0.8f, 30.0}, {0.0f, 60.0}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "Edge_Smooth " << c.edgeSmooth << " at " << c.fps << " fps");
    Pipeline p(480, 64, 64, 36);  // a shallow field keeps the frames cheap
    ASSERT_TRUE(p.ready);
    p.fx.Set("Edge_Smooth", c.edgeSmooth);
    const double amin = FollowRate(c.edgeSmooth, c.fps);
    double t = 5.0;
    auto step = [&](float grey) {
      p.Frame(t, Grey(grey));
      t += 1.0 / c.fps;
      return ReadTarget(p.fx.MaskFieldTarget()).AtUV(0.5f, 0.5f)[3];
    };
    EXPECT_NEAR(step(0.53f), Q8(0.53f), 1e-3);
    EXPECT_NEAR(step(0.5f), Q8(0.5f), 1e-3) << "second frame is still unblended";
    const float before = Q8(0.5f);
    const double want = before + amin * (Q8(0.46f) - before);
    EXPECT_NEAR(step(0.46f), want, 1e-3) << "a change below 0.06 follows at amin " << amin;
    const float now = step(0.1f);
    EXPECT_NEAR(now, Q8(0.1f), 1e-3) << "a change of 0.35 or more is taken over at once";
  }
}

// ---------------------------------------------------------------------------------------------
// Motion reveal
// ---------------------------------------------------------------------------------------------

TEST_F(AnalysisFields, RevealMarksChangedPatchesNotSinglePixels) {
  Pipeline p(480, 64, 64, 36);  // a shallow field keeps the frames cheap
  ASSERT_TRUE(p.ready);
  p.fx.Set("Edge_Smooth", 0.0f);  // the stabiliser still runs for the reveal, and copies the input
  const auto still = Paint(64, 36, Grey(0.2f));
  // A lit 6 x 6 patch and, far from it, one lit pixel.
  auto changed = still;
  auto light = [&](int x, int y) {
    uint8_t* o = &changed[(static_cast<size_t>(y) * 64 + x) * 4];
    o[0] = o[1] = o[2] = 230;
  };
  for (int y = 15; y < 21; ++y)
    for (int x = 10; x < 16; ++x) light(x, y);
  light(48, 18);

  p.Frame(1.0, still);
  EXPECT_EQ(p.fx.RevealFieldTarget().Framebuffer(), 0u) << "no reveal while Motion_Mode is off";
  p.fx.Set("Motion_Mode", 1.0f);
  p.Frame(1.0 + 1 / 60.0, changed);
  ASSERT_NE(p.fx.RevealFieldTarget().Framebuffer(), 0u);
  EXPECT_NEAR(ReadTarget(p.fx.RevealFieldTarget()).Max(1), 0.0f, 1e-6) << "no new motion while warming up";
  p.Frame(1.0 + 2 / 60.0, still);
  p.Frame(1.0 + 3 / 60.0, changed);
  const Image reveal = ReadTarget(p.fx.RevealFieldTarget());
  SavePicture("reveal", reveal);
  EXPECT_NEAR(reveal.At(12, 17)[1], 1.0f, 1e-6) << "a changed patch is motion";
  EXPECT_NEAR(reveal.At(12, 17)[0], 1.0f, 1e-6);
  EXPECT_NEAR(reveal.At(48, 18)[1], 0.0f, 1e-6) << "a single changed pixel is not";
  EXPECT_NEAR(reveal.At(40, 5)[0], 0.0f, 1e-6);

  // The picture then holds still: the trail fades by Motion_Decay (0.92 per 1/60 s) with a soft spread.
  p.Frame(1.0 + 4 / 60.0, changed);
  const Image faded = ReadTarget(p.fx.RevealFieldTarget());
  EXPECT_NEAR(faded.At(12, 17)[1], 0.0f, 1e-6);
  EXPECT_NEAR(faded.At(12, 17)[0], 0.92f, 2.5 / 255.0);
}

// ---------------------------------------------------------------------------------------------
// Motion field
// ---------------------------------------------------------------------------------------------

TEST_F(AnalysisFields, MotionFieldMarksChangeAndFadesPerSecond) {
  struct Case {
    double fps;
    double keep;  // Motion_Decay 0.97 per 1/60 s
  };
  const Case cases[] = {{60.0, 0.97}, {30.0, 0.97 * 0.97}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps");
    Pipeline p(480, 64, 160, 90);  // field 480 x 64
    ASSERT_TRUE(p.ready);
    p.fx.Set("Motion_Decay", 0.97f);
    // A bright box over the left half of an opaque dark picture, then gone.
    const auto dark = Paint(160, 90, Grey(0.1f));
    const auto lit = Paint(160, 90, [](float u, float v) {
      const bool in = u > 0.1f && u < 0.5f && v > 0.2f && v < 0.8f;
      return Rgba{in ? 0.9f : 0.1f, in ? 0.9f : 0.1f, in ? 0.9f : 0.1f, 1.0f};
    });
    double t = 2.0;
    auto frame = [&](const std::vector<uint8_t>& picture) {
      p.Frame(t, picture);
      t += 1.0 / c.fps;
      return ReadTarget(p.fx.MotionFieldTarget());
    };
    frame(dark);
    Image m = frame(lit);
    EXPECT_NEAR(m.Max(1), 0.0f, 1e-6) << "no motion reported while warming up";
    m = frame(dark);
    SavePicture("motion_hit", m);
    EXPECT_NEAR(m.AtUV(0.3f, 0.5f)[1], 1.0f, 1e-3) << "raw motion where the box vanished";
    EXPECT_NEAR(m.AtUV(0.3f, 0.5f)[0], 1.0f, 1e-3);
    EXPECT_NEAR(m.AtUV(0.8f, 0.5f)[0], 0.0f, 1e-3) << "nothing where nothing changed";
    EXPECT_NEAR(m.AtUV(0.8f, 0.5f)[2], Q8(0.1f), 2e-3) << "b keeps this frame's luma";
    EXPECT_NEAR(m.AtUV(0.8f, 0.5f)[3], 1.0f, 1e-6);
    // Still frames: inside the box, away from its edges, the trail keeps `keep` of itself per frame.
    float previous = m.AtUV(0.3f, 0.5f)[0];
    for (int i = 0; i < 3; ++i) {
      m = frame(dark);
      const float now = m.AtUV(0.3f, 0.5f)[0];
      EXPECT_NEAR(m.AtUV(0.3f, 0.5f)[1], 0.0f, 1e-6);
      EXPECT_NEAR(now / previous, c.keep, 2e-3) << "still frame " << i;
      previous = now;
    }
    SavePicture("motion_trail", m);
  }
}

// ---------------------------------------------------------------------------------------------
// Frame interval
// ---------------------------------------------------------------------------------------------

TEST_F(AnalysisFields, FrameIntervalFollowsHostTime) {
  struct Case {
    const char* name;
    double first, second;
    double want;
  };
  const Case cases[] = {
      {"same time twice", 3.0, 3.0, 1 / 60.0},  {"two second pause", 3.0, 5.0, 1 / 15.0},
      {"backwards", 3.0, 2.5, 1 / 60.0},        {"30 fps", 3.0, 3.0 + 1 / 30.0, 1 / 30.0},
      {"too fast", 3.0, 3.001, 1 / 240.0},      {"from zero", 0.0, 0.02, 0.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(320, 10, 32, 2);  // the smallest field there is: 480 x 16
    ASSERT_TRUE(p.ready);
    const auto picture = Paint(32, 2, Grey(0.5f));
    p.Frame(c.first, picture);
    EXPECT_FLOAT_EQ(p.fx.FrameInterval(), 1.0f / 60.0f) << "first frame";
    p.Frame(c.second, picture);
    EXPECT_FLOAT_EQ(p.fx.FrameInterval(), static_cast<float>(c.want));
  }
}

}  // namespace
