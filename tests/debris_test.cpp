// GPU checks of the debris system: resources, the piece simulation, the sprite capture and the final drawing,
// read back from the state stages, the atlas and the host's framebuffer on llvmpipe.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "debris_pieces.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "float_image.h"
#include "fx/start_up.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "param_setter.h"
#include "particles/materials.h"
#include "pictures.h"

namespace {

constexpr int kW = 160;
constexpr int kH = 90;
constexpr float kAspect = static_cast<float>(kW) / static_cast<float>(kH);
constexpr int kFieldW = 480;
constexpr int kFieldH = 270;  // 480 x 90 / 160
constexpr int kPieces = kDebrisPieces;
constexpr float kPi = 3.14159f;

// "Material" option indices.
enum MaterialOption {
  kNone = 0,
  kAuto,
  kFragment,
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

using Rgba = std::array<float, 4>;

float Clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float Fract(float x) { return x - std::floor(x); }

// The pieces' hash, in single precision as the shaders compute it.
float H21(float a, float b) {
  float qx = Fract(a * 123.34f);
  float qy = Fract(b * 456.21f);
  const float d = qx * (qx + 45.32f) + qy * (qy + 45.32f);
  qx += d;
  qy += d;
  return Fract(qx * qy);
}

float SeedFor(uint32_t frames) { return static_cast<float>(frames % 9973u) * 0.61803f + 1.0f; }

// Coverage, narrow and wide soft mask of a body for a signed distance in frame heights (positive inside):
// both soft masks are 0.5 on the outline and rise into the body.
Rgba MaskFromDistance(float sd) {
  return {sd > 0.0f ? 1.0f : 0.0f, Clamp01(0.5f + sd * 5.0f), Clamp01(0.5f + sd * 2.5f), 1.0f};
}
// The births' outline test (edge >= 0.35) in terms of that distance.
constexpr float kOutlineBand = 0.13f;

class DebrisHarness : public WithParamSetter<IMAG_Glimmerdrift, ParamWrite::kAsGiven> {
 public:
  explicit DebrisHarness(startup::Options startUp = testgl::kNoStartUp) : WithParamSetter(startUp) {}
};

using Piece = DebrisPiece;
using Pieces = DebrisPieces;

// A live piece at rest at (x, y) with the middle size of the "Solid" material and no gravity.
Piece LivePiece(float x, float y) {
  Piece p;
  p.x = x;
  p.y = y;
  p.life = 0.5f;
  p.size = 0.021f;
  p.lifeS = 1.0f;
  return p;
}

using Picture = testgl::Image;

// Bilinear read with clamp to edge, as a linear texture read at uv.
Rgba Bilinear(const Picture& p, float u, float v) {
  const float sx = u * static_cast<float>(p.w) - 0.5f;
  const float sy = v * static_cast<float>(p.h) - 0.5f;
  const int x0 = static_cast<int>(std::floor(sx));
  const int y0 = static_cast<int>(std::floor(sy));
  const float fx = sx - static_cast<float>(x0);
  const float fy = sy - static_cast<float>(y0);
  auto at = [&](int x, int y) { return p.At(std::clamp(x, 0, p.w - 1), std::clamp(y, 0, p.h - 1)); };
  Rgba out{};
  for (int c = 0; c < 4; ++c) {
    const float bottom = at(x0, y0)[c] * (1 - fx) + at(x0 + 1, y0)[c] * fx;
    const float top = at(x0, y0 + 1)[c] * (1 - fx) + at(x0 + 1, y0 + 1)[c] * fx;
    out[c] = bottom * (1 - fy) + top * fy;
  }
  return out;
}

using FieldFn = std::function<Rgba(float u, float v)>;

class DebrisTest : public testgl::GLTest {
 protected:
  void SetUp() override {
    testgl::GLTest::SetUp();
    if (HasFatalFailure()) return;
    fx = std::make_unique<DebrisHarness>();
    ASSERT_EQ(fx->SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    ASSERT_TRUE(host.Create(kW, kH, GL_RGBA32F));
    BindHost(0, 0, kW, kH);
  }

  void TearDown() override {
    if (fx) fx->ReleaseGL();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    host.Release();
    testgl::GLTest::TearDown();
  }

  void BindHost(int x, int y, int w, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    viewport = {x, y, w, h};
    glViewport(x, y, w, h);
  }

  // Fields and debris resources without the analysis passes: every field starts at zero, so nothing moves,
  // nothing is a body and nothing is born until a test writes its own fields.
  void PrepareDirect(int rw = kW, int rh = kH) {
    ASSERT_TRUE(fx->EnsureFieldTargets(kFieldW, kFieldH));
    ASSERT_TRUE(fx->Debris().EnsureResources(rw, rh));
    const FieldFn zero = [](float, float) { return Rgba{0, 0, 0, 0}; };
    WriteMask(zero);
    WriteMotion(zero);
    WritePhys(zero);
    WriteFx(zero);
    interval = 1.0f / 60.0f;
    // Most checks read the state only; a tiny host viewport keeps the final drawing cheap on llvmpipe.
    // Tests that look at the picture bind their own viewport afterwards.
    BindHost(0, 0, 16, 9);
  }

  static void WriteFloatTexture(const RenderTarget& t, const FieldFn& fn) {
    std::vector<float> px(static_cast<size_t>(t.Width()) * static_cast<size_t>(t.Height()) * 4);
    for (int y = 0; y < t.Height(); ++y)
      for (int x = 0; x < t.Width(); ++x) {
        const Rgba c = fn((static_cast<float>(x) + 0.5f) / static_cast<float>(t.Width()),
                          (static_cast<float>(y) + 0.5f) / static_cast<float>(t.Height()));
        std::copy(c.begin(), c.end(), px.begin() + (static_cast<ptrdiff_t>(y) * t.Width() + x) * 4);
      }
    glBindTexture(GL_TEXTURE_2D, t.Texture());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t.Width(), t.Height(), GL_RGBA, GL_FLOAT, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  void WriteMask(const FieldFn& fn) { WriteFloatTexture(fx->MaskFieldTarget(), fn); }
  void WriteMotion(const FieldFn& fn) { WriteFloatTexture(fx->MotionFieldTarget(), fn); }
  void WritePhys(const FieldFn& fn) { WriteFloatTexture(fx->PhysFieldTarget(), fn); }

  // The debris main output as the effect's main pass would leave it (8 bits, premultiplied or not).
  void WriteFx(const FieldFn& fn) {
    const RenderTarget& t = fx->Debris().MainTarget()->target;
    std::vector<uint8_t> px(static_cast<size_t>(t.Width()) * static_cast<size_t>(t.Height()) * 4);
    for (int y = 0; y < t.Height(); ++y)
      for (int x = 0; x < t.Width(); ++x) {
        const Rgba c = fn((static_cast<float>(x) + 0.5f) / static_cast<float>(t.Width()),
                          (static_cast<float>(y) + 0.5f) / static_cast<float>(t.Height()));
        for (int k = 0; k < 4; ++k)
          px[(static_cast<size_t>(y) * static_cast<size_t>(t.Width()) + static_cast<size_t>(x)) * 4 + k] =
              static_cast<uint8_t>(std::lround(Clamp01(c[k]) * 255.0f));
      }
    hostkit::UpdateTexture(t.Texture(), px, t.Width(), t.Height());
  }

  Picture ReadFx() const {
    const RenderTarget& t = fx->Debris().MainTarget()->target;
    return {t.Width(), t.Height(), hostkit::ReadPixelsFloat(t.Framebuffer(), t.Width(), t.Height())};
  }
  Picture ReadHost() const {
    return {host.width, host.height, hostkit::ReadPixelsFloat(host.framebuffer, host.width, host.height)};
  }
  Picture ReadAtlas() const {
    const RenderTarget& t = fx->Debris().AtlasTarget();
    return {t.Width(), t.Height(), hostkit::ReadPixelsFloat(t.Framebuffer(), t.Width(), t.Height())};
  }

  // The current copies of the four stages.
  Pieces ReadPieces() const { return ReadDebrisPieces(*fx); }

  // Seeds the current copies, as if an earlier frame had left these pieces.
  void WritePieces(const Pieces& p) { WriteDebrisPieces(*fx, p); }

  // A whole frame of the instance into the host framebuffer, from an input the caller uploaded.
  uint64_t HostFrame(GLuint input) {
    ffgl::HostTexture texture{kW, kH, kW, kH, input};
    ffgl::HostTexture* inputs[1] = {&texture};
    return fx->ProcessFrame({1, inputs, host.framebuffer});
  }

  // One debris section as the pipeline runs it at the end of a frame, over `interval`, into the bound host
  // framebuffer.
  void Step() {
    FrameContext f;
    f.vx = viewport[0];
    f.vy = viewport[1];
    f.vw = viewport[2];
    f.vh = viewport[3];
    DebrisFrame in = fx->DebrisInputs(f);
    in.frameInterval = interval;
    fx->Debris().Run(in);
    EXPECT_NO_GL_ERROR();
  }

  std::unique_ptr<DebrisHarness> fx;
  float interval = 1.0f / 60.0f;  // the frame interval Step gives the debris
  hostkit::HostTarget host;
  std::array<int, 4> viewport{};
};

// Output of a frame as a picture to look at: premultiplied colour over a grey checkerboard.
void SaveForViewing(const Picture& p, const std::string& name) {
  testgl::SavePicture(name, testgl::OverCheckerboard(p.px, p.w, p.h, 0.35f, 0.25f), p.w, p.h);
}

// Every pixel finite, alpha within 0..1 and no colour channel above alpha.
void ExpectValidPremultiplied(const Picture& p) {
  int bad = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const Rgba c = p.At(x, y);
      const bool ok = std::all_of(c.begin(), c.end(), [](float v) { return std::isfinite(v); }) && c[3] >= 0.0f &&
                      c[3] <= 1.0f && c[0] >= 0.0f && c[1] >= 0.0f && c[2] >= 0.0f && c[0] <= c[3] && c[1] <= c[3] &&
                      c[2] <= c[3];
      if (!ok && bad++ < 3) ADD_FAILURE() << "invalid premultiplied colour at " << x << "," << y;
    }
  EXPECT_EQ(bad, 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------------------------------------------

TEST_F(DebrisTest, CreationGivesTenClearedTargetsAndTheMainOutput) {
  for (auto [w, h] : {std::pair{0, kH}, std::pair{kW, 0}, std::pair{-4, kH}}) {
    EXPECT_FALSE(fx->Debris().EnsureResources(w, h)) << w << "x" << h;
    EXPECT_FALSE(fx->Debris().SimProgram().IsReady());
    EXPECT_EQ(fx->Debris().MainTarget(), nullptr);
  }

  ASSERT_TRUE(fx->Debris().EnsureResources(kW, kH));
  EXPECT_TRUE(fx->Debris().ProgramsReady());
  EXPECT_EQ(fx->Debris().Width(), kW);
  EXPECT_EQ(fx->Debris().Height(), kH);
  ASSERT_NE(fx->Debris().MainTarget(), nullptr);
  EXPECT_EQ(fx->Debris().MainTarget()->target.Width(), kW);
  EXPECT_EQ(fx->Debris().MainTarget()->target.Height(), kH);
  for (int copy = 0; copy < 2; ++copy) {
    for (int k = 0; k < 4; ++k) {
      const RenderTarget& t = fx->Debris().StateTarget(copy, k);
      EXPECT_EQ(t.Width(), kPieces);
      EXPECT_EQ(t.Height(), 1);
      EXPECT_EQ(t.Format(), static_cast<GLenum>(GL_RGBA32F));
      const auto values = hostkit::ReadPixelsFloat(t.Framebuffer(), kPieces, 1);
      EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }))
          << "copy " << copy << " stage " << k;
    }
    const RenderTarget& a = fx->Debris().AtlasTarget(copy);
    EXPECT_EQ(a.Width(), 384);
    EXPECT_EQ(a.Height(), 256);
    EXPECT_EQ(a.Format(), static_cast<GLenum>(GL_RGBA8));
    const auto tiles = hostkit::ReadPixels(a.Framebuffer(), 384, 256);
    EXPECT_TRUE(std::all_of(tiles.begin(), tiles.end(), [](uint8_t v) { return v == 0; })) << "atlas " << copy;
  }
  // The clears leave the host's bindings and viewport alone.
  const auto state = hostkit::GLStateSnapshot::Take();
  EXPECT_EQ(state.drawFbo, static_cast<GLint>(host.framebuffer));
  EXPECT_EQ(state.viewport[2], kW);
  EXPECT_EQ(state.viewport[3], kH);

