// Qel Alpha as a host runs it: the learnt background keeps someone who stands still, the plate finds the figure
// under a small change of light, noise leaves neither stray dots nor holes in the matte, the views, and the faults it
// survives by passing its input through.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alpha/qel_alpha.h"
#include "demo_figure.h"
#include "frame/render_target.h"
#include "frame/target_seam.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "hostile_state.h"
#include "neural/net_runner.h"
#include "reference_compiler.h"
#include "shader_sources.h"

namespace {

enum Param : uint32_t { kMethod = 0, kThreshold, kSoftness, kSmooth, kLearnPlate, kView, kInvert, kReach };

struct Rgba {
  float r, g, b, a;
};

// A picture as the host hands it: straight colour in premultiplied form with alpha 1, rows bottom-up.
struct Picture {
  int w = 0, h = 0;
  std::vector<float> rgba;
  Picture(int width, int height) : w(width), h(height), rgba(static_cast<size_t>(width) * height * 4, 1.0f) {}
  void Set(int x, int y, Rgba c) {
    float* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
  }
  const float* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

// A street-like scene with texture in it: a colour gradient with stripes.
Picture Scene(int w, int h, float brightness = 1.0f) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
      const float stripe = 0.08f * std::sin(static_cast<float>(x) * 0.7f) * std::sin(static_cast<float>(y) * 0.4f);
      p.Set(x, y, {brightness * (0.35f + 0.3f * u + stripe), brightness * (0.45f + 0.2f * v + stripe),
                   brightness * (0.5f - 0.15f * u), 1.0f});
    }
  return p;
}

struct Box {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
  bool Inside(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// A figure of its own colours (a shirt over trousers) in the box.
void AddFigure(Picture& p, const Box& box) {
  for (int y = std::max(box.y0, 0); y < std::min(box.y1, p.h); ++y)
    for (int x = std::max(box.x0, 0); x < std::min(box.x1, p.w); ++x)
      p.Set(x, y, y > (box.y0 + box.y1) / 2 ? Rgba{0.85f, 0.2f, 0.15f, 1.0f} : Rgba{0.1f, 0.12f, 0.3f, 1.0f});
}

constexpr int kW = 160, kH = 90;

// The scene at the tests' size with a figure in the box.
Picture SceneWithFigure(const Box& box, float brightness = 1.0f) {
  Picture p = Scene(kW, kH, brightness);
  AddFigure(p, box);
  return p;
}

void AddNoise(Picture& p, std::mt19937& rng, float sigma) {
  std::normal_distribution<float> n(0.0f, sigma);
  for (size_t i = 0; i < p.rgba.size(); ++i)
    if (i % 4 != 3) p.rgba[i] = std::clamp(p.rgba[i] + n(rng), 0.0f, 1.0f);
}

// One instance in the process's context, drawing into its own float framebuffer.
class AlphaHost {
 public:
  AlphaHost(int width, int height, alpha::AlphaOptions options = {.startUpFrames = 0})
      : w(width), h(height), plugin(options) {
    EXPECT_EQ(plugin.SetupGL({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}), ffgl::kSuccess);
    Resize(w, h);
  }
  ~AlphaHost() {
    plugin.ReleaseGL();
    out.Release();
    glDeleteTextures(1, &input);
  }
  void Resize(int width, int height) {
    w = width, h = height;
    out.Release();
    EXPECT_TRUE(out.Create(w, h, GL_RGBA32F));
    glDeleteTextures(1, &input);
    input = testgl::MakeFloatTexture(std::vector<float>(static_cast<size_t>(w) * h * 4, 0.0f), w, h);
  }
  void Set(Param p, float v) { plugin.SetParameterFloat(p, v); }
  // Draws one frame of the picture and reads the output back (rows bottom-up). With `hostile`, the host's state it
  // sets is on around the host call, and what the call left changed of it is in `stateChanged`.
  Picture Frame(const Picture& in, const std::function<void()>& hostile = {}, std::string* stateChanged = nullptr,
                bool upload = true) {
    if (upload) {
      glBindTexture(GL_TEXTURE_2D, input);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, in.rgba.data());
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, out.Framebuffer());
    glViewport(0, 0, w, h);
    if (hostile) hostile();
    plugin.SetHostTime(time);
    const auto uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
    ffgl::HostTexture texture{uw, uh, uw, uh, input};
    ffgl::HostTexture* inputs[1] = {&texture};
    const hostkit::GLStateSnapshot before = hostkit::GLStateSnapshot::Take();
    EXPECT_EQ(plugin.ProcessFrame({1, inputs, out.Framebuffer()}), ffgl::kSuccess);
    if (stateChanged) *stateChanged = before.Difference(hostkit::GLStateSnapshot::Take());
    time += 1.0 / 30.0;
    Picture result(w, h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, out.Framebuffer());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, result.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return result;
  }

  int w, h;
  alpha::QelAlpha plugin;
  RenderTarget out;
  GLuint input = 0;
  double time = 0.0;
};

struct Coverage {
  float insideMean = 0, insideMin = 1, outsideMean = 0, outsideMax = 0;
};

// The output's alpha (the matte) inside and outside the box; pixels within `margin` of the box's edge count for
// neither (the soft edge).
Coverage Measure(const Picture& out, const Box& box, int margin = 2) {
  Coverage c;
  int inside = 0, outside = 0;
  const Box core{box.x0 + margin, box.y0 + margin, box.x1 - margin, box.y1 - margin};
  const Box hull{box.x0 - margin, box.y0 - margin, box.x1 + margin, box.y1 + margin};
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const float a = out.At(x, y)[3];
      if (core.Inside(x, y)) {
        c.insideMean += a, ++inside;
        c.insideMin = std::min(c.insideMin, a);
      } else if (!hull.Inside(x, y)) {
        c.outsideMean += a, ++outside;
        c.outsideMax = std::max(c.outsideMax, a);
      }
    }
  c.insideMean /= std::max(inside, 1);
  c.outsideMean /= std::max(outside, 1);
  return c;
}

