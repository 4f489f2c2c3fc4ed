// The body physics and the inertia prefilter through the real frame pipeline: measured body velocity,
// the warm-up, the spring's displacement limit, and when and how the displacement is low-passed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_figure.h"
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

// Without "bodyVel" in its text an effect gets the framework's generic inertia; with it, it rides the body itself.
constexpr char kGenericText[] = "\nvoid main() { fragColor = srcPM( i_uv / maxUV ); }\n";
constexpr char kRidingText[] =
    "\nvoid main() { fragColor = srcPM( i_uv / maxUV ) + vec4( 0.0 * bodyVel( i_uv / maxUV ), 0.0, 0.0 ); }\n";

// The framework around a tiny effect, with the physics state opened for inspection.
class PhysicsProbe : public WithParamSetter<FXBase> {
 public:
  explicit PhysicsProbe(const char* text) : WithParamSetter(testgl::kNoStartUp) { SetupEffect(text, false, 0, 0); }
};

// With QEL_TEST_PICTURES set to a folder, writes the channels side by side (r, g, b, a) as value * scale + 0.5.
void SavePicture(const std::string& name, const Image& f, float scale) {
  testgl::SavePicture("physics_" + name, testgl::ChannelsSideBySide(f, scale, 0.5f), f.w * 4, f.h);
}

// A soft-edged grey disc of radius r (picture heights) centred at (cx, cy) in uv, premultiplied RGBA8.
std::vector<uint8_t> Disc(int w, int h, float cx, float cy, float r) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  const float aspect = static_cast<float>(w) / h;
  const float soft = 3.0f / h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float dx = ((x + 0.5f) / w - cx) * aspect;
      const float dy = (y + 0.5f) / h - cy;
      const float a = std::clamp(0.5f - (std::sqrt(dx * dx + dy * dy) - r) / soft, 0.0f, 1.0f);
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 4];
      o[0] = o[1] = o[2] = static_cast<uint8_t>(std::lround(0.7f * a * 255.0f));
      o[3] = static_cast<uint8_t>(std::lround(a * 255.0f));
    }
  return out;
}

using Pipeline = testgl::Pipeline<PhysicsProbe>;

class BodyPhysics : public testgl::GLTest {};

// ---------------------------------------------------------------------------------------------
// Body velocity
// ---------------------------------------------------------------------------------------------

// Mean physField velocity over the part of the outline that faces the motion (soft mask between 0.1 and
// 0.9, its gradient in uv within about 25 degrees of the motion's axis): where the outline runs along the
// motion, a local estimate cannot see it move.
std::array<double, 2> OutlineVelocity(const Image& phys, const Image& mask, double dx, double dy) {
  const double norm = std::hypot(dx, dy);
  double sx = 0.0, sy = 0.0;
  int n = 0;
  for (int y = 1; y + 1 < phys.h; ++y)
    for (int x = 1; x + 1 < phys.w; ++x) {
      const float soft = mask.At(x, y)[1];
      if (soft < 0.1f || soft > 0.9f) continue;
      const double gx = (mask.At(x + 1, y)[1] - mask.At(x - 1, y)[1]) * mask.w;
      const double gy = (mask.At(x, y + 1)[1] - mask.At(x, y - 1)[1]) * mask.h;
      if (std::abs(gx * dx + gy * dy) < 0.9 * norm * std::hypot(gx, gy)) continue;
      sx += phys.At(x, y)[0];
      sy += phys.At(x, y)[1];
      ++n;
    }
  EXPECT_GT(n, 20) << "too little outline faces the motion";
  return {n ? sx / n : 0.0, n ? sy / n : 0.0};
}

