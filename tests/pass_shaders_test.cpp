// GPU checks of the frame pipeline's pass shaders, each pass alone on tiny float targets with known inputs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "float_image.h"
#include "frame/pass_draw.h"
#include "fx/shader_assembly.h"
#include "gl_fixture.h"
#include "library_program.h"
#include "pictures.h"
#include "shader_sources.h"

namespace {

using namespace testgl;

// The motion field as its own pass draws it.
const std::string kMotionText = InputFieldText(false, true);

double SmoothStep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// With QEL_TEST_PICTURES set to a folder, writes a picture there for a human to look at:
// each channel as value * scale + offset, enlarged so a few texels are visible.
void SavePicture(const std::string& name, const Image& img, float scale = 1.0f, float offset = 0.0f) {
  testgl::SavePicture("pass_" + name, ScaledColour(img, scale, offset), img.w, img.h, ZoomFor(img.w, img.h));
}

class PassShaderTest : public testgl::GLTest {};

// ---------------------------------------------------------------------------------------------
// Vertex shaders and linking
// ---------------------------------------------------------------------------------------------

TEST_F(PassShaderTest, EveryPassLinksWithThePassVertexShaderAtTheQuadsAttributeSlots) {
  struct Pass {
    const char* name;
    const char* text;
  };
  const Pass passes[] = {{"input stabiliser", kInputStabFS}, {"reveal", kRevealFS},
                         {"mask", kMaskFS},                  {"motion", kMotionText.c_str()},
                         {"physics", kPhysicsFS},            {"inertia", kInertiaFS},
                         {"copy", kCopyFS},                  {"history", kHistoryFS}};
  for (const Pass& pass : passes) {
    std::string log;
    const GLuint p = testgl::LinkProgram(kPassVS, pass.text, &log);
    ASSERT_NE(p, 0u) << pass.name << ": " << log;
    EXPECT_EQ(glGetAttribLocation(p, "vPosition"), 0) << pass.name;
    EXPECT_EQ(glGetAttribLocation(p, "vUV"), 1) << pass.name;
    glDeleteProgram(p);
  }
  // Passes that address their source by the pixel they write read no uv.
  for (const Pass& pass : {Pass{"blur", kBlurFS}, Pass{"field stabiliser", kFieldStabFS},
                           Pass{"physics prep", kPhysicsPrepFS}, Pass{"physics tiles", kPhysicsTilesFS}}) {
    std::string log;
    const GLuint p = testgl::LinkProgram(kPassVS, pass.text, &log);
    ASSERT_NE(p, 0u) << pass.name << ": " << log;
    EXPECT_EQ(glGetAttribLocation(p, "vPosition"), 0) << pass.name;
    glDeleteProgram(p);
  }
}

TEST_F(PassShaderTest, EffectVertexShaderFeedsIUvAndTakesMaxUv) {
  const char* fs =
      "#version 410 core\n"
      "in vec2 i_uv;\n"
      "out vec4 fragColor;\n"
      "void main() { fragColor = vec4( i_uv, 0.0, 1.0 ); }\n";
  std::string log;
  const GLuint p = testgl::LinkProgram(kEffectVS, fs, &log);
  ASSERT_NE(p, 0u) << log;
  EXPECT_EQ(glGetAttribLocation(p, "vPosition"), 0);
  EXPECT_EQ(glGetAttribLocation(p, "vUV"), 1);
  EXPECT_NE(glGetUniformLocation(p, "maxUV"), -1);
  glDeleteProgram(p);
}

// ---------------------------------------------------------------------------------------------
// Mask pass
// ---------------------------------------------------------------------------------------------

struct MaskCase {
  const char* name;
  Rgba input;  // premultiplied
  float maskMode;
  float lumaKey;
  float wantMask;
  float wantLumaAlpha;
};

TEST_F(PassShaderTest, MaskTakesAlphaLumaKeyOrWholeFrame) {
  const MaskCase cases[] = {
      {"alpha mode takes alpha", {0.2f, 0.2f, 0.2f, 0.5f}, 0.0f, 0.12f, 0.5f, 0.4f * 0.5f},
      {"alpha mode, transparent", {0, 0, 0, 0}, 0.0f, 0.12f, 0.0f, 0.0f},
      {"luma key at the lower edge", {0.08f, 0.08f, 0.08f, 1}, 1.0f, 0.12f, 0.0f, 0.08f},
      {"luma key at the key", {0.12f, 0.12f, 0.12f, 1}, 1.0f, 0.12f, 0.5f, 0.12f},
      {"luma key between", {0.14f, 0.14f, 0.14f, 1}, 1.0f, 0.12f, 0.84375f, 0.14f},
      {"luma key at the upper edge", {0.16f, 0.16f, 0.16f, 1}, 1.0f, 0.12f, 1.0f, 0.16f},
      {"luma key on straight colour", {0.1f, 0.1f, 0.1f, 0.5f}, 1.0f, 0.12f, 1.0f, 0.1f},
      {"luma key follows its uniform", {0.3f, 0.3f, 0.3f, 1}, 1.0f, 0.5f, 0.0f, 0.3f},
      {"luma key of pure red", {1, 0, 0, 1}, 1.0f, 0.3f, static_cast<float>(SmoothStep(0.26, 0.34, 0.299)), 0.299f},
      {"luma key, transparent", {0, 0, 0, 0}, 1.0f, 0.0f, 0.0f, 0.0f},
      {"whole frame, transparent", {0, 0, 0, 0}, 2.0f, 0.12f, 1.0f, 0.0f},
      {"whole frame, dark", {0.01f, 0.01f, 0.01f, 0.5f}, 2.0f, 0.12f, 1.0f, 0.01f},
      {"mode 0.6 rounds to luma key", {0.08f, 0.08f, 0.08f, 1}, 0.6f, 0.12f, 0.0f, 0.08f},
      {"mode 1.4 rounds to luma key", {0.08f, 0.08f, 0.08f, 1}, 1.4f, 0.12f, 0.0f, 0.08f},
      {"mode 1.6 rounds to whole frame", {0.04f, 0.04f, 0.04f, 0.5f}, 1.6f, 0.12f, 1.0f, 0.04f},
      {"mode 0.4 rounds to alpha", {0.04f, 0.04f, 0.04f, 0.5f}, 0.4f, 0.12f, 0.5f, 0.04f},
  };
  for (const MaskCase& c : cases) {
    Texture input(Solid(8, 8, c.input));
    const Image out = Render(kMaskFS, 4, 4, [&](GLuint p) {
      BindSampler(p, "inputTexture", 0, input);
      SetVec2(p, "maxUV", 1.0f, 1.0f);
      SetVec2(p, "fieldTexel", 1.0f / 4, 1.0f / 4);
      SetFloat(p, "maskMode", c.maskMode);
      SetFloat(p, "lumaKey", c.lumaKey);
    });
    ExpectRgbaNear(out.At(1, 2), {c.wantMask, 0.0f, 0.0f, c.wantLumaAlpha}, 1e-4f, c.name);
  }
}

TEST_F(PassShaderTest, MaskLumaRampSwitchesBetween008And016ForKey012) {
  // Blocks of four input texels per field texel, so the four taps of a field texel see one luma.
  constexpr int kField = 16;
  auto lumaOf = [](int block) { return 0.04f + 0.01f * static_cast<float>(block); };
  Texture input(Generate(kField * 4, 4, [&](int x, int) {
    const float v = lumaOf(x / 4);
    return Rgba{v, v, v, 1.0f};
  }));
  const Image out = Render(kMaskFS, kField, 1, [&](GLuint p) {
    BindSampler(p, "inputTexture", 0, input);
    SetVec2(p, "maxUV", 1.0f, 1.0f);
    SetVec2(p, "fieldTexel", 1.0f / kField, 1.0f);
    SetFloat(p, "maskMode", 1.0f);
    SetFloat(p, "lumaKey", 0.12f);
  });
  SavePicture("mask_luma_ramp", out);
  for (int x = 0; x < kField; ++x) {
    const float y = lumaOf(x);
    const float m = out.At(x, 0)[0];
    if (y <= 0.08f) {
      EXPECT_NEAR(m, 0.0f, 1e-4f) << "luma " << y;
    }
    if (y >= 0.16f) {
      EXPECT_NEAR(m, 1.0f, 1e-4f) << "luma " << y;
    }
    EXPECT_NEAR(m, SmoothStep(0.08, 0.16, y), 1e-4) << "luma " << y;
    if (x > 0) {
      EXPECT_GE(m, out.At(x - 1, 0)[0]) << "ramp must not fall at " << x;
    }
    EXPECT_NEAR(out.At(x, 0)[3], y, 1e-4f);
  }
}

TEST_F(PassShaderTest, MaskReadsOnlyThePictureInsideMaxUv) {
  // The picture fills the lower-left quarter of a padded texture; the padding is transparent.
  Texture input(Generate(32, 32, [](int x, int y) {
    return (x < 16 && y < 16) ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 0};
  }));
  const Image out = Render(kMaskFS, 16, 16, [&](GLuint p) {
    BindSampler(p, "inputTexture", 0, input);
    SetVec2(p, "maxUV", 0.5f, 0.5f);
    SetVec2(p, "fieldTexel", 1.0f / 16, 1.0f / 16);
    SetFloat(p, "maskMode", 0.0f);
    SetFloat(p, "lumaKey", 0.12f);
  });
  // The last row and column sit a quarter texel from the padding and blend with it through the
  // linear filter; everything inside is exactly the picture.
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 15; ++x) ExpectRgbaNear(out.At(x, y), {1, 0, 0, 1}, 1e-5f, "texel inside the picture");
}

