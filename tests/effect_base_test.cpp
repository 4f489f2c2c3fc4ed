// The effect base: parameter model, declarations, uniform uploads as a shader sees them, and the wall clock.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/effect_base.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace {

// The wall clock is chosen for this process before any frame.
const bool kWallClock = [] {
  // The lambda runs while the process's globals are initialised, so the variable is gone before a
  // test body runs. The returned true just gives the constant a value.
  unsetenv("FX_DEMO_CLOCK");
  return true;
}();

using ffgl::kFail;
using ffgl::kSuccess;

// R (range 0..1, 0.35) and O (options A, B, C, default 1).
class RangeOptionEffect : public ffglqs::Effect {
 public:
  // Parameters are addressed by the order in which they are added, so R is index 0, O is 1 and
  // Wide is 2. The tests below use these numbers directly, and inserting a parameter here shifts
  // them.
  RangeOptionEffect() : ffglqs::Effect(false) {
    AddRange(ffglqs::MakeRange("R", 0.35f, 0.0f, 1.0f));
    AddOption(ffglqs::MakeOption("O", {"A", "B", "C"}, 1));
    AddRange(ffglqs::MakeRange("Wide", 2.5f, 0.0f, 4.0f));
  }
};

TEST(ParameterModel, RangeAndOptionDescriptions) {
  RangeOptionEffect e;
  // Fatal on a wrong count, because the pointers from FindParamInfo are dereferenced below without
  // a check.
  ASSERT_EQ(e.ParamInfoCount(), 3u);
  const ParameterInfo& r = *e.FindParamInfo(0);
  const ParameterInfo& o = *e.FindParamInfo(1);
  EXPECT_EQ(r.type, 10u);
  EXPECT_EQ(o.type, 11u);
  EXPECT_FLOAT_EQ(r.defaultValue, 0.35f);
  EXPECT_FLOAT_EQ(o.defaultValue, 1.0f);
  ASSERT_EQ(o.elements.size(), 3u);
  EXPECT_EQ(o.elements[2].name, "C");
  EXPECT_FLOAT_EQ(o.elements[2].value, 2.0f);
  EXPECT_EQ(r.elements.size(), 1u);
  EXPECT_FLOAT_EQ(r.minimum, 0.0f);
  EXPECT_FLOAT_EQ(r.maximum, 1.0f);
  // An option reports the limits 0 to 1 although its last entry here has the value 2, so its
  // maximum must not be used as the highest index. The entry count comes from elements.
  EXPECT_FLOAT_EQ(o.minimum, 0.0f);
  EXPECT_FLOAT_EQ(o.maximum, 1.0f);
  const ParameterInfo& wide = *e.FindParamInfo(2);
  EXPECT_FLOAT_EQ(wide.defaultValue, 2.5f);
  EXPECT_FLOAT_EQ(wide.maximum, 4.0f);
  // The value is sent and read back in the parameter's own units: 3.0 stays 3.0 on the 0 to 4
  // range and is not scaled to 0..1.
  EXPECT_EQ(e.SetParameterFloat(2, 3.0f), kSuccess);
  EXPECT_FLOAT_EQ(e.ParameterFloat(2), 3.0f);
}

// A sent number is kept unrounded when cutting off its fraction gives an existing entry; otherwise
// 0 is stored. With three entries 2.999 is kept and selects entry 2, while 3.0 has no entry and
// becomes 0. Because the cut goes towards zero, -0.5 is kept as entry 0, but -1.0 is replaced.
// NaN, the infinities and 1e30 end at 0 too, and the call still reports success.
TEST(ParameterModel, OptionAssignRule) {
  struct Case {
    float sent;
    float stored;
    int selected;
  };
  const Case cases[] = {{2.0f, 2.0f, 2},  {1.7f, 1.7f, 1},   {7.0f, 0.0f, 0},        {-1.0f, 0.0f, 0},
                        {-0.5f, -0.5f, 0}, {3.0f, 0.0f, 0},  {NAN, 0.0f, 0},         {INFINITY, 0.0f, 0},
                        {-INFINITY, 0.0f, 0}, {1e30f, 0.0f, 0}, {2.999f, 2.999f, 2}};
  for (const Case& c : cases) {
    // A fresh effect starts each case at the default 1, so a stored 0 proves that a refused number
    // resets the option instead of leaving the old choice in place.
    RangeOptionEffect e;
    EXPECT_EQ(e.SetParameterFloat(1, c.sent), kSuccess);
    auto* o = static_cast<ffglqs::ParamOption*>(e.params[1].get());
    EXPECT_EQ(o->SelectedIndex(), c.selected) << "sent " << c.sent;
    EXPECT_FLOAT_EQ(e.ParameterFloat(1), c.stored) << "sent " << c.sent;
  }
}

