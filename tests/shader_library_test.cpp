// GPU checks of the shared GLSL library, the safe-math overloads and the framework main, run on llvmpipe.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx/shader_assembly.h"
#include "float_image.h"
#include "gl_fixture.h"
#include "library_program.h"
#include "pictures.h"
#include "shader_sources.h"

namespace {

using namespace testgl;

// For the library's own names in shared set-ups, where a program may leave one unused.
void BindSamplerIfUsed(GLuint p, const char* name, int unit, const Texture& tex) {
  // When the linker has dropped the sampler, glGetUniformLocation returns -1 and glUniform1i
  // ignores that location without an error. The texture is then bound to a unit that nobody
  // samples, which is harmless.
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, tex.name);
  glUniform1i(glGetUniformLocation(p, name), unit);
  // Unit 0 is made current again, so code that later binds a texture without choosing a unit does
  // not replace the one bound here on a higher unit.
  glActiveTexture(GL_TEXTURE0);
}

// With QEL_TEST_PICTURES set to a folder, writes a picture there for a human to look at: premultiplied
// colour over a grey checkerboard, so transparency and shadows show.
void SavePicture(const std::string& name, const Image& img) {
  // The testgl:: qualifier is needed: this two-argument function hides the four-argument one that
  // the using directive brings in.
  testgl::SavePicture("library_" + name, OverCheckerboard(img.px, img.w, img.h, 0.8f, 0.55f), img.w, img.h);
}

