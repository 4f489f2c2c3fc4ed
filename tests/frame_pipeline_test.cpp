// The frame pipeline's sizes, render scale, shared targets and output paths, through real frames.
#include <cmath>

#include "fx/fx_base.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace {

// A plain effect that shows its input, or a probe that writes resolution / 100 and beatClock.
class PipelineEffect : public FXBase {
 public:
  explicit PipelineEffect(bool probe = false) : FXBase(testgl::kNoStartUp) {
    AddRange(ffglqs::MakeRange("Amount", 1.0f, 0.0f, 1.0f));
    SetupEffect(probe ? "\nvoid main() { fragColor = vec4( resolution * 0.01, beatClock, 1.0 ); }\n"
                      : "\nvoid main() { fragColor = srcPM( i_uv / maxUV ); }\n",
                false, 0, 0);
  }
  void Set(const char* name, float value) {
    for (uint32_t i = 0; i < ParamInfoCount(); ++i)
      if (paramInfos[i].name == name) SetParameterFloat(i, value);
  }
};

// An effect with the relief that sets a uniform of its own in the main-pass hooks, on the program it is given.
class HookEffect : public FXBase {
 public:
  HookEffect() : FXBase(testgl::kNoStartUp) {
    SetupEffect("\nuniform float hookRed;\nvoid main() { fragColor = vec4( hookRed, 0.0, 0.0, 1.0 ); }\n", true, 0, 0);
  }
  void Set(const char* name, float value) {
    for (uint32_t i = 0; i < ParamInfoCount(); ++i)
      if (paramInfos[i].name == name) SetParameterFloat(i, value);
  }
  void BeforeMainDraw(ShaderProgram& program) override {
    before = &program;
    program.SetFloat("hookRed", 0.5f);
  }
  void AfterMainDraw(ShaderProgram& program) override { after = &program; }
  const ShaderProgram* before = nullptr;
  const ShaderProgram* after = nullptr;
};

class FramePipeline : public testgl::GLTest {
 protected:
  // One frame into a host target of w x h (float), viewport (vx, vy, vw, vh).
  uint64_t Frame(FXBase& e, hostkit::HostTarget& target, int vx, int vy, int vw, int vh, double t = 0.0,
                 int pictureW = 16, int pictureH = 16, int hardwareW = 16, int hardwareH = 16) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(vx, vy, vw, vh);
    e.SetHostTime(t);
    ffgl::HostTexture tex{static_cast<uint32_t>(pictureW), static_cast<uint32_t>(pictureH),
                          static_cast<uint32_t>(hardwareW), static_cast<uint32_t>(hardwareH), input};
    ffgl::HostTexture* inputs[1] = {&tex};
    ffgl::ProcessRequest request{1, inputs, target.framebuffer};
    const auto before = hostkit::GLStateSnapshot::Take();
    const uint64_t r = e.ProcessFrame(request);
    const auto after = hostkit::GLStateSnapshot::Take();
    hostStateKept = before == after;
    if (!hostStateKept) ADD_FAILURE() << "before: " << before.Describe() << "\nafter:  " << after.Describe();
    return r;
  }
  void SetUp() override {
    testgl::GLTest::SetUp();
    std::vector<uint8_t> px(64 * 64 * 4, 200);
    input = hostkit::UploadTexture(px, 64, 64);
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(1, &input);
    testgl::GLTest::TearDown();
  }
  GLuint input = 0;
  bool hostStateKept = false;
};

TEST(RenderScale, AutoAndFixedChoices) {
  PipelineEffect e;
  struct Case {
    float option;
    int vw, vh;
    float scale;
  };
  const Case cases[] = {{0, 3840, 2160, 1.0f},   {0, 5120, 2880, 0.75f}, {0, 7680, 4320, 0.5f},
                        {0, 4096, 2400, 0.9186f}, {0, 1, 1, 1.0f},        {0, 0, 0, 1.0f},
                        {1, 7680, 4320, 1.0f},   {2, 1920, 1080, 0.75f}, {3, 20, 20, 0.5f},
                        {1.4f, 100, 100, 1.0f},  {2.6f, 100, 100, 0.75f}};  // as the label shows: "75%"
  for (const Case& c : cases) {
    e.Set("Render_Scale", c.option);
    EXPECT_NEAR(e.ComputeRenderScale(c.vw, c.vh), c.scale, 1e-4) << c.option << " at " << c.vw << "x" << c.vh;
  }
}