TEST(ParameterModel, DisplayTextAndRefusals) {
  RangeOptionEffect e;
  EXPECT_STREQ(e.ParameterDisplay(0), "0.350000");
  // Far beyond the range 0..1, yet stored as sent: setting a range does not clamp it, as the
  // read-back further down confirms.
  e.SetParameterFloat(0, 100000000.0f);
  const char* shown = e.ParameterDisplay(0);
  // Nine digits, the point and six decimals make 16 characters. The length is passed explicitly,
  // so the comparison does not depend on a terminator after them.
  EXPECT_EQ(std::string(shown, 16), "100000000.000000");
  // Failure comes back as the code kFail in place of a text pointer, so a caller has to compare
  // the pointer with it before reading the text.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e.ParameterDisplay(9)), kFail);
  EXPECT_EQ(e.SetParameterFloat(9, 1.0f), kFail);
  // Reading a number has no failure code: an unknown index gives 0, which looks the same as a real
  // 0.
  EXPECT_FLOAT_EQ(e.ParameterFloat(9), 0.0f);
  EXPECT_EQ(e.SetParameterText(0, "x"), kFail);
  EXPECT_FLOAT_EQ(e.ParameterFloat(0), 100000000.0f);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e.ParameterText(0)), kFail);
}

TEST(ParameterModel, DisplayNameEventsOnlyWhenNotified) {
  RangeOptionEffect e;
  // Without the notify flag the new text is stored silently. That is why the next call, with the
  // same text, counts as unchanged.
  e.SetDisplayName(0, "Range", false);
  EXPECT_EQ(e.FindParamInfo(0)->pendingEvents, 0u);
  e.SetDisplayName(0, "Range", true);  // unchanged text: no event
  EXPECT_EQ(e.FindParamInfo(0)->pendingEvents, 0u);
  e.SetDisplayName(0, "Other", true);
  EXPECT_EQ(e.FindParamInfo(0)->pendingEvents, ffgl::kEventDisplayName);
  e.SetDisplayName(99, "ignored", true);
  e.SetGroup(1, "Look");
  EXPECT_EQ(e.FindParamInfo(1)->group, "Look");
  EXPECT_EQ(e.FindParamInfo(1)->pendingEvents, 0u);
}

// Every member of the family, for declarations and uploads.
class FamilyEffect : public ffglqs::Effect {
 public:
  // Colours take one index per component: R, O, B and T are 0 to 3, Tint is 4 to 6, Glow with its
  // alpha is 7 to 10, Spectrum is 11, Label 12 and Picture 13. The trigger and the spectrum are
  // also kept as members so that tests can read their state after a frame.
  FamilyEffect() : ffglqs::Effect(false) {
    AddRange(ffglqs::MakeRange("R", 0.25f, 0.0f, 1.0f));
    AddOption(ffglqs::MakeOption("O", {"A", "B", "C"}, 2));
    AddParam(std::make_shared<ffglqs::ParamBool>("B", true));
    trigger = std::make_shared<ffglqs::ParamTrigger>("T");
    AddParam(trigger);
    AddRGBColor("Tint", 0.1f, 0.2f, 0.3f);
    AddHSBColor("Glow", 1.0f / 3.0f, 1.0f, 1.0f, 0.5f);
    fft = std::make_shared<ffglqs::ParamFFT>("Spectrum", 4);
    AddFFT(fft);
    AddText(std::make_shared<ffglqs::ParamText>("Label", "hello"));
    AddText(std::make_shared<ffglqs::ParamFile>("Picture", std::vector<std::string>{"png", "jpg"}));
  }
  std::shared_ptr<ffglqs::ParamTrigger> trigger;
  std::shared_ptr<ffglqs::ParamFFT> fft;
};