// CPU reference in double. The edges must differ, since there is no guard on the division. For
// edges 0.26 and 0.34 and x = 0.32, t is 0.75 and the result 0.75 x 0.75 x 1.5 = 0.84375.
double SmoothStep(double e0, double e1, double x) {
  const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

class ShaderLibraryTest : public testgl::GLTest {};

// ---------------------------------------------------------------------------------------------
// Safe math
// ---------------------------------------------------------------------------------------------

TEST_F(ShaderLibraryTest, SafeMathNeverReturnsNaNForDegenerateArguments) {
  const float pi = 3.14159265f;
  // Each entry is a GLSL vec4 expression, its expected value and a tolerance. The values hold for
  // Z = 0; because Z arrives as a uniform, the GLSL compiler cannot fold the degenerate arguments
  // into constants. Equal smoothstep edges act as a step that is already 1 at the edge, and
  // reversed edges still work: (0.25 - 1) / (0 - 1) = 0.75 gives 0.84375. The odd-looking limits
  // fit an argument floor of 1e-30: its natural log is -69.0776, its log2 is -99.6578 and its
  // square root is 1e-15.
  ExpectCases({
      {"vec4( fxNormalize( vec3( Z ) ), 7.0 )", {0, 0, 1, 7}, 0},
      {"vec4( fxNormalize( vec2( Z ) ), 7.0, 7.0 )", {0, 0, 7, 7}, 0},
      {"fxNormalize( vec4( Z ) )", {0, 0, 0, 0}, 0},
      {"vec4( fxNormalize( vec3( 3.0 + Z, Z, 4.0 ) ), 0.0 )", {0.6f, 0, 0.8f, 0}, 1e-6f},
      {"vec4( fxNormalize( vec2( Z, 1e-30 + Z ) ), 0.0, 0.0 )", {0, 0, 0, 0}, 0},
      {"vec4( fxSmoothstep( 0.5, 0.5, 0.4999 + Z ), fxSmoothstep( 0.5, 0.5, 0.5 + Z ), "
       "fxSmoothstep( 0.5, 0.5, 0.9 + Z ), fxSmoothstep( 0.5, 0.5, -3.0 + Z ) )",
       {0, 1, 1, 0}, 0},
      {"vec4( fxSmoothstep( Z, 1.0, 0.25 + Z ), fxSmoothstep( 1.0 + Z, 0.0, 0.25 ), "
       "fxSmoothstep( Z, 1.0, -1.0 ), fxSmoothstep( Z, 1.0, 2.0 ) )",
       {0.15625f, 0.84375f, 0, 1}, 1e-6f},
      {"fxSmoothstep( Z, 1.0, vec4( -1.0, 0.25, 0.5, 2.0 ) )", {0, 0.15625f, 0.5f, 1}, 1e-6f},
      {"vec4( fxSmoothstep( vec3( Z, 1.0, 0.5 ), vec3( 1.0, 1.0, 0.5 ), vec3( 0.5, 0.9, 0.5 ) ), 0.0 )",
       {0.5f, 0, 1, 0}, 1e-6f},
      {"vec4( fxAtan( Z, Z ), fxAtan( 1.0 + Z, Z ), fxAtan( Z, -1.0 + Z ), fxAtan( 1.0 + Z ) )",
       {0, pi / 2, pi, pi / 4}, 1e-5f},
      {"vec4( fxPow( -2.0 + Z, 0.5 ), fxPow( Z, 0.5 ), 0.0, 0.0 )", {1e-15f, 1e-15f, 0, 0}, 1e-18f},
      {"vec4( fxPow( 2.0 + Z, 3.0 ), fxPow( vec3( -1.0 + Z, 4.0, 9.0 ), vec3( 0.5 ) ).yz, 0.0 )", {8, 2, 3, 0}, 1e-5f},
      {"vec4( fxSqrt( -4.0 + Z ), fxSqrt( vec3( -1.0 + Z, 4.0, 9.0 ) ) )", {0, 0, 2, 3}, 1e-6f},
      {"vec4( fxLog( Z ), fxLog( 2.718281828 + Z ), fxLog2( -8.0 + Z ), fxLog2( 8.0 + Z ) )",
       {-69.0776f, 1, -99.6578f, 3}, 2e-3f},
      {"vec4( fxLog( vec3( Z, 1.0, -1.0 ) ), fxLog2( vec3( 0.25 + Z ) ).x )", {-69.0776f, 0, -69.0776f, -2}, 2e-3f},
      {"vec4( fxLog2( vec3( Z, -1.0, 0.5 ) ), fxSqrt( vec2( -1.0 + Z, 16.0 ) ).y )", {-99.6578f, -99.6578f, -1, 4},
       2e-3f},
  });
}

// The arguments are ones for which GLSL itself gives no defined result, so matching values show
// that the guarded versions ran. pow( -2, 2 ) is expected to be 0 and not 4: the negative base is
// raised to a tiny positive number, whose square vanishes in float.
TEST_F(ShaderLibraryTest, RewrittenBuiltinCallsReachTheSafeVersions) {
  // The library text is rewritten, so plain calls written in it land in the guarded versions.
  ExpectCases({
      {"vec4( normalize( vec3( Z ) ), pow( -2.0 + Z, 2.0 ) )", {0, 0, 1, 0}, 1e-20f},
      {"vec4( sqrt( -1.0 + Z ), atan( Z, Z ), smoothstep( 0.3, 0.3, 0.3 + Z ), log2( Z ) )", {0, 0, 1, -99.6578f},
       2e-3f},
  });
}

// ---------------------------------------------------------------------------------------------
// Colour and output guards
// ---------------------------------------------------------------------------------------------

TEST_F(ShaderLibraryTest, OutputGuardsKeepColourFiniteAndPremultiplied) {
  // safePM turns a colour with one non-finite channel into fully transparent black; otherwise it
  // limits alpha to [0, 1] and then colour to [0, alpha], so (1, 0.5, 0.2, 0.4) becomes (0.4, 0.4,
  // 0.2, 0.4). outPM takes straight colour, clamps it and multiplies by the clamped alpha. over
  // adds the lower layer scaled by 1 - alpha: 0.2 + 0.8 x 0.5 = 0.6. grad4 spaces its four stops
  // evenly, so 0.5 lies halfway between the second and the third.
  ExpectCases({
      {"safePM( vec4( nanValue, 0.5, 0.5, 1.0 ) )", {0, 0, 0, 0}, 0},
      {"safePM( vec4( 0.5, 0.5, 0.5, nanValue ) )", {0, 0, 0, 0}, 0},
      {"safePM( vec4( 0.5, infValue, 0.5, 1.0 ) )", {0, 0, 0, 0}, 0},
      {"safePM( vec4( 0.5, 0.5, -infValue, 1.0 ) )", {0, 0, 0, 0}, 0},
      {"safePM( vec4( 1.0 + Z, 0.5, 0.2, 0.4 ) )", {0.4f, 0.4f, 0.2f, 0.4f}, 1e-6f},
      {"safePM( vec4( 2.0 + Z, -1.0, 0.5, 3.0 ) )", {1, 0, 0.5f, 1}, 1e-6f},
      {"safePM( vec4( 0.3 + Z, 0.2, 0.1, -0.5 ) )", {0, 0, 0, 0}, 1e-6f},
      {"outPM( vec3( 2.0 + Z, -1.0, 0.5 ), 0.5 )", {0.5f, 0, 0.25f, 0.5f}, 1e-6f},
      {"outPM( vec3( 0.2 + Z, 0.4, 0.6 ), 1.5 )", {0.2f, 0.4f, 0.6f, 1}, 1e-6f},
      {"outPM( vec3( 0.2 + Z, 0.4, 0.6 ), -1.0 )", {0, 0, 0, 0}, 1e-6f},
      {"over( vec4( 0.2 + Z, 0.1, 0.0, 0.5 ), vec4( 0.8, 0.8, 0.8, 1.0 ) )", {0.6f, 0.5f, 0.4f, 1}, 1e-6f},
      {"over( vec4( 0.1 + Z, 0.2, 0.3, 1.0 ), vec4( 0.8 ) )", {0.1f, 0.2f, 0.3f, 1}, 1e-6f},
      {"over( vec4( Z ), vec4( 0.1, 0.2, 0.3, 0.4 ) )", {0.1f, 0.2f, 0.3f, 0.4f}, 1e-6f},
      {"vec4( hex( 0xFF8000 + int( Z ) ), 0.0 )", {1, 128.0f / 255, 0, 0}, 1e-6f},
      {"vec4( grad4( -1.0 + Z, vec3( 1, 0, 0 ), vec3( 0, 1, 0 ), vec3( 0, 0, 1 ), vec3( 1 ) ), 0.0 )", {1, 0, 0, 0},
       1e-6f},
      {"vec4( grad4( 0.5 + Z, vec3( 1, 0, 0 ), vec3( 0, 1, 0 ), vec3( 0, 0, 1 ), vec3( 1 ) ), 0.0 )",
       {0, 0.5f, 0.5f, 0}, 1e-6f},
      {"vec4( grad4( 2.0 + Z, vec3( 1, 0, 0 ), vec3( 0, 1, 0 ), vec3( 0, 0, 1 ), vec3( 1 ) ), 0.0 )", {1, 1, 1, 0},
       1e-6f},
      {"vec4( luma( vec3( 1.0 + Z, 0.0, 0.0 ) ), luma( vec3( 0.0, 1.0 + Z, 0.0 ) ), luma( vec3( 1.0 + Z ) ), 0.0 )",
       {0.299f, 0.587f, 1, 0}, 1e-6f},
  });
}

// hudOver changes the straight colour and the coverage in place, so the sum has to be divided by
// the new coverage: red is 0.3 / 0.75 = 0.4 and green 0.8 x 0.5 x 0.5 / 0.75. With nothing on
// either side that divisor would be 0, which is why the second call checks that the colour comes
// back as it went in.
TEST_F(ShaderLibraryTest, OverlayHelperPutsPremultipliedHudOverStraightColour) {
  // hud (0.3, 0, 0, 0.5) over straight (0, 0.8, 0) at coverage 0.5: na = 0.75.
  const std::string body =
      "\nvoid main()\n{\n"
      "    vec3 c = vec3( 0.0, 0.8, 0.0 ); float a = 0.5 + Z;\n"
      "    vec3 d = vec3( 0.2, 0.4, 0.6 ); float b = Z;\n"
      "    hudOver( c, a, vec4( 0.3, 0.0, 0.0, 0.5 ) );\n"
      "    hudOver( d, b, vec4( 0.0 ) );\n"
      "    fragColor = uv.x < 0.5 ? vec4( c, a ) : vec4( d, b );\n"
      "}\n";
  // The two pixel centres lie at uv.x 0.25 and 0.75, so the left pixel shows the first call and
  // the right pixel the second.
  const Image out = Render(LibraryProgram(body), 2, 1, [](GLuint p) { SetFloat(p, "Z", 0.0f); });
  ExpectRgbaNear(out.At(0, 0), {0.4f, 0.8f * 0.25f / 0.75f, 0, 0.75f}, 1e-6f, "half over half");
  ExpectRgbaNear(out.At(1, 0), {0.2f, 0.4f, 0.6f, 0}, 1e-6f, "nothing over nothing keeps the colour");
}

// ---------------------------------------------------------------------------------------------
// Coordinates
// ---------------------------------------------------------------------------------------------

TEST_F(ShaderLibraryTest, CoordinateHelpersFollowTheAspectAndStayFiniteWithoutHeight) {
  // These values belong to a 16:9 picture of 90 rows. P space has height 1 and width equal to the
  // aspect, so toP scales x alone, and one pixel is 1/90. rot2 turns counter-clockwise: a quarter
  // turn takes (1, 0) to (0, 1).
  const std::vector<ExprCase> normal = {
      {"vec4( ASPECT() + Z, PX(), toP( vec2( 0.5, 0.25 ) ) )", {16.0f / 9, 1.0f / 90, 0.5f * 16 / 9, 0.25f}, 1e-6f},
      {"vec4( toUV( toP( vec2( 0.3 + Z, 0.7 ) ) ), rot2( PI / 2.0 + Z ) * vec2( 1.0, 0.0 ) )", {0.3f, 0.7f, 0, 1},
       1e-6f},
      {"vec4( rot2( 0.5 + Z ) * vec2( 0.0, 1.0 ), TAU, PI )", {-std::sin(0.5f), std::cos(0.5f), 6.2831853f, 3.1415927f},
       1e-6f},
  };
  ExpectCases(normal);
  // With a height of 0 the divisor is expected to be held at 1, which gives 160 / 1 for the aspect
  // and 1 for the pixel size instead of infinities.
  ExpectCases({{"vec4( ASPECT() + Z, PX(), 0.0, 0.0 )", {160, 1, 0, 0}, 1e-6f}},
              [](GLuint p) { SetVec2(p, "resolution", 160.0f, 0.0f); });
}

// ---------------------------------------------------------------------------------------------
// Hashes and noise
// ---------------------------------------------------------------------------------------------

// Reference hashes in float, step by step as the library defines them.
float Fract(float v) { return v - std::floor(v); }
// Must stay in float. The last step keeps the fraction of a much larger product, so extra
// precision in the early steps would change the leading digits of the result. An input of 0 gives
// exactly 0.
float Hash11(float p) {
  p = Fract(p * 0.1031f);
  p = p * (p + 33.33f);
  p = p * (p + p);
  return Fract(p);
}
// The third component repeats x, as in the swizzle p.xyx. Cell (0, 0) hashes to exactly 0, because
// the three fractions and therefore their dot product are 0.
float Hash21(float x, float y) {
  float a = Fract(x * 0.1031f), b = Fract(y * 0.1031f), c = Fract(x * 0.1031f);
  // The dot product has to be complete before the next line changes a, b and c, since it mixes
  // each of them with a neighbour.
  const float d = a * (b + 33.33f) + b * (c + 33.33f) + c * (a + 33.33f);
  a += d, b += d, c += d;
  return Fract((a + b) * c);
}
// Uses the same scale factors and the same final combinations as Hash22, but pairs the components
// differently in the dot product (yxz here, yzx there). The first two results therefore differ
// from those of Hash22 for the same point in general, and the two functions cannot share code past
// the first line.
std::array<float, 3> Hash32(float x, float y) {
  float a = Fract(x * 0.1031f), b = Fract(y * 0.1030f), c = Fract(x * 0.0973f);
  const float d = a * (b + 33.33f) + b * (a + 33.33f) + c * (c + 33.33f);  // dot( p3, p3.yxz + 33.33 )
  a += d, b += d, c += d;
  return {Fract((a + b) * c), Fract((a + c) * b), Fract((b + c) * a)};
}
std::array<float, 2> Hash22(float x, float y) {
  float a = Fract(x * 0.1031f), b = Fract(y * 0.1030f), c = Fract(x * 0.0973f);
  const float d = a * (b + 33.33f) + b * (c + 33.33f) + c * (a + 33.33f);
  a += d, b += d, c += d;
  return {Fract((a + b) * c), Fract((a + c) * b)};  // ( p3.xx + p3.yz ) * p3.zy
}

// Distance on the unit circle, so 0.9999 and 0.0001 count as neighbours.
float WrapDistance(float a, float b) {
  // Needed because Fract jumps from just under 1 to 0 on a tiny rounding difference. For 0.9999
  // and 0.0001 the plain distance is 0.9998 and the result 0.0002. Inputs must lie in [0, 1]; the
  // result is then at most 0.5.
  const float d = std::fabs(a - b);
  return std::min(d, 1.0f - d);
}

// Hash inputs that both sides produce without rounding: negative, fractional and large cells.
constexpr int kHashGrid = 64;
// Runs from -130.5 to 137.25 over the grid. The test shader spells out the same factor and offset,
// so a change here has to be made there too. Multiples of a quarter this small are exact in float.
float HashInputX(int ix) { return static_cast<float>(ix) * 4.25f - 130.5f; }
// Runs from 0.125 to 6158.375, in eighths that float holds exactly. The factor and the offset are
// repeated in the shader text as well.
float HashInputY(int iy) { return static_cast<float>(iy) * 97.75f + 0.125f; }

// Seven hash outputs are compared per cell, which takes two renders because one pixel holds four
// channels. The range check is strict, the comparison with the CPU reference allows a small share
// of outliers, and the means catch a hash that stays in range but is lopsided.
TEST_F(ShaderLibraryTest, HashesLieInUnitRangeAndMatchTheirDefinition) {
  // gl_FragCoord lies at pixel centres, such as 2.5, and the conversion to ivec2 cuts it to the
  // index 2, which is the ix or iy that the CPU side uses.
  const std::string inputs =
      "    ivec2 ic = ivec2( gl_FragCoord.xy );\n"
      "    vec2 p = vec2( float( ic.x ) * 4.25 - 130.5, float( ic.y ) * 97.75 + 0.125 ) + Z;\n";
  const Image a = Render(LibraryProgram("\nvoid main()\n{\n" + inputs +
                                        "    fragColor = vec4( hash11( p.x ), hash21( p ), hash22( p ) );\n}\n"),
                         kHashGrid, kHashGrid, [](GLuint p) { SetFloat(p, "Z", 0.0f); });
  const Image b = Render(LibraryProgram("\nvoid main()\n{\n" + inputs + "    fragColor = vec4( hash32( p ), 0.0 );\n}\n"),
                         kHashGrid, kHashGrid, [](GLuint p) { SetFloat(p, "Z", 0.0f); });
  SavePicture("hash21_22", a);
  double sum[7] = {};
  int mismatches = 0;
  for (int y = 0; y < kHashGrid; ++y)
    for (int x = 0; x < kHashGrid; ++x) {
      const float px = HashInputX(x), py = HashInputY(y);
      const Rgba ga = a.At(x, y), gb = b.At(x, y);
      const float got[7] = {ga[0], ga[1], ga[2], ga[3], gb[0], gb[1], gb[2]};
      const auto h22 = Hash22(px, py);
      const auto h32 = Hash32(px, py);
      const float want[7] = {Hash11(px), Hash21(px, py), h22[0], h22[1], h32[0], h32[1], h32[2]};
      for (int k = 0; k < 7; ++k) {
        // Comparisons with NaN are false, so this line also stops the test on a NaN. The upper
        // bound is exclusive, as for the fraction of a number.
        ASSERT_GE(got[k], 0.0f) << "hash " << k << " at " << px << ", " << py;
        ASSERT_LT(got[k], 1.0f) << "hash " << k << " at " << px << ", " << py;
        sum[k] += got[k];
        if (WrapDistance(got[k], want[k]) > 1e-2f) ++mismatches;
      }
    }
  // Float rounding may differ in the last bits between the CPU and the driver; a wrong step differs everywhere.
  EXPECT_LE(mismatches, kHashGrid * kHashGrid * 7 / 100) << "hash values differ from the reference";
  // Values spread evenly over [0, 1) average 0.5. hash11 reads only p.x, so its mean rests on 64
  // distinct values repeated on 64 rows, while the others have 4096 separate inputs.
  for (int k = 0; k < 7; ++k) {
    const double mean = sum[k] / (kHashGrid * kHashGrid);
    EXPECT_GT(mean, 0.45) << "hash " << k;
    EXPECT_LT(mean, 0.55) << "hash " << k;
  }
}

// On 32 pixels, uv x 4 makes cells of 8 x 8 pixels, and subtracting 2 gives cell numbers from -2
// to 1, so negative cells are covered.
TEST_F(ShaderLibraryTest, HashOfACellIsTheSameOnEveryPixelAndEveryFrame) {
  const std::string body =
      "\nvoid main() { vec2 cell = floor( uv * 4.0 ) - 2.0; fragColor = vec4( hash21( cell ), hash22( cell ), "
      "hash11( cell.x ) ); }\n";
  // The locations are looked up without a check because the body reads neither time nor frame; if
  // the linker drops them, glUniform ignores the location -1.
  auto render = [&](float t, int frameNo) {
    return Render(LibraryProgram(body), 32, 32, [&](GLuint p) {
      glUniform1f(glGetUniformLocation(p, "time"), t);
      glUniform1i(glGetUniformLocation(p, "frame"), frameNo);
    });
  };
  const Image first = render(0.0f, 1);
  const Image later = render(123.456f, 7400);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      EXPECT_EQ(first.At(x, y), later.At(x, y)) << x << ", " << y;
      // Integer division finds the lower-left pixel of the cell: x = 13 gives 13 / 8 * 8 = 8. The
      // comparison is exact, as one cell feeds identical numbers to the hash on each of its
      // pixels.
      EXPECT_EQ(first.At(x, y), first.At(x / 8 * 8, y / 8 * 8)) << x << ", " << y;
    }
  // Without this, a hash that returned one constant would pass the loop above.
  EXPECT_NE(first.At(0, 0), first.At(8, 0)) << "neighbouring cells must differ";
}