TEST_F(FramePipeline, FieldSizeFollowsTheInstanceAspect) {
  struct Case {
    uint32_t w, h;
    int fh;
  };
  for (const Case& c : {Case{1920, 1080, 270}, Case{1080, 1920, 853}, Case{100, 10, 48}, Case{1000, 10, 16}}) {
    PipelineEffect e;
    const auto before = hostkit::GLStateSnapshot::Take();
    ASSERT_EQ(e.SetupGL({0, 0, c.w, c.h}), ffgl::kSuccess);
    // The set-up draws the main program once with the field targets of the first frame: made at the size that
    // frame uses (or it would make them again), with the host's state kept.
    const auto after = hostkit::GLStateSnapshot::Take();
    EXPECT_TRUE(after == before) << "before: " << before.Describe() << "\nafter:  " << after.Describe();
    EXPECT_EQ(e.Fields().MaskWork().Height(), c.fh) << c.w << "x" << c.h;
    const GLuint madeAtSetUp = e.Fields().MaskWork().Texture();
    EXPECT_NE(madeAtSetUp, 0u);
    hostkit::HostTarget target;
    ASSERT_TRUE(target.Create(16, 16));
    ASSERT_EQ(Frame(e, target, 0, 0, 16, 16), ffgl::kSuccess);
    EXPECT_EQ(e.Fields().MaskWork().Texture(), madeAtSetUp);
    EXPECT_EQ(e.MaskFieldTarget().Width(), 480);
    EXPECT_EQ(e.MaskFieldTarget().Height(), c.fh) << c.w << "x" << c.h;
    target.Release();
    e.ReleaseGL();
  }
}

TEST_F(FramePipeline, ResizeKeepingTheAspectKeepsTheFieldTargets) {
  PipelineEffect e;
  ASSERT_EQ(e.SetupGL({0, 0, 320, 180}), ffgl::kSuccess);
  hostkit::HostTarget target;
  ASSERT_TRUE(target.Create(32, 18));
  ASSERT_EQ(Frame(e, target, 0, 0, 32, 18), ffgl::kSuccess);
  const GLuint before = e.Fields().MaskWork().Texture();
  ASSERT_EQ(e.ResizeViewport({0, 0, 640, 360}), ffgl::kSuccess);
  ASSERT_EQ(Frame(e, target, 0, 0, 32, 18, 0.1), ffgl::kSuccess);
  EXPECT_EQ(e.Fields().MaskWork().Texture(), before);
  ASSERT_EQ(e.ResizeViewport({0, 0, 640, 640}), ffgl::kSuccess);
  ASSERT_EQ(Frame(e, target, 0, 0, 32, 18, 0.2), ffgl::kSuccess);
  EXPECT_EQ(e.MaskFieldTarget().Height(), 480);
  target.Release();
  e.ReleaseGL();
}

TEST_F(FramePipeline, OutputPathsAndHostState) {
  const size_t pooled = SharedTargetCount();
  hostkit::HostTarget target;
  ASSERT_TRUE(target.Create(48, 32, GL_RGBA32F));

  // Full scale: straight into the host's framebuffer, no shared target.
  PipelineEffect direct(true);
  ASSERT_EQ(direct.SetupGL({0, 0, 40, 20}), ffgl::kSuccess);
  direct.Set("Render_Scale", 1);
  // A host's blend, depth and scissor switches survive the frame, on or off (blending adds nothing here).
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  ASSERT_EQ(Frame(direct, target, 4, 6, 40, 20), ffgl::kSuccess);
  EXPECT_TRUE(hostStateKept);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  EXPECT_EQ(SharedTargetCount(), pooled);
  auto px = hostkit::ReadPixelsFloat(target.framebuffer, 48, 32);
  const float* inside = &px[static_cast<size_t>((6 * 48 + 4) * 4)];
  EXPECT_FLOAT_EQ(inside[0], 0.4f);  // resolution = the instance size
  EXPECT_FLOAT_EQ(inside[1], 0.2f);
  EXPECT_FLOAT_EQ(px[0 + 3], 0.0f) << "outside the viewport nothing is written";

  // 50 %: a 20 x 16 shared target (the 16-pixel floor on the height), then the blit.
  PipelineEffect scaled(true);
  ASSERT_EQ(scaled.SetupGL({0, 0, 40, 20}), ffgl::kSuccess);
  scaled.Set("Render_Scale", 3);
  ASSERT_EQ(Frame(scaled, target, 4, 6, 40, 20), ffgl::kSuccess);
  EXPECT_TRUE(hostStateKept);
  ASSERT_NE(scaled.ScaledTarget(), nullptr);
  EXPECT_EQ(scaled.ScaledTarget()->width, 20);
  EXPECT_EQ(scaled.ScaledTarget()->height, 16);
  EXPECT_EQ(SharedTargetCount(), pooled + 1);
  px = hostkit::ReadPixelsFloat(target.framebuffer, 48, 32);
  inside = &px[static_cast<size_t>((10 * 48 + 10) * 4)];
  // resolution = the shared target's size, through an 8-bit target and the blit.
  EXPECT_NEAR(inside[0], 0.2f, 1.0f / 255.0f);
  EXPECT_NEAR(inside[1], 0.16f, 1.0f / 255.0f);
  EXPECT_FLOAT_EQ(inside[3], 1.0f);

  // A second instance at the same render size shares the record; the last release frees it.
  PipelineEffect second(true);
  ASSERT_EQ(second.SetupGL({0, 0, 40, 20}), ffgl::kSuccess);
  second.Set("Render_Scale", 3);
  ASSERT_EQ(Frame(second, target, 4, 6, 40, 20), ffgl::kSuccess);
  EXPECT_EQ(second.ScaledTarget(), scaled.ScaledTarget());
  EXPECT_EQ(scaled.ScaledTarget()->refCount, 2);
  scaled.ReleaseGL();
  EXPECT_EQ(SharedTargetCount(), pooled + 1);
  EXPECT_EQ(second.ScaledTarget()->refCount, 1);
  second.ReleaseGL();
  EXPECT_EQ(SharedTargetCount(), pooled);

  direct.ReleaseGL();
  target.Release();
}