class QelAlphaTest : public testgl::GLTest {};

// Every program the plugin can assemble passes the reference compiler and builds on Mesa.
TEST_F(QelAlphaTest, EveryProgramPassesTheReferenceCompilerAndMesa) {
  alpha::QelAlpha plugin;
  std::vector<std::pair<std::string, std::string>> texts = {
      {"alpha_output", plugin.ComposeFragment(plugin.effectFragment)},
      {"alpha_work", kAlphaWorkFS},
      {"alpha_guide", kAlphaGuideFS},
      {"alpha_box", kAlphaBoxFS},
      {"alpha_coeffs", kAlphaCoeffsFS},
      {"alpha_blend", kAlphaBlendFS},
      {"alpha_background", kAlphaBackgroundFS},
      {"alpha_reach_store", kAlphaReachStoreFS},
      {"alpha_reach", kAlphaReachFS},
      {"alpha_reach_morph", kAlphaReachMorphFS},
      {"alpha_reach_gate", kAlphaReachGateFS},
      {"net_input", kNetInputFS}};
  for (int p = 0; p < neural::NetRunner::ProgramCount(); ++p)
    texts.push_back({"net_layer_" + std::to_string(p), neural::NetRunner::ProgramText(p)});
  for (const auto& [name, text] : texts) {
    std::string log;
    EXPECT_TRUE(testgl::PassesReferenceCompiler(text, name, &log)) << name << "\n" << log;
    ShaderProgram program;
    EXPECT_TRUE(name == "alpha_output" ? program.Create(kEffectVS, nullptr, text.c_str())
                                       : program.Create(kPassVS, nullptr, text.c_str()))
        << name;
    program.Release();
  }
  EXPECT_NO_GL_ERROR();
}

TEST_F(QelAlphaTest, LearntBackgroundKeepsSomeoneWhoStandsStill) {
  AlphaHost host(kW, kH);
  host.Set(kMethod, 1.0f);  // "Motion"
  const Picture empty = Scene(kW, kH);
  for (int k = 0; k < 40; ++k) host.Frame(empty);
  // Someone walks in from the left and stands still for eight seconds.
  Box box{0, 20, 24, 70};
  for (int k = 0; k < 20; ++k) {
    box.x0 = -24 + 4 * k, box.x1 = box.x0 + 24;
    Picture p = SceneWithFigure(box);
    host.Frame(p);
  }
  Picture still = SceneWithFigure(box);
  Picture out(kW, kH);
  for (int k = 0; k < 240; ++k) out = host.Frame(still);
  const Coverage c = Measure(out, box);
  EXPECT_GT(c.insideMean, 0.95f);
  EXPECT_GT(c.insideMin, 0.8f);
  EXPECT_LT(c.outsideMean, 0.01f);
  EXPECT_LT(c.outsideMax, 0.1f);
  EXPECT_NO_GL_ERROR();
}

