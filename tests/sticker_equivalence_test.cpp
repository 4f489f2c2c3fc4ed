// The sticker pass draws each sticker that shows once, from its cell, into layers that the main pass lays under and
// over the picture: the same pictures as the straightforward main that, at every pixel, reads the fields and draws
// the shape of every cell near it, over frames of a moving figure and across the parameters and paths that change
// which cells count and where the main pass draws.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "effect_run.h"
#include "frame/target_seam.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace {

constexpr int kW = 192;
constexpr int kH = 108;

// The sticker main written straightforwardly: every cell's drag, fields and shape at every pixel, rejections by
// `continue`, for every cell within four of the pixel's own as the drag under it places it; each sticker moves by the
// drag at its cell's centre, read from one texel.
constexpr const char* kStraightMain = R"GLSL(
vec2 cellDrag( vec2 id, float cl, vec2 o )
{
    vec2 p = clamp( toUV( ( id + 0.5 ) * cl - o ), 0.0, 1.0 );
    ivec2 size = textureSize( physField, 0 );
    vec2 v = texelFetch( physField, min( ivec2( p * vec2( size ) ), size - 1 ), 0 ).rg * 1.6;
    return vec2( v.x * ASPECT(), v.y ) * 0.06;
}

void main()
{
    SETUP;
    float cell = Size * 1.6;
    float t = time * Drift;
    vec2 pixelDrag = bodyVelP( uv ) * 0.06;
    vec4 behind = vec4( 0.0 );
    vec4 front = vec4( 0.0 );
    for ( int layer = 0; layer < 2; layer++ )
    {
        float fl = float( layer );
        float cl = layer == 0 ? cell : cell * 0.62;
        float k = layer == 0 ? 1.0 : 1.6;
        vec2 o = vec2( t * 0.01, t * 0.006 ) * ( fl + 1.0 );
        // A sticker dragged three cells further than the body under the pixel would not show (it slips).
        vec2 id0 = floor( ( P + pixelDrag * k + o ) / cl );
        vec2 lo = id0 - 4.0;
        vec2 hi = id0 + 4.0;
        for ( float y = lo.y; y <= hi.y; y += 1.0 )
        {
            for ( float x = lo.x; x <= hi.x; x += 1.0 )
            {
                vec2 id = vec2( x, y );
                vec3 h = hash32( id + fl * 31.7 );
                vec2 drag = cellDrag( id, cl, o );
                vec2 Q = P + drag * k + o;
                vec2 c = ( id + 0.5 + ( h.xy - 0.5 ) * 0.7 ) * cl
                       + vec2( sin( t * 0.9 + h.x * 6.3 ), cos( t * 0.7 + h.y * 6.3 ) ) * cl * 0.18;
                vec2 cu = toUV( c - drag * k - o );
                float band = 1.0 - abs( field( cu ).b - 0.5 ) * 2.0;
                float mot = motionAt( cu ).r;
                float want = clamp( max( mot * 1.2, band * Cling * 0.6 ), 0.0, 1.0 ) * Amount;
                vec2 slip = bodyVelP( cu ) * 0.06 * k - drag * k;
                if ( h.z >= want || dot( slip, slip ) > 0.25 * cl * cl )
                    continue;
                float depth = fract( h.x * 7.13 + h.y * 3.1 );
                float sz = cl * ( 0.3 + 0.35 * depth ) * ( layer == 0 ? 1.0 : 0.8 );
                vec2 l = rot2( ( h.y - 0.5 ) * 1.6 + sin( t * 0.8 + h.x * 9.0 ) * 0.25 ) * ( Q - c ) / sz;
                if ( dot( l, l ) > 2.2 )
                    continue;
                vec4 st = sticker( l, h, fract( h.x * 13.1 + h.z * 7.7 ) );
                st.rgb *= 0.78 + 0.32 * depth;
                if ( depth > 1.0 - Front )
                    front = st + front * ( 1.0 - st.a );
                else
                    behind = st + behind * ( 1.0 - st.a );
            }
        }
    }
    vec4 res = outPM( s, a );
    res = res + behind * ( 1.0 - res.a );
    res = front + res * ( 1.0 - front.a );
    vec3 rs = res.a > 1e-4 ? clamp( res.rgb / res.a, 0.0, 1.0 ) : vec3( 0.0 );
    fragColor = finish( rs, res.a, uv );
}
)GLSL";

