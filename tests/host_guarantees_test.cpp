// What a host may do without breaking a frame: leave its own GL state set, send any value it likes, pad its
// input texture, and bring contexts that come and go. Each picture equals the one drawn in the clean case, the
// host's state comes back as it was, and nothing non-finite reaches the output or the effect's memory.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "active_uniforms.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "headless_gl.h"
#include "hostile_state.h"
#include "param_setter.h"

namespace {

using testgl::ApplyAll;
using testgl::DefaultState;
using testgl::HostileState;
using testgl::HostileStates;
using testgl::HostObjects;

constexpr int kW = 160;
constexpr int kH = 90;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Harness : WithParamSetter<IMAG_Glimmerdrift> {
  Harness() : WithParamSetter(testgl::kNoStartUp) {}
};

// Debris and relief on, so that every pass of the frame runs.
void FullConfiguration(Harness& fx) {
  fx.Set("Debris", 1.0f);
  fx.Set("Material", 2.0f);  // "Fragment"
  fx.Set("Studio_3D", 0.4f);
  fx.Set("Motion_Sens", 0.9f);
}

// The host's framebuffer: float colour (so a NaN would show) with depth and stencil, cleared to opaque grey
// before every frame, as a host clears it (the plugin replaces it; a blend would show).
struct HostFramebuffer {
  hostkit::HostTarget colour;
  GLuint depthStencil = 0;