// ---------------------------------------------------------------------------------------------
// Separable blur
// ---------------------------------------------------------------------------------------------

// 1D reference of the two kernels over a line of values with clamp-to-edge.
struct BlurRef {
  double small;
  double large;
};
BlurRef BlurAt(const std::vector<float>& line, int x) {
  const int n = static_cast<int>(line.size());
  auto at = [&](int i) { return static_cast<double>(line[std::clamp(i, 0, n - 1)]); };
  double s = 0, sw = 0, l = 0, lw = 0;
  for (int i = -4; i <= 4; ++i) {
    const double w = std::exp(-i * i / 8.0);
    s += w * at(x + i);
    sw += w;
  }
  for (int i = -7; i <= 7; ++i) {
    const double w = std::exp(-i * i / 32.0);
    l += w * at(x + 3 * i);
    lw += w;
  }
  return {s / sw, l / lw};
}

TEST_F(PassShaderTest, HorizontalBlurSpreadsAStepInRIntoGAndWiderIntoB) {
  constexpr int kW = 64;
  std::vector<float> step(kW);
  for (int x = 0; x < kW; ++x) step[x] = x < kW / 2 ? 0.0f : 1.0f;
  // g and b of the source must be ignored by the horizontal pass.
  Texture src(Generate(kW, 4, [&](int x, int) { return Rgba{step[x], 0.7f, 0.3f, 0.25f}; }));
  const Image out = Render(kBlurFS, kW, 4, [&](GLuint p) {
    BindSampler(p, "src", 0, src);
    SetVec2(p, "dir", 1.0f / kW, 0.0f);
    SetFloat(p, "passIndex", 0.0f);
  });
  SavePicture("blur_step_horizontal", out);
  for (int x = 0; x < kW; ++x) {
    const BlurRef ref = BlurAt(step, x);
    const Rgba got = out.At(x, 1);
    EXPECT_NEAR(got[0], step[x], 1e-6f) << "r passes through at " << x;
    EXPECT_NEAR(got[1], ref.small, 1e-4) << "small blur at " << x;
    EXPECT_NEAR(got[2], ref.large, 1e-4) << "large blur at " << x;
    EXPECT_NEAR(got[3], 0.25f, 1e-6f) << "a passes through at " << x;
  }
  // The step really spreads: half-way values at the edge, the wide blur reaching much further.
  EXPECT_GT(out.At(31, 1)[1], 0.05f);
  EXPECT_LT(out.At(32, 1)[1], 0.95f);
  EXPECT_NEAR(out.At(31, 1)[1] + out.At(32, 1)[1], 1.0f, 1e-4f);
  EXPECT_LT(out.At(24, 1)[1], 1e-3f);
  EXPECT_GT(out.At(24, 1)[2], 0.1f);
}

TEST_F(PassShaderTest, VerticalBlurReadsGAndBOfTheFirstPass) {
  constexpr int kH = 64;
  std::vector<float> gLine(kH), bLine(kH);
  for (int y = 0; y < kH; ++y) {
    gLine[y] = y < 20 ? 0.0f : 1.0f;
    bLine[y] = y < 40 ? 0.8f : 0.1f;
  }
  Texture src(Generate(4, kH, [&](int, int y) { return Rgba{0.3f, gLine[y], bLine[y], 0.6f}; }));
  const Image out = Render(kBlurFS, 4, kH, [&](GLuint p) {
    BindSampler(p, "src", 0, src);
    SetVec2(p, "dir", 0.0f, 1.0f / kH);
    SetFloat(p, "passIndex", 1.0f);
  });
  for (int y = 0; y < kH; ++y) {
    const Rgba got = out.At(2, y);
    EXPECT_NEAR(got[0], 0.3f, 1e-6f) << y;
    EXPECT_NEAR(got[1], BlurAt(gLine, y).small, 1e-4) << "small blur of g at " << y;
    EXPECT_NEAR(got[2], BlurAt(bLine, y).large, 1e-4) << "large blur of b at " << y;
    EXPECT_NEAR(got[3], 0.6f, 1e-6f) << y;
  }
}

TEST_F(PassShaderTest, TwoBlurPassesMakeARoundSoftDisc) {
  constexpr int kN = 64;
  Texture mask(Generate(kN, kN, [](int x, int y) {
    const float dx = x + 0.5f - 32.0f, dy = y + 0.5f - 32.0f;
    return Rgba{dx * dx + dy * dy < 100.0f ? 1.0f : 0.0f, 0, 0, 0.5f};
  }));
  const Image first = Render(kBlurFS, kN, kN, [&](GLuint p) {
    BindSampler(p, "src", 0, mask);
    SetVec2(p, "dir", 1.0f / kN, 0.0f);
    SetFloat(p, "passIndex", 0.0f);
  });
  Texture mid(first);
  const Image out = Render(kBlurFS, kN, kN, [&](GLuint p) {
    BindSampler(p, "src", 0, mid);
    SetVec2(p, "dir", 0.0f, 1.0f / kN);
    SetFloat(p, "passIndex", 1.0f);
  });
  SavePicture("blur_disc", out);
  // Separable Gaussians of a round disc stay round: the same falloff along both axes.
  for (int d = 0; d < 28; ++d) {
    EXPECT_NEAR(out.At(32 + d, 32)[1], out.At(32, 32 + d)[1], 1e-4f) << d;
    EXPECT_NEAR(out.At(32 + d, 32)[2], out.At(32, 32 + d)[2], 1e-4f) << d;
  }
  EXPECT_NEAR(out.At(32, 32)[1], 1.0f, 1e-3f);   // small blur keeps the centre of a 10-texel disc
  EXPECT_LT(out.At(32, 32)[2], 0.9f);            // the wide one does not
  EXPECT_GT(out.At(32 + 20, 32)[2], 0.05f);      // and reaches far outside
  EXPECT_LT(out.At(32 + 20, 32)[1], 1e-4f);
  EXPECT_NEAR(out.At(10, 50)[0], 0.0f, 1e-6f);   // r passes through both passes
  EXPECT_NEAR(out.At(32, 32)[0], 1.0f, 1e-6f);
}