// The shader outputs differences from the expected blend, so the target is 0 in each channel. The
// fade curve t x t x (3 - 2t) explains the weights: 0.25 becomes 0.15625 and 0.75 becomes 0.84375.
// At the cell centre each axis weighs 0.5, so the four corner hashes are simply averaged.
TEST_F(ShaderLibraryTest, ValueNoiseInterpolatesTheCellHashes) {
  const std::string body =
      "\nvoid main()\n{\n"
      "    vec2 i = vec2( 3.0, -5.0 ) + Z;\n"
      "    float corners = 0.25 * ( hash21( i ) + hash21( i + vec2( 1.0, 0.0 ) ) + hash21( i + vec2( 0.0, 1.0 ) )"
      " + hash21( i + vec2( 1.0, 1.0 ) ) );\n"
      "    float edge = mix( hash21( i ), hash21( i + vec2( 1.0, 0.0 ) ), 0.15625 );\n"
      "    float side = mix( hash21( i ), hash21( i + vec2( 0.0, 1.0 ) ), 0.84375 );\n"
      "    fragColor = vec4( vnoise( i ) - hash21( i ), vnoise( i + 0.5 ) - corners,\n"
      "                      vnoise( i + vec2( 0.25, 0.0 ) ) - edge, vnoise( i + vec2( 0.0, 0.75 ) ) - side );\n"
      "}\n";
  const Image out = Render(LibraryProgram(body), 1, 1, [](GLuint p) { SetFloat(p, "Z", 0.0f); });
  ExpectRgbaNear(out.At(0, 0), {0, 0, 0, 0}, 1e-6f, "vnoise at a corner, the centre and two edges");
}

// The published simplex formulation, step by step in float like the shader.
float Snoise(float vx, float vy, float vz) {
  using V3 = std::array<float, 3>;
  using V4 = std::array<float, 4>;
  // Keeps lattice numbers below 289 so that the permutation stays exact. Its argument is at most
  // about 577, and (34 x 577 + 1) x 577 is about 11.3 million, below the 2^24 up to which float
  // holds each integer.
  auto m289 = [](float x) { return x - std::floor(x * (1.0f / 289.0f)) * 289.0f; };
  auto perm = [&](V4 x) {
    for (float& c : x) c = m289(((c * 34.0f) + 1.0f) * c);
    return x;
  };
  auto dot3 = [](V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const V3 v = {vx, vy, vz};
  // Skews the point so that the simplex cells line up with whole-number cubes; the floor on the
  // next line then names the cube.
  const float s = dot3(v, {1.0f / 3, 1.0f / 3, 1.0f / 3});
  V3 i = {std::floor(vx + s), std::floor(vy + s), std::floor(vz + s)};
  // Undoes the skew for the cube's corner, which makes x0 the offset from that corner in the
  // original space.
  const float t = dot3(i, {1.0f / 6, 1.0f / 6, 1.0f / 6});
  const V3 x0 = {vx - i[0] + t, vy - i[1] + t, vz - i[2] + t};
  V3 g, l, i1, i2, x1, x2, x3;
  // Compares each component with the next one, cyclically, to rank them. The ranking decides which
  // of the cube's six tetrahedra holds the point.
  for (int k = 0; k < 3; ++k) g[k] = x0[k] >= x0[(k + 1) % 3] ? 1.0f : 0.0f;  // step( x0.yzx, x0.xyz )
  for (int k = 0; k < 3; ++k) l[k] = 1.0f - g[k];
  for (int k = 0; k < 3; ++k) {
    // i1 steps along the largest component and i2 along the two largest. For x0 = (0.4, 0.3, 0.1),
    // g is (1, 1, 0) and l is (0, 0, 1), which gives i1 = (1, 0, 0) and i2 = (1, 1, 0).
    i1[k] = std::min(g[k], l[(k + 2) % 3]);  // l.zxy
    i2[k] = std::max(g[k], l[(k + 2) % 3]);
    // Each unit step in skewed space costs 1/6 per component when unskewed: one step adds 1/6, two
    // add 1/3, and the far corner, three steps away, gives -1 + 1/2 = -0.5.
    x1[k] = x0[k] - i1[k] + 1.0f / 6;
    x2[k] = x0[k] - i2[k] + 1.0f / 3;
    x3[k] = x0[k] - 0.5f;
  }
  // Wrapping must come after x0 has been computed, because the offsets need the true cell numbers.
  // Only the permutation works with the wrapped ones.
  for (float& c : i) c = m289(c);
  // Hashes the four corners together, folding in z, then y, then x. Each round feeds the next, so
  // the order of the axes is part of the definition. The four entries belong to the offsets 0, i1,
  // i2 and 1.
  V4 p = perm({i[2] + 0, i[2] + i1[2], i[2] + i2[2], i[2] + 1});
  p = perm({p[0] + i[1], p[1] + i[1] + i1[1], p[2] + i[1] + i2[1], p[3] + i[1] + 1});
  p = perm({p[0] + i[0], p[1] + i[0] + i1[0], p[2] + i[0] + i2[0], p[3] + i[0] + 1});
  const float n = 0.142857142857f;
  // Holds 2/7, 1/14 - 1 and 1/7. The first two map the numbers 0 to 6 onto seven evenly spaced
  // positions from about -0.929 to 0.786; the third does the divisions by 7.
  const V3 ns = {n * 2.0f, n * 0.5f - 1.0f, n};
  V4 x, y, h, sh;
  for (int k = 0; k < 4; ++k) {
    // Reduces the hash to 0..48 and splits it into a column and a row of a 7 x 7 grid. For p =
    // 100, j is 2, xq is 0 and yq is 2, so x is about -0.929 and y about -0.357.
    const float j = p[k] - 49.0f * std::floor(p[k] * ns[2] * ns[2]);
    const float xq = std::floor(j * ns[2]);
    const float yq = std::floor(j - 7.0f * xq);
    x[k] = xq * ns[0] + ns[1];
    y[k] = yq * ns[0] + ns[1];
    h[k] = 1.0f - std::fabs(x[k]) - std::fabs(y[k]);
    // A height h of 0 or less means that the grid point lies outside the octahedron's upper half,
    // so its x and y must be folded over below.
    sh[k] = h[k] <= 0.0f ? -1.0f : 0.0f;
  }
  // Gives 1 for inputs in [0, 1) and -1 for inputs in [-1, 0), which covers the range of x and y
  // here. With x = -0.929, y = -0.357 and h = -0.286, the fold adds 1 to both and yields (0.071,
  // 0.643, -0.286), whose absolute values again sum to 1.
  auto sgn = [](float b) { return std::floor(b) * 2.0f + 1.0f; };
  // a0 = b0.xzyw + s0.xzyw * sh.xxyy with b0 = ( x.x, x.y, y.x, y.y ); a1 likewise with .zw and sh.zzww.
  const V4 a0 = {x[0] + sgn(x[0]) * sh[0], y[0] + sgn(y[0]) * sh[0], x[1] + sgn(x[1]) * sh[1], y[1] + sgn(y[1]) * sh[1]};
  // Handles the third and fourth corners. The gradients below take their z from h, unchanged by
  // the fold.
  const V4 a1 = {x[2] + sgn(x[2]) * sh[2], y[2] + sgn(y[2]) * sh[2], x[3] + sgn(x[3]) * sh[3], y[3] + sgn(y[3]) * sh[3]};
  std::array<V3, 4> grads = {V3{a0[0], a0[1], h[0]}, V3{a0[2], a0[3], h[1]}, V3{a1[0], a1[1], h[2]}, V3{a1[2], a1[3], h[3]}};
  for (V3& gr : grads) {
    // A straight-line approximation of 1 / sqrt( r ) around r = 0.7, where it gives about 1.1952.
    // The gradients end up only roughly of unit length, so an exact square root here would no
    // longer match the shader.
    const float norm = 1.79284291400159f - 0.85373472095314f * dot3(gr, gr);
    for (float& c : gr) c *= norm;
  }
  const std::array<V3, 4> corners = {x0, x1, x2, x3};
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    // Each corner's influence is (0.6 - distance squared) to the fourth power. The clamp must come
    // before the squaring, or a corner outside the radius would return with a positive weight.
    float m = std::max(0.6f - dot3(corners[k], corners[k]), 0.0f);
    m = m * m;
    sum += m * m * dot3(grads[k], corners[k]);
  }
  // The factor 42 brings the sum to about -1 to 1, the range that the test below checks.
  return 42.0f * sum;
}