// The shipped effect text with its main replaced by the straightforward one; the palette and the shapes are shared.
std::string StraightText() {
  const std::string text = IMAG_Glimmerdrift::EffectText();
  const size_t at = text.rfind("void main()");
  EXPECT_NE(at, std::string::npos);
  return text.substr(0, at) + kStraightMain;
}

struct Case {
  const char* name;
  std::map<std::string, float> settings;
  bool stickers;              // whether the frames show stickers at all
  bool oneLayerPerDraw = false;  // the driver refuses both layers in one framebuffer
  bool eightBit = false;         // the main pass draws into an 8-bit target first: one more rounding to a step
};

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StickerEquivalenceTest : public testgl::GLTest, public testing::WithParamInterface<Case> {};

TEST_P(StickerEquivalenceTest, SamePicturesAsDrawingEveryCell) {
  // The host's transport clock instead of the wall clock, so that the two runs see the same times.
  setenv("FX_DEMO_CLOCK", "1", 1);
  targetseam::refuseOutputSets = GetParam().oneLayerPerDraw;
  testgl::EffectRun shipped(IMAG_Glimmerdrift::EffectText(), GetParam().settings, kW, kH);
  testgl::EffectRun straight(StraightText(), GetParam().settings, kW, kH);
  const hostkit::FigureOptions figure{1.0f, 0.15f, false};

  size_t stickerPixels = 0, differing = 0, apart = 0;
  float worst = 0.0f;
  for (int f = 0; f < 12; ++f) {
    const double t = f / 12.0;
    const std::vector<uint8_t> picture = hostkit::DrawFigure(kW, kH, t, figure);
    const std::vector<float> a = shipped.Frame(t, picture);
    const std::vector<float> b = straight.Frame(t, picture);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i += 4) {
      float d = 0.0f, fromInput = 0.0f;
      for (int c = 0; c < 4; ++c) {
        d = std::max(d, std::abs(a[i + c] - b[i + c]));
        fromInput = std::max(fromInput, std::abs(b[i + c] - picture[i + c] / 255.0f));
      }
      worst = std::max(worst, d);
      const float rounding = GetParam().eightBit ? 1.0f / 255.0f : 0.0f;
      if (d > 1e-3f + rounding) ++differing;
      if (d > 2e-3f + rounding) ++apart;
      if (fromInput > 0.1f) ++stickerPixels;
    }
  }
  targetseam::refuseOutputSets = false;
  // The two compute every shown sticker with the same expressions, but in other programs the compiler orders them
  // otherwise, and the layers blend in half floats: most sticker pixels differ by well under a quarter of an 8-bit
  // step, a few hundred by a little more. A pixel exactly on the edge of a shape may by one rounding fall on the
  // other side: a handful of pixels may differ more.
  EXPECT_LE(apart, static_cast<size_t>(kW * kH * 12 / 10000)) << "largest difference " << worst;
  EXPECT_LE(differing, static_cast<size_t>(kW * kH * 12 / 1000));
  if (GetParam().stickers)
    EXPECT_GT(stickerPixels, static_cast<size_t>(kW * kH * 12 / 50)) << "too few stickers for a fair comparison";
  else
    EXPECT_LT(stickerPixels, static_cast<size_t>(kW * kH * 12 / 200));
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, StickerEquivalenceTest,
    testing::Values(Case{"Defaults", {}, true},
                    Case{"EveryStickerWanted", {{"Amount", 1.0f}, {"Cling", 1.0f}}, true},
                    Case{"LargeShapesInFront", {{"Amount", 1.0f}, {"Size", 0.08f}, {"Photos", 0.0f}, {"Front", 1.0f}}, true},
                    Case{"SmallPhotosBehind", {{"Amount", 1.0f}, {"Size", 0.008f}, {"Photos", 1.0f}, {"Front", 0.0f}}, true},
                    Case{"StandingStill", {{"Drift", 0.0f}, {"Cling", 1.0f}}, true},
                    Case{"WithRelief", {{"Studio_3D", 0.8f}, {"Volume_3D", 0.7f}, {"Cling", 1.0f}}, true},
                    Case{"WithoutLag", {{"Inertia", 0.0f}}, true},
                    Case{"HalfRenderScale", {{"Render_Scale", 3.0f}, {"Cling", 1.0f}}, true, false, true},
                    Case{"UnderDebris", {{"Debris", 1.0f}, {"Material", 1.0f}, {"Cling", 1.0f}}, true, false, true},
                    Case{"OneLayerPerDraw", {{"Cling", 1.0f}}, true, true},
                    Case{"NoneWanted", {{"Amount", 0.0f}}, false}),
    CaseName);

}  // namespace