// ---------------------------------------------------------------------------------------------
// Temporal stabilisers
// ---------------------------------------------------------------------------------------------

struct StabCase {
  const char* name;
  Rgba prev;
  Rgba cur;
  float amin;
  float warm;
  Rgba want;
};

TEST_F(PassShaderTest, FieldStabiliserBlendsPerChannelAndTakesOverLargeChanges) {
  const float blended = static_cast<float>(0.2 * (0.28 + SmoothStep(0.06, 0.35, 0.2)));
  const StabCase cases[] = {
      // r follows at amin, g jumps by more than 0.35 and is taken over, b is in between, a is equal.
      {"warm blend", {0.5f, 0.2f, 0.0f, 0.9f}, {0.52f, 0.6f, 0.2f, 0.9f}, 0.28f, 1.0f,
       {0.5f + 0.02f * 0.28f, 0.6f, blended, 0.9f}},
      {"change of exactly 0.35", {0.1f, 0.9f, 0.5f, 0.5f}, {0.45f, 0.55f, 0.5f, 0.5f}, 0.28f, 1.0f,
       {0.45f, 0.55f, 0.5f, 0.5f}},
      {"cold passes the current field", {0.5f, 0.2f, 0.0f, 0.9f}, {0.52f, 0.6f, 0.2f, 0.1f}, 0.28f, 0.0f,
       {0.52f, 0.6f, 0.2f, 0.1f}},
      {"no smoothing", {0.5f, 0.5f, 0.5f, 0.5f}, {0.52f, 0.48f, 0.5f, 0.51f}, 1.0f, 1.0f,
       {0.52f, 0.48f, 0.5f, 0.51f}},
  };
  for (const StabCase& c : cases) {
    Texture cur(Solid(4, 4, c.cur));
    Texture prev(Solid(4, 4, c.prev));
    const Image out = Render(kFieldStabFS, 4, 4, [&](GLuint p) {
      BindSampler(p, "curTex", 0, cur);
      BindSampler(p, "prevTex", 1, prev);
      SetFloat(p, "amin", c.amin);
      SetFloat(p, "warm", c.warm);
    });
    ExpectRgbaNear(out.At(2, 1), c.want, 2e-4f, c.name);
  }
}

TEST_F(PassShaderTest, InputStabiliserSmoothsAlphaAndTakesOverJumpsAbove045) {
  const float a1 = 0.5f + 0.1f * 0.28f;  // alpha change 0.1: follows at amin
  const StabCase cases[] = {
      {"small change follows at amin", {0.2f, 0.2f, 0.2f, 0.5f}, {0.3f, 0.15f, 0.0f, 0.6f}, 0.28f, 1.0f,
       {0.5f * a1, 0.25f * a1, 0.0f, a1}},
      {"jump above 0.45 is taken over", {0, 0, 0, 0}, {0.25f, 0.1f, 0.05f, 0.5f}, 0.28f, 1.0f,
       {0.25f, 0.1f, 0.05f, 0.5f}},
      {"mid change follows faster", {0, 0, 0, 0.2f}, {0.25f, 0.25f, 0.25f, 0.5f}, 0.28f, 1.0f,
       {0.5f * (0.2f + 0.3f * static_cast<float>(0.28 + SmoothStep(0.1, 0.45, 0.3))),
        0.5f * (0.2f + 0.3f * static_cast<float>(0.28 + SmoothStep(0.1, 0.45, 0.3))),
        0.5f * (0.2f + 0.3f * static_cast<float>(0.28 + SmoothStep(0.1, 0.45, 0.3))),
        0.2f + 0.3f * static_cast<float>(0.28 + SmoothStep(0.1, 0.45, 0.3))}},
      {"cold takes the input's alpha", {0.9f, 0.9f, 0.9f, 0.9f}, {0.2f, 0.1f, 0.0f, 0.8f}, 0.28f, 0.0f,
       {0.2f, 0.1f, 0.0f, 0.8f}},
      {"vanishing pixel keeps last frame's colour", {0.2f, 0.4f, 0.0f, 0.8f}, {0.0f, 0.0f, 0.0f, 0.01f}, 0.28f,
       1.0f, {0.25f * 0.01f, 0.5f * 0.01f, 0.0f, 0.01f}},
      {"nothing anywhere", {0, 0, 0, 0}, {0, 0, 0, 0}, 0.28f, 1.0f, {0, 0, 0, 0}},
  };
  for (const StabCase& c : cases) {
    Texture input(Solid(4, 4, c.cur));
    Texture prev(Solid(4, 4, c.prev));
    const Image out = Render(kInputStabFS, 4, 4, [&](GLuint p) {
      BindSampler(p, "inputTexture", 0, input);
      BindSampler(p, "prevTex", 1, prev);
      SetFloat(p, "amin", c.amin);
      SetFloat(p, "warm", c.warm);
    });
    ExpectRgbaNear(out.At(1, 1), c.want, 2e-4f, c.name);
  }
}

TEST_F(PassShaderTest, InputStabiliserKeepsTheWholeTextureLayout) {
  // No maxUV here: texel (x, y) of the output is texel (x, y) of the input.
  Texture input(Generate(8, 8, [](int x, int y) { return Rgba{x / 8.0f, y / 8.0f, 0.0f, 1.0f}; }));
  Texture prev(Solid(8, 8, {0, 0, 0, 1}));
  const Image out = Render(kInputStabFS, 8, 8, [&](GLuint p) {
    BindSampler(p, "inputTexture", 0, input);
    BindSampler(p, "prevTex", 1, prev);
    SetFloat(p, "amin", 0.28f);
    SetFloat(p, "warm", 1.0f);
  });
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ExpectRgbaNear(out.At(x, y), {x / 8.0f, y / 8.0f, 0, 1}, 1e-5f, "layout");
}

// ---------------------------------------------------------------------------------------------
// Motion field
// ---------------------------------------------------------------------------------------------

struct MotionCase {
  const char* name;
  float luma;       // grey input, alpha 1
  Rgba prev;        // previous motionField
  float sens;
  float warm;
  float wantRaw;
  float wantHist;
};