TEST(ParameterModel, DeclarationsFollowTypesAndGroups) {
  FamilyEffect e;
  const std::string text = e.ComposeFragment("EFFECT");
  // The whole text is compared, so order and line breaks count. A colour's components collapse
  // into one vec3, or a vec4 with alpha, an option is declared as a float, and the spectrum gets
  // no declaration.
  const std::string expected =
      "#version 410 core\nout vec4 fragColor;\nuniform vec2 resolution;\nuniform float time;\n"
      "uniform float deltaTime;\nuniform int frame;\nuniform float bpm;\nuniform float phase;\n"
      "in vec2 i_uv;\nuniform sampler2D inputTexture;\n"
      "uniform float R;\nuniform float O;\nuniform bool B;\nuniform bool T;\nuniform vec3 Tint;\n"
      "uniform vec4 Glow;\nuniform float Label;\nuniform float Picture;\nEFFECT";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(e.FindParamInfo(5)->name, "Tint_green");
  EXPECT_EQ(e.FindParamInfo(10)->name, "Glow_alpha");
  const ParameterInfo& spectrum = *e.FindParamInfo(11);
  EXPECT_EQ(spectrum.elements.size(), 4u);
  EXPECT_EQ(spectrum.usage, ffgl::kUsageFFT);
  EXPECT_EQ(e.FindParamInfo(13)->fileExtensions.size(), 2u);
  EXPECT_EQ(e.FindParamInfo(12)->defaultText, "hello");
  // A null text is accepted and stored as the empty string.
  EXPECT_EQ(e.SetParameterText(12, nullptr), kSuccess);
  EXPECT_STREQ(e.ParameterText(12), "");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(e.ParameterDisplay(12)), kFail);
  e.SetAudioRate(48000);
  // The highest frequency is half the sample rate, 48000 / 2 = 24000, and four bins share it,
  // 24000 / 4 = 6000 each.
  EXPECT_FLOAT_EQ(e.fft->maxFrequency, 24000.0f);
  EXPECT_FLOAT_EQ(e.fft->binWidth, 6000.0f);
}

TEST(ParameterModel, HueToColour) {
  struct Case {
    float h, s, v, r, g, b;
  };
  // Saturation 0 gives grey at the given value whatever the hue, and the hues 0 and 1 are both red
  // because the circle closes. Hue 0.5 at half value is a half-bright cyan.
  for (const Case& c : {Case{0, 0, 0.4f, 0.4f, 0.4f, 0.4f}, Case{0, 1, 1, 1, 0, 0}, Case{1, 1, 1, 1, 0, 0},
                        Case{1.0f / 3, 1, 1, 0, 1, 0}, Case{2.0f / 3, 1, 1, 0, 0, 1}, Case{0.5f, 1, 0.5f, 0, 0.5f, 0.5f}}) {
    float r, g, b;
    ffglqs::HueToRGB(c.h, c.s, c.v, &r, &g, &b);
    EXPECT_NEAR(r, c.r, 1e-5) << c.h;
    EXPECT_NEAR(g, c.g, 1e-5) << c.h;
    EXPECT_NEAR(b, c.b, 1e-5) << c.h;
  }
}

// Writes uniform values into the output so the test reads them as the shader saw them.
class ProbeEffect : public FamilyEffect {
 public:
  // The row picks one of six fragments and is not checked, so it must be 0 to 5. Booleans are
  // written as 1.0 or 0.0 because the output holds floats.
  explicit ProbeEffect(int row) {
    const char* rows[] = {
        "void main() { fragColor = vec4(time, deltaTime, float(frame), bpm); }\n",
        "void main() { fragColor = vec4(resolution, phase, R); }\n",
        "void main() { fragColor = vec4(O, B ? 1.0 : 0.0, T ? 1.0 : 0.0, 0.0); }\n",
        "void main() { fragColor = vec4(Tint, 1.0); }\n",
        "void main() { fragColor = Glow; }\n",
        "void main() { fragColor = texture(inputTexture, i_uv); }\n",
    };
    SetEffectFragment(rows[row]);
  }
};

