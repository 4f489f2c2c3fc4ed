// The image helpers that open the effect's text, on the GPU, against small references written out on the CPU:
// hue, saturation and value both ways, the effect's output step with "Mix" and "Volume_3D", the edge detector and
// the blur.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "float_image.h"
#include "gl_fixture.h"
#include "library_program.h"
#include "shader_sources.h"

namespace {

using namespace testgl;

using Vec3 = std::array<double, 3>;

const std::string kHelpers = std::string("uniform float Volume_3D;\nuniform float Mix;\n") + kImageHelpers;

double Fract(double x) { return x - std::floor(x); }
double Mix(double a, double b, double t) { return a + (b - a) * t; }
double Step(double edge, double x) { return x < edge ? 0.0 : 1.0; }
double SmoothStep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}
double Luma(const Vec3& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

// rgb2hsv as written out: the two mixes order the channels without branches.
Vec3 RgbToHsv(const Vec3& c) {
  const double K[4] = {0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0};
  const double s1 = Step(c[2], c[1]);
  const double p[4] = {Mix(c[2], c[1], s1), Mix(c[1], c[2], s1), Mix(K[3], K[0], s1), Mix(K[2], K[1], s1)};
  const double s2 = Step(p[0], c[0]);
  const double q[4] = {Mix(p[0], c[0], s2), p[1], Mix(p[3], p[2], s2), Mix(c[0], p[0], s2)};
  const double d = q[0] - std::min(q[3], q[1]);
  return {std::abs(q[2] + (q[3] - q[1]) / (6.0 * d + 1e-10)), d / (q[0] + 1e-10), q[0]};
}

Vec3 HsvToRgb(const Vec3& c) {
  const double offset[3] = {0.0, 2.0 / 3.0, 1.0 / 3.0};
  Vec3 out;
  for (int k = 0; k < 3; ++k) {
    const double p = std::abs(Fract(c[0] + offset[k]) * 6.0 - 3.0);
    out[k] = c[2] * Mix(1.0, std::clamp(p - 1.0, 0.0, 1.0), c[1]);
  }
  return out;
}

std::string Vec3Text(const Vec3& c) {
  return "vec3( " + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + " ) + Z";
}

class ImageHelpers : public GLTest {};

TEST_F(ImageHelpers, HueSaturationValueBothWays) {
  const std::vector<Vec3> colours = {{0, 0, 0},       {1, 0, 0},       {0, 1, 0},       {0, 0, 1},
                                     {1, 1, 1},       {0.5, 0.5, 0.5}, {0.9, 0.4, 0.1}, {0.2, 0.7, 0.6},
                                     {0.3, 0.1, 0.8}, {0.8, 0.2, 0.5}, {0.05, 0.06, 0.04}};
  std::vector<std::string> exprs;
  std::vector<ExprCase> cases;
  for (const Vec3& c : colours) {
    const Vec3 hsv = RgbToHsv(c);
    exprs.push_back("vec4( rgb2hsv( " + Vec3Text(c) + " ), 0.0 )");
    exprs.push_back("vec4( hsv2rgb( rgb2hsv( " + Vec3Text(c) + " ) ), 0.0 )");
    exprs.push_back("vec4( hsv2rgb( " + Vec3Text(hsv) + " ), 0.0 )");
    const Vec3 back = HsvToRgb(hsv);
    cases.push_back({nullptr, {float(hsv[0]), float(hsv[1]), float(hsv[2]), 0.0f}, 2e-5f});
    cases.push_back({nullptr, {float(c[0]), float(c[1]), float(c[2]), 0.0f}, 2e-5f});
    cases.push_back({nullptr, {float(back[0]), float(back[1]), float(back[2]), 0.0f}, 2e-5f});
  }
  for (size_t i = 0; i < cases.size(); ++i) cases[i].expr = exprs[i].c_str();
  ExpectCases(cases, {}, kHelpers);
  // The documented corner values.
  ExpectCases({{"vec4( rgb2hsv( vec3( 1.0, 0.0, 0.0 ) + Z ), 0.0 )", {0, 1, 1, 0}, 1e-6f},
               {"vec4( hsv2rgb( vec3( 0.37, 0.0, 0.6 ) + Z ), 0.0 )", {0.6f, 0.6f, 0.6f, 0}, 1e-6f}},
              {}, kHelpers);
}

// The light relief of a field whose channels are ramps, the same everywhere they are sampled: exact under
// linear filtering, so the reference needs no texture reads of its own.
struct Ramps {
  double r = 1.0, g = 0.8;
  double b0 = 0.3, bx = 0.4;  // wide blur rises to the right
  double a0 = 0.5, ay = 0.3;  // luma rises upwards
  Rgba At(double u, double v) const { return {float(r), float(g), float(b0 + bx * u), float(a0 + ay * v)}; }
};

// ex, ey: how far the relief's taps lie either side, in uv.
Vec3 Vol3D(const Vec3& col, double u, double amt, const Ramps& f, double ex, double ey) {
  if (amt <= 0.001) return col;
  const double b = f.b0 + f.bx * u;
  const double gB[2] = {0.65 * f.bx * 2 * ex, 0.0};
  const double gL[2] = {0.0, f.ay * 2 * ey * Step(0.2, f.r)};
  double N[3] = {-(gB[0] * 7.0 + gL[0] * 1.8), -(gB[1] * 7.0 + gL[1] * 1.8), 1.0};
  const double nl = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  for (double& n : N) n /= nl;
  double L[3] = {-0.45, 0.55, 0.7};
  const double ll = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
  for (double& l : L) l /= ll;
  double H[3] = {L[0], L[1], L[2] + 1.0};
  const double hl = std::sqrt(H[0] * H[0] + H[1] * H[1] + H[2] * H[2]);
  for (double& h : H) h /= hl;
  const double flatD = 0.3 + L[2], flatS = std::pow(H[2], 40.0);
  const double dif = (0.3 + std::clamp(N[0] * L[0] + N[1] * L[1] + N[2] * L[2], 0.0, 1.0)) / flatD;
  const double rim = std::pow(1.0 - std::clamp(N[2], 0.0, 1.0), 1.6);
  const double spc = std::max(std::pow(std::clamp(N[0] * H[0] + N[1] * H[1] + N[2] * H[2], 0.0, 1.0), 40.0) - flatS, 0.0);
  const double ao = Mix(1.0, SmoothStep(0.0, 0.6, b) * 0.45 + 0.55, Step(0.02, 1.0 - b));
  const double blend = amt * SmoothStep(0.02, 0.25, f.r + f.g * 0.5);
  Vec3 out;
  for (int k = 0; k < 3; ++k)
    out[k] = Mix(col[k], col[k] * dif * ao + (col[k] * 0.6 + 0.4) * rim * 0.7 + spc * 0.55, blend);
  return out;
}

TEST_F(ImageHelpers, FinishBlendsTheLitResultWithTheInput) {
  const Ramps ramps;
  constexpr int kFW = 64, kFH = 36;
  const Texture field(Generate(kFW, kFH, [&](int x, int y) { return ramps.At((x + 0.5) / kFW, (y + 0.5) / kFH); }));
  const Rgba input{0.4f, 0.2f, 0.1f, 0.5f};  // straight (0.8, 0.4, 0.2)
  const Texture picture(Solid(4, 4, input));
  const double ex = 2.0 / kFW, ey = 2.0 / kFH;  // the relief's taps, two field texels apart
  const double u = 0.45, v = 0.55;
  struct Setting {
    float mix, volume;
  };
  struct Output {
    Vec3 col;
    double alpha;
  };
  const Setting settings[] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.8f}, {0.4f, 0.6f}, {0.7f, 0.0005f}};
  const Output outputs[] = {{{0.2, 0.9, 0.5}, 1.0}, {{1.4, -0.3, 0.6}, 0.7}, {{0.9, 0.9, 0.9}, 1.6}, {{0.1, 0.2, 0.3}, 0.0}};
  for (const Setting& s : settings) {
    std::vector<std::string> exprs;
    std::vector<ExprCase> cases;
    for (const Output& o : outputs) {
      exprs.push_back("finish( " + Vec3Text(o.col) + ", " + std::to_string(o.alpha) + ", vec2( " + std::to_string(u) +
                      ", " + std::to_string(v) + " ) )");
      // The reference, step by step as written out for finish.
      const Vec3 orig{input[0] / input[3], input[1] / input[3], input[2] / input[3]};
      Vec3 clamped;
      for (int k = 0; k < 3; ++k) clamped[k] = std::clamp(o.col[k], 0.0, 1.0);
      const Vec3 lit = Vol3D(clamped, u, s.volume, ramps, ex, ey);
      const double aa = Mix(input[3], std::clamp(o.alpha, 0.0, 1.0), s.mix);
      Rgba want{};
      for (int k = 0; k < 3; ++k) want[k] = float(std::min(Mix(orig[k], std::clamp(lit[k], 0.0, 1.0), s.mix) * aa, aa));
      want[3] = float(aa);
      cases.push_back({nullptr, want, 5e-4f});
    }
    for (size_t i = 0; i < cases.size(); ++i) cases[i].expr = exprs[i].c_str();
    SCOPED_TRACE("Mix " + std::to_string(s.mix) + ", Volume_3D " + std::to_string(s.volume));
    ExpectCases(cases,
                [&](GLuint p) {
                  BindSampler(p, "inputTexture", 0, picture);
                  BindSampler(p, "maskField", 1, field);
                  SetVec2(p, "fieldTexel", 1.0f / kFW, 1.0f / kFH);
                  SetFloat(p, "Mix", s.mix);
                  SetFloat(p, "Volume_3D", s.volume);
                },
                kHelpers);
  }
}