TEST_F(PassShaderTest, MotionRawAnswersALumaChangeAboveTheSensitivityThreshold) {
  const float decay = 0.9f;
  const MotionCase cases[] = {
      {"large change", 0.5f, {0, 0, 0.2f, 1}, 0.5f, 1.0f, 1.0f, 1.0f},
      {"no change, trail fades", 0.2f, {0.8f, 0, 0.2f, 1}, 0.5f, 1.0f, 0.0f, 0.8f * decay},
      {"change below threshold", 0.25f, {0, 0, 0.2f, 1}, 0.5f, 1.0f, 0.0f, 0.0f},
      {"partial change", 0.3f, {0.0f, 0, 0.2f, 1}, 0.5f, 1.0f,
       static_cast<float>(SmoothStep(0.076, 0.21, 0.1)), static_cast<float>(SmoothStep(0.076, 0.21, 0.1))},
      {"new motion beats a weaker trail", 0.5f, {0.3f, 0, 0.2f, 1}, 0.5f, 1.0f, 1.0f, 1.0f},
      {"strong trail beats weak motion", 0.3f, {0.9f, 0, 0.2f, 1}, 0.5f, 1.0f,
       static_cast<float>(SmoothStep(0.076, 0.21, 0.1)), 0.9f * decay},
      {"full sensitivity sees 0.05", 0.25f, {0, 0, 0.2f, 1}, 1.0f, 1.0f, 1.0f, 1.0f},
      {"no sensitivity ignores 0.05", 0.25f, {0, 0, 0.2f, 1}, 0.0f, 1.0f, 0.0f, 0.0f},
      {"cold reports no motion", 0.5f, {0.4f, 0, 0.2f, 1}, 0.5f, 0.0f, 0.0f, 0.4f * decay},
  };
  for (const MotionCase& c : cases) {
    Texture input(Solid(16, 16, {c.luma, c.luma, c.luma, 1.0f}));
    Texture prev(Solid(8, 8, c.prev));
    const Image out = Render(kMotionText.c_str(), 8, 8, [&](GLuint p) {
      BindSampler(p, "inputTexture", 0, input);
      BindSampler(p, "prevTex", 1, prev);
      SetVec2(p, "maxUV", 1.0f, 1.0f);
      SetVec2(p, "fieldTexel", 1.0f / 8, 1.0f / 8);
      SetFloat(p, "sens", c.sens);
      SetFloat(p, "decay", decay);
      SetFloat(p, "warm", c.warm);
    });
    ExpectRgbaNear(out.At(3, 4), {c.wantHist, c.wantRaw, c.luma, 1.0f}, 2e-4f, c.name);
  }
}

TEST_F(PassShaderTest, MotionStoresPremultipliedLumaAndSpreadsTheTrail) {
  // Premultiplied grey 0.25 at alpha 0.5: the stored luma is 0.25, not the straight 0.5.
  Texture input(Solid(18, 18, {0.25f, 0.25f, 0.25f, 0.5f}));
  Texture prev(Generate(9, 9, [](int x, int y) { return Rgba{x == 4 && y == 4 ? 1.0f : 0.0f, 0, 0.25f, 1}; }));
  const Image out = Render(kMotionText.c_str(), 9, 9, [&](GLuint p) {
    BindSampler(p, "inputTexture", 0, input);
    BindSampler(p, "prevTex", 1, prev);
    SetVec2(p, "maxUV", 1.0f, 1.0f);
    SetVec2(p, "fieldTexel", 1.0f / 9, 1.0f / 9);
    SetFloat(p, "sens", 0.5f);
    SetFloat(p, "decay", 0.8f);
    SetFloat(p, "warm", 1.0f);
  });
  EXPECT_NEAR(out.At(4, 4)[2], 0.25f, 1e-5f);
  EXPECT_NEAR(out.At(4, 4)[1], 0.0f, 1e-6f);
  EXPECT_NEAR(out.At(4, 4)[0], 0.5f * 0.8f, 1e-5f);            // half own value, half the (empty) neighbours
  for (auto [x, y] : {std::array{3, 4}, std::array{5, 4}, std::array{4, 3}, std::array{4, 5}})
    EXPECT_NEAR(out.At(x, y)[0], 0.5f * 0.25f * 0.8f, 1e-5f);  // a quarter of the bright neighbour
  EXPECT_NEAR(out.At(3, 3)[0], 0.0f, 1e-6f);                   // diagonals get nothing
}

// ---------------------------------------------------------------------------------------------
// Reveal field
// ---------------------------------------------------------------------------------------------

TEST_F(PassShaderTest, RevealCountsChangedPatchesNotIsolatedPixels) {
  constexpr int kN = 16;
  // A 3 x 3 changed patch around (4, 4), a 2 x 2 patch at (10..11, 10..11), a lone pixel at (12, 3).
  auto changed = [](int x, int y) {
    return (std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1) || (x >= 10 && x <= 11 && y >= 10 && y <= 11) ||
           (x == 12 && y == 3);
  };
  Texture prev(Solid(kN, kN, {0.2f, 0.2f, 0.2f, 1}));
  Texture cur(Generate(kN, kN, [&](int x, int y) {
    return changed(x, y) ? Rgba{0.7f, 0.7f, 0.7f, 1} : Rgba{0.2f, 0.2f, 0.2f, 1};
  }));
  Texture hist(Solid(kN, kN, {0.5f, 0, 0, 1}));
  auto run = [&](float warm) {
    return Render(kRevealFS, kN, kN, [&](GLuint p) {
      BindSampler(p, "curTex", 0, cur);
      BindSampler(p, "prevTex", 1, prev);
      BindSampler(p, "histTex", 2, hist);
      SetVec2(p, "texel", 1.0f / kN, 1.0f / kN);
      SetFloat(p, "thr", 0.14f - 0.11f * 0.6f);
      SetFloat(p, "decay", 0.9f);
      SetFloat(p, "warm", warm);
    });
  };
  const Image out = run(1.0f);
  SavePicture("reveal_patches", out);
  ExpectRgbaNear(out.At(4, 4), {1, 1, 0, 1}, 1e-5f, "centre of a 3 x 3 patch");
  const float four = static_cast<float>(SmoothStep(2.5, 5.0, 4.0));
  ExpectRgbaNear(out.At(10, 10), {four, four, 0, 1}, 1e-5f, "inside a 2 x 2 patch");
  ExpectRgbaNear(out.At(12, 3), {0.45f, 0, 0, 1}, 1e-5f, "a lone pixel is noise; the old trail fades");
  ExpectRgbaNear(out.At(0, 15), {0.45f, 0, 0, 1}, 1e-5f, "unchanged");

  const Image cold = run(0.0f);
  ExpectRgbaNear(cold.At(4, 4), {0.45f, 0, 0, 1}, 1e-5f, "cold: no new motion");
}

TEST_F(PassShaderTest, RevealWeighsAlphaChangesAtEightTenths) {
  // Alpha changes by 0.2 with luma unchanged (premultiplied black): counts as 0.16.
  Texture prev(Solid(8, 8, {0, 0, 0, 0.5f}));
  Texture cur(Solid(8, 8, {0, 0, 0, 0.7f}));
  Texture hist(Solid(8, 8, {0, 0, 0, 1}));
  for (auto [thr, want] : {std::array{0.15f, 1.0f}, std::array{0.17f, 0.0f}}) {
    const Image out = Render(kRevealFS, 8, 8, [&](GLuint p) {
      BindSampler(p, "curTex", 0, cur);
      BindSampler(p, "prevTex", 1, prev);
      BindSampler(p, "histTex", 2, hist);
      SetVec2(p, "texel", 1.0f / 8, 1.0f / 8);
      SetFloat(p, "thr", thr);
      SetFloat(p, "decay", 0.9f);
      SetFloat(p, "warm", 1.0f);
    });
    EXPECT_NEAR(out.At(4, 4)[1], want, 1e-5f) << "thr " << thr;
  }
}