TEST_F(QelAlphaTest, PlateFindsTheFigureUnderASmallChangeOfLight) {
  AlphaHost host(kW, kH);
  host.Set(kMethod, 2.0f);  // "Plate"
  host.Frame(Scene(kW, kH, 0.5f));  // the first frame is the plate until one is learnt: here a darker one
  host.Set(kLearnPlate, 1.0f);
  host.Frame(Scene(kW, kH));
  const Box box{60, 10, 90, 80};
  Picture p = SceneWithFigure(box, 1.06f);
  Picture out(kW, kH);
  for (int k = 0; k < 3; ++k) out = host.Frame(p);
  const Coverage c = Measure(out, box);
  EXPECT_GT(c.insideMean, 0.95f);
  EXPECT_LT(c.outsideMean, 0.01f);
  EXPECT_LT(c.outsideMax, 0.1f);
  // The cutout is the input premultiplied by the matte.
  for (const auto& [x, y] : {std::pair{75, 45}, std::pair{10, 10}}) {
    const float* o = out.At(x, y);
    const float* i = p.At(x, y);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(o[k], i[k] * o[3], 1e-4f) << x << "," << y;
  }
  EXPECT_NO_GL_ERROR();
}

TEST_F(QelAlphaTest, NoiseLeavesNeitherStrayDotsNorHolesAndASmallFigureStays) {
  for (const float method : {1.0f, 2.0f}) {
    SCOPED_TRACE(method == 1.0f ? "Motion" : "Plate");
    AlphaHost host(kW, kH);
    host.Set(kMethod, method);
    std::mt19937 rng(7);
    for (int k = 0; k < 40; ++k) {
      Picture p = Scene(kW, kH);
      AddNoise(p, rng, 0.03f);
      host.Frame(p);
    }
    const Box big{40, 10, 70, 80}, small{120, 30, 126, 40};
    Picture out(kW, kH);
    for (int k = 0; k < 10; ++k) {
      Picture p = SceneWithFigure(big);
      AddFigure(p, small);
      AddNoise(p, rng, 0.03f);
      out = host.Frame(p);
    }
    const Coverage c = Measure(out, big);
    EXPECT_GT(c.insideMin, 0.8f);
    const Coverage s = Measure(out, small, 1);
    EXPECT_GT(s.insideMean, 0.8f);
    // Outside both figures: no stray dot.
    float worst = 0.0f;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (!Box{big.x0 - 3, big.y0 - 3, big.x1 + 3, big.y1 + 3}.Inside(x, y) &&
            !Box{small.x0 - 3, small.y0 - 3, small.x1 + 3, small.y1 + 3}.Inside(x, y))
          worst = std::max(worst, out.At(x, y)[3]);
    EXPECT_LT(worst, 0.15f);
  }
  EXPECT_NO_GL_ERROR();
}

TEST_F(QelAlphaTest, ViewsShowTheMatteTheCutoutAndTheTintedInput) {
  AlphaHost host(kW, kH);
  host.Set(kMethod, 2.0f);
  host.Set(kSmooth, 0.0f);  // each frame's matte its own, so the views of four frames compare
  host.Frame(Scene(kW, kH));
  Picture p = Scene(kW, kH);
  const Box box{60, 10, 90, 80};
  AddFigure(p, box);
  const Picture cutout = host.Frame(p);
  host.Set(kView, 1.0f);  // "Matte"
  const Picture matte = host.Frame(p);
  host.Set(kView, 2.0f);  // "Overlay"
  const Picture overlay = host.Frame(p);
  host.Set(kView, 0.0f);
  host.Set(kInvert, 1.0f);
  const Picture inverted = host.Frame(p);
  for (const auto& [x, y] : {std::pair{75, 45}, std::pair{10, 10}, std::pair{60, 45}}) {
    const float m = cutout.At(x, y)[3];
    EXPECT_NEAR(matte.At(x, y)[0], m, 2e-3f);
    EXPECT_EQ(matte.At(x, y)[3], 1.0f);
    EXPECT_EQ(overlay.At(x, y)[3], 1.0f);
    EXPECT_NEAR(inverted.At(x, y)[3], 1.0f - m, 2e-3f);
  }
  // The overlay tints where the person is and leaves the rest alone.
  EXPECT_GT(overlay.At(75, 45)[1], p.At(75, 45)[1] + 0.2f);
  EXPECT_NEAR(overlay.At(10, 10)[1], p.At(10, 10)[1], 1e-3f);
  EXPECT_NO_GL_ERROR();
}