class EffectBaseGL : public testgl::GLTest {
 protected:
  // Draws one frame into a new float target and returns its pixels, four floats each. The float
  // format lets numbers such as 1920 through unclamped. Rows 0 to 4 write the same colour to each
  // pixel, so their tests read just the first four floats. The picture fills the whole texture
  // here, so a partly used texture needs its own request.
  std::vector<float> Frame(ffglqs::Plugin& e, GLuint input = 0, int w = 4, int h = 4) {
    hostkit::HostTarget target;
    EXPECT_TRUE(target.Create(w, h, GL_RGBA32F));
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, w, h);
    ffgl::HostTexture tex{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                          static_cast<uint32_t>(h), input};
    ffgl::HostTexture* inputs[1] = {&tex};
    ffgl::ProcessRequest request{1, inputs, target.framebuffer};
    EXPECT_EQ(e.ProcessFrame(request), kSuccess);
    auto px = hostkit::ReadPixelsFloat(target.framebuffer, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.Release();
    EXPECT_NO_GL_ERROR();
    return px;
  }
};

TEST_F(EffectBaseGL, DefaultUniformsAndWallClock) {
  ProbeEffect e(0);
  ASSERT_EQ(e.SetupGL({0, 0, 1920, 1080}), kSuccess);
  e.SetBeat(128.0f, 0.25f);
  auto px = Frame(e);
  EXPECT_FLOAT_EQ(px[2], 1.0f);  // frame 1 on the first frame
  EXPECT_FLOAT_EQ(px[0], px[1]);  // deltaTime equals time on the first frame
  // The clock's reading cannot be predicted, so it is held to a range: not negative and below a
  // minute.
  EXPECT_GE(px[0], 0.0f);
  EXPECT_LT(px[0], 60.0f);
  EXPECT_FLOAT_EQ(px[3], 128.0f);
  px = Frame(e);
  EXPECT_FLOAT_EQ(px[2], 2.0f);
  EXPECT_GE(px[1], 0.0f);
  EXPECT_NEAR(px[0], e.time, 1e-6);
  e.ReleaseGL();
}

TEST_F(EffectBaseGL, ResolutionPhaseAndParameterUniforms) {
  {
    ProbeEffect e(1);
    ASSERT_EQ(e.SetupGL({0, 0, 1920, 1080}), kSuccess);
    e.SetBeat(120.0f, 0.75f);
    const auto px = Frame(e);
    // The resolution is the size given to SetupGL, not that of the 4 x 4 target that Frame draws
    // into.
    EXPECT_FLOAT_EQ(px[0], 1920.0f);
    EXPECT_FLOAT_EQ(px[1], 1080.0f);
    EXPECT_FLOAT_EQ(px[2], 0.75f);
    EXPECT_FLOAT_EQ(px[3], 0.25f);
    e.ReleaseGL();
  }
  {
    ProbeEffect e(2);
    ASSERT_EQ(e.SetupGL({0, 0, 8, 8}), kSuccess);
    e.SetParameterFloat(1, 1.7f);  // stored as sent, shown and drawn as option 1
    e.SetParameterFloat(3, 1.0f);  // trigger fires this frame only
    auto px = Frame(e);
    EXPECT_FLOAT_EQ(e.ParameterFloat(1), 1.7f);
    EXPECT_FLOAT_EQ(px[0], 1.0f);
    EXPECT_FLOAT_EQ(px[1], 1.0f);
    EXPECT_FLOAT_EQ(px[2], 1.0f);
    // The frame uploads the trigger and then clears it: the shader saw 1 while the stored value is
    // already 0, so the second frame draws 0.
    EXPECT_FLOAT_EQ(e.trigger->value, 0.0f);
    px = Frame(e);
    EXPECT_FLOAT_EQ(px[2], 0.0f);
    e.ReleaseGL();
  }
  {
    ProbeEffect e(3);
    ASSERT_EQ(e.SetupGL({0, 0, 8, 8}), kSuccess);
    const auto px = Frame(e);
    EXPECT_FLOAT_EQ(px[0], 0.1f);
    EXPECT_FLOAT_EQ(px[1], 0.2f);
    EXPECT_FLOAT_EQ(px[2], 0.3f);
    e.ReleaseGL();
  }
  {
    ProbeEffect e(4);
    ASSERT_EQ(e.SetupGL({0, 0, 8, 8}), kSuccess);
    const auto px = Frame(e);
    // The stored hue, saturation and brightness reach the shader converted: hue 1/3 arrives as
    // pure green, and the alpha passes unchanged.
    EXPECT_NEAR(px[0], 0.0f, 1e-5);
    EXPECT_NEAR(px[1], 1.0f, 1e-5);
    EXPECT_NEAR(px[2], 0.0f, 1e-5);
    EXPECT_FLOAT_EQ(px[3], 0.5f);
    e.ReleaseGL();
  }
}