// ---------------------------------------------------------------------------------------------
// Body physics
// ---------------------------------------------------------------------------------------------

constexpr double kDampingC = 2.0 * 0.35 * 10.04987562112089;  // 2 * 0.35 * sqrt(101)

struct PhysicsInputs {
  Image field;
  Image phys;
  Image spring;
};

struct PhysicsRun {
  float dt = 1.0f / 60.0f;
  float warm = 1.0f;
  float inertia = 1.0f;
};

// The physics pass as the pipeline runs it: the per-texel differences first (two texels of border), then the
// window over them. `direct` compiles the window reading the field itself, the straightforward form.
Image RunPhysics(const PhysicsInputs& in, float stage, const PhysicsRun& run, bool direct = false) {
  Texture field(in.field);
  Texture phys(in.phys);
  Texture spring(in.spring);
  const int pw = in.field.w + 4, ph = in.field.h + 4;
  const Image prepared = direct ? Image{} : Render(kPhysicsPrepFS, pw, ph, [&](GLuint p) {
    BindSampler(p, "fieldTex", 0, field);
    BindSampler(p, "physVTex", 1, spring);
  });
  const Texture prep(direct ? Image{1, 1, std::vector<float>(4, 0.0f)} : prepared);
  const Image tileImage = direct ? Image{1, 1, std::vector<float>(4, 0.0f)}
                                 : Render(kPhysicsTilesFS, (in.field.w + 7) / 8, (in.field.h + 7) / 8,
                                          [&](GLuint p) { BindSampler(p, "prepTex", 0, prep); });
  const Texture tiles(tileImage);
  const std::string text = direct ? AfterVersionLine(kPhysicsFS, "#define PHYS_PREP 0\n") : std::string(kPhysicsFS);
  return Render(text.c_str(), in.field.w, in.field.h, [&](GLuint p) {
    BindSampler(p, "fieldTex", 0, field);
    BindSampler(p, "physTex", 1, phys);
    BindSampler(p, "physVTex", 2, spring);
    if (!direct) {
      BindSampler(p, "prepTex", 3, prep);
      SetVec2(p, "prepScale", static_cast<float>(in.field.w) / pw, static_cast<float>(in.field.h) / ph);
      SetVec2(p, "prepOffset", 2.0f / pw, 2.0f / ph);
      BindSampler(p, "tilesTex", 4, tiles);
      SetInt(p, "everyWindow", 0);
    }
    SetVec2(p, "fieldTexel", 1.0f / in.field.w, 1.0f / in.field.h);
    SetFloat(p, "dt", run.dt);
    SetFloat(p, "warm", run.warm);
    SetFloat(p, "inertia", run.inertia);
    SetFloat(p, "stage", stage);
  });
}

// A soft round body (maskField layout: g soft mask, a luma x alpha) centred at cx.
Image Body(int w, int h, float cx) {
  return Generate(w, h, [=](int x, int y) {
    const float d = std::hypot(x + 0.5f - cx, y + 0.5f - h * 0.5f);
    const float m = static_cast<float>(SmoothStep(18.0, 14.0, d));
    return Rgba{m, m, m, 0.4f * m};
  });
}

// The spring state as the previous frame stored it: its signal in b and a.
Image StoredSignal(const Image& field) {
  Image s = field;
  for (size_t i = 0; i < s.px.size(); i += 4) {
    s.px[i + 2] = field.px[i + 1];
    s.px[i + 3] = field.px[i + 3];
    s.px[i] = s.px[i + 1] = 0.0f;
  }
  return s;
}

// A tile of 8 x 8 field texels moves when any prepared texel its tracking windows read (field texel x is prepared
// texel x + 2; the windows reach three texels, the filtered reads one texel more) holds a difference or a signal
// that is not last frame's; the test counts one texel of slack on each side.
TEST_F(PassShaderTest, PhysicsTilesMoveWhereAWindowReadsAChange) {
  constexpr int kFieldW = 40, kFieldH = 24, kPrepW = kFieldW + 4, kPrepH = kFieldH + 4;
  const struct {
    const char* what;
    Rgba value;
    bool moves;
  } cases[] = {{"x difference", {0.01f, 0, 0, 0}, true},
               {"y difference", {0, -0.01f, 0, 0}, true},
               {"signal changed", {0, 0, 0.5f, 0.25f}, true},
               {"signal as it was", {0, 0, 0.5f, 0.5f}, false},
               {"not a number", {NAN, 0, 0, 0}, true}};
  for (const auto& c : cases)
    for (const int changed : {0, 9, 15, 21, 28, kPrepW - 1}) {
      SCOPED_TRACE(testing::Message() << c.what << " at prepared column " << changed);
      const Texture prep(Generate(kPrepW, kPrepH, [&](int x, int y) {
        return x == changed && y == kPrepH / 2 ? c.value : Rgba{0, 0, 0.3f, 0.3f};
      }));
      const Image tiles = Render(kPhysicsTilesFS, kFieldW / 8, kFieldH / 8,
                                 [&](GLuint p) { BindSampler(p, "prepTex", 0, prep); });
      // Prepared texels the windows of tile t read: 8t - 1 to 8t + 12.
      const auto reads = [](int texel, int t, int slack) {
        return texel >= 8 * t - 1 - slack && texel <= 8 * t + 12 + slack;
      };
      for (int ty = 0; ty < tiles.h; ++ty)
        for (int tx = 0; tx < tiles.w; ++tx) {
          const bool read = reads(changed, tx, 0) && reads(kPrepH / 2, ty, 0);
          const bool beyond = !reads(changed, tx, 1) || !reads(kPrepH / 2, ty, 1);
          const float got = tiles.At(tx, ty)[0];
          if (read) {
            EXPECT_EQ(got, c.moves ? 1.0f : 0.0f) << "tile " << tx << ", " << ty;
          } else if (beyond) {
            EXPECT_EQ(got, 0.0f) << "tile " << tx << ", " << ty;
          }
        }
    }
}

TEST_F(PassShaderTest, PhysicsOfAStillPictureMeasuresNoVelocity) {
  constexpr int kW = 128, kH = 64;
  PhysicsInputs in{Body(kW, kH, 64.0f), Solid(kW, kH, {0, 0, 0, 0}), {}};
  in.spring = StoredSignal(in.field);
  const Image phys = RunPhysics(in, 1.0f, {});
  const Image spring = RunPhysics(in, 0.0f, {});
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      ExpectRgbaNear(phys.At(x, y), {0, 0, 0, 0}, 1e-6f, "physField of a still picture");
      const Rgba f = in.field.At(x, y);
      ExpectRgbaNear(spring.At(x, y), {0, 0, f[1], f[3]}, 1e-6f, "spring state stores the signal");
      if (HasFailure()) return;
    }
}