TEST_F(QelAlphaTest, ARefusedNetworkPassesTheInputThroughOnceLoggedWhileOtherMethodsWork) {
  testing::internal::CaptureStdout();
  AlphaHost host(kW, kH, {.startUpFrames = 0, .refuseNetwork = true});
  Picture p = SceneWithFigure({60, 10, 90, 80});
  std::vector<Picture> outs;
  for (int k = 0; k < 3; ++k) outs.push_back(host.Frame(p));
  const std::string log = testing::internal::GetCapturedStdout();
  for (const Picture& out : outs) {
    ASSERT_EQ(out.rgba.size(), p.rgba.size());
    for (size_t i = 0; i < p.rgba.size(); ++i) ASSERT_NEAR(out.rgba[i], p.rgba[i], 1e-4f) << i;  // the filter's weights at texel centres
  }
  EXPECT_NE(log.find("Qel Alpha: the driver refused the network's programs"), std::string::npos) << log;
  EXPECT_EQ(log.find("Qel Alpha", log.find("Qel Alpha") + 1), std::string::npos) << log;
  host.Set(kMethod, 2.0f);
  host.Set(kSmooth, 0.0f);
  host.Frame(Scene(kW, kH));
  EXPECT_GT(Measure(host.Frame(p), {60, 10, 90, 80}).insideMean, 0.9f);
  EXPECT_NO_GL_ERROR();
}

TEST_F(QelAlphaTest, AnySizeAndASizeThatChangesEveryFrameKeepTheOutputValid) {
  AlphaHost host(1, 1);
  const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {64, 36}, {37, 80}, {200, 3}, {1, 50}, {64, 36}};
  for (const float method : {0.0f, 1.0f, 2.0f}) {
    host.Set(kMethod, method);
    for (const auto& [w, h] : sizes) {
      host.Resize(w, h);
      const Picture out = host.Frame(Scene(w, h));
      for (size_t i = 0; i < out.rgba.size(); i += 4) {
        ASSERT_TRUE(std::isfinite(out.rgba[i + 3])) << w << "x" << h;
        ASSERT_GE(out.rgba[i + 3], 0.0f);
        ASSERT_LE(out.rgba[i + 3], 1.0f);
        for (int k = 0; k < 3; ++k) ASSERT_LE(out.rgba[i + k], out.rgba[i + 3] + 1e-6f) << w << "x" << h;
      }
    }
  }
  EXPECT_TRUE(host.plugin.Fault().empty()) << host.plugin.Fault();
  EXPECT_NO_GL_ERROR();
}

// An input texture without alpha (RGB) reads as opaque: the matte is the output's alpha all the same.
TEST_F(QelAlphaTest, AnInputWithoutAlphaIsOpaque) {
  AlphaHost host(kW, kH);
  host.Set(kMethod, 2.0f);
  host.Set(kSmooth, 0.0f);
  const Box box{60, 10, 90, 80};
  Picture figure = SceneWithFigure(box);
  GLuint rgb = 0;
  glGenTextures(1, &rgb);
  glBindTexture(GL_TEXTURE_2D, rgb);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, kW, kH, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  Picture out(kW, kH);
  for (const Picture& p : {Scene(kW, kH), figure}) {
    std::vector<float> colour;
    for (size_t i = 0; i < p.rgba.size(); ++i)
      if (i % 4 != 3) colour.push_back(p.rgba[i]);
    glBindTexture(GL_TEXTURE_2D, rgb);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGB, GL_FLOAT, colour.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    std::swap(host.input, rgb);
    out = host.Frame(p, {}, nullptr, /*upload=*/false);
    std::swap(host.input, rgb);
  }
  glDeleteTextures(1, &rgb);
  const Coverage c = Measure(out, box);
  EXPECT_GT(c.insideMean, 0.95f);
  EXPECT_LT(c.outsideMax, 0.1f);
  EXPECT_NO_GL_ERROR();
}

