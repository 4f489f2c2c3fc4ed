// The merged passes give the same pictures and the same state as drawing one target per draw: the body
// physics' two results and the debris simulation's four stages, over several frames of a moving figure.
// The pictures also compare the debris final drawing binned into screen tiles against visiting every piece
// (debris_binning_test.cpp checks the binning on its own).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "gl_fixture.h"
#include "frame/output_set.h"
#include "frame/target_seam.h"
#include "fx/pass_seam.h"
#include "gl_helpers.h"
#include "param_setter.h"

namespace {

constexpr int kW = 192;
constexpr int kH = 108;
constexpr int kPieces = 96;

class Harness : public WithParamSetter<IMAG_Glimmerdrift, ParamWrite::kAsGiven> {
 public:
  Harness() : WithParamSetter(testgl::kNoStartUp) {}
};

struct EffectRun {
  std::unique_ptr<Harness> fx = std::make_unique<Harness>();
  hostkit::HostTarget target;
  std::vector<uint8_t> picture;
  std::vector<float> phys, spring, motion, debris[4];
  std::vector<uint8_t> tiles;  // whether each tile's tracking windows read a change
};

struct Case {
  const char* name;
  float material;  // 0 none, 2 Fragment, 9 Sparks
  float debris;
  int viewportH;   // a second size after half the frames; 0 keeps the first
};

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class PerformanceEquivalenceTest : public testgl::GLTest, public testing::WithParamInterface<Case> {
 public:
  void SetUpRun(EffectRun& r, bool reference) {
    // The host's transport clock instead of the wall clock, so that two runs can agree to the bit.
    setenv("FX_DEMO_CLOCK", "1", 1);
    passseam::Reference marks = r.fx->ReferenceUsed();
    marks.passes = reference;
    r.fx->UseReference(marks);
    r.fx->Set("Material", GetParam().material);
    r.fx->Set("Debris", GetParam().debris);
    ASSERT_EQ(r.fx->SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
  }

  void Frame(EffectRun& r, GLuint input, double t, int h) {
    if (r.target.width != kW || r.target.height != h) {
      r.target.Release();
      ASSERT_TRUE(r.target.Create(kW, h));
      ASSERT_EQ(r.fx->ResizeViewport({0, 0, kW, static_cast<uint32_t>(h)}), ffgl::kSuccess);
    }
    ASSERT_EQ(testgl::ProcessHostFrame(*r.fx, input, kW, h, r.target.framebuffer, t), ffgl::kSuccess);
    r.picture = hostkit::ReadPixels(r.target.framebuffer, kW, h);
    const RenderTarget& pf = r.fx->Physics().Field();
    const RenderTarget& sp = r.fx->Physics().Spring();
    r.phys = hostkit::ReadPixelsFloat(pf.Framebuffer(), pf.Width(), pf.Height());
    r.spring = hostkit::ReadPixelsFloat(sp.Framebuffer(), sp.Width(), sp.Height());
    const RenderTarget& mf = r.fx->Fields().MotionField();
    r.motion = hostkit::ReadPixelsFloat(mf.Framebuffer(), mf.Width(), mf.Height());
    const RenderTarget& tiles = r.fx->Physics().Tiles();
    r.tiles = hostkit::ReadPixels(tiles.Framebuffer(), tiles.Width(), tiles.Height());
    for (int k = 0; k < 4; ++k) {
      const RenderTarget& s = r.fx->Debris().StateTarget(k);
      r.debris[k] = s.Framebuffer() ? hostkit::ReadPixelsFloat(s.Framebuffer(), kPieces, 1) : std::vector<float>{};
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // Frame f of `frames` of a figure walking across, through both runs; the case's second size from half-way.
  void FramePair(int f, int frames) {
    const int h = GetParam().viewportH > 0 && f >= frames / 2 ? GetParam().viewportH : kH;
    hostkit::FigureOptions figure;
    figure.travel = 0.4f;
    const GLuint input = hostkit::UploadTexture(hostkit::DrawFigure(kW, h, f / 30.0, figure), kW, h);
    Frame(merged, input, f / 30.0, h);
    Frame(reference, input, f / 30.0, h);
    glDeleteTextures(1, &input);
    EXPECT_NO_GL_ERROR();
  }

  void TearDown() override {
    targetseam::refuseOutputSets = false;
    for (EffectRun* r : {&merged, &reference}) {
      r->fx->ReleaseGL();
      r->target.Release();
    }
    testgl::GLTest::TearDown();
  }

  EffectRun merged, reference;
};

// Bitwise: both paths run the same instructions on the same inputs, so any difference is a wiring fault
// (a swapped or missing output, a stale framebuffer after a resize, a state read from the wrong copy).
template <typename T>
size_t CountDifferent(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += std::memcmp(&a[i], &b[i], sizeof(T)) != 0;
  return n;
}

// Runs `frames` frames through both runs and expects their pictures, physics and debris states equal to the bit.
void ExpectRunsAgree(PerformanceEquivalenceTest& t, const Case& c, int frames) {
  float physMotion = 0.0f;
  int livePieces = 0;
  size_t stillTiles = 0, movingTiles = 0;
  float trail = 0.0f;
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    t.FramePair(f, frames);
    if (testing::Test::HasFatalFailure()) return;

    EXPECT_EQ(CountDifferent(t.merged.picture, t.reference.picture), 0u);
    EXPECT_EQ(CountDifferent(t.merged.phys, t.reference.phys), 0u);
    EXPECT_EQ(CountDifferent(t.merged.spring, t.reference.spring), 0u);
    EXPECT_EQ(CountDifferent(t.merged.motion, t.reference.motion), 0u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(CountDifferent(t.merged.debris[k], t.reference.debris[k]), 0u) << "stage " << k;

    for (size_t i = 0; i < t.merged.phys.size(); i += 4)
      physMotion = std::max(physMotion, std::abs(t.merged.phys[i]) + std::abs(t.merged.phys[i + 1]));
    for (size_t i = 0; i < t.merged.tiles.size(); i += 4)
      (t.merged.tiles[i] > 127 ? movingTiles : stillTiles) += 1;
    for (size_t i = 0; i < t.merged.motion.size(); i += 4) trail = std::max(trail, t.merged.motion[i]);
    if (!t.merged.debris[1].empty())
      for (int i = 0; i < kPieces; ++i) livePieces += t.merged.debris[1][static_cast<size_t>(i) * 4] > 0.0f;
  }
  // The comparison means something only when the compared state is alive.
  EXPECT_GT(physMotion, 1e-3f) << "the body physics never moved";
  // The reference sums every window; the merged run skips the still tiles' windows.
  EXPECT_GT(stillTiles, 0u);
  EXPECT_GT(movingTiles, 0u);
  // The reference draws the motion field in a pass of its own; the merged run with the mask field, unless the
  // driver refuses the two outputs together.
  EXPECT_GT(trail, 0.1f) << "the motion field never saw motion";
  const bool together =
      t.merged.fx->Fields().MaskOutputs(0).Framebuffer() != 0 || t.merged.fx->Fields().MaskOutputs(1).Framebuffer() != 0;
  EXPECT_EQ(together, !targetseam::refuseOutputSets);
  EXPECT_EQ(t.reference.fx->Fields().MaskOutputs(0).Framebuffer() | t.reference.fx->Fields().MaskOutputs(1).Framebuffer(), 0u);
  if (c.material > 0.0f && c.debris > 0.0f) {
    EXPECT_GT(livePieces, 0) << "no debris piece was born";
  }
}

TEST_P(PerformanceEquivalenceTest, MergedPassesMatchOneTargetPerDraw) {
  SetUpRun(merged, false);
  SetUpRun(reference, true);
  // Without relief the merged run draws with the main program that leaves the relief out, the reference with the
  // full one: the pictures below compare the two as well.
  ASSERT_TRUE(merged.fx->flatProgram.IsReady());
  EXPECT_EQ(&merged.fx->FrameProgram(), &merged.fx->flatProgram);
  EXPECT_EQ(&reference.fx->FrameProgram(), &reference.fx->mainProgram);
  ExpectRunsAgree(*this, GetParam(), 14);
  // With relief (and for a NaN, which draws none) the program follows the relief's own test.
  const struct {
    float studio;
    bool full;
  } switches[] = {{0.5f, true}, {0.001f, false}, {0.0011f, true}, {std::nanf(""), false}};
  for (const auto& sw : switches) {
    merged.fx->Set("Studio_3D", sw.studio);
    EXPECT_EQ(&merged.fx->FrameProgram(), sw.full ? &merged.fx->mainProgram : &merged.fx->flatProgram) << sw.studio;
  }
}

// A driver that cannot attach the merged draws' outputs together: the physics and the debris simulation go on one
// target per draw, and the state moves on exactly as on the reference path (not flipping between stale copies).
TEST_P(PerformanceEquivalenceTest, RefusedMergedOutputsFallBackToOneTargetPerDraw) {
  SetUpRun(merged, false);
  SetUpRun(reference, true);
  targetseam::refuseOutputSets = true;
  ExpectRunsAgree(*this, GetParam(), 10);
  targetseam::refuseOutputSets = false;
}

// The tracking window over per-texel differences against the window reading the field: the same sums in another
// order, so the body physics agrees to float rounding, also after the spring has integrated it over the frames.
TEST_P(PerformanceEquivalenceTest, PreparedPhysicsFollowsReadingTheField) {
  reference.fx->UseReference({.directPhysics = true});
  SetUpRun(merged, false);
  SetUpRun(reference, false);
  const int frames = 14;
  float worst = 0.0f, physMotion = 0.0f;
  size_t pictureOff = 0, pixels = 0;
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    FramePair(f, frames);
    if (HasFatalFailure()) return;
    ASSERT_EQ(merged.phys.size(), reference.phys.size());
    for (size_t i = 0; i < merged.phys.size(); ++i) {
      worst = std::max(worst, std::abs(merged.phys[i] - reference.phys[i]));
      physMotion = std::max(physMotion, std::abs(reference.phys[i]));
    }
    ASSERT_EQ(merged.picture.size(), reference.picture.size());
    for (size_t i = 0; i < merged.picture.size(); ++i)
      pictureOff += std::abs(static_cast<int>(merged.picture[i]) - static_cast<int>(reference.picture[i])) > 1;
    pixels += merged.picture.size();
  }
  EXPECT_GT(physMotion, 1e-3f) << "the body physics never moved";
  EXPECT_LE(worst, 1e-3f * physMotion);
  EXPECT_LE(pictureOff, pixels / 1000) << "picture values more than one step apart";
}

INSTANTIATE_TEST_SUITE_P(Cases, PerformanceEquivalenceTest,
                         testing::Values(Case{"PhysicsOnly", 0.0f, 0.0f, 0}, Case{"SparksDebris", 9.0f, 1.0f, 0},
                                         Case{"FragmentDebrisAcrossAResize", 2.0f, 1.0f, 144}),
                         CaseName);

}  // namespace