TEST_F(PassShaderTest, PhysicsMeasuresABodyMovingRightAndTheSpringLagsBehind) {
  constexpr int kW = 128, kH = 64;
  // Last frame the body was a quarter texel further left.
  PhysicsInputs in{Body(kW, kH, 64.0f), Solid(kW, kH, {0, 0, 0, 0}), StoredSignal(Body(kW, kH, 63.75f))};
  const Image phys = RunPhysics(in, 1.0f, {});
  SavePicture("physics_moving_body", phys, 1.0f, 0.5f);
  SavePicture("physics_moving_body_displacement", phys, 20.0f, 0.5f);
  const float speed = 0.25f * 60.0f / kW;  // a quarter texel per frame, in uv per second
  // On the body's outline left and right of the centre, where the mask has structure to track:
  // the measurement enters with weight 0.6 (discretisation moves it by some per cent).
  for (int x : {48, 49, 78, 79}) {
    const Rgba v = phys.At(x, kH / 2);
    EXPECT_GT(v[0], 0.45f * speed) << "velocity x at " << x;
    EXPECT_LT(v[0], 0.75f * speed) << "velocity x at " << x;
    EXPECT_NEAR(v[1], 0.0f, 0.1f * speed) << "velocity y at " << x;
    EXPECT_LT(v[2], 0.0f) << "displacement lags against the motion at " << x;
    EXPECT_LT(std::abs(v[3]), 0.1f * std::abs(v[2])) << x;
  }
  // Far from the body nothing moves.
  ExpectRgbaNear(phys.At(4, 4), {0, 0, 0, 0}, 1e-6f, "empty corner");
  // Cold frames measure nothing and hold no displacement.
  const Image cold = RunPhysics(in, 1.0f, {.warm = 0.0f});
  ExpectRgbaNear(cold.At(48, kH / 2), {0, 0, 0, 0}, 1e-6f, "cold physField");
}

// The window over prepared differences gives what the window reading the field gives, the field's borders included:
// a body cut by the bottom-left corner that moves, with a spring state already in motion.
TEST_F(PassShaderTest, PhysicsFromPreparedDifferencesMatchesReadingTheField) {
  constexpr int kW = 48, kH = 27;
  const Image spring = Generate(kW, kH, [&](int x, int y) {
    const Rgba body = Body(kW, kH, 2.0f).At(x, y);
    return Rgba{0.02f * std::sin(x * 0.3f), -0.01f * std::cos(y * 0.2f), 0.75f * body[1], body[3]};
  });
  const Image phys = Generate(kW, kH, [&](int x, int y) {
    return Rgba{0.03f * std::cos(y * 0.4f), 0.02f * std::sin(x * 0.2f), 0.004f * (x % 5), -0.003f * (y % 3)};
  });
  const PhysicsInputs in{Body(kW, kH, 3.0f), phys, spring};
  for (float stage : {0.0f, 1.0f}) {
    const Image prepared = RunPhysics(in, stage, {});
    const Image direct = RunPhysics(in, stage, {}, /*direct=*/true);
    float worst = 0.0f, largest = 0.0f;
    for (size_t i = 0; i < direct.px.size(); ++i) {
      worst = std::max(worst, std::abs(prepared.px[i] - direct.px[i]));
      largest = std::max(largest, std::abs(direct.px[i]));
    }
    // The same sums in another order: differences at the level of float rounding.
    EXPECT_LE(worst, 1e-4f * std::max(largest, 1.0f)) << "stage " << stage;
    EXPECT_GT(largest, 1e-3f) << "nothing moved at stage " << stage;
  }
}

// Linear-filtered, clamp-to-edge sample of one channel, as the GPU samples the field textures.
double SampleLinear(const Image& img, int channel, double u, double v) {
  const double x = u * img.w - 0.5, y = v * img.h - 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int xi, int yi) {
    return static_cast<double>(img.At(std::clamp(xi, 0, img.w - 1), std::clamp(yi, 0, img.h - 1))[channel]);
  };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// A soft round body in the maskField layout (g soft mask, a luma x alpha) of the given contrast,
// fully inside at radius `inner`, outside from radius `outer`.
Image SoftBody(int w, int h, float cx, float cy, float inner, float outer, float contrast) {
  return Generate(w, h, [=](int x, int y) {
    const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
    const float m = contrast * static_cast<float>(SmoothStep(outer, inner, d));
    return Rgba{m, m, m, 0.4f * m};
  });
}

struct ReferenceMeasure {
  double vx, vy;      // the measurement as it enters the velocity (last physField at 0)
  double confidence;  // smoothstep of the structure tensor's trace
  double noiseGate;   // smoothstep of the raw measurement's length
  double rawMax;      // largest raw component before the clamp to 4 uv/s
};

ReferenceMeasure ReferenceVelocity(const Image& field, const Image& spring, int px, int py, double dt) {
  const double ex = 1.0 / field.w, ey = 1.0 / field.h;
  const double u = (px + 0.5) * ex, v = (py + 0.5) * ey;
  auto sig = [&](double su, double sv) {
    return 0.75 * SampleLinear(field, 1, su, sv) + 0.25 * SampleLinear(field, 3, su, sv);
  };
  double sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const double qu = u + i * ex * 1.5, qv = v + j * ey * 1.5;
      const double gx = (sig(qu + ex, qv) - sig(qu - ex, qv)) / (2 * ex);
      const double gy = (sig(qu, qv + ey) - sig(qu, qv - ey)) / (2 * ey);
      const double old = 0.75 * SampleLinear(spring, 2, qu, qv) + 0.25 * SampleLinear(spring, 3, qu, qv);
      const double t = (sig(qu, qv) - old) / dt;
      const double w = std::exp(-(i * i + j * j) * 0.25);
      sxx += gx * gx * w;
      sxy += gx * gy * w;
      syy += gy * gy * w;
      sxt += gx * t * w;
      syt += gy * t * w;
    }
  const double tr = sxx + syy, lambda = 0.02 * tr + 0.001;
  const double det = std::max((sxx + lambda) * (syy + lambda) - sxy * sxy, 1e-6);
  const double rawX = -((syy + lambda) * sxt - sxy * syt) / det;
  const double rawY = -((sxx + lambda) * syt - sxy * sxt) / det;
  const double vx = std::clamp(rawX, -4.0, 4.0), vy = std::clamp(rawY, -4.0, 4.0);
  const double gate = SmoothStep(0.03, 0.09, std::hypot(vx, vy));
  const double cw = SmoothStep(20.0, 200.0, tr);
  return {0.6 * cw * vx * gate, 0.6 * cw * vy * gate, cw, gate, std::max(std::abs(rawX), std::abs(rawY))};
}