// Whatever the host left set, every method draws the picture it draws in a clean context, and set-up, frames and
// release hand every piece of the host's state back as they found it.
TEST_F(QelAlphaTest, LeftoverHostStateChangesNeitherThePictureNorTheState) {
  constexpr int kFrames = 3;
  Picture p = SceneWithFigure({60, 10, 90, 80});
  const auto run = [&](float method, const std::function<void()>& hostile) {
    std::vector<Picture> pictures;
    auto host = std::make_unique<AlphaHost>(kW, kH);
    host->Set(kMethod, method);
    for (int f = 0; f < kFrames; ++f) {
      std::string changed;
      pictures.push_back(host->Frame(p, hostile, &changed));
      EXPECT_EQ(changed, "") << "frame " << f;
      testgl::DefaultState();
    }
    // Set-up and release under the host's state too.
    hostile();
    const hostkit::GLStateSnapshot beforeRelease = hostkit::GLStateSnapshot::Take();
    host->plugin.ReleaseGL();
    EXPECT_EQ(beforeRelease.Difference(hostkit::GLStateSnapshot::Take()), "") << "after release";
    const hostkit::GLStateSnapshot beforeSetup = hostkit::GLStateSnapshot::Take();
    EXPECT_EQ(host->plugin.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    EXPECT_EQ(beforeSetup.Difference(hostkit::GLStateSnapshot::Take()), "") << "after set-up";
    testgl::DefaultState();
    return pictures;
  };
  testgl::HostObjects objects;
  objects.Create();
  std::vector<testgl::HostileState> rows = testgl::HostileStates();
  rows.push_back({"all of them at once", testgl::ApplyAll});
  for (const float method : {0.0f, 1.0f, 2.0f}) {
    const std::vector<Picture> clean = run(method, [] {});
    for (const testgl::HostileState& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", method " + std::to_string(method));
      const std::vector<Picture> pictures = run(method, [&] { row.apply(objects); });
      for (int f = 0; f < kFrames; ++f) EXPECT_TRUE(pictures[f].rgba == clean[f].rgba) << "frame " << f;
      testgl::DefaultState();
      EXPECT_NO_GL_ERROR();
    }
  }
  objects.Release();
}

// What a texture holds when the driver hands it over never shows: every method draws the same frames with new
// targets full of NaN (the network's textures are a texel wider or higher than their tensors, and that texel is
// never written).
TEST_F(QelAlphaTest, PoisonedTargetsDrawWhatCleanTargetsDraw) {
  Picture p = SceneWithFigure({60, 10, 90, 80});
  for (const float method : {0.0f, 1.0f, 2.0f}) {
    std::vector<Picture> runs[2];
    for (const bool poison : {false, true}) {
      targetseam::poisonNewTargets = poison;
      AlphaHost host(kW, kH, {});
      targetseam::poisonNewTargets = false;
      host.Set(kMethod, method);
      for (int f = 0; f < alpha::kStartUpFrames + 3; ++f) runs[poison].push_back(host.Frame(p));
    }
    for (size_t f = 0; f < runs[0].size(); ++f)
      EXPECT_EQ(std::memcmp(runs[0][f].rgba.data(), runs[1][f].rgba.data(), runs[0][f].rgba.size() * sizeof(float)), 0)
          << "method " << method << ", frame " << f;
  }
  EXPECT_NO_GL_ERROR();
}