// The sampling steps are exact binary fractions, so the shader and the CPU start from the same
// points. The third coordinate follows x - y, which moves the samples through z as well without a
// second render.
TEST_F(ShaderLibraryTest, SimplexNoiseMatchesItsDefinition) {
  const std::string body =
      "\nvoid main()\n{\n"
      "    ivec2 ic = ivec2( gl_FragCoord.xy );\n"
      "    vec3 p = vec3( float( ic.x ) * 0.3125 - 7.0, float( ic.y ) * 0.4375 + 3.0, float( ic.x - ic.y ) * 0.1875 ) + Z;\n"
      "    fragColor = vec4( snoise( p ), 0.0, 0.0, 1.0 );\n"
      "}\n";
  constexpr int kGrid = 48;
  const Image out = Render(LibraryProgram(body), kGrid, kGrid, [](GLuint p) { SetFloat(p, "Z", 0.0f); });
  int mismatches = 0;
  float lo = 1.0f, hi = -1.0f;
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) {
      const float got = out.At(x, y)[0];
      const float want = Snoise(x * 0.3125f - 7.0f, y * 0.4375f + 3.0f, (x - y) * 0.1875f);
      // Written as a negated comparison so that a NaN counts as a mismatch; with a plain
      // greater-than it would pass unnoticed.
      if (!(std::fabs(got - want) < 1e-3f)) ++mismatches;
      lo = std::min(lo, got);
      hi = std::max(hi, got);
    }
  // Allows 23 of the 2304 samples to differ. Near a cell border, rounding can choose another
  // lattice corner or tetrahedron on one side.
  EXPECT_LE(mismatches, kGrid * kGrid / 100) << "simplex noise differs from the reference";
  EXPECT_GE(lo, -1.0f);
  EXPECT_LE(hi, 1.0f);
  // A constant or nearly constant output would satisfy the range checks, so a spread of more than
  // half the full range is required.
  EXPECT_GT(hi - lo, 1.0f) << "noise too flat";
}

// Bilinear blend of the four corner hashes with the fade curve applied per axis. At whole-number
// positions both weights are 0 and the result is the hash of that cell itself. Floor, not
// truncation, keeps negative coordinates in the right cell.
float ValueNoise(float x, float y) {
  const float ix = std::floor(x), iy = std::floor(y);
  const float fx = x - ix, fy = y - iy;
  const float ux = fx * fx * (3.0f - 2.0f * fx), uy = fy * fy * (3.0f - 2.0f * fy);
  auto mix = [](float a, float b, float t) { return a + (b - a) * t; };
  return mix(mix(Hash21(ix, iy), Hash21(ix + 1, iy), ux), mix(Hash21(ix, iy + 1), Hash21(ix + 1, iy + 1), ux), uy);
}

// Five octaves with weights from 0.5 down to 0.03125, which sum to 0.96875. Dividing by that sum
// keeps the result inside the [0, 1] range of the single octaves. A change to the octave count
// needs a new divisor.
float Fbm2(float x, float y) {
  float s = 0.0f, a = 0.5f;
  const float c = std::cos(0.5f), sn = std::sin(0.5f);
  for (int k = 0; k < 5; ++k) {
    s += a * ValueNoise(x, y);
    // Both rotated coordinates are worked out before x and y are overwritten. The turn by 0.5
    // radians uses the same direction as rot2, which the coordinate test pins down.
    const float rx = c * x - sn * y, ry = sn * x + c * y;
    x = rx * 2.03f + 11.7f;
    y = ry * 2.03f + 11.7f;
    a *= 0.5f;
  }
  return s / 0.96875f;
}

// The tolerance is ten times that of the simplex test: each octave rescales the position, so
// rounding grows from one octave to the next before it reaches the hashes.
TEST_F(ShaderLibraryTest, FractalValueNoiseMatchesItsDefinition) {
  const std::string body =
      "\nvoid main()\n{\n"
      "    ivec2 ic = ivec2( gl_FragCoord.xy );\n"
      "    fragColor = vec4( fbm2( vec2( float( ic.x ) * 0.375 - 9.0, float( ic.y ) * 0.625 + 2.0 ) + Z ) );\n"
      "}\n";
  constexpr int kGrid = 48;
  const Image out = Render(LibraryProgram(body), kGrid, kGrid, [](GLuint p) { SetFloat(p, "Z", 0.0f); });
  int mismatches = 0;
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x)
      if (!(std::fabs(out.At(x, y)[0] - Fbm2(x * 0.375f - 9.0f, y * 0.625f + 2.0f)) < 1e-2f)) ++mismatches;
  EXPECT_LE(mismatches, kGrid * kGrid / 100) << "fbm2 differs from the reference";
}

TEST_F(ShaderLibraryTest, FractalNoisesSpanTheUnitRange) {
  // Wide, negative and large domains: fbm2 must stay inside [0, 1], fbm3 about inside.
  const std::string body =
      "\nvoid main()\n{\n"
      "    vec2 p = ( uv - 0.5 ) * vec2( 900.0, 700.0 ) + Z;\n"
      "    fragColor = vec4( fbm2( p ), fbm2( p * 0.01 ), fbm2( p + 40000.0 ), fbm3( vec3( p * 0.05, 2.0 ) ) );\n"
      "}\n";
  const Image out = Render(LibraryProgram(body), 128, 128, [](GLuint p) { SetFloat(p, "Z", 0.0f); });
  // Only the second channel, the slowly varying fbm2( p * 0.01 ), goes into the picture, as grey.
  Image picture = Generate(128, 128, [&](int x, int y) {
    const float v = out.At(x, y)[1];
    return Rgba{v, v, v, 1};
  });
  SavePicture("fbm2", picture);
  for (int k = 0; k < 4; ++k) {
    // The starting values lie outside the permitted range on the wrong sides, so the first
    // ordinary sample replaces both.
    float lo = 2.0f, hi = -2.0f;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        lo = std::min(lo, out.At(x, y)[k]);
        hi = std::max(hi, out.At(x, y)[k]);
      }
    // fbm2 is a weighted average of hashes and gets no slack. Channel 3 holds fbm3, which may pass
    // either end by 0.02.
    const float slack = k == 3 ? 0.02f : 0.0f;
    EXPECT_GE(lo, 0.0f - slack) << "channel " << k;
    EXPECT_LE(hi, 1.0f + slack) << "channel " << k;
    EXPECT_GT(hi - lo, 0.35f) << "channel " << k << " barely varies";
  }
}

// ---------------------------------------------------------------------------------------------
// Input, mask and field access
// ---------------------------------------------------------------------------------------------

struct MaskCase {
  const char* name;
  Rgba input;  // premultiplied
  // Values below 0.5 mean the full frame, where the mask is 1 whatever the input holds.
  float scope;
  // Rounded to the nearest whole number: 1 selects the luma key, while 0 and 2 both leave the
  // alpha channel as the mask.
  float source;
  // The middle of a soft ramp that reaches 0.04 to either side.
  float key;
  float want;
};