TEST_F(BodyPhysics, VelocityPointsTheWayTheBodyMoves) {
  struct Case {
    const char* name;
    double vx, vy;  // uv units per second
    std::function<std::vector<uint8_t>(double t)> picture;
  };
  const Case cases[] = {
      {"figure_right", 0.2, 0.0,
       [](double t) { return hostkit::DrawFigure(160, 90, t, {.speed = 0.0f, .travel = 0.2f}); }},
      {"figure_left", -0.2, 0.0,
       [](double t) { return hostkit::DrawFigure(160, 90, t, {.speed = 0.0f, .travel = -0.2f}); }},
      {"disc_up", 0.0, 0.3, [](double t) { return Disc(160, 90, 0.5f, 0.35f + 0.3f * static_cast<float>(t), 0.2f); }},
      {"disc_down", 0.0, -0.3, [](double t) { return Disc(160, 90, 0.5f, 0.65f - 0.3f * static_cast<float>(t), 0.2f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(480, 90, 160, 90, kRidingText);  // field 480 x 90
    ASSERT_TRUE(p.ready);
    for (int k = 0; k < 12; ++k) p.Frame(k / 60.0, c.picture(k / 60.0));
    const Image phys = ReadTarget(p.fx.PhysFieldTarget());
    const Image mask = ReadTarget(p.fx.MaskFieldTarget());
    SavePicture(c.name, phys, 1.0f);
    const auto v = OutlineVelocity(phys, mask, c.vx, c.vy);
    const double speed = std::hypot(c.vx, c.vy);
    // The way it moves, of the right order of magnitude, and little across.
    const double along = (v[0] * c.vx + v[1] * c.vy) / speed;
    const double across = (v[1] * c.vx - v[0] * c.vy) / speed;
    EXPECT_GT(along, 0.6 * speed) << "measured (" << v[0] << ", " << v[1] << ")";
    EXPECT_LT(along, 1.4 * speed) << "measured (" << v[0] << ", " << v[1] << ")";
    EXPECT_LT(std::abs(across), 0.1 * speed) << "measured (" << v[0] << ", " << v[1] << ")";
    EXPECT_TRUE(phys.AllFinite());
  }
}

TEST_F(BodyPhysics, WarmUpStoresOnlyTheSignal) {
  Pipeline p(480, 90, 160, 90, kRidingText);  // field 480 x 90
  ASSERT_TRUE(p.ready);
  // Two frames of a moving figure: no velocity, no spring, only the signal for the next frame.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(testing::Message() << "warm-up frame " << k);
    p.Frame(k / 60.0, hostkit::DrawFigure(160, 90, k / 60.0, {.speed = 0.0f, .travel = 0.5f}));
    const Image phys = ReadTarget(p.fx.PhysFieldTarget());
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(phys.MaxAbs(ch), 0.0f) << "physField channel " << ch;
    const Image spring = ReadTarget(p.fx.Physics().Spring());
    const Image mask = ReadTarget(p.fx.MaskFieldTarget());
    EXPECT_EQ(spring.MaxAbs(0), 0.0f);
    EXPECT_EQ(spring.MaxAbs(1), 0.0f);
    EXPECT_GT(mask.MaxAbs(1), 0.9f) << "the figure is in the mask";
    for (size_t i = 0; i < spring.px.size(); i += 4) {
      ASSERT_NEAR(spring.px[i + 2], mask.px[i + 1], 1e-3) << "spring state b keeps maskField.g, texel " << i / 4;
      ASSERT_NEAR(spring.px[i + 3], mask.px[i + 3], 1e-3) << "spring state a keeps maskField.a, texel " << i / 4;
    }
  }
}

TEST_F(BodyPhysics, StillBodyHasNoVelocity) {
  Pipeline p(480, 90, 160, 90, kRidingText);  // field 480 x 90
  ASSERT_TRUE(p.ready);
  const auto still = hostkit::DrawFigure(160, 90, 0.0, {.speed = 0.0f, .travel = 0.0f});
  for (int k = 0; k < 8; ++k) p.Frame(k / 60.0, still);
  const Image phys = ReadTarget(p.fx.PhysFieldTarget());
  SavePicture("still", phys, 10.0f);
  for (int ch = 0; ch < 4; ++ch) EXPECT_LT(phys.MaxAbs(ch), 1e-3f) << "channel " << ch;
}

// ---------------------------------------------------------------------------------------------
// Spring displacement
// ---------------------------------------------------------------------------------------------

TEST_F(BodyPhysics, DisplacementNeverLeavesItsLimit) {
  struct Case {
    float inertia;
    float atLeast, atMost;  // largest |displacement| seen over the run
  };
  // A disc jumping across the picture every other frame drives the spring as hard as it gets; without
  // "Inertia" the spring is not driven at all.
  const Case cases[] = {{2.0f, 0.07f, 0.0801f}, {1.0f, 0.07f, 0.0801f}, {0.0f, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Inertia " << c.inertia);
    Pipeline p(480, 90, 160, 90, kRidingText);  // field 480 x 90
    ASSERT_TRUE(p.ready);
    p.fx.Set("Inertia", c.inertia);
    const auto left = Disc(160, 90, 0.3f, 0.5f, 0.2f);
    const auto right = Disc(160, 90, 0.7f, 0.5f, 0.2f);
    float largest = 0.0f;
    for (int k = 0; k < 16; ++k) {
      p.Frame(k / 60.0, (k / 2) % 2 ? right : left);
      const Image phys = ReadTarget(p.fx.PhysFieldTarget());
      ASSERT_TRUE(phys.AllFinite()) << "frame " << k;
      largest = std::max({largest, phys.MaxAbs(2), phys.MaxAbs(3)});
      ASSERT_LE(largest, c.atMost) << "frame " << k;
      if (k == 15) SavePicture("violent", phys, 5.0f);
    }
    EXPECT_GE(largest, c.atLeast);
  }
}

// ---------------------------------------------------------------------------------------------
// Inertia prefilter
// ---------------------------------------------------------------------------------------------

TEST_F(BodyPhysics, PrefilterRunsOnlyForGenericInertiaAboveFourMegapixels) {
  struct Case {
    const char* name;
    const char* text;
    int vw, vh;         // host viewport; the framebuffer stays tiny
    float renderScale;  // 1 "Full", 3 "50%"
    float inertia;
    bool runs;
  };
  const Case cases[] = {
      {"2600x1600", kGenericText, 2600, 1600, 1, 1, true},
      {"2560x1600", kGenericText, 2560, 1600, 1, 1, true},
      {"exactly 4,000,000", kGenericText, 2000, 2000, 1, 1, false},
      {"1920x1080", kGenericText, 1920, 1080, 1, 1, false},
      {"Inertia 0", kGenericText, 2600, 1600, 1, 0, false},
      {"50% render size", kGenericText, 2600, 1600, 3, 1, false},
      {"effect rides the body itself", kRidingText, 2600, 1600, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipeline p(320, 10, 32, 2, c.text);  // field 480 x 16
    ASSERT_TRUE(p.ready);
    p.vw = c.vw;
    p.vh = c.vh;
    p.fx.Set("Render_Scale", c.renderScale);
    p.fx.Set("Inertia", c.inertia);
    const auto picture = std::vector<uint8_t>(32 * 2 * 4, 255);
    p.Frame(1.0, picture);  // allocates the field targets
    const RenderTarget& target = p.fx.Physics().InertiaField();
    if (c.text == kRidingText) {
      EXPECT_EQ(target.Framebuffer(), 0u) << "no inertia field without generic inertia";
      p.Frame(1.0 + 1 / 60.0, picture);
      continue;
    }
    ASSERT_NE(target.Framebuffer(), 0u);
    // Mark the field, run a frame, see whether the prefilter overwrote it.
    glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
    glViewport(0, 0, target.Width(), target.Height());
    glClearColor(7, 7, 7, 7);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p.Frame(1.0 + 1 / 60.0, picture);
    const Image f = ReadTarget(target);
    if (c.runs) {
      EXPECT_EQ(f.MaxAbs(2), 0.0f);
      EXPECT_EQ(f.MaxAbs(3), 1.0f);
      EXPECT_LT(f.MaxAbs(0), 0.081f);
    } else {
      EXPECT_EQ(f.At(0, 0)[3], 7.0f) << "the prefilter ran";
    }
  }
}

// Bilinear read of a field's (b, a) at uv with the edge repeated, as the sampler does.
std::array<double, 2> SampleBA(const Image& f, double u, double v) {
  const double x = std::clamp(u, 0.0, 1.0) * f.w - 0.5;
  const double y = std::clamp(v, 0.0, 1.0) * f.h - 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  std::array<double, 2> out{};
  for (int k = 0; k < 2; ++k) {
    const int ch = 2 + k;
    const double top = f.At(x0, y0 + 1)[ch] * (1 - fx) + f.At(x0 + 1, y0 + 1)[ch] * fx;
    const double bottom = f.At(x0, y0)[ch] * (1 - fx) + f.At(x0 + 1, y0)[ch] * fx;
    out[k] = bottom * (1 - fy) + top * fy;
  }
  return out;
}

TEST_F(BodyPhysics, PrefilterAveragesTheDisplacementOverARoundDisc) {
  Pipeline p(160, 90, 32, 18, kGenericText);  // field 480 x 270
  ASSERT_TRUE(p.ready);
  p.Frame(1.0, std::vector<uint8_t>(32 * 18 * 4, 0));
  const RenderTarget& phys = p.fx.PhysFieldTarget();
  ASSERT_NE(p.fx.Physics().InertiaField().Framebuffer(), 0u);

  // A displacement that varies in both directions, written where the prefilter reads it.
  const int w = phys.Width(), h = phys.Height();
  std::vector<float> pattern(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      float* o = &pattern[(static_cast<size_t>(y) * w + x) * 4];
      o[2] = static_cast<float>(0.06 * std::sin(6.2831853 * 4.0 * u) * (0.5 + v));
      o[3] = static_cast<float>(0.05 * std::cos(6.2831853 * 3.0 * v + 9.0 * u * u));
    }
  glBindTexture(GL_TEXTURE_2D, phys.Texture());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, pattern.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const Image source = ReadTarget(phys);

  // A 2:1 viewport squeezes the disc to half its height in x.
  FrameContext f;
  f.fieldW = w;
  f.fieldH = h;
  f.vw = 3200;
  f.vh = 1600;
  p.fx.RunInertiaPrefilter(f);
  EXPECT_NO_GL_ERROR();
  const Image out = ReadTarget(p.fx.Physics().InertiaField());
  SavePicture("prefilter", out, 5.0f);

  const double aspYX = 0.5;
  double worst = 0.0;
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < w; x += 11) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      std::array<double, 2> sum{};
      for (int k = 0; k <= 8; ++k) {
        const double a = 2.39996 * k;
        const double r = k == 0 ? 0.0 : 0.04 * std::sqrt(k / 8.0);
        const auto s = SampleBA(source, u + std::cos(a) * r * aspYX, v + std::sin(a) * r);
        const double weight = k == 0 ? 2.0 : 1.0;
        sum[0] += s[0] * weight;
        sum[1] += s[1] * weight;
      }
      const Rgba got = out.At(x, y);
      worst = std::max({worst, std::abs(got[0] - sum[0] / 10.0), std::abs(got[1] - sum[1] / 10.0)});
      EXPECT_EQ(got[2], 0.0f);
      EXPECT_EQ(got[3], 1.0f);
    }
  EXPECT_LT(worst, 5e-4);
}

}  // namespace