// The demo performer's suit is checked in strong colours, and the network is unsure of her legs and an arm. There a
// plain guided filter copies the checks into the matte as blocks; the matte keeps none of that pattern inside her.
// The pattern is how much of the picture's own detail (what a small box mean takes away) the matte's detail
// follows, inside her and away from her outline; the plain filter shows how much there would be.
TEST_F(QelAlphaTest, ACheckeredCostumeLeavesNoPatternInTheMatte) {
  constexpr int kFigW = 640, kFigH = 360, kBox = 3, kAway = 6;
  // Two poses: her legs apart (the network misses one and is unsure of the other) and her arms out.
  for (const double t : {1.5, 3.0}) {
    SCOPED_TRACE("pose at " + std::to_string(t) + " s");
    const std::vector<uint8_t> shown = hostkit::DrawFigure(kFigW, kFigH, t, {.opaqueBackground = true});
    const std::vector<uint8_t> alone = hostkit::DrawFigure(kFigW, kFigH, t);
    Picture in(kFigW, kFigH);
    for (size_t i = 0; i < shown.size(); ++i) in.rgba[i] = shown[i] / 255.0f;
    // Inside her: every pixel within kAway of the pixel is hers.
    std::vector<uint8_t> inside(static_cast<size_t>(kFigW) * kFigH, 0);
    auto hers = [&](int x, int y) { return alone[(static_cast<size_t>(y) * kFigW + x) * 4 + 3] > 250; };
    for (int y = kAway; y < kFigH - kAway; ++y)
      for (int x = kAway; x < kFigW - kAway; ++x) {
        bool all = true;
        for (int dy = -kAway; dy <= kAway && all; dy += 2)
          for (int dx = -kAway; dx <= kAway && all; dx += 2) all = hers(x + dx, y + dy);
        inside[static_cast<size_t>(y) * kFigW + x] = all;
      }
    auto pattern = [&](bool evenOutDoubt) {
      AlphaHost host(kFigW, kFigH, {.startUpFrames = 0, .evenOutDoubt = evenOutDoubt});
      host.Set(kReach, 0.0f);  // "Near": the whole picture once, as for a webcam's close-up
      Picture out(kFigW, kFigH);
      for (int f = 0; f < 4; ++f) out = host.Frame(in);
      // How much of the picture's texture (its luma less a box mean) the matte copies: the slope of the matte's own
      // detail over the luma's, inside her.
      auto detail = [&](auto value, int x, int y) {
        double mean = 0.0;
        for (int dy = -kBox; dy <= kBox; ++dy)
          for (int dx = -kBox; dx <= kBox; ++dx) mean += value(x + dx, y + dy);
        return value(x, y) - mean / ((2 * kBox + 1) * (2 * kBox + 1));
      };
      auto matteAt = [&](int x, int y) { return static_cast<double>(out.At(x, y)[3]); };
      auto lumaAt = [&](int x, int y) {
        const float* c = in.At(x, y);
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
      };
      double both = 0.0, luma = 0.0;
      int count = 0;
      for (int y = kBox; y < kFigH - kBox; ++y)
        for (int x = kBox; x < kFigW - kBox; ++x) {
          if (!inside[static_cast<size_t>(y) * kFigW + x]) continue;
          const double l = detail(lumaAt, x, y);
          both += detail(matteAt, x, y) * l;
          luma += l * l;
          ++count;
        }
      EXPECT_GT(count, 2000);
      return luma > 0.0 ? both / luma : 0.0;
    };
    const double plain = pattern(false), evened = pattern(true);
    std::printf("[ pose at %.1f s ] the checks in the matte: %.4f with a plain guided filter, %.4f evened out\n", t,
                plain, evened);
    EXPECT_GT(plain, 0.015);  // the fixture shows the fault
    EXPECT_LT(std::abs(evened), 0.25 * plain);
  }
  EXPECT_NO_GL_ERROR();
}

// The first frames show the input while the programs are built; then the frames are those of an instance that
// started without them.
TEST_F(QelAlphaTest, StartUpShowsTheInputThenTheFramesOfAnInstanceWithout) {
  Picture p = SceneWithFigure({60, 10, 90, 80});
  for (const float method : {0.0f, 1.0f}) {
    AlphaHost with(kW, kH, {});
    AlphaHost without(kW, kH);
    with.Set(kMethod, method);
    without.Set(kMethod, method);
    for (int f = 0; f < alpha::kStartUpFrames; ++f) {
      const Picture out = with.Frame(p);
      for (size_t i = 0; i < p.rgba.size(); ++i) ASSERT_NEAR(out.rgba[i], p.rgba[i], 1e-4f) << "frame " << f;
    }
    for (int f = 0; f < 3; ++f) {
      const Picture a = with.Frame(p), b = without.Frame(p);
      float worst = 0.0f;
      for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
      EXPECT_EQ(worst, 0.0f) << "method " << method << ", frame " << f;
    }
  }
  EXPECT_NO_GL_ERROR();
}

}  // namespace