TEST_F(ShaderLibraryTest, MaskHonoursScopeSourceAndLumaKey) {
  // For a key of 0.3 the ramp runs from 0.26 to 0.34, so a luma of 0.32 is three quarters of the
  // way up and gives 0.84375.
  const float keyRamp = static_cast<float>(SmoothStep(0.26, 0.34, 0.32));
  // The row on straight colour separates two readings: 0.25 / 0.5 = 0.5 is above the ramp and
  // gives 1, while the premultiplied 0.25 would be below it and give 0. In the last row the key is
  // 0, so a luma of 0 alone would sit mid-ramp at 0.5; the expected 0 shows that a transparent
  // input has no mask.
  const MaskCase cases[] = {
      {"full frame ignores a transparent input", {0, 0, 0, 0}, 0.0f, 0.0f, 0.3f, 1.0f},
      {"scope 0.49 is still full frame", {0, 0, 0, 0}, 0.49f, 1.0f, 0.3f, 1.0f},
      {"alpha source", {0.2f, 0.2f, 0.2f, 0.5f}, 1.0f, 0.0f, 0.3f, 0.5f},
      {"scope 0.5 takes the mask", {0.2f, 0.2f, 0.2f, 0.5f}, 0.5f, 0.0f, 0.3f, 0.5f},
      {"source 0.4 rounds to alpha", {0.2f, 0.2f, 0.2f, 0.5f}, 1.0f, 0.4f, 0.9f, 0.5f},
      {"source 2 is not a luma key", {0.2f, 0.2f, 0.2f, 0.5f}, 1.0f, 2.0f, 0.9f, 0.5f},
      {"luma key on straight colour", {0.25f, 0.25f, 0.25f, 0.5f}, 1.0f, 1.0f, 0.3f, 1.0f},
      {"luma key at the key", {0.3f, 0.3f, 0.3f, 1.0f}, 1.0f, 1.0f, 0.3f, 0.5f},
      {"luma key on the ramp", {0.32f, 0.32f, 0.32f, 1.0f}, 1.0f, 1.0f, 0.3f, keyRamp},
      {"luma key below", {0.2f, 0.2f, 0.2f, 1.0f}, 1.0f, 1.0f, 0.3f, 0.0f},
      {"source 0.6 rounds to luma key", {0.2f, 0.2f, 0.2f, 1.0f}, 1.0f, 0.6f, 0.3f, 0.0f},
      {"luma key, transparent input", {0, 0, 0, 0}, 1.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const MaskCase& c : cases) {
    Texture input(Solid(4, 4, c.input));
    // One render checks two functions: the mask goes into red and the straight input colour into
    // the other three channels.
    const Image out = Render(LibraryProgram("\nvoid main() { fragColor = vec4( maskAt( uv ), srcRGB( uv ) ); }\n"),
                             2, 2, [&](GLuint p) {
                               BindSampler(p, "inputTexture", 0, input);
                               SetVec2(p, "maxUV", 1.0f, 1.0f);
                               SetFloat(p, "Scope", c.scope);
                               SetFloat(p, "Mask_Source", c.source);
                               SetFloat(p, "Luma_Key", c.key);
                             });
    const float a = c.input[3];
    // srcRGB is expected to divide by alpha, and to return black where alpha is too small to
    // divide by.
    const Rgba straight = a > 1e-4f ? Rgba{c.want, c.input[0] / a, c.input[1] / a, c.input[2] / a}
                                    : Rgba{c.want, 0.0f, 0.0f, 0.0f};
    ExpectRgbaNear(out.At(1, 1), straight, 1e-5f, c.name);
  }
}

// Every accessor clamps its position to [0, 1]. The textures repeat, so a position that is not clamped
// wraps into the interior; their one-texel frame holds A and the interior B, so a clamped read
// outside the picture gives exactly A, while the centre gives B.
TEST_F(ShaderLibraryTest, AccessorsClampPositionsToThePicture) {
  struct Accessor {
    const char* sampler;  // nullptr for a second accessor on the texture before it
    const char* expr;     // vec4 from position q
    int texture;          // index into the frame and interior colours
    bool filtered;
  };
  // An echo index other than 0, 1 or 2 is expected to read the fourth texture, so 9 and -1 share
  // its colours. The entries with a null sampler rely on an earlier entry having bound their
  // texture.
  const Accessor accessors[] = {
      {"inputTexture", "srcPM( q )", 0, true},
      {"maskField", "field( q )", 1, true},
      {"motionField", "motionAt( q )", 2, true},
      {"physField", "vec4( bodyVel( q ), inertiaD( q ) )", 3, true},
      {"echoTex0", "echoAt( 0, q )", 4, true},
      {"echoTex1", "echoAt( 1, q )", 5, true},
      {"echoTex2", "echoAt( 2, q )", 6, true},
      {"echoTex3", "echoAt( 3, q )", 7, true},
      {nullptr, "echoAt( 9, q )", 7, true},
      {nullptr, "echoAt( -1, q )", 7, true},
      {"stateTex", "stateAt( q )", 8, true},
      {nullptr, "stateCell( q )", 8, false},
      {"preTex", "preAt( q )", 9, true},
      {nullptr, "preCell( q )", 9, false},
  };
  // The first position is the centre and the second lies on a blend between frame and interior.
  // The others leave the picture or touch its corner. Unclamped, -0.3 would repeat to 0.7 and pick
  // up interior colour.
  const float positions[][2] = {{0.5f, 0.5f}, {0.3f, 0.3f}, {-0.3f, 0.5f}, {1.4f, 0.5f},
                                {0.5f, -0.3f}, {0.5f, 1.7f}, {-5.0f, 7.0f}, {1.0f, 1.0f}};
  const int nAcc = static_cast<int>(std::size(accessors));
  const int nPos = static_cast<int>(std::size(positions));
  // Both colours depend on the texture index, so an accessor that reads the wrong sampler fails
  // even if it clamps correctly.
  auto frame = [](int t) { return Rgba{0.05f * t + 0.01f, 0.9f - 0.05f * t, 0.25f, 0.75f}; };
  auto interior = [](int t) { return Rgba{0.6f - 0.03f * t, 0.1f + 0.02f * t, 0.85f, 0.4f}; };

  // The frame has to surround the interior on all four sides: at a clamped coordinate of 0 the
  // linear filter blends texel 0 with texel 3, which repeating brings next to it, and the result
  // is exactly A only if both belong to the frame.
  std::vector<std::unique_ptr<Texture>> textures;
  for (int t = 0; t < 10; ++t)
    textures.push_back(std::make_unique<Texture>(
        Generate(4, 4, [&](int x, int y) { return (x == 0 || y == 0 || x == 3 || y == 3) ? frame(t) : interior(t); }),
        GL_REPEAT));

  // The shader text is built from the two tables: the pixel column picks the accessor and the row
  // picks the position, so a single render covers each combination.
  std::string body = "\nvoid main()\n{\n    ivec2 ic = ivec2( gl_FragCoord.xy );\n    vec2 q;\n";
  for (int j = 0; j < nPos; ++j)
    body += "    if ( ic.y == " + std::to_string(j) + " ) q = vec2( " + std::to_string(positions[j][0]) + ", " +
            std::to_string(positions[j][1]) + " ) + Z;\n";
  // Lies outside the range of the frame and interior colours, so a pixel that no branch writes
  // cannot match by chance.
  body += "    fragColor = vec4( -1.0 );\n";
  for (int i = 0; i < nAcc; ++i)
    body += "    if ( ic.x == " + std::to_string(i) + " ) fragColor = " + accessors[i].expr + ";\n";
  body += "}\n";

  const Image out = Render(LibraryProgram(body), nAcc, nPos, [&](GLuint p) {
    SetFloat(p, "Z", 0.0f);
    SetVec2(p, "maxUV", 1.0f, 1.0f);
    int unit = 0;
    // Units are handed out only to entries that name a sampler, which uses units 0 to 9 for the
    // ten textures.
    for (const Accessor& a : accessors)
      if (a.sampler) BindSampler(p, a.sampler, unit++, *textures[a.texture]);
  });
  for (int i = 0; i < nAcc; ++i)
    for (int j = 0; j < nPos; ++j) {
      const Accessor& a = accessors[i];
      const Rgba A = frame(a.texture), B = interior(a.texture);
      // Frame colour is the rule; the first two positions are the exceptions handled below.
      Rgba want = A;
      if (j == 0) want = B;
      if (j == 1) {
        // (0.3, 0.3) on a 4 x 4 texture: texel (1, 1) unfiltered; filtered, 0.7 x 0.7 of it and the rest frame.
        for (int k = 0; k < 4; ++k) want[k] = a.filtered ? A[k] + (B[k] - A[k]) * 0.49f : B[k];
      }
      ExpectRgbaNear(out.At(i, j), want, 1e-4f,
                     std::string(a.expr) + " at " + std::to_string(positions[j][0]) + ", " +
                         std::to_string(positions[j][1]));
    }
}

TEST_F(ShaderLibraryTest, InputIsReadInsideMaxUvOnly) {
  // The picture fills the lower-left 4 x 4 of an 8 x 8 texture; the padding is loud magenta.
  Texture input(Generate(8, 8, [](int x, int y) {
    return (x < 4 && y < 4) ? Rgba{0.1f * x, 0.1f * y, 0.5f, 1.0f} : Rgba{1, 0, 1, 1};
  }));
  const Image out = Render(LibraryProgram("\nvoid main() { fragColor = srcPM( uv ); }\n"), 4, 4, [&](GLuint p) {
    BindSampler(p, "inputTexture", 0, input);
    // Scales uv onto the picture's quarter of the texture. Pixel 0 has uv 0.125, which becomes
    // 0.0625 and hits the centre of texel 0 in the 8-texel width, so filtering blends in no
    // neighbour and the tight tolerance is fair.
    SetVec2(p, "maxUV", 0.5f, 0.5f);
  });
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ExpectRgbaNear(out.At(x, y), {0.1f * x, 0.1f * y, 0.5f, 1}, 1e-6f, "picture texel");
}

// ---------------------------------------------------------------------------------------------
// Relief shading
// ---------------------------------------------------------------------------------------------

constexpr int kW = 160;
// The figure tests give their sizes in units of the picture height, so a radius of 0.3 is 27 rows.
constexpr int kH = 90;

// Distance is measured in P space, so the disc is round on screen. Coverage falls linearly from 1
// at radius - soft to 0 at radius + soft and is 0.5 at the radius itself. soft must be above 0, as
// it is divided by.
float DiscCoverage(int x, int y, float radius, float soft) {
  const float dx = ((x + 0.5f) / kW - 0.5f) * kW / kH;
  const float dy = (y + 0.5f) / kH - 0.5f;
  return std::clamp((radius + soft - std::sqrt(dx * dx + dy * dy)) / (2.0f * soft), 0.0f, 1.0f);
}

// A round figure in the middle: the input with its colours, and the mask field that the pipeline
// would make of it (sharp mask, soft and wide blurs, luma).
Image FigureInput() {
  // The colour varies with the position and is multiplied by the coverage, so a read from the
  // wrong place and a missing premultiplication both show up as differences.
  return Generate(kW, kH, [](int x, int y) {
    const float a = DiscCoverage(x, y, 0.3f, 0.005f);
    return Rgba{0.9f * (x + 0.5f) / kW * a, (0.3f + 0.5f * (y + 0.5f) / kH) * a, 0.6f * a, a};
  });
}
Image FigureField() {
  // The wide channel uses a smaller radius of 0.28 together with a softness of 0.12, so its ramp
  // runs from 0.16 to 0.40 and reaches inwards past the sharp edge at 0.3.
  return Generate(kW, kH, [](int x, int y) {
    return Rgba{DiscCoverage(x, y, 0.3f, 0.005f), DiscCoverage(x, y, 0.3f, 0.03f), DiscCoverage(x, y, 0.28f, 0.12f),
                0.5f};
  });
}

// Takes units 0 and 1, so a caller with further textures has to start at unit 2. The locations are
// not checked, because some of the programs that share this set-up do not use each of these
// uniforms.
void FigureUniforms(GLuint p, const Texture& input, const Texture& field) {
  BindSamplerIfUsed(p, "inputTexture", 0, input);
  BindSamplerIfUsed(p, "maskField", 1, field);
  glUniform2f(glGetUniformLocation(p, "maxUV"), 1.0f, 1.0f);
  glUniform2f(glGetUniformLocation(p, "resolution"), static_cast<float>(kW), static_cast<float>(kH));
  glUniform2f(glGetUniformLocation(p, "fieldTexel"), 1.0f / kW, 1.0f / kH);
}

// The input as the library reads it at each pixel: the baseline for "unchanged".
Image PlainInput(const Texture& input, const Texture& field) {
  return Render(LibraryProgram("\nvoid main() { fragColor = srcPM( uv ); }\n"), kW, kH,
                [&](GLuint p) { FigureUniforms(p, input, field); });
}

// Loops over the size of a, so b must have the same dimensions.
float MaxAbsDiff(const Image& a, const Image& b) {
  float m = 0.0f;
  for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::fabs(a.px[i] - b.px[i]));
  return m;
}