  // A new render size re-acquires only the main output; the pieces and their pictures stay.
  Pieces seeded{};
  seeded[7] = LivePiece(0.3f, 0.6f);
  WritePieces(seeded);
  const GLuint firstState = fx->Debris().StateTarget(0, 0).Texture();
  ASSERT_TRUE(fx->Debris().EnsureResources(kW / 2, kH / 2));
  EXPECT_EQ(fx->Debris().Width(), kW / 2);
  EXPECT_EQ(fx->Debris().MainTarget()->target.Width(), kW / 2);
  EXPECT_EQ(fx->Debris().StateTarget(0, 0).Texture(), firstState);
  EXPECT_EQ(ReadPieces()[7].x, 0.3f);
  EXPECT_EQ(ReadPieces()[7].life, 0.5f);
}

TEST_F(DebrisTest, CompileFailureBlocksDebrisUntilRelease) {
  const GLuint input = hostkit::UploadTexture(hostkit::DrawFigure(kW, kH, 0.0), kW, kH);
  fx->Set("Material", kLeafPaper);
  fx->Set("Debris", 1.0f);

  // A failure remembered from an earlier attempt: no program is built again, frames run without debris.
  fx->Debris().MarkCreateFailed();
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_FALSE(fx->Debris().EnsureResources(kW, kH));
    EXPECT_EQ(HostFrame(input), ffgl::kSuccess);
    EXPECT_NO_GL_ERROR();
  }
  EXPECT_FALSE(fx->Debris().AnyProgram());
  EXPECT_EQ(fx->Debris().MainTarget(), nullptr);
  EXPECT_EQ(fx->Debris().Steps(), 0u);
  // The main pass drew the frame itself: the host's framebuffer holds a picture.
  const Picture out = ReadHost();
  float sum = 0.0f;
  for (float v : out.px) sum += v;
  EXPECT_GT(sum, 1.0f);

