// The debris final drawing binned into screen tiles gives the same pictures as visiting all 96 pieces at every
// pixel, and every tile's set holds every piece whose drawing can reach one of its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debris_pieces.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "gl_fixture.h"
#include "reference_compiler.h"
#include "gl_helpers.h"
#include "param_setter.h"
#include "particles/debris_bins.h"
#include "particles/materials.h"
#include "pictures.h"
#include "shader_sources.h"

namespace {

constexpr int kPieces = kDebrisPieces;

// "Material" option indices (the preset row is the index minus 2).
enum MaterialOption {
  kFragment = 2,
  kSolid,
  kLeafPaper,
  kWater,
  kViscous,
  kGasFire,
  kLight,
  kSparks,
  kSandDust,
  kDigital
};

class BinHarness : public WithParamSetter<IMAG_Glimmerdrift, ParamWrite::kAsGiven> {
 public:
  BinHarness() : WithParamSetter(testgl::kNoStartUp) {}
};

using Piece = DebrisPiece;
using Pieces = DebrisPieces;

// The bins as the GPU wrote them: three words per tile, rows bottom-up.
struct Bins {
  int tilesX = 0, tilesY = 0;
  std::vector<uint32_t> words;  // RGBA per tile
  bool Has(int tx, int ty, int piece) const {
    const uint32_t w = words[(static_cast<size_t>(ty) * static_cast<size_t>(tilesX) + static_cast<size_t>(tx)) * 4 +
                             static_cast<size_t>(piece / 32)];
    return (w >> (piece % 32)) & 1u;
  }
};

Bins ReadBins(const DebrisBins& b) {
  Bins out{b.TilesX(), b.TilesY(), std::vector<uint32_t>(static_cast<size_t>(b.TilesX() * b.TilesY()) * 4)};
  if (b.Framebuffer() == 0) return out;
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, b.Framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, b.TilesX(), b.TilesY(), GL_RGBA_INTEGER, GL_UNSIGNED_INT, out.words.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  return out;
}

size_t CountDifferent(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
  return n;
}

// Premultiplied colour over a grey checkerboard, written only when QEL_TEST_PICTURES names a folder.
void SaveForViewing(const std::vector<float>& px, int w, int h, const std::string& name) {
  testgl::SavePicture(name, testgl::OverCheckerboard(px, w, h, 0.35f, 0.25f), w, h);
}

TEST(DebrisBinShader, PassesTheReferenceCompilerAndMesa) {
  ASSERT_TRUE(testgl::MakeContext());
  std::string log;
  EXPECT_TRUE(testgl::PassesReferenceCompiler(DebrisBinText(), "debris_bin", &log)) << log;
  ShaderProgram p;
  EXPECT_TRUE(p.Create(kPassVS, nullptr, DebrisBinText().c_str()));
  p.Release();
}

TEST(DebrisTileGrid, TilesStartAtFramebufferMultiplesAndCoverTheViewport) {
  struct Row {
    int vx, vy, vw, vh;
    DebrisTileGrid want;
  };
  const Row rows[] = {
      {0, 0, 160, 90, {0, 0, 10, 6}},       // 90 = 5 tiles and 10 rows
      {5, 3, 160, 90, {0, 0, 11, 6}},       // the offset pushes the last column into an 11th tile
      {16, 32, 16, 16, {16, 32, 1, 1}},     // exactly one tile
      {-7, -20, 20, 30, {-16, -32, 2, 3}},  // origins below zero round down, not towards zero
      {0, 0, 1920, 1080, {0, 0, 120, 68}}, {0, 0, 0, 90, {0, 0, 0, 0}},  // nothing to cover
  };
  for (const Row& r : rows) {
    const DebrisTileGrid g = DebrisTilesFor(r.vx, r.vy, r.vw, r.vh);
    EXPECT_EQ(g.originX, r.want.originX) << r.vx;
    EXPECT_EQ(g.originY, r.want.originY) << r.vy;
    EXPECT_EQ(g.tilesX, r.want.tilesX) << r.vx << " " << r.vw;
    EXPECT_EQ(g.tilesY, r.want.tilesY) << r.vy << " " << r.vh;
    if (g.tilesX > 0) {
      EXPECT_EQ(g.originX % kDebrisTile, 0);
      EXPECT_LE(g.originX, r.vx);
      EXPECT_GE(g.originX + g.tilesX * kDebrisTile, r.vx + r.vw);
      EXPECT_LT(g.originX + (g.tilesX - 1) * kDebrisTile, r.vx + r.vw);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Hand-placed pieces: on tile corners, at the frame's edges, on the floor, near and far, fast and still.
// ---------------------------------------------------------------------------------------------------------------

constexpr int kW = 160, kH = 90;
constexpr float kAspect = static_cast<float>(kW) / static_cast<float>(kH);
// The viewport sits inside a larger host framebuffer, off the tile grid's origin.
constexpr int kVx = 5, kVy = 3, kHostW = kW + 16, kHostH = kH + 10;

struct PlacedCase {
  const char* name;
  int material;
  // Streaks and drops are under a pixel wide at this size; grown, their edges fall between pixels and tiles.
  float sizeScale = 1.0f;
};

class PlacedPiecesTest : public testgl::GLTest, public testing::WithParamInterface<PlacedCase> {
 protected:
  // The frame interval each step hands the debris.
  static constexpr float kStepInterval = 1.0f / 30.0f;

  struct Run {
    std::unique_ptr<BinHarness> fx = std::make_unique<BinHarness>();
    hostkit::HostTarget host;
  };

  void SetUp() override {
    testgl::GLTest::SetUp();
    if (HasFatalFailure()) return;
    for (Run* r : {&binned, &reference}) {
      ASSERT_EQ(r->fx->SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
      ASSERT_TRUE(r->host.Create(kHostW, kHostH, GL_RGBA32F));
      ASSERT_TRUE(r->fx->EnsureFieldTargets(480, 270));
      ASSERT_TRUE(r->fx->Debris().EnsureResources(kW, kH));
      r->fx->Set("Material", static_cast<float>(GetParam().material));
      r->fx->Set("Debris", 1.0f);
      // No body anywhere: nothing is born, nothing collides, the pieces only fly, fall and land.
      const std::vector<float> zero(480 * 270 * 4, 0.0f);
      for (const RenderTarget* t :
           {&r->fx->MaskFieldTarget(), &r->fx->MotionFieldTarget(), &r->fx->PhysFieldTarget()}) {
        glBindTexture(GL_TEXTURE_2D, t->Texture());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 480, 270, GL_RGBA, GL_FLOAT, zero.data());
      }
      // A half-covering grey output with an opaque band, so pieces behind, in front and their shadows all show.
      std::vector<uint8_t> fx(static_cast<size_t>(kW * kH) * 4);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const bool band = x > 60 && x < 90;
          const uint8_t a = band ? 255 : 110;
          uint8_t* p = &fx[(static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4];
          p[0] = static_cast<uint8_t>(a * 0.8f), p[1] = static_cast<uint8_t>(a * 0.6f),
          p[2] = static_cast<uint8_t>(a * 0.4f);
          p[3] = a;
        }
      hostkit::UpdateTexture(r->fx->Debris().MainTarget()->target.Texture(), fx, kW, kH);
      // A picture in every atlas tile: a colour per piece.
      std::vector<uint8_t> atlas(384 * 256 * 4);
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 384; ++x) {
          const int i = (y / 32) * 12 + x / 32;
          uint8_t* p = &atlas[(static_cast<size_t>(y) * 384 + static_cast<size_t>(x)) * 4];
          p[0] = static_cast<uint8_t>(60 + (i * 37) % 190), p[1] = static_cast<uint8_t>(60 + (i * 71) % 190);
          p[2] = static_cast<uint8_t>(60 + (i * 13) % 190), p[3] = 255;
        }
      hostkit::UpdateTexture(r->fx->Debris().AtlasTarget().Texture(), atlas, 384, 256);
    }
    reference.fx->UseReference({.passes = true});
  }

  void TearDown() override {
    for (Run* r : {&binned, &reference}) {
      r->fx->ReleaseGL();
      r->host.Release();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    testgl::GLTest::TearDown();
  }

  static std::vector<float> Step(Run& r) {
    glBindFramebuffer(GL_FRAMEBUFFER, r.host.framebuffer);
    glViewport(0, 0, kHostW, kHostH);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(kVx, kVy, kW, kH);
    FrameContext f;
    f.vx = kVx, f.vy = kVy, f.vw = kW, f.vh = kH;
    DebrisFrame in = r.fx->DebrisInputs(f);
    in.frameInterval = kStepInterval;
    r.fx->Debris().Run(in);
    EXPECT_NO_GL_ERROR();
    return hostkit::ReadPixelsFloat(r.host.framebuffer, kHostW, kHostH);
  }

  Run binned, reference;
};

// Pieces on the corners of tiles, at and beyond the frame's edges and resting on the floor, with sizes, speeds,
// depths and ages spread over what the materials produce; a few dead ones that must stay out of every tile.
Pieces PlacedPieces(const DebrisPreset& m, float scale) {
  Pieces p{};
  for (Piece& q : p) q.lifeS = 1.0f;
  int n = 0;
  auto add = [&](float x, float y, float vx, float vy, float z, float life, float sizeScale) {
    Piece& q = p[static_cast<size_t>(n)];
    q.x = x, q.y = y, q.vx = vx, q.vy = vy, q.z = z, q.life = life;
    q.size = (m.mSizeMin + (m.mSizeMax - m.mSizeMin) * static_cast<float>(n % 5) / 4.0f) * sizeScale * scale;
    q.grav = n % 3 == 0 ? 0.0f : 1.0f;
    q.ang = static_cast<float>(n) * 0.7f;
    q.spin = static_cast<float>(n % 4) - 1.5f;
    q.sd = static_cast<float>(n * 13 % 97);
    q.tilt = static_cast<float>(n) * 0.45f;
    q.tspd = 1.0f;
    ++n;
  };
  // Tile corners of the grid that starts at framebuffer pixel 0, in uv of the viewport at (kVx, kVy).
  for (int tx = 1; tx <= 9; tx += 2)
    for (int ty = 1; ty <= 5; ++ty) {
      const float u = static_cast<float>(tx * kDebrisTile - kVx) / kW;
      const float v = static_cast<float>(ty * kDebrisTile - kVy) / kH;
      const float speed = static_cast<float>((tx + ty) % 4) * 0.6f;
      add(u, v, speed * ((ty % 2) ? 1.0f : -0.7f), speed * 0.5f - 0.2f,
          ty % 3 == 0 ? -0.7f : (ty % 3 == 1 ? 0.0f : 0.9f), 0.05f + 0.9f * static_cast<float>(tx * ty % 7) / 6.0f,
          1.0f);
    }
  // The frame's edges, the corners and just outside them.
  const float edges[][2] = {{0.0f, 0.5f},  {1.0f, 0.5f}, {-0.03f, 0.3f}, {1.03f, 0.7f}, {0.5f, 1.0f},
                            {0.5f, 1.04f}, {0.0f, 0.0f}, {1.0f, 0.0f},   {0.0f, 1.0f},  {1.0f, 1.0f}};
  for (const auto& e : edges) add(e[0], e[1], 0.3f, -0.2f, -0.3f, 0.6f, 1.5f);
  // On and just above the floor, where contact shadows fall: still, sliding and dropping pieces.
  for (int k = 0; k < 12; ++k) {
    const float x = 0.04f + 0.085f * static_cast<float>(k);
    add(x, 0.03f + 0.02f * static_cast<float>(k % 4), k % 3 == 0 ? 0.0f : 0.4f, k % 2 ? -0.5f : 0.0f,
        k % 4 == 1 ? -0.4f : 0.2f, 0.2f + 0.06f * static_cast<float>(k), 1.0f);
  }
  // Big and near the camera.
  add(0.35f, 0.55f, 1.5f, 1.2f, -1.0f, 0.8f, 2.5f);
  add(0.7f, 0.25f, -2.0f, 0.3f, -0.5f, 0.25f, 2.0f);
  // Dead, dying at the threshold of the shadow's life test, and the very last index.
  for (float life : {0.0f, -0.5f}) add(0.5f, 0.05f, 0.0f, 0.0f, -0.5f, life, 3.0f);
  add(0.25f, 0.04f, 0.0f, 0.0f, 0.0f, 0.0005f, 2.0f);
  p[kPieces - 1] = p[0];
  p[kPieces - 1].x = 0.62f;
  p[kPieces - 1].life = 0.7f;
  return p;
}

float SmoothStep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// For streaks and drops, an upper bound of the mass the final drawing gives the pixel at (dx, dy) from the
// piece's centre, by the drawing's own formulas (twinkle and depth of field at their largest); the drawing
// skips a piece whose mass is at most 0.001. Other shapes: 1, their whole reach circle counts.
float StretchedMassBound(const Piece& q, const DebrisPreset& m, float dt, float persp, float spd, float sz0, float dx,
                         float dy) {
  if ((m.mShape != 6 && m.mShape != 3) || m.mQuant > 0.5f || m.mFlutA != 0.0f) return 1.0f;
  const float endB = 1.0f - SmoothStep(0.0f, 0.5f, q.life);
  const float sz = sz0 * (1.0f + m.mExpand * (1.0f - q.life)) * (1.0f + 0.35f * endB);
  const float blurLen = spd * dt * 0.5f / std::max(sz, 1e-4f);
  float ex = 0.0f, ey = m.mShape == 6 ? 1.0f : -1.0f;
  if (spd > 1e-4f) ex = q.vx * kAspect * persp / spd, ey = q.vy * persp / spd;
  const float along = (dx * ex + dy * ey) / sz, across = (ex * dy - ey * dx) / sz;
  float mass = 0.0f;
  if (m.mShape == 6) {
    const float len = 1.0f + m.mStretch * spd * 14.0f + blurLen;
    mass = std::exp(-across * across * 6.0f) * SmoothStep(-1.0f, -0.2f, std::clamp(along / len, -1.0f, 0.3f)) *
           (1.0f - SmoothStep(0.0f, 0.3f, along / len));
  } else {
    const float a = along / (1.0f + m.mStretch * spd * 8.0f + blurLen);
    mass = 1.0f - SmoothStep(0.85f, 1.0f, std::hypot(a, across));
  }
  // The end-of-life blur, at its largest: its radius in the tilted piece's frame is at least the plain distance.
  const float rb2 = (dx * dx + dy * dy) / (sz * sz);
  const float blob = std::exp(-rb2 * 1.6f) * 0.85f;
  mass = ((1.0f - endB) * mass + endB * (std::min(mass, blob) + blob * 0.35f)) * (1.0f - 0.85f * endB);
  return mass * SmoothStep(0.0f, 0.3f, q.life) / (1.0f + blurLen * 0.3f);
}

// Reach of piece q at the pixel centre (px, py) of the viewport, by the final drawing's own formulas, held a
// little inside so that rounding in either program cannot turn a true reach into a test failure.
struct Reach {
  bool circle = false;  // inside the drawing's reach circle
  bool drawn = false;   // inside the drawing's reach circle, and for streaks and drops where their mass is kept
  bool shadow = false;  // its contact shadow is above zero there
};
Reach ReachAt(const Piece& q, const DebrisPreset& m, float dt, int px, int py) {
  const float u = (static_cast<float>(px) + 0.5f) / kW, v = (static_cast<float>(py) + 0.5f) / kH;
  const float Px = u * kAspect, Py = v;
  const float persp = 2.0f / std::max(2.0f + q.z, 0.35f);
  const float cx = kAspect * 0.5f + (q.x * kAspect - kAspect * 0.5f) * persp;
  const float cy = 0.5f + (q.y - 0.5f) * persp;
  const float spd = std::hypot(q.vx * kAspect * persp, q.vy * persp);
  const float sz0 = q.size * persp;
  const float ext =
      sz0 * (1.0f + m.mStretch * spd * 8.0f) * (1.0f + m.mExpand) * 1.7f + m.mFlutA * 0.2f + spd * dt * 1.5f;
  const float dx = Px - cx, dy = Py - cy;
  Reach r;
  r.circle = q.life > 0.0f && dx * dx + dy * dy <= ext * ext * 0.999f;
  r.drawn = r.circle && StretchedMassBound(q, m, dt, persp, spd, sz0, dx, dy) > 0.0011f;
  const float sy = (Py - 0.03f) * 5.0f;
  const float arg = (dx * dx + sy * sy) / std::max(sz0 * sz0 * 2.0f, 1e-6f);
  r.shadow = v < 0.08f && q.y - 0.03f < 0.2f && q.life >= 0.001f && arg < 80.0f;
  return r;
}

TEST_P(PlacedPiecesTest, EveryReachingPieceIsBinnedAndThePicturesMatch) {
  const DebrisPreset& m = kDebrisPresets[static_cast<size_t>(GetParam().material - 2)];
  const Pieces placed = PlacedPieces(m, GetParam().sizeScale);
  for (Run* r : {&binned, &reference}) WriteDebrisPieces(*r->fx, placed);

  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const std::vector<float> out = Step(binned);
    const std::vector<float> want = Step(reference);
    if (HasFatalFailure()) return;

    const Pieces now = ReadDebrisPieces(*binned.fx);
    ASSERT_EQ(std::memcmp(now.data(), ReadDebrisPieces(*reference.fx).data(), sizeof now), 0) << "the simulations parted";
    const Bins bins = ReadBins(binned.fx->Debris().Bins());
    ASSERT_EQ(bins.tilesX, 11);
    ASSERT_EQ(bins.tilesY, 6);

    // Every pixel a piece can reach lies in a tile that holds the piece; dead pieces are in no tile.
    int missing = 0, drawnPixels = 0, shadowPixels = 0;
    // Per piece and tile: whether the reach circle alone would have put the piece there.
    std::vector<bool> circleTiles(static_cast<size_t>(kPieces * bins.tilesX * bins.tilesY));
    for (int i = 0; i < kPieces; ++i) {
      const Piece& q = now[static_cast<size_t>(i)];
      for (int py = 0; py < kH; ++py)
        for (int px = 0; px < kW; ++px) {
          const int tx = (px + kVx) / kDebrisTile, ty = (py + kVy) / kDebrisTile;
          const bool has = bins.Has(tx, ty, i);
          if (q.life <= 0.0f) {
            if (has && missing++ < 5) ADD_FAILURE() << "dead piece " << i << " binned in tile " << tx << "," << ty;
            continue;
          }
          const Reach r = ReachAt(q, m, kStepInterval, px, py);
          drawnPixels += r.drawn;
          if (r.circle || r.shadow)
            circleTiles[static_cast<size_t>((i * bins.tilesY + ty) * bins.tilesX + tx)] = true;
          shadowPixels += r.shadow;
          if ((r.drawn || r.shadow) && !has && missing++ < 5)
            ADD_FAILURE() << "piece " << i << (r.drawn ? " reaches" : " shades") << " pixel " << px << "," << py
                          << " but is not in tile " << tx << "," << ty;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_GT(drawnPixels, 500) << "too few pieces reach the frame for the check to mean anything";
    if (m.mG > 0.5f) {
      EXPECT_GT(shadowPixels, 100) << "no contact shadow to check";
    }

    // Binning must also leave pieces out, or it saves nothing.
    size_t members = 0;
    for (int t = 0; t < bins.tilesX * bins.tilesY; ++t)
      for (int w = 0; w < 3; ++w)
        members += static_cast<size_t>(std::popcount(bins.words[static_cast<size_t>(t) * 4 + static_cast<size_t>(w)]));
    EXPECT_LT(members, static_cast<size_t>(bins.tilesX * bins.tilesY) * 40u);
    // Streaks and drops are far thinner than their reach circle, and their bins show it.
    if (m.mShape == 6 || m.mShape == 3) {
      const auto circleMembers = static_cast<size_t>(std::count(circleTiles.begin(), circleTiles.end(), true));
      EXPECT_LT(members * 4, circleMembers * 3) << members << " binned against " << circleMembers << " by the circle";
    }

    // The same pictures to the bit: every piece that contributes runs the same code in the same order.
    EXPECT_EQ(CountDifferent(out, want), 0u);
    if (frame == 0) {
      SaveForViewing(out, kHostW, kHostH, std::string("debris_binning_placed_") + GetParam().name);
      // Pieces did draw: the frame differs from the plain effect output in many pixels.
      int changed = 0;
      for (int y = kVy; y < kVy + kH; ++y)
        for (int x = kVx; x < kVx + kW; ++x) {
          const size_t o = (static_cast<size_t>(y) * kHostW + static_cast<size_t>(x)) * 4 + 3;
          const float a = (x - kVx > 60 && x - kVx < 90) ? 1.0f : 110.0f / 255.0f;
          changed += std::abs(out[o] - a) > 1e-3f || std::abs(out[o - 3] - a * 0.8f) > 0.02f;
        }
      EXPECT_GT(changed, 200);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Materials, PlacedPiecesTest,
                         testing::Values(PlacedCase{"Sparks", kSparks}, PlacedCase{"Water", kWater},
                                         PlacedCase{"GrownSparks", kSparks, 5.0f}, PlacedCase{"GrownWater", kWater, 4.0f},
                                         PlacedCase{"Solid", kSolid}, PlacedCase{"GasFire", kGasFire},
                                         PlacedCase{"LeafPaper", kLeafPaper}, PlacedCase{"Digital", kDigital}),
                         [](const testing::TestParamInfo<PlacedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// Whole frames of a moving figure through the pipeline, pieces born from the picture.
// ---------------------------------------------------------------------------------------------------------------

struct FigureCase {
  const char* name;
  int material;
  float renderScale;  // "Render_Scale" option: 0 Auto, 3 50 %
};

class BinnedFramesTest : public testgl::GLTest, public testing::WithParamInterface<FigureCase> {};

TEST_P(BinnedFramesTest, MatchVisitingEveryPiece) {
  // The host's transport clock instead of the wall clock, so that two instances agree to the bit.
  setenv("FX_DEMO_CLOCK", "1", 1);
  constexpr int w = 192, h = 108, hostW = 200, hostH = 120, vx = 3, vy = 7;
  struct Run {
    std::unique_ptr<BinHarness> fx = std::make_unique<BinHarness>();
    hostkit::HostTarget host;
    std::vector<float> picture;
  } binned, reference;
  reference.fx->UseReference({.passes = true});
  for (Run* r : {&binned, &reference}) {
    r->fx->Set("Material", static_cast<float>(GetParam().material));
    r->fx->Set("Debris", 1.0f);
    r->fx->Set("Render_Scale", GetParam().renderScale);
    ASSERT_EQ(r->fx->SetupGL({0, 0, w, h}), ffgl::kSuccess);
    ASSERT_TRUE(r->host.Create(hostW, hostH, GL_RGBA32F));
  }
  int changedTotal = 0;
  for (int f = 0; f < 12; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    hostkit::FigureOptions figure;
    figure.travel = 0.4f;
    const GLuint input = hostkit::UploadTexture(hostkit::DrawFigure(w, h, f / 30.0, figure), w, h);
    for (Run* r : {&binned, &reference}) {
      glBindFramebuffer(GL_FRAMEBUFFER, r->host.framebuffer);
      glViewport(0, 0, hostW, hostH);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glViewport(vx, vy, w, h);
      r->fx->SetHostTime(f / 30.0);
      ffgl::HostTexture tex{w, h, w, h, input};
      ffgl::HostTexture* inputs[1] = {&tex};
      ASSERT_EQ(r->fx->ProcessFrame({1, inputs, r->host.framebuffer}), ffgl::kSuccess);
      r->picture = hostkit::ReadPixelsFloat(r->host.framebuffer, hostW, hostH);
    }
    glDeleteTextures(1, &input);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_NO_GL_ERROR();
    if (HasFatalFailure()) break;
    EXPECT_EQ(CountDifferent(binned.picture, reference.picture), 0u);
    // The binned instance really ran binned, the reference one never built bins.
    EXPECT_EQ(binned.fx->Debris().Bins().TilesX(), (vx + w + kDebrisTile - 1) / kDebrisTile);
    EXPECT_EQ(reference.fx->Debris().Bins().Framebuffer(), 0u);
    if (f == 11) SaveForViewing(binned.picture, hostW, hostH, std::string("debris_binning_frames_") + GetParam().name);
    // Pieces showed up in the frame: some pixels differ from the frame before where debris flies.
    const Bins bins = ReadBins(binned.fx->Debris().Bins());
    for (uint32_t word : bins.words) changedTotal += std::popcount(word);
  }
  EXPECT_GT(changedTotal, 0) << "no piece was ever binned: the comparison compared no debris";
  for (Run* r : {&binned, &reference}) {
    r->fx->ReleaseGL();
    r->host.Release();
  }
  // Release leaves no bins behind.
  EXPECT_EQ(binned.fx->Debris().Bins().Framebuffer(), 0u);
  EXPECT_FALSE(binned.fx->Debris().Bins().program.IsReady());
}

INSTANTIATE_TEST_SUITE_P(Materials, BinnedFramesTest,
                         testing::Values(FigureCase{"Sparks", kSparks, 0.0f}, FigureCase{"Water", kWater, 0.0f},
                                         FigureCase{"SolidAtHalfScale", kSolid, 3.0f}),
                         [](const testing::TestParamInfo<FigureCase>& info) { return std::string(info.param.name); });

}  // namespace
