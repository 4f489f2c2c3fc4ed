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

// The effect's text up to its cells and main: the image helpers, the palette and the shapes, with the uniforms
// they read.
std::string ShapeFunctions() {
  const std::string text = IMAG_Glimmerdrift::EffectText();
  const size_t cells = text.find("struct StickerCell");
  EXPECT_NE(cells, std::string::npos);
  return "uniform float Photos;\nuniform float Volume_3D;\nuniform float Mix;\n" + text.substr(0, cells);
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
  const std::string body = ShapeFunctions() + R"GLSL(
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

}  // namespace
