// The sticker shapes on their own: where a photo clipping cuts its picture from, and how the drag moves a sticker.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/glimmerdrift.h"
#include "float_image.h"
#include "gl_fixture.h"
#include "library_program.h"

namespace {

using namespace testgl;

// Sticker code without a main (the shapes alone, or with the functions that place a cell's sticker) after the
// effect's uniforms it reads.
std::string EffectFunctions(const std::string& code) {
  return "uniform float Photos;\nuniform float Volume_3D;\nuniform float Mix;\nuniform float Amount;\nuniform float Cling;\n"
         "uniform float Front;\n" +
         code;
}

class StickerShapes : public GLTest {};

TEST_F(StickerShapes, PhotoClippingsCutFromTheWholePicture) {
  // An input whose colour is its own position, so a clipping's centre tells where it was cut from.
  constexpr int kInput = 256;
  const Texture input(Generate(kInput, kInput, [](int x, int y) {
    return Rgba{(x + 0.5f) / kInput, (y + 0.5f) / kInput, 0.0f, 1.0f};
  }));
  // One cell per pixel; only cells with a third hash value below 0.225 show at default settings without motion
  // (want = band x Cling 0.5 x 0.6 x Amount 0.75 at most).
  constexpr int kCells = 128;
  const std::string body = EffectFunctions(IMAG_Glimmerdrift::StickerShapesText()) + R"GLSL(
void main()
{
    vec3 h = hash32( floor( uv * 128.0 ) );
    fragColor = vec4( -1.0 );
    if ( h.z < 0.225 )
        fragColor = vec4( sticker( vec2( 0.0 ), h, 0.0 ).rg / 1.1, h.z, 1.0 );
}
)GLSL";
  const Image out = Render(LibraryProgram(body), kCells, kCells, [&](GLuint p) {
    BindSampler(p, "inputTexture", 0, input);
    SetFloat(p, "Photos", 1.0f);
    SetVec2(p, "maxUV", 1.0f, 1.0f);
  });
  // Where the clippings come from, in seven bands across and seven up the picture's middle 70 %.
  constexpr int kBands = 7;
  std::vector<int> across(kBands), up(kBands);
  int shown = 0;
  for (int y = 0; y < kCells; ++y)
    for (int x = 0; x < kCells; ++x) {
      const Rgba c = out.At(x, y);
      if (c[3] < 0.0f) continue;
      ++shown;
      ASSERT_GE(c[0], 0.15f - 1e-3f);
      ASSERT_LE(c[0], 0.85f + 1e-3f);
      ASSERT_GE(c[1], 0.15f - 1e-3f);
      ASSERT_LE(c[1], 0.85f + 1e-3f);
      ++across[std::clamp(static_cast<int>((c[0] - 0.15f) / 0.7f * kBands), 0, kBands - 1)];
      ++up[std::clamp(static_cast<int>((c[1] - 0.15f) / 0.7f * kBands), 0, kBands - 1)];
    }
  ASSERT_GT(shown, kCells * kCells / 6);
  for (int b = 0; b < kBands; ++b) {
    EXPECT_GT(across[b], shown / kBands * 7 / 10) << "band " << b << " across";
    EXPECT_GT(up[b], shown / kBands * 7 / 10) << "band " << b << " up";
  }
}

// A body velocity that changes across the picture, in uv per second, linear so that filtering keeps it exact.
Rgba Velocity(double u, double v) { return {float(0.2 + 0.6 * u), float(-0.3 + 0.4 * v), 0.0f, 0.0f}; }

TEST_F(StickerShapes, EachStickerIsDraggedAgainstTheVelocityAtItsCellsCentre) {
  constexpr int kFW = 64, kFH = 36;
  const Texture moving(Generate(kFW, kFH, [](int x, int y) { return Velocity((x + 0.5) / kFW, (y + 0.5) / kFH); }));
  const Texture still(Solid(kFW, kFH, {0, 0, 0, 0}));
  const double aspect = 160.0 / 90.0;  // the evaluation's resolution
  const double cell = 0.064;           // default Size 0.04 x 1.6
  const double P[2] = {0.83, 0.47};
  struct Probe {
    int layer;
    double k;  // the layer's drag factor
    double cl;
    int dx, dy;  // the cell, from the one that holds P at rest
  };
  const Probe probes[] = {{0, 1.0, cell, 0, 0}, {1, 1.6, cell * 0.62, 0, 0}, {0, 1.0, cell, -1, -1}, {1, 1.6, cell * 0.62, 2, 1}};
  std::vector<std::string> exprs;
  for (const Probe& p : probes) {
    const std::string id = "vec2( " + std::to_string(std::floor(P[0] / p.cl) + p.dx) + ", " +
                           std::to_string(std::floor(P[1] / p.cl) + p.dy) + " )";
    const std::string sc = "stickerCell( " + std::to_string(p.layer) + ", " + id + ", vec2( 0.83, 0.47 ) + Z, 0.0, 0.064 )";
    // The sticker's centre on the picture, and the body's velocity in P units at the probe.
    exprs.push_back("vec4( stickerCentre( " + sc + ", 0.0 ) - " + sc + ".shift, bodyVelP( vec2( 0.3, 0.6 ) + Z ) )");
  }
  std::vector<ExprCase> cases;
  for (const std::string& e : exprs) cases.push_back({e.c_str(), {}, 0});
  auto run = [&](const Texture& phys) {
    return Evaluate(cases, [&](GLuint p) { BindSampler(p, "physField", 2, phys); },
                    EffectFunctions(IMAG_Glimmerdrift::StickerText()));
  };
  const std::vector<Rgba> dragged = run(moving), resting = run(still);
  ASSERT_EQ(dragged.size(), std::size(probes));
  const Rgba v = Velocity(0.3, 0.6);
  for (size_t i = 0; i < std::size(probes); ++i) {
    const Probe& p = probes[i];
    // bodyVelP: uv per second times 1.6, the x part in P units.
    EXPECT_NEAR(dragged[i][2], v[0] * 1.6 * aspect, 1e-4);
    EXPECT_NEAR(dragged[i][3], v[1] * 1.6, 1e-4);
    // The cell's centre on the picture (no drift at time 0), where its sticker reads the drag from one texel.
    const double cx = (std::floor(P[0] / p.cl) + p.dx + 0.5) * p.cl, cy = (std::floor(P[1] / p.cl) + p.dy + 0.5) * p.cl;
    const Rgba vc = Velocity((std::floor(cx / aspect * kFW) + 0.5) / kFW, (std::floor(cy * kFH) + 0.5) / kFH);
    const double wantX = -vc[0] * 1.6 * aspect * 0.06 * p.k, wantY = -vc[1] * 1.6 * 0.06 * p.k;
    EXPECT_NEAR(dragged[i][0] - resting[i][0], wantX, 2e-5) << "probe " << i;
    EXPECT_NEAR(dragged[i][1] - resting[i][1], wantY, 2e-5) << "probe " << i;
  }
}

}  // namespace