  // Release clears the mark; the next active frame builds everything again with every piece dead.
  fx->Debris().Release();
  EXPECT_FALSE(fx->Debris().CreateFailed());
  EXPECT_EQ(HostFrame(input), ffgl::kSuccess);
  EXPECT_NO_GL_ERROR();
  EXPECT_TRUE(fx->Debris().ProgramsReady());
  EXPECT_EQ(fx->Debris().Steps(), 1u);
  glDeleteTextures(1, &input);
}

// An instance builds its debris programs in its start-up, whatever its settings, and runs every debris stage and
// every piece shape's drawing once on one pixel, so that switching debris on or changing the material later builds
// nothing inside one frame; the start-up keeps nothing of it: no target, no piece, no pool slot. A failure
// remembered from an earlier attempt stops the building as it stops debris.
TEST_F(DebrisTest, TheStartUpBuildsTheDebrisProgramsAndStartsNothing) {
  const GLuint input = hostkit::UploadTexture(hostkit::DrawFigure(kW, kH, 0.0), kW, kH);
  // An instance made as a host makes it, with its start-up frames.
  fx->ReleaseGL();
  fx = std::make_unique<DebrisHarness>(startup::Options{});
  fx->Set("Material", 0.0f);
  for (const bool failedBefore : {false, true}) {
    SCOPED_TRACE(failedBefore ? "after a failure" : "first time");
    fx->ReleaseGL();
    ASSERT_EQ(fx->SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    if (failedBefore) fx->Debris().MarkCreateFailed();
    for (int frame = 1; frame <= startup::kFrames; ++frame) {
      ASSERT_EQ(HostFrame(input), ffgl::kSuccess);
      EXPECT_NO_GL_ERROR();
      EXPECT_EQ(fx->Debris().AnyProgram(), frame >= 7 && !failedBefore) << "frame " << frame;
      EXPECT_EQ(fx->Debris().MainTarget(), nullptr) << "frame " << frame;
      EXPECT_EQ(fx->Debris().StateTarget(0, 0).Framebuffer(), 0u);
      EXPECT_EQ(fx->Debris().Bins().Framebuffer(), 0u);
    }
    EXPECT_FALSE(fx->StartingUp());
    EXPECT_EQ(fx->Debris().ProgramsReady(), !failedBefore);
    EXPECT_EQ(fx->Debris().Steps(), 0u);
    EXPECT_EQ(fx->Debris().CopyIndex(), 0);
  }
  glDeleteTextures(1, &input);
}

TEST_F(DebrisTest, ReleaseDropsProgramsTargetsAndPoolSlot) {
  const size_t poolBefore = SharedTargetCount();
  PrepareDirect();
  EXPECT_EQ(SharedTargetCount(), poolBefore + 1);
  Pieces seeded{};
  seeded[3] = LivePiece(0.5f, 0.5f);
  WritePieces(seeded);

  fx->Debris().Release();
  EXPECT_FALSE(fx->Debris().AnyProgram());
  for (int copy = 0; copy < 2; ++copy)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(fx->Debris().StateTarget(copy, k).Framebuffer(), 0u);
  EXPECT_EQ(fx->Debris().AtlasTarget(0).Framebuffer(), 0u);
  EXPECT_EQ(fx->Debris().AtlasTarget(1).Framebuffer(), 0u);
  EXPECT_EQ(fx->Debris().MainTarget(), nullptr);
  EXPECT_EQ(SharedTargetCount(), poolBefore);
  EXPECT_EQ(fx->Debris().Width(), 0);
  EXPECT_EQ(fx->Debris().Height(), 0);
  EXPECT_NO_GL_ERROR();

  // Built again from scratch: the seeded piece is gone.
  ASSERT_TRUE(fx->Debris().EnsureResources(kW, kH));
  EXPECT_EQ(ReadPieces()[3].life, 0.0f);
}

// ---------------------------------------------------------------------------------------------------------------
// The on-switch and the preset row, through whole frames of the pipeline
// ---------------------------------------------------------------------------------------------------------------

class DebrisFrameTest : public DebrisTest {
 protected:
  void SetUp() override {
    DebrisTest::SetUp();
    if (HasFatalFailure()) return;
    // An opaque picture over the whole frame: no outline anywhere, so nothing is born.
    const std::vector<uint8_t> figure = hostkit::DrawFigure(kW, kH, 0.0, {0.0f, 0.0f, true});
    input = hostkit::UploadTexture(figure, kW, kH);
    texture = {kW, kH, kW, kH, input};
    inputs[0] = &texture;
    fx->Set("Scope", 0.0f);
  }
  void TearDown() override {
    if (input) glDeleteTextures(1, &input);
    DebrisTest::TearDown();
  }
  uint64_t Frame() {
    const ffgl::ProcessRequest request{1, inputs, host.framebuffer};
    const uint64_t result = fx->ProcessFrame(request);
    EXPECT_NO_GL_ERROR();
    return result;
  }
  float SimUniform(const char* name) {
    float v = -1.0f;
    glGetUniformfv(fx->Debris().SimProgram().Handle(), glGetUniformLocation(fx->Debris().SimProgram().Handle(), name), &v);
    return v;
  }

  GLuint input = 0;
  ffgl::HostTexture texture{};
  ffgl::HostTexture* inputs[1] = {};
};

TEST_F(DebrisFrameTest, FramesWithoutDebrisLeaveEverythingAsItWas) {
  fx->Set("Material", kLeafPaper);
  fx->Set("Debris", 1.0f);
  const auto before = hostkit::GLStateSnapshot::Take();
  ASSERT_EQ(Frame(), ffgl::kSuccess);
  EXPECT_TRUE(hostkit::GLStateSnapshot::Take() == before) << hostkit::GLStateSnapshot::Take().Describe();
  ASSERT_EQ(fx->Debris().Steps(), 1u);
  EXPECT_EQ(fx->Debris().CopyIndex(), 1);

  // With no live piece the composite is the effect's output itself.
  const Pieces first = ReadPieces();
  ASSERT_TRUE(std::none_of(first.begin(), first.end(), [](const Piece& p) { return p.life > 0.0f; }))
      << "a piece was born on an opaque frame without outline";
  const Picture out = ReadHost();
  const Picture effect = ReadFx();
  float worst = 0.0f;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Rgba o = out.At(x, y), e = effect.At(x, y);
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(o[c] - (c < 3 ? std::min(e[c], e[3]) : e[3])));
    }
  EXPECT_LT(worst, 1e-4f);
  SaveForViewing(out, "debris_test_frame_output");