TEST_F(PassShaderTest, PhysicsVelocityIsTheRegularisedLucasKanadeSolve) {
  constexpr int kW = 96, kH = 48;
  struct Scene {
    const char* name;
    float inner, outer, contrast;
    float dx, dy;  // texels moved since last frame (diagonal: both gradients and their cross term count)
    float dt;
  };
  const Scene scenes[] = {
      {"sharp body, clear motion", 14, 18, 1.0f, 0.3f, -0.2f, 1.0f / 50.0f},
      {"faint body, slow motion", 8, 20, 0.45f, 0.08f, 0.05f, 1.0f / 60.0f},
      {"sharp body, too fast to believe", 15, 17, 1.0f, 1.5f, 0.0f, 1.0f / 240.0f},
  };
  bool partialConfidence = false, partialGate = false, clamped = false;
  int measured = 0;
  for (const Scene& s : scenes) {
    const PhysicsInputs in{SoftBody(kW, kH, 48, 24, s.inner, s.outer, s.contrast), Solid(kW, kH, {0, 0, 0, 0}),
                           StoredSignal(SoftBody(kW, kH, 48 - s.dx, 24 - s.dy, s.inner, s.outer, s.contrast))};
    const Image phys = RunPhysics(in, 1.0f, {.dt = s.dt});
    // Probes around the outline at every 15 degrees and at three radii, plus the centre and a corner.
    std::vector<std::array<int, 2>> probes = {{48, 24}, {5, 5}};
    for (float r : {0.5f * (s.inner + s.outer) - 2, 0.5f * (s.inner + s.outer), 0.5f * (s.inner + s.outer) + 2})
      for (int k = 0; k < 24; ++k) {
        const float a = 6.2831853f * k / 24;
        probes.push_back({static_cast<int>(48 + r * std::cos(a)), static_cast<int>(24 + r * std::sin(a))});
      }
    for (auto [x, y] : probes) {
      if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
      const ReferenceMeasure want = ReferenceVelocity(in.field, in.spring, x, y, s.dt);
      const Rgba got = phys.At(x, y);
      const double tol = 2e-3 * std::hypot(want.vx, want.vy) + 1e-5;
      EXPECT_NEAR(got[0], want.vx, tol) << s.name << ": velocity x at " << x << "," << y;
      EXPECT_NEAR(got[1], want.vy, tol) << s.name << ": velocity y at " << x << "," << y;
      if (std::hypot(want.vx, want.vy) > 0.01) ++measured;
      partialConfidence |= want.confidence > 0.1 && want.confidence < 0.9 && want.noiseGate > 0.5;
      partialGate |= want.noiseGate > 0.1 && want.noiseGate < 0.9 && want.confidence > 0.5;
      clamped |= want.rawMax > 4.5 && want.confidence > 0.5;
    }
  }
  // The probes must exercise every factor, or a wrong constant would slip through.
  EXPECT_GE(measured, 40);
  EXPECT_TRUE(partialConfidence) << "no probe with a confidence between 0 and 1";
  EXPECT_TRUE(partialGate) << "no probe with the noise gate half open";
  EXPECT_TRUE(clamped) << "no probe beyond the measured-velocity limit";
}

TEST_F(PassShaderTest, PhysicsVelocityCarriesOverFromNeighboursWeightedByTheBody) {
  constexpr int kW = 64, kH = 32;
  // A still picture (nothing measured) with an uneven mask and an uneven velocity field from last frame.
  const Image field = Generate(kW, kH, [](int x, int y) {
    return Rgba{0, 0.5f + 0.5f * std::sin(0.45f * x + 0.2f * y), 0, 0.1f};
  });
  const Image last = Generate(kW, kH, [](int x, int y) {
    return Rgba{0.8f * std::sin(0.5f * x), 0.6f * std::cos(0.35f * y), 0, 0};
  });
  const PhysicsInputs in{field, last, StoredSignal(field)};
  const double dt = 1.0 / 60.0;
  const Image phys = RunPhysics(in, 1.0f, {});
  // A row of probes, so the mask under them passes through the whole in-between range of "inside".
  for (int x = 8; x < 56; ++x) {
    const int y = 12 + x % 9;
    const double ex = 1.0 / kW, ey = 1.0 / kH, u = (x + 0.5) * ex, v = (y + 0.5) * ey;
    double nx = 0, ny = 0, wsum = 0;
    for (int k = 0; k < 8; ++k) {
      const double a = 6.2831853 * k / 8.0;
      const double qu = u + std::cos(a) * ex * 2.5, qv = v + std::sin(a) * ey * 2.5;
      const double w = 0.3 + SampleLinear(field, 1, qu, qv);
      nx += w * SampleLinear(last, 0, qu, qv);
      ny += w * SampleLinear(last, 1, qu, qv);
      wsum += w;
    }
    const Rgba p = last.At(x, y);
    const double inside = SmoothStep(0.3, 0.7, field.At(x, y)[1]);
    const double keep = std::exp(-dt * (4.0 + (1.5 - 4.0) * inside));
    const double cw = ReferenceVelocity(field, in.spring, x, y, dt).confidence;
    const double carry = (1.0 - 0.6 * cw) * keep;
    const Rgba got = phys.At(x, y);
    EXPECT_NEAR(got[0], carry * (0.65 * nx / wsum + 0.35 * p[0]), 2e-4) << x << "," << y;
    EXPECT_NEAR(got[1], carry * (0.65 * ny / wsum + 0.35 * p[1]), 2e-4) << x << "," << y;
  }
}

struct SpringCase {
  const char* name;
  Rgba phys;     // last physField: velocity rg, displacement ba
  Rgba spring;   // last spring state: spring velocity rg
  float mask;    // soft mask everywhere (flat: nothing to measure)
  PhysicsRun run;
  double wantVel[2];
  double wantSv[2];
  double wantD[2];
};

TEST_F(PassShaderTest, PhysicsSpringFollowsItsConstantsAndClamps) {
  const double dt = 1.0 / 60.0;
  const double keepOut = std::exp(-4.0 * dt);
  const double keepIn = std::exp(-1.5 * dt);
  const double sxK = -101.0 * 0.05 * dt, syK = 101.0 * 0.03 * dt;
  const double svDampX = 0.5 - kDampingC * 0.5 * dt, svDampY = -0.2 + kDampingC * 0.2 * dt;
  const double velOut = 0.6 * keepOut, accOut = (velOut - 0.6) / dt;
  const double velIn = 0.6 * keepIn, accIn = (velIn - 0.6) / dt;
  // Violent: last velocity 4, kept at 4 * keep, acceleration far beyond 6 and clamped.
  const double velHard = 4.0 * keepOut;
  const double svBig = 100.0 + (-101.0 * 0.07 - kDampingC * 100.0) / 15.0;
  const SpringCase cases[] = {
      {"stiffness pulls back", {0, 0, 0.05f, -0.03f}, {0, 0, 0, 0}, 0.0f, {},
       {0, 0}, {sxK, syK}, {0.05 + sxK * dt, -0.03 + syK * dt}},
      {"damping slows the spring", {0, 0, 0, 0}, {0.5f, -0.2f, 0, 0}, 0.0f, {},
       {0, 0}, {svDampX, svDampY}, {svDampX * dt, svDampY * dt}},
      {"deceleration outside the body drives it", {0.6f, 0, 0, 0}, {0, 0, 0, 0}, 0.0f, {},
       {velOut, 0}, {-3.0 * accOut * dt, 0}, {-3.0 * accOut * dt * dt, 0}},
      {"inside the body velocity lasts longer", {0.6f, 0, 0, 0}, {0, 0, 0, 0}, 1.0f, {.inertia = 2.0f},
       {velIn, 0}, {-6.0 * accIn * dt, 0}, {-6.0 * accIn * dt * dt, 0}},
      {"inertia 0 does not drive", {0.6f, 0, 0, 0}, {0, 0, 0, 0}, 0.0f, {.inertia = 0.0f},
       {velOut, 0}, {0, 0}, {0, 0}},
      {"acceleration clamps at 6", {4.0f, -4.0f, 0, 0}, {0, 0, 0, 0}, 0.0f, {.inertia = 2.0f},
       {velHard, -velHard}, {-6.0 * -6.0 * dt, -6.0 * 6.0 * dt}, {36.0 * dt * dt, -36.0 * dt * dt}},
      {"displacement clamps at 0.08", {0, 0, 0.07f, -0.07f}, {100.0f, -100.0f, 0, 0}, 0.0f,
       {.dt = 1.0f / 15.0f}, {0, 0}, {svBig, -svBig}, {0.08, -0.08}},
      {"cold holds nothing", {0.6f, 0.2f, 0.05f, 0.05f}, {0.3f, 0.3f, 0, 0}, 0.0f, {.warm = 0.0f},
       {0, 0}, {0, 0}, {0, 0}},
  };
  for (const SpringCase& c : cases) {
    const PhysicsInputs in{Solid(16, 8, {0.0f, c.mask, 0.0f, 0.2f}), Solid(16, 8, c.phys), Solid(16, 8, c.spring)};
    const Rgba phys = RunPhysics(in, 1.0f, c.run).At(7, 3);
    const Rgba spring = RunPhysics(in, 0.0f, c.run).At(7, 3);
    const double tol = 1e-4;
    EXPECT_NEAR(phys[0], c.wantVel[0], tol) << c.name;
    EXPECT_NEAR(phys[1], c.wantVel[1], tol) << c.name;
    EXPECT_NEAR(phys[2], c.wantD[0], tol) << c.name;
    EXPECT_NEAR(phys[3], c.wantD[1], tol) << c.name;
    EXPECT_NEAR(spring[0], c.wantSv[0], std::max(tol, std::abs(c.wantSv[0]) * 1e-5)) << c.name;
    EXPECT_NEAR(spring[1], c.wantSv[1], std::max(tol, std::abs(c.wantSv[1]) * 1e-5)) << c.name;
    EXPECT_NEAR(spring[2], c.mask, 1e-6) << c.name;
    EXPECT_NEAR(spring[3], 0.2, 1e-6) << c.name;
  }
}