TEST_F(ShaderLibraryTest, LightReliefLeavesFlatAndSwitchedOffPicturesAlone) {
  Texture input(FigureInput());
  Texture figure(FigureField());
  Texture flat(Solid(kW, kH, {1, 1, 1, 0.5f}));
  // What the relief adds to one straight colour everywhere, so "unchanged" means exactly 0.
  auto change = [&](const Texture& field, float amt) {
    return Render(LibraryProgram("\nuniform float amt;\nvoid main() { vec3 c = vec3( 0.8, 0.5, 0.3 ); "
                                 "fragColor = vec4( vol3D( c, uv, amt ) - c, 0.0 ); }\n"),
                  kW, kH, [&](GLuint p) {
                    FigureUniforms(p, input, field);
                    SetFloat(p, "amt", amt);
                  });
  };
  // Takes absolute values because the relief darkens some slopes and lightens others, which makes
  // the stored differences signed.
  auto largest = [](const Image& img) {
    float m = 0.0f;
    for (float v : img.px) m = std::max(m, std::fabs(v));
    return m;
  };
  // Compared with exactly 0: at these amounts the colour has to be returned untouched, and even a
  // shading that nearly cancels out would leave rounding traces.
  EXPECT_EQ(largest(change(figure, 0.001f)), 0.0f) << "amt 0.001 must change nothing";
  EXPECT_EQ(largest(change(figure, 0.0f)), 0.0f) << "amt 0 must change nothing";
  // Here the shading does run, on a field without slopes, so a small rounding error is allowed.
  EXPECT_LT(largest(change(flat, 1.0f)), 1e-5f) << "a flat full-frame field keeps the look";
  const Image lit = change(figure, 1.0f);
  EXPECT_GT(largest(lit), 0.1f) << "the figure's slopes must be shaded";
  ExpectRgbaNear(lit.At(3, 3), {0, 0, 0, 0}, 0.0f, "outside the figure nothing changes");
  // The key light comes from the upper left: the upper-left slope gains more than the lower-right one.
  const int cx = kW / 2, cy = kH / 2, d = 14;
  // Row 0 is the bottom of the picture, so cy + d lies above the centre. The two points mirror
  // each other about the centre and see equally steep slopes that face opposite ways.
  EXPECT_GT(lit.At(cx - d, cy + d)[1], lit.At(cx + d, cy - d)[1] + 0.05f);

  // The premultiplied form keeps alpha as it is.
  const Image plain = PlainInput(input, figure);
  const Image shaded = Render(LibraryProgram("\nvoid main() { fragColor = vol3DPM( srcPM( uv ), uv, 1.0 ); }\n"), kW,
                              kH, [&](GLuint p) { FigureUniforms(p, input, figure); });
  SavePicture("vol3d_figure", shaded);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_FLOAT_EQ(shaded.At(x, y)[3], plain.At(x, y)[3]) << x << ", " << y;
}

TEST_F(ShaderLibraryTest, StudioReliefDrawsTubeAndShadowWithinLimits) {
  Texture input(FigureInput());
  Texture field(FigureField());
  // fx is pasted into the source as a GLSL expression, which lets the same code run once on the
  // figure itself and once on a fully transparent effect.
  auto studio = [&](const char* fx, float relief, float edge, float shadow) {
    const std::string body = std::string("\nuniform vec3 args;\nvoid main() { fragColor = make3DPM( ") + fx +
                             ", uv, args.x, args.y, args.z ); }\n";
    return Render(LibraryProgram(body), kW, kH, [&](GLuint p) {
      FigureUniforms(p, input, field);
      glUniform3f(Location(p, "args"), relief, edge, shadow);
    });
  };
  const Image full = studio("srcPM( uv )", 0.9f, 0.6f, 0.7f);
  const Image clear = studio("vec4( 0.0 )", 0.9f, 0.6f, 0.7f);
  // An edge of 0 switches the tube off, and a shadow of 50 is far beyond the limit, so what
  // remains is the shadow at its cap.
  const Image shadowOnly = studio("vec4( 0.0 )", 0.9f, 0.0f, 50.0f);
  SavePicture("make3d_figure", full);
  SavePicture("make3d_transparent", clear);
  SavePicture("make3d_shadow", shadowOnly);

  // Finiteness comes first, because std::max passes over a NaN and the maxima below would not
  // reveal one.
  for (const Image* img : {&full, &clear, &shadowOnly})
    for (float v : img->px) ASSERT_TRUE(std::isfinite(v));

  // Shadow alone: black, never above 0.9, and it falls right and down of the figure.
  float maxShadow = 0.0f;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Rgba c = shadowOnly.At(x, y);
      EXPECT_EQ(c[0] + c[1] + c[2], 0.0f);
      maxShadow = std::max(maxShadow, c[3]);
    }
  EXPECT_LE(maxShadow, 0.9f + 1e-6f);
  EXPECT_GT(maxShadow, 0.89f) << "a strong shadow reaches the limit";
  const int cx = kW / 2, cy = kH / 2, r = 29;  // just outside the figure's edge (radius 0.3 of 90 rows = 27)
  // The two points mirror each other about the centre, one to the lower right and one to the upper
  // left, so without an offset their shadows would be equal.
  EXPECT_GT(shadowOnly.At(cx + r, cy - r / 2)[3], shadowOnly.At(cx - r, cy + r / 2)[3] + 0.1f);

  // A transparent effect still gets the outline tube, tinted from the picture inside the edge, over a shadow.
  float tubeAlpha = 0.0f;
  // Walks from the centre to the right border, a line that must cross the outline once, so the
  // tube is found without knowing its exact place.
  for (int x = cx; x < kW; ++x) tubeAlpha = std::max(tubeAlpha, clear.At(x, cy)[3]);
  EXPECT_GT(tubeAlpha, 0.95f);
  // Under the middle of a transparent effect only the shadow shows: black, 0.9 x shadow 0.7.
  ExpectRgbaNear(clear.At(cx, cy), {0, 0, 0, 0.63f}, 1e-5f, "shadow under a transparent middle");
  EXPECT_NEAR(clear.At(2, kH - 3)[3], 0.0f, 1e-6f) << "far away nothing is drawn";
  // An opaque figure stays opaque and gets lit.
  EXPECT_NEAR(full.At(cx, cy)[3], 1.0f, 1e-6f);
  EXPECT_GT(MaxAbsDiff(full, PlainInput(input, field)), 0.1f);
}

// make3DPM of an opaque colour on a flat full-frame field (normal facing the viewer, no tube, shadow
// hidden under the figure), step by step: the studio lights, the tone map and the colour boost.
Rgba StudioFlat(std::array<float, 3> c, float bvx, float bvy, float relief) {
  using V3 = std::array<double, 3>;
  auto unit = [](V3 v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return V3{v[0] / l, v[1] / l, v[2] / l};
  };
  // The body velocity pushes the key light the opposite way: a velocity of 0.3 in x becomes 0.48
  // and moves the light by -0.24 before it is normalised.
  const double bx = bvx * 1.6, by = bvy * 1.6;
  const V3 Lk = unit({-0.45 - bx * 0.5, 0.62 - by * 0.5, 0.62});
  const V3 Lf = unit({0.5, -0.3, 0.8});
  // Half vector between the key light and the viewer, who looks along z; this is why 1 is added to
  // z alone.
  const V3 Hk = unit({Lk[0], Lk[1], Lk[2] + 1.0});
  // With the normal at (0, 0, 1), each dot product with it is just the z component. At rest dk is
  // about 0.629 and df about 0.808.
  const double dk = std::max(Lk[2], 0.0), df = std::max(Lf[2], 0.0);
  const double coat = std::pow(Hk[2], 110.0), broad = std::pow(Hk[2], 14.0);
  const double key[3] = {1.0, 0.96, 0.9}, fill[3] = {0.75, 0.85, 1.0}, specular[3] = {1.0, 0.97, 0.92};
  double lit[3];
  for (int k = 0; k < 3; ++k) {
    // Diffuse light from key and fill plus a constant 0.4 scale the colour; the two highlights are
    // added on top and do not depend on it.
    lit[k] = c[k] * (key[k] * dk + fill[k] * df * 0.28 + 0.4) + specular[k] * (coat * 0.95 + broad * 0.18);
    // The tone map bends values towards 1 without reaching it. It must follow the full sum, since
    // it is not linear and mapping the lights one by one would give another result.
    lit[k] = 1.0 - std::exp(-lit[k] * 1.7);
  }
  // The rim light is weighted by the Fresnel term, which is 0 for a normal facing the viewer.
  const double grey = 0.299 * lit[0] + 0.587 * lit[1] + 0.114 * lit[2];
  // Relief reaches full strength a little before 1: 0.9 gives a blend of 0.99 and 0.45 gives
  // 0.495.
  const double t = std::clamp(relief * 1.1, 0.0, 1.0);
  Rgba out{0, 0, 0, 1};
  for (int k = 0; k < 3; ++k) {
    // Moves each channel 18 percent further away from the grey of the lit colour, so a neutral
    // result would stay neutral. The next line blends this with the unlit colour.
    const double vivid = grey + (lit[k] - grey) * 1.18;
    out[k] = static_cast<float>(c[k] + (vivid - c[k]) * t);
  }
  return out;
}