  void Create(int w, int h) {
    ASSERT_TRUE(colour.Create(w, h, GL_RGBA32F));
    glGenRenderbuffers(1, &depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, colour.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  void Clear() const {
    glBindFramebuffer(GL_FRAMEBUFFER, colour.framebuffer);
    glViewport(0, 0, colour.width, colour.height);
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  std::vector<float> Read() const { return hostkit::ReadPixelsFloat(colour.framebuffer, colour.width, colour.height); }
  void Release() {
    colour.Release();
    if (depthStencil) glDeleteRenderbuffers(1, &depthStencil);
    depthStencil = 0;
  }
};

// A moving figure, as the host's input texture of the picture's size or larger (padded).
struct HostInput {
  GLuint texture = 0;
  int hardwareW = kW, hardwareH = kH;

  void Upload(int frame, const std::vector<uint8_t>& padding = {}) {
    if (texture) glDeleteTextures(1, &texture);
    hostkit::FigureOptions figure;
    figure.travel = 0.5f;
    const std::vector<uint8_t> picture = hostkit::DrawFigure(kW, kH, frame / 30.0, figure);
    if (padding.empty() || (hardwareW == kW && hardwareH == kH)) {
      texture = hostkit::UploadTexture(picture, kW, kH, hardwareW, hardwareH);
      return;
    }
    // The picture in the lower left corner, the padding colour everywhere else.
    std::vector<uint8_t> padded(static_cast<size_t>(hardwareW) * hardwareH * 4);
    for (size_t i = 0; i < padded.size(); ++i) padded[i] = padding[i % 4];
    for (int y = 0; y < kH; ++y)
      std::memcpy(&padded[(static_cast<size_t>(y) * hardwareW) * 4], &picture[static_cast<size_t>(y) * kW * 4],
                  static_cast<size_t>(kW) * 4);
    texture = hostkit::UploadTexture(padded, hardwareW, hardwareH);
  }
  ffgl::HostTexture Record() const {
    return {kW, kH, static_cast<uint32_t>(hardwareW), static_cast<uint32_t>(hardwareH), texture};
  }
  void Release() {
    if (texture) glDeleteTextures(1, &texture);
    texture = 0;
  }
};

// One host frame at time t into the host's framebuffer, which stays bound.
uint64_t HostFrame(Harness& fx, const HostInput& input, const HostFramebuffer& host, double t) {
  fx.SetHostTime(t);
  ffgl::HostTexture record = input.Record();
  ffgl::HostTexture* inputs[1] = {&record};
  return fx.ProcessFrame({1, inputs, host.colour.framebuffer});
}

class HostGuarantees : public testgl::GLTest {
 protected:
  void SetUp() override {
    testgl::GLTest::SetUp();
    // The host's transport clock, so that two runs agree to the bit.
    setenv("FX_DEMO_CLOCK", "1", 1);
    host.Create(kW, kH);
  }
  void TearDown() override {
    input.Release();
    host.Release();
    testgl::GLTest::TearDown();
  }

  // Runs `frames` frames of a fresh instance in the full configuration; `hostile(fx, f, t)` runs before frame f's
  // host call (at time t, which it may change) with the host's framebuffer cleared and bound, `check(fx, f)` right
  // after it. Returns each frame's picture.
  using Hostile = std::function<void(Harness&, int, double&)>;
  std::vector<std::vector<float>> Run(int frames, const Hostile& hostile = {},
                                      const std::function<void(Harness&, int)>& check = {}) {
    std::vector<std::vector<float>> pictures;
    Harness fx;
    FullConfiguration(fx);
    EXPECT_EQ(fx.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    for (int f = 0; f < frames; ++f) {
      input.Upload(f);
      host.Clear();
      double t = f / 30.0;
      if (hostile) hostile(fx, f, t);
      EXPECT_EQ(HostFrame(fx, input, host, t), ffgl::kSuccess) << "frame " << f;
      if (check) check(fx, f);
      pictures.push_back(host.Read());
      EXPECT_NO_GL_ERROR() << "frame " << f;
    }
    fx.ReleaseGL();
    return pictures;
  }

  HostFramebuffer host;
  HostInput input;
};

// ---------------------------------------------------------------------------------------------------------------
// Leftover host state
// ---------------------------------------------------------------------------------------------------------------

// Whatever the host left set, the plugin draws the picture it draws in a clean context, sets up and releases
// without a GL error, and hands every piece of state back as it found it.
TEST_F(HostGuarantees, LeftoverHostStateChangesNeitherThePictureNorTheState) {
  constexpr int kFrames = 3;
  HostObjects objects;
  objects.Create();
  const std::vector<std::vector<float>> clean = Run(kFrames);

  std::vector<HostileState> rows = HostileStates();
  rows.push_back({"all of them at once", ApplyAll});
  for (const HostileState& row : rows) {
    SCOPED_TRACE(row.name);
    // Set-up and release under the hostile state too.
    Harness fx;
    FullConfiguration(fx);
    row.apply(objects);
    const hostkit::GLStateSnapshot beforeSetup = hostkit::GLStateSnapshot::Take();
    ASSERT_EQ(fx.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    EXPECT_EQ(beforeSetup.Difference(hostkit::GLStateSnapshot::Take()), "") << "after set-up";
    DefaultState();
    for (int f = 0; f < kFrames; ++f) {
      input.Upload(f);
      host.Clear();
      row.apply(objects);
      const hostkit::GLStateSnapshot before = hostkit::GLStateSnapshot::Take();
      EXPECT_EQ(HostFrame(fx, input, host, f / 30.0), ffgl::kSuccess);
      EXPECT_EQ(before.Difference(hostkit::GLStateSnapshot::Take()), "") << "after frame " << f;
      EXPECT_NO_GL_ERROR() << "frame " << f;
      DefaultState();
      const std::vector<float> picture = host.Read();
      EXPECT_TRUE(picture == clean[static_cast<size_t>(f)]) << "frame " << f << " differs from the clean picture";
    }
    row.apply(objects);
    const hostkit::GLStateSnapshot beforeRelease = hostkit::GLStateSnapshot::Take();
    fx.ReleaseGL();
    EXPECT_EQ(beforeRelease.Difference(hostkit::GLStateSnapshot::Take()), "") << "after release";
    DefaultState();
    EXPECT_NO_GL_ERROR();
  }
  objects.Release();
}

// ---------------------------------------------------------------------------------------------------------------
// Values a host can send
// ---------------------------------------------------------------------------------------------------------------

bool AllFinite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Every float uniform of every program in the context holds a finite value.
std::string NonFiniteUniforms() {
  std::string out;
  testgl::ForEachActiveUniform(
      [&](GLuint program, const char* name, GLenum type) {
        if (type != GL_FLOAT && type != GL_FLOAT_VEC2 && type != GL_FLOAT_VEC3 && type != GL_FLOAT_VEC4) return;
        float v[4] = {};
        glGetUniformfv(program, glGetUniformLocation(program, name), v);
        for (float x : v)
          if (!std::isfinite(x)) out += std::string(out.empty() ? "" : ", ") + name;
      },
      512);
  return out;
}

// The effect's memory: every float target the frames carry forward.
std::string NonFiniteMemory(Harness& fx) {
  std::string out;
  const auto check = [&](const char* name, const RenderTarget& t) {
    if (t.Framebuffer() == 0 || t.Format() == GL_RGBA8) return;
    if (!AllFinite(hostkit::ReadPixelsFloat(t.Framebuffer(), t.Width(), t.Height())))
      out += std::string(out.empty() ? "" : ", ") + name;
  };
  for (int k = 0; k < 2; ++k) {
    check("maskField", fx.Fields().MaskField(k));
    check("motionField", fx.Fields().MotionField(k));
    check("physField", fx.Physics().Field(k));
    check("springState", fx.Physics().Spring(k));
    check("stabInput", fx.Fields().StabilisedInput(k));
    for (int s = 0; s < 4; ++s) check("debrisState", fx.Debris().StateTarget(k, s));
  }
  check("inertiaField", fx.Physics().InertiaField());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return out;
}

void SetEveryParameter(Harness& fx, float value) {
  for (uint32_t i = 0; i < fx.params.size(); ++i) fx.SetParameterFloat(i, value);
  fx.SetBeat(value, value);
}

// One frame of a hostile value in every parameter, the tempo, the bar phase and the host time. A refused value
// (non-finite) leaves that frame and every later one as the legal frame it stands for would: range parameters
// keep their last finite value, options select their first option (as for any value outside the list), time and
// beat stand still. A finite value, however large or small, may change the picture but never makes anything
// non-finite, in the output, in any uniform or in the effect's memory; nor do times that jump back or stand still.
TEST_F(HostGuarantees, HostileValuesLeaveEverythingFinite) {
  constexpr int kFrames = 6;
  constexpr int kHostile = 2;
  const struct {
    const char* name;
    float value;
    bool refused;
  } rows[] = {
      {"NaN", kNaN, true},
      {"+infinity", kInf, true},
      {"-infinity", -kInf, true},
      {"largest float", std::numeric_limits<float>::max(), false},
      {"most negative float", -std::numeric_limits<float>::max(), false},
      {"denormal", 1e-40f, false},
      {"negative denormal", -1e-40f, false},
      {"a million", 1e6f, false},
      {"minus a million", -1e6f, false},
  };
  const Harness defaults;
  // After the hostile frame both runs go back to the same legal values.
  const auto restore = [&](Harness& fx) {
    for (uint32_t i = 0; i < fx.params.size(); ++i) fx.SetParameterFloat(i, defaults.params[i]->value);
    FullConfiguration(fx);
    fx.SetBeat(120.0f, 0.0f);
  };
  // The legal frame a refused value stands for: options at their first entry, time held at the last frame's.
  const auto legal = [&](Harness& fx, int f, double& t) {
    if (f == kHostile) {
      for (uint32_t i = 0; i < fx.params.size(); ++i)
        if (fx.params[i]->type == ffgl::kTypeOption) fx.SetParameterFloat(i, 0.0f);
      t = (f - 1) / 30.0;
    } else if (f == kHostile + 1) {
      restore(fx);
    }
  };
  const std::vector<std::vector<float>> reference = Run(kFrames, legal);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto hostile = [&](Harness& fx, int f, double& t) {
      if (f == kHostile) {
        SetEveryParameter(fx, row.value);
        t = static_cast<double>(row.value);
      } else if (f == kHostile + 1) {
        restore(fx);
      }
    };
    const auto check = [&](Harness& fx, int f) {
      EXPECT_EQ(NonFiniteUniforms(), "") << "frame " << f;
      EXPECT_EQ(NonFiniteMemory(fx), "") << "frame " << f;
    };
    const std::vector<std::vector<float>> pictures = Run(kFrames, hostile, check);
    ASSERT_EQ(pictures.size(), reference.size());
    for (int f = 0; f < kFrames; ++f) {
      EXPECT_TRUE(AllFinite(pictures[static_cast<size_t>(f)])) << "frame " << f;
      if (row.refused) {
        EXPECT_TRUE(pictures[static_cast<size_t>(f)] == reference[static_cast<size_t>(f)]) << "frame " << f;
      }
    }
  }
}

// Times that jump back, stand still or leap far ahead, and tempo and phase at their extremes, over a run with
// debris: every frame stays finite and valid premultiplied colour.
TEST_F(HostGuarantees, TimesThatJumpOrStandStillKeepTheFrameFinite) {
  const double times[] = {0.0, 1.0 / 30.0, 1.0 / 30.0, -5.0, 1e9, 1e9, 2.0, 1e-300};
  const auto hostile = [&](Harness& fx, int f, double& t) {
    t = times[f];
    fx.SetBeat(f % 2 ? 1e30f : -1e30f, f % 2 ? 1e-40f : 1e9f);
  };
  const auto check = [&](Harness& fx, int f) {
    const std::vector<float> picture = host.Read();
    for (size_t i = 0; i < picture.size(); i += 4)
      for (size_t c = 0; c < 3; ++c)
        ASSERT_LE(picture[i + c], picture[i + 3] + 1e-4f) << "frame " << f << " is not premultiplied colour";
    EXPECT_EQ(NonFiniteMemory(fx), "") << "frame " << f;
  };
  for (const std::vector<float>& picture : Run(static_cast<int>(std::size(times)), hostile, check))
    EXPECT_TRUE(AllFinite(picture));
}

// An option value between two entries draws the entry the host shows (the option's label): "Material" 1.7 is
// "Auto", "Render_Scale" 2.6 is "75%".
TEST_F(HostGuarantees, OptionValuesDrawTheEntryTheirLabelShows) {
  const struct {
    const char* name;
    float between, shown, next;
  } rows[] = {{"Material", 1.7f, 1.0f, 2.0f}, {"Render_Scale", 2.6f, 2.0f, 3.0f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto with = [&](float v) {
      return [&, v](Harness& fx, int, double&) { fx.Set(row.name, v); };
    };
    const auto between = Run(5, with(row.between));
    EXPECT_TRUE(between == Run(5, with(row.shown))) << "not the entry shown";
    EXPECT_FALSE(between == Run(5, with(row.next))) << "the next entry draws the same picture: the check sees nothing";
  }
}

// ---------------------------------------------------------------------------------------------------------------
// A padded input texture
// ---------------------------------------------------------------------------------------------------------------

// A host texture larger than the picture: what lies past the picture's edge never shows. The padded run reads the
// picture through other coordinates, so it agrees with the unpadded one to rounding, not to the bit.
TEST_F(HostGuarantees, PaddingPastThePicturesEdgeNeverShows) {
  constexpr int kFrames = 3;
  const std::vector<std::vector<float>> plain = Run(kFrames);
  input.hardwareW = 256;
  input.hardwareH = 128;
  const std::vector<uint8_t> magenta = {255, 0, 255, 255};
  std::vector<std::vector<float>> padded;
  {
    Harness fx;
    FullConfiguration(fx);
    ASSERT_EQ(fx.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    for (int f = 0; f < kFrames; ++f) {
      input.Upload(f, magenta);
      host.Clear();
      EXPECT_EQ(HostFrame(fx, input, host, f / 30.0), ffgl::kSuccess);
      padded.push_back(host.Read());
    }
    fx.ReleaseGL();
  }
  for (int f = 0; f < kFrames; ++f) {
    const std::vector<float>& a = plain[static_cast<size_t>(f)];
    const std::vector<float>& b = padded[static_cast<size_t>(f)];
    ASSERT_EQ(a.size(), b.size());
    double worst = 0.0, sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
      const double d = std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
      worst = std::max(worst, d);
      sum += d;
    }
    EXPECT_LE(worst, 0.02) << "frame " << f;
    EXPECT_LE(sum / static_cast<double>(a.size()), 2e-4) << "frame " << f;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Contexts that come and go
// ---------------------------------------------------------------------------------------------------------------

// A context of its own with its own host framebuffer and input: GL objects are not shared between them.
struct HostContext {
  hostkit::HeadlessGL gl;
  HostFramebuffer host;
  HostInput input;

  bool Create() {
    if (!gl.Create()) return false;
    host.Create(kW, kH);
    return true;
  }
  std::vector<float> Frame(Harness& fx, int f) {
    EXPECT_TRUE(gl.MakeCurrent());
    input.Upload(f);
    host.Clear();
    EXPECT_EQ(HostFrame(fx, input, host, f / 30.0), ffgl::kSuccess);
    EXPECT_NO_GL_ERROR();
    return host.Read();
  }
  void Destroy() {
    gl.MakeCurrent();
    input.Release();
    host.Release();
    gl.Destroy();
  }
};

// An instance deleted in one context and a new one made in a fresh context; two instances in two live,
// unshared contexts rendering in turn; an instance released late while another context is current (its names
// there belong to that context's live objects). Each picture equals the one the instance draws alone.
TEST_F(HostGuarantees, ContextsThatComeAndGoKeepEveryPicture) {
  constexpr int kFrames = 3;
  const std::vector<std::vector<float>> alone = Run(kFrames + 1);

  // Made, used and released in a context that is then destroyed; the next context may get its handle.
  {
    HostContext first;
    ASSERT_TRUE(first.Create());
    Harness fx;
    FullConfiguration(fx);
    ASSERT_EQ(fx.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    for (int f = 0; f < kFrames; ++f) EXPECT_TRUE(first.Frame(fx, f) == alone[static_cast<size_t>(f)]);
    fx.ReleaseGL();
    first.Destroy();
  }

  HostContext a, b;
  ASSERT_TRUE(a.Create());
  ASSERT_TRUE(b.Create());
  Harness inA, inB;
  FullConfiguration(inA);
  FullConfiguration(inB);
  ASSERT_TRUE(a.gl.MakeCurrent());
  ASSERT_EQ(inA.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
  ASSERT_TRUE(b.gl.MakeCurrent());
  ASSERT_EQ(inB.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_TRUE(a.Frame(inA, f) == alone[static_cast<size_t>(f)]) << "context A, frame " << f;
    EXPECT_TRUE(b.Frame(inB, f) == alone[static_cast<size_t>(f)]) << "context B, frame " << f;
  }

  // An instance alone in a third context C, made and drawn as B's was, so its names in C are the numbers of B's
  // live objects; it is released late, while B is current. B's instances must not lose anything.
  HostContext c;
  ASSERT_TRUE(c.Create());
  {
    Harness late;
    FullConfiguration(late);
    ASSERT_EQ(late.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
    for (int f = 0; f < kFrames; ++f) c.Frame(late, f);
    ASSERT_TRUE(b.gl.MakeCurrent());
    late.ReleaseGL();
    EXPECT_NO_GL_ERROR();
  }
  // B's first instance keeps drawing, and a new one takes B's programs from the cache.
  EXPECT_TRUE(b.Frame(inB, kFrames) == alone[kFrames]) << "B's first instance, after the late release";
  Harness again;
  FullConfiguration(again);
  ASSERT_EQ(again.SetupGL({0, 0, kW, kH}), ffgl::kSuccess);
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_TRUE(b.Frame(again, f) == alone[static_cast<size_t>(f)]) << "a new instance in B, frame " << f;
  }
  EXPECT_NO_GL_ERROR();
  again.ReleaseGL();
  inB.ReleaseGL();
  ASSERT_TRUE(a.gl.MakeCurrent());
  inA.ReleaseGL();
  a.Destroy();
  b.Destroy();
  c.Destroy();
  ASSERT_TRUE(testgl::Context().MakeCurrent());
}

}  // namespace