// An opaque input of kIW x kIH texels, drawn at the same size, so one output pixel is one texel.
constexpr int kIW = 32, kIH = 18;

Vec3 Texel(int x, int y) {
  x = std::clamp(x, 0, kIW - 1);
  y = std::clamp(y, 0, kIH - 1);
  // A bright disc on a ramp: hard edges and smooth parts.
  const double d = std::hypot(x - 15.5, y - 8.5);
  const double disc = d < 5.0 ? 0.7 : 0.0;
  return {std::min(1.0, 0.1 + 0.02 * x + disc), 0.2 + 0.03 * y, std::min(1.0, 0.05 * ((x + y) % 7) + disc * 0.5)};
}

// Bilinear filtering with the edge texel repeated outside, as the input is sampled.
Vec3 Sample(double u, double v) {
  const double x = u * kIW - 0.5, y = v * kIH - 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  Vec3 out{};
  for (int k = 0; k < 3; ++k)
    out[k] = Mix(Mix(Texel(x0, y0)[k], Texel(x0 + 1, y0)[k], fx), Mix(Texel(x0, y0 + 1)[k], Texel(x0 + 1, y0 + 1)[k], fx), fy);
  return out;
}

TEST_F(ImageHelpers, EdgeAndBlurFollowTheirTaps) {
  const Texture picture(Generate(kIW, kIH, [](int x, int y) {
    const Vec3 c = Texel(x, y);
    return Rgba{float(c[0]), float(c[1]), float(c[2]), 1.0f};
  }));
  struct Probe {
    int x, y;  // the texel whose centre is looked at
    double r;  // tap distance in pixels
  };
  const Probe probes[] = {{15, 8, 1.0}, {10, 8, 1.0}, {20, 12, 2.0}, {0, 0, 1.0}, {31, 17, 3.0}, {12, 4, 0.0}, {18, 10, 2.5}};
  std::vector<std::string> exprs;
  std::vector<ExprCase> cases;
  for (const Probe& p : probes) {
    const double u = (p.x + 0.5) / kIW, v = (p.y + 0.5) / kIH;
    const std::string at = "vec2( " + std::to_string(u) + ", " + std::to_string(v) + " ) + Z";
    exprs.push_back("vec4( edgeMag( " + at + ", " + std::to_string(p.r) + " ), 0.0, 0.0, 0.0 )");
    exprs.push_back("vec4( blurR( " + at + ", " + std::to_string(p.r) + " ), 0.0 )");
    // Sobel over the eight neighbours, r pixels away.
    const double ou = p.r / kIW, ov = p.r / kIH;
    auto lu = [&](double du, double dv) { return Luma(Sample(u + du * ou, v + dv * ov)); };
    const double gx = (lu(1, 1) + 2 * lu(1, 0) + lu(1, -1)) - (lu(-1, 1) + 2 * lu(-1, 0) + lu(-1, -1));
    const double gy = (lu(-1, 1) + 2 * lu(0, 1) + lu(1, 1)) - (lu(-1, -1) + 2 * lu(0, -1) + lu(1, -1));
    cases.push_back({nullptr, {float(std::hypot(gx, gy)), 0, 0, 0}, 1e-2f});
    // The centre twice, then eight directions at r and at r / 2 (weight 1.5): total weight 22.
    Vec3 sum = Sample(u, v);
    for (double& s : sum) s *= 2.0;
    for (int i = 0; i < 8; ++i) {
      const double an = i * 0.785398 + 0.39;
      const double du = std::cos(an) / kIW, dv = std::sin(an) / kIH;
      const Vec3 far = Sample(u + du * p.r, v + dv * p.r), near = Sample(u + du * p.r * 0.5, v + dv * p.r * 0.5);
      for (int k = 0; k < 3; ++k) sum[k] += far[k] + near[k] * 1.5;
    }
    cases.push_back({nullptr, {float(sum[0] / 22), float(sum[1] / 22), float(sum[2] / 22), 0}, 4e-3f});
  }
  for (size_t i = 0; i < cases.size(); ++i) cases[i].expr = exprs[i].c_str();
  ExpectCases(cases,
              [&](GLuint p) {
                BindSampler(p, "inputTexture", 0, picture);
                SetVec2(p, "resolution", float(kIW), float(kIH));
              },
              kHelpers);
  // The disc's rim is an edge, its middle is not.
  const std::vector<Rgba> got = Evaluate({{"vec4( edgeMag( vec2( 10.5 / 32.0, 8.5 / 18.0 ) + Z, 1.0 ) )", {}, 0},
                                          {"vec4( edgeMag( vec2( 15.5 / 32.0, 8.5 / 18.0 ) + Z, 1.0 ) )", {}, 0}},
                                         [&](GLuint p) {
                                           BindSampler(p, "inputTexture", 0, picture);
                                           SetVec2(p, "resolution", float(kIW), float(kIH));
                                         },
                                         kHelpers);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_GT(got[0][0], 1.0f);
  EXPECT_LT(got[1][0], 0.5f);
}

}  // namespace