TEST_F(EffectBaseGL, SpectrumBinsFollowElementValues) {
  FamilyEffect e;
  e.SetEffectFragment("void main() { fragColor = vec4(0.0); }\n");
  // The value is written into the parameter's element, and processing a frame copies it to the bin
  // of the same index.
  e.FindParamInfo(11)->elements[2].value = 0.6f;
  ASSERT_EQ(e.SetupGL({0, 0, 4, 4}), kSuccess);
  Frame(e);
  EXPECT_FLOAT_EQ(e.fft->bins[2], 0.6f);
  e.ReleaseGL();
}

TEST_F(EffectBaseGL, FrameReadsOnlyThePictureOfALargerTexture) {
  ProbeEffect e(5);
  ASSERT_EQ(e.SetupGL({0, 0, 4, 4}), kSuccess);
  // 4 x 4 picture in an 8 x 8 texture: the right and top halves are red and must not show.
  std::vector<uint8_t> px(8 * 8 * 4, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &px[static_cast<size_t>((y * 8 + x) * 4)];
      const bool picture = x < 4 && y < 4;
      p[0] = picture ? 0 : 255;
      p[1] = picture ? 255 : 0;
      p[3] = 255;
    }
  const GLuint tex = hostkit::UploadTexture(px, 8, 8);
  hostkit::HostTarget target;
  ASSERT_TRUE(target.Create(4, 4, GL_RGBA32F));
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, 4, 4);
  // The picture size comes first, then the texture size. The frame has to scale its coordinates by
  // 4 / 8 = 0.5, or red texels show up in the output.
  ffgl::HostTexture input{4, 4, 8, 8, tex};
  ffgl::HostTexture* inputs[1] = {&input};
  ffgl::ProcessRequest request{1, inputs, target.framebuffer};
  ASSERT_EQ(e.ProcessFrame(request), kSuccess);
  const auto out = hostkit::ReadPixelsFloat(target.framebuffer, 4, 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_LT(out[i], 0.51f) << "pixel " << i / 4;
    EXPECT_GT(out[i + 1], 0.49f) << "pixel " << i / 4;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  target.Release();
  glDeleteTextures(1, &tex);
  e.ReleaseGL();
}

TEST_F(EffectBaseGL, FailingSetupLeavesNothingBehind) {
  ProbeEffect good(0);
  ASSERT_EQ(good.SetupGL({0, 0, 4, 4}), kSuccess);
  ProbeEffect bad(0);
  bad.SetEffectFragment("void main() { fragColor = undefinedThing; }\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(bad.SetupGL({0, 0, 4, 4}), kFail);
  const std::string log = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, so this checks that the log
  // begins with the prefix.
  EXPECT_EQ(log.rfind("Fragment Shader error: ", 0), 0u) << log;
  EXPECT_FALSE(bad.mainProgram.IsReady());
  EXPECT_EQ(bad.quad.vertexArray, 0u);
  EXPECT_EQ(bad.quad.vertexBuffer, 0u);
  EXPECT_EQ(bad.viewport.width, 0u);  // the viewport is only taken over on success
  good.ReleaseGL();
  // Clears GL errors the failed set-up may have left, so that they are not blamed on a later
  // check.
  hostkit::DrainGLErrors();
}

}  // namespace