  // Seed a live piece and a picture in the atlas, then run frames that must not touch them.
  Pieces seeded{};
  seeded[11] = LivePiece(0.4f, 0.7f);
  seeded[11].vx = 0.2f;
  WritePieces(seeded);
  {
    std::vector<uint8_t> marker(384 * 256 * 4, 77);
    hostkit::UpdateTexture(fx->Debris().AtlasTarget().Texture(), marker, 384, 256);
  }
  fx->Debris().SetClock(12.5f);
  const Pieces kept = ReadPieces();
  const Picture atlasKept = ReadAtlas();

  struct Off {
    float material, debris;
  };
  for (const Off off : {Off{kNone, 1.0f}, Off{0.4f, 1.0f}, Off{kLeafPaper, 0.001f}, Off{kSolid, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << "Material " << off.material << " Debris " << off.debris);
    fx->Set("Material", off.material);
    fx->Set("Debris", off.debris);
    ASSERT_EQ(Frame(), ffgl::kSuccess);
    EXPECT_EQ(fx->Debris().Steps(), 1u);
    EXPECT_EQ(fx->Debris().Clock(), 12.5f);
    EXPECT_EQ(fx->Debris().CopyIndex(), 1);
    const Pieces now = ReadPieces();
    EXPECT_EQ(std::memcmp(now.data(), kept.data(), sizeof now), 0);
    EXPECT_EQ(ReadAtlas().px, atlasKept.px);
  }

  // Back on: the piece resumes where it stopped.
  fx->Set("Material", kLeafPaper);
  fx->Set("Debris", 1.0f);
  ASSERT_EQ(Frame(), ffgl::kSuccess);
  EXPECT_EQ(fx->Debris().Steps(), 2u);
  EXPECT_GT(ReadPieces()[11].x, 0.4f);
  EXPECT_LT(ReadPieces()[11].life, 0.5f);
}

TEST_F(DebrisFrameTest, MaterialSelectsTheRowAndParametersScaleIt) {
  BindHost(0, 0, 32, 18);  // same proportions, cheaper frames
  fx->Set("Debris", 1.0f);
  struct Case {
    float material, collide, ground;
    int shape;
    float mCollide, mG;
  };
  const Case cases[] = {
      {1.7f, 1.0f, 1.0f, 2, 1.0f, 4.9f},  // shown as "Auto": the effect's "Leaf Paper"
      {kAuto, 1.0f, 0.3f, 2, 1.0f, 4.9f},
      {kWater, 0.5f, 1.0f, 3, 0.5f, 4.9f},
      {kGasFire, 0.0f, 0.51f, 4, 0.0f, -0.9f},  // "Collide" 0 switches collisions off for every material
      {kLight, 1.0f, 1.0f, 5, 0.0f, 0.0f},      // its own collision factor is 0
      {kDigital, 1.0f, 1.0f, 8, 1.0f, 3.0f},
      {11.6f, 1.0f, 1.0f, 8, 1.0f, 3.0f},  // past the last label: still "Digital"
      {kFragment, 0.25f, 1.0f, 0, 0.25f, 0.03f},
  };
  uint32_t frames = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Material " << c.material);
    fx->Set("Material", c.material);
    fx->Set("Collide", c.collide);
    fx->Set("Ground", c.ground);
    ASSERT_EQ(Frame(), ffgl::kSuccess);
    EXPECT_EQ(fx->Debris().Steps(), ++frames);
    EXPECT_EQ(fx->Debris().ShapeDrawn(), c.shape);
    EXPECT_FLOAT_EQ(SimUniform("mCollide"), c.mCollide);
    EXPECT_FLOAT_EQ(SimUniform("mFloor"), c.ground);
    EXPECT_FLOAT_EQ(SimUniform("mG"), c.mG);
    EXPECT_FLOAT_EQ(SimUniform("amount"), 1.0f);
    EXPECT_FLOAT_EQ(SimUniform("seed"), SeedFor(frames));
    EXPECT_FLOAT_EQ(SimUniform("aspect"), kAspect);
    EXPECT_FLOAT_EQ(SimUniform("useMotion"), 1.0f);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Births
// ---------------------------------------------------------------------------------------------------------------

// A round body of radius 0.3 frame heights in the middle of the frame.
constexpr float kDiscR = 0.3f;
float DiscDistance(float u, float v) {
  const float dx = (u - 0.5f) * kAspect, dy = v - 0.5f;
  return kDiscR - std::sqrt(dx * dx + dy * dy);
}

struct BirthCase {
  const char* name;
  bool moving;        // the right half of the body moves
  float outputAlpha;  // alpha of the effect output over the body and a little beyond it
  bool motionTrail;   // motion history in the upper half, else none anywhere
  bool useMotion;
  bool births;
};

class DebrisBirthTest : public DebrisTest, public testing::WithParamInterface<BirthCase> {};

TEST_P(DebrisBirthTest, BirthsOnlyOnTheMovingOutlineOverOpaqueOutput) {
  const BirthCase& c = GetParam();
  PrepareDirect();
  fx->motionWanted = c.useMotion;
  fx->Set("Material", kLeafPaper);
  fx->Set("Debris", 1.0f);
  WriteMask([](float u, float v) { return MaskFromDistance(DiscDistance(u, v)); });
  WritePhys([&](float u, float) { return c.moving && u > 0.5f ? Rgba{0.4f, 0.2f, 0, 0} : Rgba{0, 0, 0, 0}; });
  WriteMotion([&](float, float v) { return Rgba{c.motionTrail && v > 0.5f ? 1.0f : 0.0f, 0, 0, 0}; });
  // Beyond u = 0.75 the output is too thin to shed anything.
  WriteFx([&](float u, float v) {
    const float a = DiscDistance(u, v) > -0.05f ? (u > 0.75f ? 0.5f : c.outputAlpha) : 0.0f;
    return Rgba{0.5f * a, 0.3f * a, 0.2f * a, a};
  });

  int births = 0, outsideBody = 0;
  for (int frame = 0; frame < 3; ++frame) {
    Step();
    const Pieces p = ReadPieces();
    for (const Piece& q : p) {
      if (q.spawned != 1.0f) continue;
      ++births;
      const float m = 0.01f;
      const float sd = DiscDistance(q.x, q.y);
      EXPECT_GE(q.x, 0.5f - m);
      EXPECT_LE(q.x, 0.75f + m);
      if (c.useMotion) {
        EXPECT_GE(q.y, 0.5f - m);
      }
      EXPECT_LE(std::abs(sd), kOutlineBand + m);
      EXPECT_GE(sd, -0.05f - m);
      if (sd < -0.01f) ++outsideBody;
      // A fresh piece: full life, in the body's plane, with its per-piece factors in range.
      EXPECT_EQ(q.life, 1.0f);
      EXPECT_EQ(q.z, 0.0f);
      EXPECT_EQ(q.ang, 0.0f);
      EXPECT_GE(q.lifeS, 0.6f);
      EXPECT_LE(q.lifeS, 1.4f);
      EXPECT_GE(q.size, 0.016f * 0.4f);
      EXPECT_LE(q.size, 0.032f * 2.0f);
      EXPECT_GE(q.grav, 4.9f * 0.8f);
      EXPECT_LE(q.grav, 4.9f * 1.2f);
      EXPECT_GE(q.sd, 0.0f);
      EXPECT_LT(q.sd, 97.0f);
    }
    // Pieces that were not born keep a life of 0 and write a life scale of 1.
    for (const Piece& q : p) {
      if (q.life == 0.0f) {
        EXPECT_EQ(q.lifeS, 1.0f);
      }
    }
  }
  if (c.births) {
    EXPECT_GT(births, 10);
  } else {
    EXPECT_EQ(births, 0);
  }
  // Without motion the motion sampler reads the mask field, whose coverage must not gate births: the part of
  // the outline band just outside the body sheds too.
  if (c.births && !c.useMotion) {
    EXPECT_GT(outsideBody, 0);
  }
}

void PrintTo(const BirthCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, DebrisBirthTest,
                         testing::Values(BirthCase{"MovingOutline", true, 1.0f, true, true, true},
                                         BirthCase{"StillSubject", false, 1.0f, true, true, false},
                                         BirthCase{"ThinOutput", true, 0.55f, true, true, false},
                                         BirthCase{"NoMotionTrail", true, 1.0f, false, true, false},
                                         BirthCase{"MotionNotUsed", true, 1.0f, false, false, true}),
                         [](const testing::TestParamInfo<BirthCase>& info) { return std::string(info.param.name); });

struct DripCase {
  const char* name;
  int material;
  bool bodyAbove;  // the body fills the upper half, so its outline faces down
  bool drips;
};

class DebrisDripTest : public DebrisTest, public testing::WithParamInterface<DripCase> {};

TEST_P(DebrisDripTest, StillOutlineDripsOnlyWhereItFacesDown) {
  const DripCase& c = GetParam();
  PrepareDirect();
  fx->Set("Material", static_cast<float>(c.material));
  fx->Set("Debris", 1.0f);
  WriteMask([&](float, float v) { return MaskFromDistance(c.bodyAbove ? v - 0.5f : 0.5f - v); });
  WriteMotion([](float, float) { return Rgba{1, 0, 0, 0}; });
  WriteFx([](float, float) { return Rgba{0.4f, 0.4f, 0.4f, 1.0f}; });

  int drips = 0;
  for (int frame = 0; frame < 4; ++frame) {
    Step();
    for (const Piece& q : ReadPieces()) {
      if (q.spawned != 1.0f) continue;
      ++drips;
      // Straight down at 0.05 uv per second, with no depth speed, from the outline.
      EXPECT_EQ(q.vx, 0.0f);
      EXPECT_EQ(q.vy, -0.05f);
      EXPECT_EQ(q.vz, 0.0f);
      EXPECT_LE(std::abs(q.y - 0.5f), kOutlineBand + 0.01f);
    }
  }
  if (c.drips) {
    EXPECT_GT(drips, 5);
  } else {
    EXPECT_EQ(drips, 0);
  }
}

void PrintTo(const DripCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, DebrisDripTest,
                         testing::Values(DripCase{"Water", kWater, true, true},
                                         DripCase{"Viscous", kViscous, true, true},
                                         DripCase{"LeafPaper", kLeafPaper, true, false},
                                         DripCase{"WaterFacingUp", kWater, false, false}),
                         [](const testing::TestParamInfo<DripCase>& info) { return std::string(info.param.name); });

TEST_F(DebrisTest, BirthChanceFollowsAmountAndSpawnAndStopsAt95Percent) {
  struct Case {
    int material;
    float debris, chance;
  };
  const Case cases[] = {
      {kSandDust, 1.0f, 0.95f},  // 1.8 asked for
      {kWater, 1.0f, 0.95f},     // 1.32 asked for
      {kLeafPaper, 1.0f, 0.6f}, {kLeafPaper, 0.5f, 0.3f}, {kGasFire, 0.5f, 0.36f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "material " << c.material << " debris " << c.debris);
    fx->Debris().Release();
    PrepareDirect();
    fx->Set("Material", static_cast<float>(c.material));
    fx->Set("Debris", c.debris);
    // Every candidate passes: outline everywhere, moving, with a trail, under opaque output.
    WriteMask([](float, float) { return Rgba{0.0f, 0.5f, 0.5f, 1.0f}; });
    WritePhys([](float, float) { return Rgba{0.4f, 0.2f, 0, 0}; });
    WriteMotion([](float, float) { return Rgba{1, 0, 0, 0}; });
    WriteFx([](float, float) { return Rgba{0.5f, 0.5f, 0.5f, 1.0f}; });

    int refused = 0, checked = 0;
    Pieces before = ReadPieces();
    for (int frame = 0; frame < 4; ++frame) {
      Step();
      const float seed = SeedFor(fx->Debris().Steps());
      const Pieces after = ReadPieces();
      for (int i = 0; i < kPieces; ++i) {
        if (before[i].life > 0.0f) continue;
        const float h = H21(static_cast<float>(i), seed);
        if (std::abs(h - c.chance) < 0.005f) continue;  // too close to call in single precision
        ++checked;
        EXPECT_EQ(after[i].spawned == 1.0f, h < c.chance) << "piece " << i << " hash " << h;
        if (h >= c.chance) ++refused;
      }
      before = after;
    }
    EXPECT_GT(checked, 90);
    EXPECT_GT(refused, 0) << "no draw above the chance: the case cannot tell a cap from none";
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Motion of live pieces
// ---------------------------------------------------------------------------------------------------------------

struct FloorCase {
  const char* name;
  int material;
  float collide, ground;
  float tilt0, tspd0;
  bool lands;
  float tiltMultiple;  // where the tilt settles, in units of 3.14159
};

class DebrisFloorTest : public DebrisTest, public testing::WithParamInterface<FloorCase> {};

TEST_P(DebrisFloorTest, PiecesSettleOnTheFloorOrFallThrough) {
  const FloorCase& c = GetParam();
  PrepareDirect();
  fx->Set("Material", static_cast<float>(c.material));
  fx->Set("Debris", 1.0f);
  fx->Set("Collide", c.collide);
  fx->Set("Ground", c.ground);
  Pieces seeded{};
  Piece& p = seeded[5];
  // Just above the floor, so that the first step already reaches it.
  p = LivePiece(0.5f, 0.0405f);
  p.vy = -0.03f;
  p.grav = 4.9f;
  p.size = 0.02f;
  p.life = 0.9f;
  p.lifeS = 1.4f;
  p.tilt = c.tilt0;
  p.tspd = c.tspd0;
  WritePieces(seeded);

  const float floorY = 0.03f + 0.02f * 0.5f;
  for (int frame = 0; frame < 40; ++frame) {
    Step();
    const Piece q = ReadPieces()[5];
    if (c.lands) {
      ASSERT_GT(q.life, 0.0f);
      EXPECT_NEAR(q.y, floorY, 1e-6f) << "frame " << frame;
      EXPECT_EQ(q.vy, 0.0f) << "frame " << frame;
    }
  }
  const Piece q = ReadPieces()[5];
  if (c.lands) {
    EXPECT_NEAR(q.tilt, c.tiltMultiple * kPi, 1e-3f);
    EXPECT_NEAR(q.x, 0.5f, 1e-6f);
  } else {
    // Fell out of the bottom and died below -0.2.
    EXPECT_EQ(q.life, 0.0f);
    EXPECT_LT(q.y, -0.2f);
  }
}

void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, DebrisFloorTest,
                         testing::Values(FloorCase{"RestsFlat", kSolid, 1.0f, 1.0f, 0.9f, 0.0f, true, 0.0f},
                                         FloorCase{"RestsUpsideDown", kSolid, 1.0f, 1.0f, 2.5f, 2.0f, true, 1.0f},
                                         FloorCase{"RestsBackwards", kSolid, 1.0f, 1.0f, -4.0f, 0.0f, true, -1.0f},
                                         FloorCase{"RestsTwiceRound", kLeafPaper, 1.0f, 0.51f, 7.0f, 0.0f, true, 2.0f},
                                         FloorCase{"NoCollide", kSolid, 0.0f, 1.0f, 0.9f, 0.0f, false, 0.0f},
                                         FloorCase{"GroundAtHalf", kSolid, 1.0f, 0.5f, 0.9f, 0.0f, false, 0.0f},
                                         FloorCase{"LightNeverLands", kLight, 1.0f, 1.0f, 0.9f, 0.0f, false, 0.0f}),
                         [](const testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

// Free flight of a piece without gravity under the closed-form drag of "Solid" (middle size: tau 2.5 s).
struct Flight {
  float x, vx;
};
Flight FreeFlight(float x0, float vx0, float dt) {
  const float tau = 2.5f;
  const float k = std::exp(-dt / tau);
  return {x0 + vx0 * tau * (1.0f - k), vx0 * k};
}

TEST_F(DebrisTest, CollideZeroPassesThroughBodyAndWalls) {
  PrepareDirect();
  fx->Set("Material", kSolid);
  fx->Set("Debris", 1.0f);
  // The body fills the left half; its outline at u = 0.5 faces right.
  WriteMask([](float u, float) { return MaskFromDistance((0.5f - u) * kAspect); });

  enum { kHit, kFarDepth, kYoung, kLeftWall, kRightWall };
  auto seed = [&] {
    Pieces p{};
    p[kHit] = LivePiece(0.45f, 0.5f);
    p[kHit].vx = -0.2f;
    p[kFarDepth] = p[kHit];
    p[kFarDepth].z = 0.5f;  // off the body's plane
    p[kYoung] = p[kHit];
    p[kYoung].life = 1.0f;  // too young to collide
    p[kLeftWall] = LivePiece(0.003f, 0.5f);
    p[kLeftWall].vx = -1.0f;
    p[kLeftWall].z = 0.5f;
    p[kRightWall] = LivePiece(0.997f, 0.5f);
    p[kRightWall].vx = 1.0f;
    p[kRightWall].z = 0.5f;
    WritePieces(p);
    return p;
  };
  const float dt = 1.0f / 60.0f;
  const float k = std::exp(-dt / 2.5f);

  fx->Set("Collide", 1.0f);
  Pieces start = seed();
  Step();
  Pieces q = ReadPieces();
  // Bounced off the surface with the material's restitution and pushed out along the normal.
  EXPECT_NEAR(q[kHit].vx, 0.45f * 0.2f * k, 1e-4f);
  EXPECT_NEAR(q[kHit].vy, 0.0f, 1e-6f);
  EXPECT_GT(q[kHit].x, FreeFlight(0.45f, -0.2f, dt).x + 0.005f);
  for (int i : {kFarDepth, kYoung}) {
    const Flight f = FreeFlight(start[i].x, start[i].vx, dt);
    EXPECT_NEAR(q[i].x, f.x, 1e-5f) << i;
    EXPECT_NEAR(q[i].vx, f.vx, 1e-5f) << i;
  }
  EXPECT_EQ(q[kLeftWall].x, 0.0f);
  EXPECT_NEAR(q[kLeftWall].vx, 0.45f * k, 1e-4f);
  EXPECT_EQ(q[kRightWall].x, 1.0f);
  EXPECT_NEAR(q[kRightWall].vx, -0.45f * k, 1e-4f);

  fx->Set("Collide", 0.0f);
  start = seed();
  Step();
  q = ReadPieces();
  for (int i : {kHit, kFarDepth, kYoung, kLeftWall, kRightWall}) {
    const Flight f = FreeFlight(start[i].x, start[i].vx, dt);
    EXPECT_NEAR(q[i].x, f.x, 1e-5f) << i;
    EXPECT_NEAR(q[i].vx, f.vx, 1e-5f) << i;
  }
  EXPECT_LT(q[kLeftWall].x, 0.0f);
  EXPECT_GT(q[kRightWall].x, 1.0f);
}

TEST_F(DebrisTest, PiecesBeyondTheBoundsDie) {
  PrepareDirect();
  fx->Set("Material", kSolid);
  fx->Set("Debris", 1.0f);
  fx->Set("Collide", 0.0f);  // no walls and no floor to hold them
  struct Case {
    float x, y;
    bool alive;
  };
  const Case cases[] = {{-0.21f, 0.5f, false}, {1.21f, 0.5f, false}, {0.5f, -0.21f, false}, {0.5f, 1.36f, false},
                        {-0.19f, 0.5f, true},  {1.19f, 0.5f, true},  {0.5f, -0.19f, true},  {0.5f, 1.3f, true}};
  Pieces p{};
  for (size_t i = 0; i < std::size(cases); ++i) p[i] = LivePiece(cases[i].x, cases[i].y);
  WritePieces(p);
  Step();
  const Pieces q = ReadPieces();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(q[i].life > 0.0f, cases[i].alive) << cases[i].x << ", " << cases[i].y;
    EXPECT_EQ(q[i].x, cases[i].x);
    EXPECT_EQ(q[i].y, cases[i].y);
  }
}

TEST_F(DebrisTest, StepIsClampedAndDrivesLifeClockAndCounter) {
  PrepareDirect();
  fx->Set("Material", kSolid);
  fx->Set("Debris", 1.0f);
  struct Case {
    float interval, step, clockBefore;
  };
  const Case cases[] = {{0.5f, 1.0f / 15.0f, 0.0f},
                        {1.0f / 30.0f, 1.0f / 30.0f, 100.0f},
                        {0.001f, 1.0f / 240.0f, 0.0f},
                        {1.0f / 30.0f, 1.0f / 30.0f, 4095.99f}};  // wraps to just above 0
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interval " << c.interval);
    Pieces p{};
    p[0] = LivePiece(0.5f, 0.5f);
    p[0].life = 1.0f;
    p[0].vx = 0.3f;
    WritePieces(p);
    interval = c.interval;
    fx->Debris().SetClock(c.clockBefore);
    const uint32_t framesBefore = fx->Debris().Steps();
    Step();
    const Piece q = ReadPieces()[0];
    EXPECT_NEAR(q.life, 1.0f - c.step / 2.2f, 1e-6f);
    EXPECT_NEAR(q.x, FreeFlight(0.5f, 0.3f, c.step).x, 1e-6f);
    EXPECT_NEAR(fx->Debris().Clock(), std::fmod(c.clockBefore + c.step, 4096.0f), 1e-3f);
    EXPECT_LT(fx->Debris().Clock(), 4096.0f);
    EXPECT_EQ(fx->Debris().Steps(), framesBefore + 1);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Sprite capture and final drawing
// ---------------------------------------------------------------------------------------------------------------

TEST_F(DebrisTest, NewbornPiecesCaptureTheirSquareOthersKeepTheirTiles) {
  PrepareDirect();
  fx->Set("Material", kLeafPaper);
  fx->Set("Debris", 0.6f);
  WriteMask([](float, float) { return Rgba{0.0f, 0.5f, 0.5f, 1.0f}; });
  WritePhys([](float, float) { return Rgba{0.4f, 0.2f, 0, 0}; });
  WriteMotion([](float, float) { return Rgba{1, 0, 0, 0}; });
  // A ramp: red tells x, green tells y.
  WriteFx([](float u, float v) { return Rgba{u, v, 0.5f, 1.0f}; });
  const uint8_t marker[4] = {10, 200, 30, 255};
  std::vector<uint8_t> old(384 * 256 * 4);
  for (size_t i = 0; i < old.size(); ++i) old[i] = marker[i % 4];
  hostkit::UpdateTexture(fx->Debris().AtlasTarget().Texture(), old, 384, 256);

  Step();
  const Pieces p = ReadPieces();
  const Picture atlas = ReadAtlas();
  int born = 0, kept = 0;
  for (int i = 0; i < kPieces; ++i) {
    const int tx = (i % 12) * 32, ty = (i / 12) * 32;
    if (p[i].spawned == 1.0f) {
      ++born;
      // Texel (tx + a, ty + b) shows the output at pos + loc * size * (1 / aspect, 1), loc from -1 to 1.
      for (int a : {0, 16, 31})
        for (int b : {0, 16, 31}) {
          const float lx = (static_cast<float>(a) + 0.5f) / 32.0f * 2.0f - 1.0f;
          const float ly = (static_cast<float>(b) + 0.5f) / 32.0f * 2.0f - 1.0f;
          const Rgba t = atlas.At(tx + a, ty + b);
          const float u = Clamp01(p[i].x + lx * p[i].size / kAspect);
          const float v = Clamp01(p[i].y + ly * p[i].size);
          EXPECT_NEAR(t[0], u, 0.012f) << "piece " << i << " texel " << a << "," << b;
          EXPECT_NEAR(t[1], v, 0.012f) << "piece " << i << " texel " << a << "," << b;
          EXPECT_NEAR(t[3], 1.0f, 1e-6f);
        }
    } else {
      ++kept;
      for (int a : {0, 16, 31})
        for (int b : {0, 16, 31}) {
          const Rgba t = atlas.At(tx + a, ty + b);
          EXPECT_NEAR(t[1], 200.0f / 255.0f, 1e-6f) << "piece " << i;
        }
    }
  }
  EXPECT_GT(born, 10);
  EXPECT_GT(kept, 10);
}

TEST_F(DebrisTest, WithoutLivePiecesTheOutputIsTheEffectScaledAndClamped) {
  // Host target larger than its viewport; the render size is half the viewport.
  PrepareDirect(kW / 2, kH / 2);
  host.Create(200, 120, GL_RGBA32F);
  BindHost(20, 10, kW, kH);
  glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  fx->Set("Material", kSolid);
  fx->Set("Debris", 1.0f);
  // A pattern with some colour above its alpha, as a careless effect might leave it.
  WriteFx([](float u, float v) {
    const float a = 0.3f + 0.7f * u;
    return Rgba{0.8f * v, 0.5f, 0.25f * a, a};
  });
  // A dead piece lying on the floor casts no shadow.
  Pieces p{};
  p[0] = LivePiece(0.5f, 0.04f);
  p[0].life = 0.0f;
  p[0].size = 0.05f;
  WritePieces(p);

  const auto before = hostkit::GLStateSnapshot::Take();
  Step();
  EXPECT_TRUE(hostkit::GLStateSnapshot::Take() == before) << hostkit::GLStateSnapshot::Take().Describe();
  ASSERT_EQ(ReadPieces()[0].life, 0.0f);

  const Picture effect = ReadFx();
  const Picture out = ReadHost();
  float worst = 0.0f;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x) {
      const Rgba o = out.At(x, y);
      const bool inside = x >= 20 && x < 20 + kW && y >= 10 && y < 10 + kH;
      Rgba expect{0.1f, 0.2f, 0.3f, 0.4f};
      if (inside) {
        const Rgba e =
            Bilinear(effect, (static_cast<float>(x - 20) + 0.5f) / kW, (static_cast<float>(y - 10) + 0.5f) / kH);
        expect = {std::min(e[0], e[3]), std::min(e[1], e[3]), std::min(e[2], e[3]), e[3]};
      }
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(o[c] - expect[c]));
    }
  EXPECT_LT(worst, 0.01f);
  Picture inner{kW, kH, {}};
  for (int y = 10; y < 10 + kH; ++y)
    for (int x = 20; x < 20 + kW; ++x) {
      const Rgba c = out.At(x, y);
      inner.px.insert(inner.px.end(), c.begin(), c.end());
    }
  ExpectValidPremultiplied(inner);
}

TEST_F(DebrisTest, PiecesBehindHideUnderTheSubjectPiecesInFrontShowOverIt) {
  PrepareDirect();
  BindHost(0, 0, kW, kH);
  fx->Set("Material", kSandDust);
  fx->Set("Debris", 1.0f);
  // An opaque blue subject on the left half, nothing on the right.
  WriteFx([](float u, float) { return u < 0.5f ? Rgba{0.2f, 0.4f, 0.8f, 1.0f} : Rgba{0, 0, 0, 0}; });
  enum { kBehindSubject, kBehindOpen, kFrontSubject, kFrontOpen, kOnFloor };
  Pieces p{};
  p[kBehindSubject] = LivePiece(0.25f, 0.5f);
  p[kBehindOpen] = LivePiece(0.75f, 0.5f);
  p[kFrontSubject] = LivePiece(0.25f, 0.75f);
  p[kFrontSubject].z = -0.3f;
  p[kFrontOpen] = LivePiece(0.75f, 0.75f);
  p[kFrontOpen].z = -0.3f;
  p[kOnFloor] = LivePiece(0.6f, 0.08f);
  for (Piece& q : p) {
    if (q.life <= 0.0f) continue;
    q.life = 1.0f;
    q.size = 0.05f;
  }
  p[kOnFloor].size = 0.03f;  // reaches down to 0.05, above the floor line where its shadow lies
  WritePieces(p);
  Step();

  const Picture out = ReadHost();
  const Picture effect = ReadFx();
  SaveForViewing(out, "debris_test_layers");
  ExpectValidPremultiplied(out);
  // Pixel under a piece's centre, seen in perspective from two frame heights.
  auto centre = [&](const Piece& q) {
    const float persp = 2.0f / std::max(2.0f + q.z, 0.35f);
    const float cx = kAspect * 0.5f + (q.x * kAspect - kAspect * 0.5f) * persp;
    const float cy = 0.5f + (q.y - 0.5f) * persp;
    return std::pair{static_cast<int>(cx / kAspect * kW), static_cast<int>(cy * kH)};
  };
  auto diff = [&](int x, int y) {
    const Rgba o = out.At(x, y), e = effect.At(x, y);
    return std::abs(o[0] - e[0]) + std::abs(o[1] - e[1]) + std::abs(o[2] - e[2]) + std::abs(o[3] - e[3]);
  };
  const Pieces q = ReadPieces();
  {
    const auto [x, y] = centre(q[kBehindSubject]);
    EXPECT_LT(diff(x, y), 1e-5f) << "hidden behind the opaque subject";
  }
  {
    const auto [x, y] = centre(q[kBehindOpen]);
    EXPECT_GT(out.At(x, y)[3], 0.9f) << "behind, but nothing covers it";
  }
  for (int i : {kFrontSubject, kFrontOpen}) {
    const auto [x, y] = centre(q[i]);
    EXPECT_GT(diff(x, y), 0.3f) << "piece " << i << " flies at the camera and covers the subject";
    EXPECT_GT(out.At(x, y)[3], 0.9f);
  }
  // The piece near the floor darkens the open floor below it with its contact shadow; nowhere else is shadowed.
  {
    const int x = centre(q[kOnFloor]).first;
    EXPECT_GT(out.At(x, 2)[3], 0.1f);
    EXPECT_LT(out.At(x, 2)[3], 0.5f);
    EXPECT_LT(out.At(x, 2)[0], 0.01f);
    EXPECT_EQ(out.At(kW - 2, 2)[3], 0.0f);
  }
}

// Every material over the demo figure, pieces born on its outline and flung by a body moving up and right.
TEST_F(DebrisTest, EveryMaterialDrawsValidPicturesOverTheFigure) {
  constexpr int w = 320, h = 180;
  host.Create(w, h, GL_RGBA32F);
  const std::vector<uint8_t> figure = hostkit::DrawFigure(w, h, 0.7);
  const std::vector<uint8_t> small = hostkit::DrawFigure(kFieldW, kFieldH, 0.7);
  // Soft masks from the figure's alpha by box blurs of two widths.
  auto blur = [&](int radius) {
    std::vector<float> a(static_cast<size_t>(kFieldW * kFieldH));
    for (size_t i = 0; i < a.size(); ++i) a[i] = small[i * 4 + 3] / 255.0f;
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<float> b(a.size());
      for (int y = 0; y < kFieldH; ++y)
        for (int x = 0; x < kFieldW; ++x) {
          float s = 0;
          for (int d = -radius; d <= radius; ++d) {
            const int xx = pass == 0 ? std::clamp(x + d, 0, kFieldW - 1) : x;
            const int yy = pass == 1 ? std::clamp(y + d, 0, kFieldH - 1) : y;
            s += a[static_cast<size_t>(yy * kFieldW + xx)];
          }
          b[static_cast<size_t>(y * kFieldW + x)] = s / static_cast<float>(2 * radius + 1);
        }
      a.swap(b);
    }
    return a;
  };
  const std::vector<float> narrow = blur(4), wide = blur(14);
  auto index = [](float u, float v) {
    const int x = std::min(static_cast<int>(u * kFieldW), kFieldW - 1);
    const int y = std::min(static_cast<int>(v * kFieldH), kFieldH - 1);
    return static_cast<size_t>(y * kFieldW + x);
  };

  std::vector<uint8_t> sheet(static_cast<size_t>(w * 5 * h * 2 * 4));
  for (int material = kFragment; material <= kDigital; ++material) {
    SCOPED_TRACE(testing::Message() << "material " << material);
    fx->Debris().Release();
    PrepareDirect(w, h);
    fx->Set("Material", static_cast<float>(material));
    fx->Set("Debris", 1.0f);
    WriteMask([&](float u, float v) {
      const size_t i = index(u, v);
      return Rgba{small[i * 4 + 3] > 127 ? 1.0f : 0.0f, narrow[i], wide[i], 1.0f};
    });
    WritePhys([](float, float) { return Rgba{0.35f, 0.3f, 0, 0}; });
    WriteMotion([](float, float) { return Rgba{1, 0, 0, 0}; });
    hostkit::UpdateTexture(fx->Debris().MainTarget()->target.Texture(), figure, w, h);
    for (int frame = 0; frame < 23; ++frame) Step();
    // The drawing keeps no state: only the last frame needs the whole picture.
    BindHost(0, 0, w, h);
    Step();

    const Picture out = ReadHost();
    ExpectValidPremultiplied(out);
    const Picture effect = ReadFx();
    int changed = 0;
    for (size_t i = 0; i < out.px.size(); i += 4)
      if (std::abs(out.px[i + 3] - effect.px[i + 3]) + std::abs(out.px[i] - effect.px[i]) > 0.05f) ++changed;
    EXPECT_GT(changed, 100) << "no piece shows";
    const Pieces p = ReadPieces();
    EXPECT_GT(std::count_if(p.begin(), p.end(), [](const Piece& q) { return q.life > 0.0f; }), 10);

    SaveForViewing(out, "debris_test_material_" + std::to_string(material));
    // Tile the pictures five to a row for one contact sheet.
    const std::vector<uint8_t> shown = testgl::OverCheckerboard(out.px, w, h, 0.35f, 0.25f);
    const int col = (material - kFragment) % 5, row = 1 - (material - kFragment) / 5;
    for (int y = 0; y < h; ++y)
      std::copy_n(shown.begin() + static_cast<std::ptrdiff_t>(y) * w * 4, w * 4,
                  sheet.begin() + (static_cast<std::ptrdiff_t>(y + row * h) * w * 5 + col * w) * 4);
  }
  testgl::SavePicture("debris_test_materials", sheet, w * 5, h * 2);
}

}  // namespace