TEST_F(ShaderLibraryTest, StudioReliefLightsAFlatFigureWithTheSwingingKeyLight) {
  Texture input(Solid(8, 8, {0.5f, 0.5f, 0.5f, 1.0f}));
  Texture flat(Solid(8, 8, {1.0f, 1.0f, 1.0f, 0.5f}));
  struct Case {
    const char* name;
    std::array<float, 3> colour;  // opaque
    float bvx, bvy;
    float relief;
  };
  const Case cases[] = {
      {"warm colour at rest", {0.8f, 0.4f, 0.2f}, 0.0f, 0.0f, 0.9f},
      {"moving body swings the key", {0.8f, 0.4f, 0.2f}, 0.3f, -0.25f, 0.9f},
      {"half relief", {0.2f, 0.5f, 0.9f}, 0.0f, 0.0f, 0.45f},
  };
  for (const Case& c : cases) {
    // The body velocity sits in the first two channels; the displacement in the other two stays 0.
    Texture phys(Solid(8, 8, {c.bvx, c.bvy, 0.0f, 0.0f}));
    const Image out = Render(LibraryProgram("\nuniform vec4 fx;\nuniform float relief;\n"
                                            "void main() { fragColor = make3DPM( fx, uv, relief, 0.6, 0.7 ); }\n"),
                             4, 4, [&](GLuint p) {
                               BindSampler(p, "inputTexture", 0, input);
                               BindSampler(p, "maskField", 1, flat);
                               BindSampler(p, "physField", 2, phys);
                               SetVec2(p, "maxUV", 1.0f, 1.0f);
                               SetVec2(p, "resolution", 4.0f, 4.0f);
                               SetVec2(p, "fieldTexel", 1.0f / 8, 1.0f / 8);
                               SetVec4(p, "fx", {c.colour[0], c.colour[1], c.colour[2], 1.0f});
                               SetFloat(p, "relief", c.relief);
                             });
    // The inputs are the same at each position, so one pixel stands for the picture. The tolerance
    // leaves room for float rounding, which the 110th power in the highlight magnifies.
    ExpectRgbaNear(out.At(2, 1), StudioFlat(c.colour, c.bvx, c.bvy, c.relief), 2e-4f, c.name);
  }
}

TEST_F(ShaderLibraryTest, OutlineTubeIsTransparentAtWidthUpTo0001) {
  Texture input(FigureInput());
  Texture field(FigureField());
  auto tube = [&](float width) {
    return Render(LibraryProgram("\nuniform float width;\nvoid main() { fragColor = rimTube3( uv, width, vec3( 0.2 ), "
                                 "vec3( 0.9, 0.5, 0.3 ), vec3( 1.0 ), 0.9, 0.35, 0.55 ); }\n"),
                  kW, kH, [&](GLuint p) {
                    FigureUniforms(p, input, field);
                    SetFloat(p, "width", width);
                  });
  };
  for (float width : {0.0f, 0.001f, -1.0f}) {
    // The largest and the smallest value are both required to be 0, which together force each
    // channel of each pixel to be exactly 0. The negative width must not be taken as a real width.
    const Image img = tube(width);
    EXPECT_EQ(*std::max_element(img.px.begin(), img.px.end()), 0.0f) << "width " << width;
    EXPECT_EQ(*std::min_element(img.px.begin(), img.px.end()), 0.0f) << "width " << width;
  }
  const Image wide = tube(1.0f);
  SavePicture("rim_tube", wide);
  float maxAlpha = 0.0f;
  // Starts at index 3 and steps by 4 to visit the alpha values alone.
  for (size_t i = 3; i < wide.px.size(); i += 4) maxAlpha = std::max(maxAlpha, wide.px[i]);
  EXPECT_GT(maxAlpha, 0.99f) << "a wide tube is drawn";
}

TEST_F(ShaderLibraryTest, OutlineTubeRunsWhereTheWideBlurCrossesItsLevel) {
  Texture input(FigureInput());
  Texture field(FigureField());
  // No lumps: the tube is where |b - cb| < hw, with cb = 0.5 + 0.2 x inset and hw = 0.05 + 0.14 x width.
  const float width = 0.5f, inset = 0.6f, cb = 0.5f + 0.2f * inset, hw = 0.05f + 0.14f * width;
  // The literals 0.5 and 0.6 in the call repeat width and inset above and must change with them.
  // They give cb = 0.62 and hw = 0.12, so the tube covers blur values from 0.50 to 0.74.
  const Image tube = Render(LibraryProgram("\nvoid main() { fragColor = rimTube3( uv, 0.5, vec3( 0.2 ), "
                                           "vec3( 0.9, 0.5, 0.3 ), vec3( 1.0 ), 0.9, 0.6, 0.0 ); }\n"),
                            kW, kH, [&](GLuint p) { FigureUniforms(p, input, field); });
  int solid = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Distance from the middle of the band in units of its half width, so 1 is the edge. Pixels
      // between 0.83 and 1.02 are left unchecked for alpha because the tube fades out there.
      const float off = std::fabs(DiscCoverage(x, y, 0.28f, 0.12f) - cb) / hw;
      const Rgba c = tube.At(x, y);
      if (off > 1.02f) ExpectRgbaNear(c, {0, 0, 0, 0}, 0.0f, "outside the tube");
      if (off < 0.83f) {
        EXPECT_NEAR(c[3], 1.0f, 1e-5f) << "inside the tube at " << x << ", " << y;
        ++solid;
      }
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(c[k]));
      // Stops at the first bad pixel, so one wrong formula does not print thousands of messages.
      if (HasFailure()) return;
    }
  // Guards against an empty check: if no pixel counted as inside the band, the loop above would
  // have tested nothing there.
  EXPECT_GT(solid, 100);
}

// ---------------------------------------------------------------------------------------------
// Brand overlay
// ---------------------------------------------------------------------------------------------

TEST_F(ShaderLibraryTest, BrandTextLinesExistOnlyUpToTheLineCount) {
  Texture ink(Solid(4, 4, {1, 1, 1, 1}));
  // Only two rows are filled and the remaining floats are 0. Row 1 holds real data on purpose:
  // with a line count of 1 it must still read as empty. The fourth value of a row is its width, as
  // brandW( 0 ) = 2 shows.
  const float rows[16 * 4] = {1.0f, 1.0f, 0.0f, 2.0f, 1.0f, 1.0f, 0.0f, 3.0f};
  ExpectCases(
      {
          {"vec4( brandInk( 0, vec2( 1.0 + Z, 0.5 ) ), brandW( 0 ), brandInk( 1, vec2( 1.0 + Z, 0.5 ) ), brandW( 1 ) )",
           {1, 2, 0, 0}, 1e-6f},
          {"vec4( brandInk( -1, vec2( 1.0 + Z, 0.5 ) ), brandInk( 0, vec2( 2.5 + Z, 0.5 ) ), "
           "brandInk( 0, vec2( 1.0, 1.5 + Z ) ), brandW( 99 + int( Z ) ) + brandInk( 1, vec2( Z, 0.5 ) ) )",
           {0, 0, 0, 0}, 1e-6f},
          {"vec4( brandText( 0, vec2( 0.3 + Z, 0.2 ), vec2( 0.2, 0.1 ), 0.1 ), "
           "brandR( 0, vec2( 0.3 + Z, 0.2 ), vec2( 0.2, 0.1 ), 0.1 ), "
           "brandR( 0, vec2( 0.1 + Z, 0.15 ), vec2( 0.2, 0.1 ), 0.1 ), "
           "brandC( 0, vec2( 0.15 + Z, 0.15 ), vec2( 0.2, 0.1 ), 0.1 ) )",
           {1, 0, 1, 1}, 1e-6f},
      },
      [&](GLuint p) {
        BindSampler(p, "brandTex", 0, ink);
        glUniform4fv(Location(p, "brandRow"), 16, rows);
        SetInt(p, "brandLines", 1);
      });
}