TEST_F(PassShaderTest, PhysicsDisplacementNeverLeavesItsLimitUnderViolentMotion) {
  constexpr int kW = 64, kH = 32;
  // A body that jumped eight texels in one frame at the shortest interval, with a wildly swinging
  // spring and the strongest inertia.
  PhysicsInputs in{Body(kW, kH, 36.0f), Solid(kW, kH, {-4.0f, 4.0f, -0.08f, 0.08f}),
                   StoredSignal(Body(kW, kH, 28.0f))};
  for (size_t i = 0; i < in.spring.px.size(); i += 4) {
    in.spring.px[i] = -500.0f;
    in.spring.px[i + 1] = 500.0f;
  }
  const Image phys = RunPhysics(in, 1.0f, {.dt = 1.0f / 240.0f, .inertia = 2.0f});
  float maxAbs = 0.0f;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Rgba v = phys.At(x, y);
      for (float c : v) ASSERT_TRUE(std::isfinite(c)) << x << "," << y;
      maxAbs = std::max({maxAbs, std::abs(v[2]), std::abs(v[3])});
    }
  EXPECT_LE(maxAbs, 0.08f + 1e-6f);
  EXPECT_GE(maxAbs, 0.08f - 1e-6f) << "the limit is reached, so the clamp was exercised";
}

// ---------------------------------------------------------------------------------------------
// Inertia prefilter, copy, history
// ---------------------------------------------------------------------------------------------

Image RunInertia(const Image& phys, float aspYX) {
  Texture tex(phys);
  return Render(kInertiaFS, phys.w, phys.h, [&](GLuint p) {
    BindSampler(p, "physTex", 0, tex);
    SetFloat(p, "aspYX", aspYX);
  });
}

TEST_F(PassShaderTest, InertiaPrefilterAveragesTheDisplacementOverARoundDisc) {
  const Image flat = RunInertia(Solid(32, 16, {0.5f, 0.5f, 0.03f, -0.02f}), 0.5625f);
  ExpectRgbaNear(flat.At(5, 9), {0.03f, -0.02f, 0.0f, 1.0f}, 1e-6f, "a flat displacement stays itself");

  // Displacement equal to the position (x in b, y in a): linear filtering reproduces it exactly,
  // so the result is the position plus the weighted mean of the tap offsets.
  constexpr int kN = 128;
  const Image ramp = Generate(kN, kN, [](int x, int y) { return Rgba{0, 0, (x + 0.5f) / kN, (y + 0.5f) / kN}; });
  for (float asp : {0.5625f, 1.0f}) {
    double ox = 0, oy = 0;
    for (int k = 1; k <= 8; ++k) {
      const double a = 2.39996 * k, r = 0.04 * std::sqrt(k / 8.0);
      ox += std::cos(a) * r * asp;
      oy += std::sin(a) * r;
    }
    const Image out = RunInertia(ramp, asp);
    for (auto [x, y] : {std::array{64, 64}, std::array{30, 90}}) {
      const Rgba v = out.At(x, y);
      EXPECT_NEAR(v[0], (x + 0.5) / kN + ox / 10.0, 2e-5) << "aspYX " << asp << " at " << x << "," << y;
      EXPECT_NEAR(v[1], (y + 0.5) / kN + oy / 10.0, 2e-5) << "aspYX " << asp << " at " << x << "," << y;
    }
  }

  // aspYX squeezes the disc horizontally: at 0 every tap shares the texel's column.
  const Image step = Generate(kN, 8, [](int x, int) { return Rgba{0, 0, x < kN / 2 ? 0.0f : 0.05f, 0}; });
  EXPECT_NEAR(RunInertia(step, 0.0f).At(kN / 2 - 2, 4)[0], 0.0f, 1e-7f);
  EXPECT_GT(RunInertia(step, 1.0f).At(kN / 2 - 2, 4)[0], 0.001f);
}

TEST_F(PassShaderTest, CopyAndHistoryReproduceTheirSource) {
  const Image picture = Generate(16, 16, [](int x, int y) { return Rgba{x / 16.0f, y / 16.0f, 0.25f, 0.75f}; });
  Texture tex(picture);
  const Image copy = Render(kCopyFS, 16, 16, [&](GLuint p) {
    BindSampler(p, "src", 0, tex);
    SetVec2(p, "srcScale", 1.0f, 1.0f);
  });
  // The history slot and the copy of the picture part get only the visible quarter of a padded input.
  Texture padded(Generate(32, 32, [&](int x, int y) { return x < 16 && y < 16 ? picture.At(x, y) : Rgba{1, 0, 1, 1}; }));
  const Image part = Render(kCopyFS, 16, 16, [&](GLuint p) {
    BindSampler(p, "src", 0, padded);
    SetVec2(p, "srcScale", 0.5f, 0.5f);
  });
  // As the effect's output: this picture's red and green run above its alpha of 0.75.
  const Image asOutput = Render(kCopyFS, 16, 16, [&](GLuint p) {
    BindSampler(p, "src", 0, tex);
    SetVec2(p, "srcScale", 1.0f, 1.0f);
    SetInt(p, "asOutput", 1);
  });
  const Image hist = Render(kHistoryFS, 16, 16, [&](GLuint p) {
    BindSampler(p, "inputTexture", 0, padded);
    SetVec2(p, "maxUV", 0.5f, 0.5f);
  });
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ExpectRgbaNear(copy.At(x, y), picture.At(x, y), 1e-6f, "copy");
      ExpectRgbaNear(part.At(x, y), picture.At(x, y), 1e-6f, "copy of the picture part");
      const Rgba in = picture.At(x, y);
      ExpectRgbaNear(asOutput.At(x, y), Rgba{std::min(in[0], 0.75f), std::min(in[1], 0.75f), 0.25f, 0.75f}, 1e-6f,
                     "copy as the effect's output");
      ExpectRgbaNear(hist.At(x, y), picture.At(x, y), 1e-6f, "history");
    }
}

}  // namespace