TEST_F(FramePipeline, BarCounterAdvancesWhenThePhaseFallsByMoreThanAHalf) {
  PipelineEffect e(true);
  ASSERT_EQ(e.SetupGL({0, 0, 8, 8}), ffgl::kSuccess);
  hostkit::HostTarget target;
  ASSERT_TRUE(target.Create(8, 8, GL_RGBA32F));
  struct Step {
    float phase;
    float beatClock;
  };
  const Step steps[] = {{0.9f, 0.9f}, {0.1f, 1.1f}, {0.9f, 1.9f}, {0.5f, 1.5f}, {0.2f, 1.2f}, {0.95f, 1.95f}, {0.3f, 2.3f}};
  double t = 0;
  for (const Step& s : steps) {
    e.SetBeat(120.0f, s.phase);
    ASSERT_EQ(Frame(e, target, 0, 0, 8, 8, t += 0.1), ffgl::kSuccess);
    const auto px = hostkit::ReadPixelsFloat(target.framebuffer, 8, 8);
    EXPECT_NEAR(px[2], s.beatClock, 1e-5) << "phase " << s.phase;
  }
  target.Release();
  e.ReleaseGL();
}

// Frames with and without the relief draw with different programs; the hooks must get the one that draws, or
// the effect's own uniforms land on a program that is not drawn.
TEST_F(FramePipeline, MainPassHooksGetTheProgramThatDraws) {
  HookEffect e;
  ASSERT_EQ(e.SetupGL({0, 0, 8, 8}), ffgl::kSuccess);
  hostkit::HostTarget target;
  ASSERT_TRUE(target.Create(8, 8, GL_RGBA32F));
  for (const float studio : {0.0f, 1.0f}) {
    e.Set("Studio_3D", studio);
    e.before = e.after = nullptr;
    ASSERT_EQ(Frame(e, target, 0, 0, 8, 8, studio), ffgl::kSuccess);
    EXPECT_EQ(e.before, &e.FrameProgram()) << "Studio_3D " << studio;
    EXPECT_EQ(e.after, &e.FrameProgram()) << "Studio_3D " << studio;
    if (studio == 0.0f) {
      // Without relief the hook's value is the picture itself.
      const auto px = hostkit::ReadPixelsFloat(target.framebuffer, 8, 8);
      EXPECT_NEAR(px[(4 * 8 + 4) * 4], 0.5f, 1e-3);
    }
  }
  target.Release();
  e.ReleaseGL();
}

TEST_F(FramePipeline, OddSizesRenderWithoutErrors) {
  struct Case {
    uint32_t instW, instH;
    int vw, vh;
    int pictureW, pictureH, hardwareW, hardwareH;
  };
  const Case cases[] = {{1, 1, 1, 1, 1, 1, 1, 1},
                        {64, 36, 64, 36, 10, 6, 64, 64},
                        {4000, 10, 64, 2, 16, 16, 16, 16},
                        {10, 4000, 2, 64, 16, 16, 16, 16}};
  for (const Case& c : cases) {
    PipelineEffect e;
    ASSERT_EQ(e.SetupGL({0, 0, c.instW, c.instH}), ffgl::kSuccess);
    hostkit::HostTarget target;
    ASSERT_TRUE(target.Create(std::max(c.vw, 1), std::max(c.vh, 1)));
    for (int f = 0; f < 3; ++f)
      EXPECT_EQ(Frame(e, target, 0, 0, c.vw, c.vh, f * 0.05, c.pictureW, c.pictureH, c.hardwareW, c.hardwareH),
                ffgl::kSuccess);
    EXPECT_NO_GL_ERROR();
    // Zero-sized pictures fail the frame instead of dividing by zero.
    EXPECT_EQ(Frame(e, target, 0, 0, c.vw, c.vh, 1.0, 0, 0, 0, 0), ffgl::kFail);
    target.Release();
    e.ReleaseGL();
  }
}

}  // namespace
