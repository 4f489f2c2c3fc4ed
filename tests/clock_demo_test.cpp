// The transport clock: with "FX_DEMO_CLOCK" set the effect clock follows the host time.
#include <cmath>
#include <cstdlib>

#include "frame/effect_base.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace {

// Chosen once per process, at the first frame: set before any test runs.
const bool kTransport = [] {
  setenv("FX_DEMO_CLOCK", "", 1);
  return true;
}();

class ClockEffect : public ffglqs::Effect {
 public:
  // The shader writes the effect's time into red and deltaTime into green, so one pixel read back
  // tells what the clock handed to the shader.
  ClockEffect() : ffglqs::Effect(false) { SetEffectFragment("void main() { fragColor = vec4(time, deltaTime, 0.0, 1.0); }\n"); }
};

class TransportClock : public testgl::GLTest {
 protected:
  void SetUp() override {
    testgl::GLTest::SetUp();
    ASSERT_EQ(effect.SetupGL({0, 0, 2, 2}), ffgl::kSuccess);
    // Float channels are needed because the times go far above 1, which a normalized format would
    // cut off.
    ASSERT_TRUE(target.Create(2, 2, GL_RGBA32F));
  }
  void TearDown() override {
    target.Release();
    effect.ReleaseGL();
    testgl::GLTest::TearDown();
  }
  // Returns (time, deltaTime) as the shader saw them.
  std::pair<float, float> FrameAt(double hostTime) {
    // The host time has to be set before ProcessFrame, which works out this frame's clock values.
    effect.SetHostTime(hostTime);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, 2, 2);
    // Texture 0 will do as input, since the fragment code samples nothing.
    ffgl::HostTexture tex{2, 2, 2, 2, 0};
    ffgl::HostTexture* inputs[1] = {&tex};
    ffgl::ProcessRequest request{1, inputs, target.framebuffer};
    EXPECT_EQ(effect.ProcessFrame(request), ffgl::kSuccess);
    const auto px = hostkit::ReadPixelsFloat(target.framebuffer, 2, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return {px[0], px[1]};
  }
  ClockEffect effect;
  hostkit::HostTarget target;
};

TEST_F(TransportClock, FollowsHostTimeWithClampedSteps) {
  ASSERT_TRUE(ffglqs::UsesTransportClock());
  auto [t0, d0] = FrameAt(10.0);
  EXPECT_FLOAT_EQ(t0, 10.0f);
  // The first frame has no earlier one to measure from and is expected to report 0.25.
  EXPECT_FLOAT_EQ(d0, 0.25f);
  auto [t1, d1] = FrameAt(10.5);
  EXPECT_FLOAT_EQ(t1, 10.5f);
  // The host moved 0.5 s, but the step is held to 0.25 while time itself still arrives at 10.5.
  EXPECT_FLOAT_EQ(d1, 0.25f);
  auto [t2, d2] = FrameAt(10.6);
  EXPECT_NEAR(t2, 10.6f, 1e-5);
  EXPECT_NEAR(d2, 0.1f, 1e-5);
}

TEST_F(TransportClock, StandingStillAndGoingBackGiveZeroSteps) {
  FrameAt(5.0);
  EXPECT_FLOAT_EQ(FrameAt(5.0).second, 0.0f);
  EXPECT_FLOAT_EQ(FrameAt(5.0).second, 0.0f);
  // A jump from 5 back to 3 gives a step of 0, not -2, and the next frame shows that time did
  // follow back to 3.
  EXPECT_FLOAT_EQ(FrameAt(3.0).second, 0.0f);
  EXPECT_FLOAT_EQ(FrameAt(3.0).first, 3.0f);
  EXPECT_FLOAT_EQ(FrameAt(NAN).second, 0.0f);
}

TEST_F(TransportClock, WrapsEvery4096Seconds) {
  FrameAt(4095.9);
  // 4096.1 wraps to 0.1, which lies below the previous 4095.9, so the step is 0 although the host
  // advanced 0.2 s.
  auto [t, d] = FrameAt(4096.1);
  EXPECT_NEAR(t, 0.1f, 1e-3);
  EXPECT_FLOAT_EQ(d, 0.0f);
}

}  // namespace