TEST_F(ShaderLibraryTest, BrandLogoIsPlacedOnScreenAndShrunkToFit) {
  Texture logo(Solid(4, 4, {0.5f, 0.0f, 0.0f, 0.5f}));
  const Rgba background = {0.0f, 0.3f, 0.0f, 0.6f};
  struct Case {
    const char* name;
    float placement;
    float aspect;
  };
  // Placement 1 must leave the picture as it is. An aspect of 20 asks for a width of 3.2 where the
  // picture is only 1.78 wide, which forces the shrinking.
  const Case cases[] = {{"beside text draws nothing here", 1.0f, 1.0f},
                        {"centre", 7.0f, 1.0f},
                        {"bottom right", 5.0f, 2.0f},
                        {"too wide for the picture", 7.0f, 20.0f}};
  for (const Case& c : cases) {
    const Image out = Render(LibraryProgram("\nvoid main() { fragColor = brandScreen( vec4( 0.0, 0.3, 0.0, 0.6 ), uv ); }\n"),
                             kW, kH, [&](GLuint p) {
                               BindSampler(p, "brandLogo", 0, logo);
                               SetVec2(p, "resolution", static_cast<float>(kW), static_cast<float>(kH));
                               SetVec4(p, "brandLogoInfo", {1.0f, c.aspect, c.placement, 1.0f});
                               SetVec4(p, "brandLogoPos", {0.0f, 0.0f, 1.0f, 4.0f});
                             });
    SavePicture(std::string("brand_") + std::to_string(static_cast<int>(c.placement)) + "_" +
                    std::to_string(static_cast<int>(c.aspect)),
                out);
    // The logo box in P space, as the placement rule puts it.
    const float A = static_cast<float>(kW) / kH, m = 0.045f;
    float h = 0.16f, w = h * c.aspect;
    // Width and height shrink by the same factor, so h has to be scaled while w still holds the
    // old width. For an aspect of 20, w becomes about 1.636 and h about 0.082.
    if (w > 0.92f * A) {
      h *= 0.92f * A / w;
      w = 0.92f * A;
    }
    const float ox = c.placement == 5.0f ? A - m - w : (A - w) * 0.5f;
    const float oy = c.placement == 5.0f ? m : (1.0f - h) * 0.5f;
    // Premultiplied logo over the background: its alpha of 0.5 leaves half of the green, 0.15, and
    // the alpha becomes 0.5 + 0.3 = 0.8.
    const Rgba over = {0.5f, 0.3f * 0.5f, 0.0f, 0.5f + 0.6f * 0.5f};
    int inside = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float px = (x + 0.5f) / kW * A, py = (y + 0.5f) / kH;
        // Half a pixel on either side of the box edge is left out of both checks, since filtering
        // or rounding can give those pixels either value.
        const float margin = 0.5f / kH;
        const bool inBox = px > ox + margin && px < ox + w - margin && py > oy + margin && py < oy + h - margin;
        const bool outBox = px < ox - margin || px > ox + w + margin || py < oy - margin || py > oy + h + margin;
        if (c.placement == 1.0f || outBox) ExpectRgbaNear(out.At(x, y), background, 1e-6f, c.name);
        if (c.placement != 1.0f && inBox) {
          ExpectRgbaNear(out.At(x, y), over, 1e-6f, c.name);
          ++inside;
        }
        if (HasFailure()) return;
      }
    if (c.placement != 1.0f) {
      // Makes sure that the box held pixels to compare; the shrunk logo is only about seven rows
      // high.
      EXPECT_GT(inside, 10) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Framework main
// ---------------------------------------------------------------------------------------------

// The main text for a one-line effect, with the parameter uniforms its switches call for.
std::string WrappedProgram(const char* effect, const ShaderSwitches& s) {
  // The declarations have to stand before the assembled main text, because GLSL needs a uniform
  // declared before its first use. Each is added only with its switch, so a test must set these
  // uniforms under the same condition.
  std::string params = s.make3D ? "uniform float Studio_3D;\n" : "";
  if (s.motionReveal) params += "uniform float Motion_Mode;\nuniform float Motion;\n";
  return std::string(kPreamble) + params + AssembleMainText(effect, s);
}

struct InertiaCase {
  const char* name;
  bool generic;
  float inertia;
  float pre;      // fxInertiaPre
  float dx;       // displacement in physField (uv), the same everywhere
  float fieldDx;  // displacement in inertiaField
  // Shift in picture units; the test scales it by maxUV before it compares.
  float wantShift;
};

TEST_F(ShaderLibraryTest, WrapperShiftsTheEffectWithTheLimitedBodyDisplacement) {
  // The displacement is faded in rather than cut off: 0.003 is about 0.43 of the way from 0.0015
  // to 0.005, the curve gives about 0.394, and the shift is about 0.00118.
  const float partial = 0.003f * static_cast<float>(SmoothStep(0.0015, 0.005, 0.003));
  // The limit is applied before the strength: 0.05 is cut to 0.02 and then multiplied by an
  // inertia of 2 to give 0.04. In the last row physField holds no displacement, so the 0.02 x 1.5
  // = 0.03 can come only from inertiaField.
  const InertiaCase cases[] = {
      {"inertia off", true, 0.0f, 0.0f, 0.05f, 0.0f, 0.0f},
      {"generic inertia compiled out", false, 1.0f, 0.0f, 0.05f, 0.0f, 0.0f},
      {"rest jitter suppressed", true, 2.0f, 0.0f, 0.001f, 0.0f, 0.0f},
      {"partial between 0.0015 and 0.005", true, 1.0f, 0.0f, 0.003f, 0.0f, partial},
      {"large displacement limited to 0.02", true, 2.0f, 0.0f, 0.05f, 0.0f, 0.04f},
      {"prefiltered field read instead", true, 1.5f, 1.0f, 0.0f, 0.05f, 0.03f},
  };
  // Writes the shifted coordinate and the unshifted fxUV0 side by side, so the test sees the shift
  // and also that the original survives.
  const char* effect = "\nvoid main() { fragColor = vec4( i_uv, fxUV0 ); }\n";
  for (const InertiaCase& c : cases) {
    ShaderSwitches s;
    s.genericInertia = c.generic;
    // The velocity channels are non-zero, so code that took them for the displacement would
    // produce a wrong shift.
    Texture phys(Solid(8, 8, {0.3f, 0.3f, c.dx, 0.0f}));
    Texture pre(Solid(8, 8, {c.fieldDx, 0.0f, 0.0f, 0.0f}));
    const Image out = Render(WrappedProgram(effect, s), 16, 8, [&](GLuint p) {
      SetVec2(p, "maxUV", 0.5f, 0.5f);
      glUniform2f(glGetUniformLocation(p, "resolution"), 16.0f, 8.0f);
      glUniform1f(glGetUniformLocation(p, "Inertia"), c.inertia);
      // These are bound by hand with unchecked locations because the variant without generic
      // inertia may not contain the samplers.
      glActiveTexture(GL_TEXTURE5);
      glBindTexture(GL_TEXTURE_2D, phys.name);
      glUniform1i(glGetUniformLocation(p, "physField"), 5);
      glActiveTexture(GL_TEXTURE6);
      glBindTexture(GL_TEXTURE_2D, pre.name);
      glUniform1i(glGetUniformLocation(p, "inertiaField"), 6);
      glActiveTexture(GL_TEXTURE0);
      glUniform1f(glGetUniformLocation(p, "fxInertiaPre"), c.pre);
    });
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const float u = (x + 0.5f) / 16 * 0.5f, v = (y + 0.5f) / 8 * 0.5f;
        // The coordinates are in texture space, where the picture spans 0 to 0.5, so the shift is
        // halved too: 0.04 moves u by 0.02. The shift is subtracted, so the effect trails behind
        // the body.
        ExpectRgbaNear(out.At(x, y), {u - c.wantShift * 0.5f, v, u, v}, 1e-6f, c.name);
        if (HasFailure()) return;
      }
  }
}

TEST_F(ShaderLibraryTest, WrapperAppliesStudioReliefAndMotionRevealOnlyWhenAsked) {
  Texture input(FigureInput());
  Texture field(FigureField());
  // The first channel of the reveal texture carries the motion: 0 is still and 1 is moving.
  Texture still(Solid(8, 8, {0.0f, 0, 0, 0}));
  Texture moving(Solid(8, 8, {1.0f, 0, 0, 0}));
  // Must equal the literals in the effect source on the next line.
  const Rgba effectColour = {0.1f, 0.2f, 0.3f, 0.5f};
  const char* effect = "\nvoid main() { fragColor = vec4( 0.1, 0.2, 0.3, 0.5 ); }\n";
  struct Case {
    const char* name;
    bool make3D, reveal;
    float studio, mode, motion;
    const Texture* revealTex;
    int want;  // 0 the effect's colour, 1 the plain input, 2 something else (relief)
  };
  const Case cases[] = {
      {"studio at 0.001 changes nothing", true, false, 0.001f, 0, 0, nullptr, 0},
      {"studio above 0.001 shades", true, false, 0.5f, 0, 0, nullptr, 2},
      {"reveal with Motion 0 changes nothing", false, true, 0, 1.0f, 0.0f, &still, 0},
      {"reveal mode off changes nothing", false, true, 0, 0.0f, 1.0f, &still, 0},
      {"still pixel shows the input", false, true, 0, 1.0f, 1.0f, &still, 1},
      {"moving pixel shows the effect", false, true, 0, 1.0f, 1.0f, &moving, 0},
  };
  for (const Case& c : cases) {
    // The switches change the generated source, so each case builds its own program and does not
    // just set other uniforms.
    ShaderSwitches s;
    s.make3D = c.make3D;
    s.motionReveal = c.reveal;
    const Image out = Render(WrappedProgram(effect, s), kW, kH, [&](GLuint p) {
      FigureUniforms(p, input, field);
      // Keeps the body displacement out of these cases, so a difference can come only from the
      // relief or the reveal.
      glUniform1f(glGetUniformLocation(p, "Inertia"), 0.0f);
      if (c.make3D) SetFloat(p, "Studio_3D", c.studio);
      if (c.reveal) {
        SetFloat(p, "Motion_Mode", c.mode);
        SetFloat(p, "Motion", c.motion);
        // Unit 2 is the first one free after the two textures that FigureUniforms binds.
        BindSampler(p, "revealField", 2, *c.revealTex);
      }
    });
    if (c.want == 2) SavePicture("wrapper_studio", out);
    const Image plain = PlainInput(input, field);
    float worst = 0.0f;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const Rgba got = out.At(x, y);
        // For the relief cases the effect's own colour serves as the reference, and the check
        // below asks for a clear departure from it instead of a match.
        const Rgba want = c.want == 1 ? plain.At(x, y) : effectColour;
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(got[k] - want[k]));
      }
    if (c.want == 2) {
      EXPECT_GT(worst, 0.1f) << c.name;
    } else {
      EXPECT_LT(worst, 1e-6f) << c.name;
    }
  }
}

}  // namespace
