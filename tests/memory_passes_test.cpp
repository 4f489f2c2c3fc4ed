// The effect memory features through the real frame pipeline: history ring order, ages and capture timing,
// state memory clock, resets and iterations, pre-pass sizes and formats, and what each pass's uniforms carry.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx/fx_base.h"
#include "fx/memory_sizes.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "param_setter.h"
#include "pictures.h"

namespace {

using Rgba = std::array<float, 4>;

// ---------------------------------------------------------------------------------------------
// Size rules and ring order, no GL
// ---------------------------------------------------------------------------------------------

struct MemorySizeCase {
  int vw, vh;
  float scale;
  PixelSize want;
};

TEST(MemorySizes, HistoryAndStateFollowTheViewportWithinTheBudget) {
  const MemorySizeCase cases[] = {
      {320, 180, 0.5f, {160, 90}},
      {320, 180, 1.0f, {320, 180}},
      {1920, 1080, 1.0f, {1920, 1080}},  // exactly the budget
      {3840, 2160, 1.0f, {1920, 1080}},  // four times the budget: each side halves
      {7680, 4320, 0.5f, {1920, 1080}},
      {1921, 1081, 0.5f, {961, 541}},    // round half away from zero
      {10, 6, 0.5f, {8, 8}},             // the 8-pixel floor
      {4000, 10, 1.0f, {4000, 10}},      // within the budget, however thin
  };
  for (const auto& c : cases)
    EXPECT_EQ(MemoryTargetSize(c.vw, c.vh, c.scale), c.want) << c.vw << " x " << c.vh << " at " << c.scale;
}

struct PreSizeCase {
  int rw, rh;
  float scale;
  double budget;
  int fixedW, fixedH;
  PixelSize want;
};

TEST(MemorySizes, PrePassKeepsAtLeast720RowsAndSmallOutputsFull) {
  const PreSizeCase cases[] = {
      {1920, 1080, 0.5f, 1036800.0, 0, 0, {1280, 720}},  // scale raised to 720 / 1080
      {2560, 1440, 0.5f, 1036800.0, 0, 0, {1280, 720}},  // 0.5 already gives 720 rows
      {1280, 721, 0.5f, 1036800.0, 0, 0, {1278, 720}},
      {640, 480, 0.5f, 1036800.0, 0, 0, {640, 480}},     // up to 720 rows: full render size
      {1280, 720, 0.5f, 1036800.0, 0, 0, {1280, 720}},
      {640, 480, 2.0f, 1036800.0, 0, 0, {1175, 881}},    // a scale above 1 is kept, then the budget
      {3840, 2160, 0.5f, 1036800.0, 0, 0, {1357, 763}},  // 1920 x 1080 is twice the budget
      {640, 480, 0.5f, 100.0, 0, 0, {73, 55}},           // the budget is never below 4096 pixels
      {6, 4, 0.5f, 1036800.0, 0, 0, {8, 8}},
      {1920, 1080, 0.5f, 1036800.0, 64, 1, {64, 1}},     // a fixed size replaces the rule, floor and budget
      {16, 16, 0.5f, 1036800.0, 5000, 4000, {5000, 4000}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrePassSize(c.rw, c.rh, c.scale, c.budget, c.fixedW, c.fixedH), c.want)
        << c.rw << " x " << c.rh << " at " << c.scale << ", fixed " << c.fixedW << " x " << c.fixedH;
}

TEST(MemorySizes, EchoSlotsRunNewestFirstAndRepeatTheOldest) {
  struct Case {
    int frames, cursor;
    std::array<int, 4> want;
  };
  const Case cases[] = {
      {1, 0, {0, 0, 0, 0}},
      {3, 0, {2, 1, 0, 0}},  // after captures into 0, 1, 2
      {3, 1, {0, 2, 1, 1}},
      {2, 1, {0, 1, 1, 1}},
      {4, 1, {0, 3, 2, 1}},
      {4, 0, {3, 2, 1, 0}},
  };
  for (const auto& c : cases)
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(EchoSlot(c.cursor, i, c.frames), c.want[i])
          << "N " << c.frames << ", cursor " << c.cursor << ", i " << i;
}

// ---------------------------------------------------------------------------------------------
// Test effects
// ---------------------------------------------------------------------------------------------

// Accumulates: r counts passes, g keeps iteration 0's stateDt, b encodes the iteration order
// (b' = 4 b + stateIter + 1), a tries to go below zero.
constexpr char kCountingState[] = R"(
vec4 fxState( vec2 uv )
{
    vec4 prev = stateCell( uv );
    return vec4( prev.r + 1.0, stateIter == 0 ? stateDt : prev.g, prev.b * 4.0 + float( stateIter + 1 ), prev.a - 1.0 );
}
)";

// Reports what the pass received: resolution, the bar clock, and a value the pre-pass wrote (7 when preTex is bound).
constexpr char kReportingState[] = R"(
vec4 fxState( vec2 uv )
{
    return vec4( resolution, beatClock, preCell( vec2( 0.5 ) ).a );
}
)";

constexpr char kReportingPre[] = R"(
vec4 fxPre( vec2 uv )
{
    return vec4( resolution, beatClock, 7.0 );
}
)";

// Per-cell data: the cell index, and a value half floats cannot hold.
constexpr char kCellPre[] = R"(
vec4 fxPre( vec2 uv )
{
    return vec4( floor( uv.x * 64.0 ), 1000.125, -2.5, 7.0 );
}
)";

// The bottom half shows echo i in quarter i: (input id, echoAge[i], echoCount). The top half shows, per quarter:
// the state, (stateDt, beatClock, state size), the pre-pass at this position, (stateTexel, preTexel).
// It reads no inertia, so the framework leaves its coordinates alone.
constexpr char kShowMemoryMain[] = R"(
void main()
{
    vec2 uv = i_uv / maxUV;
    int col = int( clamp( uv.x * 4.0, 0.0, 3.0 ) );
    if ( uv.y < 0.5 )
    {
        fragColor = vec4( echoAt( col, vec2( 0.5 ) ).r * 255.0, echoAge[col], float( echoCount ), 1.0 );
        return;
    }
    if ( col == 0 ) fragColor = stateCell( vec2( 0.5 ) );
    else if ( col == 1 ) fragColor = vec4( stateDt, beatClock, vec2( textureSize( stateTex, 0 ) ) );
    else if ( col == 2 ) fragColor = preCell( uv );
    else fragColor = vec4( stateTexel, preTexel );
}
)";

struct Decl {
  int historyFrames = 0;
  float historyInterval = 0.1f;
  bool hasDelay = false;
  float delay = 0.0f;
  int statePasses = 0;  // 0: no state memory
  bool pre = false;
  int preFixedW = 0, preFixedH = 0;
  const char* preText = kReportingPre;
  const char* stateText = kCountingState;
};

class MemoryEffect : public WithParamSetter<FXBase> {
 public:
  explicit MemoryEffect(const Decl& d) : WithParamSetter(testgl::kNoStartUp) {
    EnableMotion();
    // An own "Motion_Sens" keeps the motion reveal out of the wrapper.
    UseOwnMotion(AddRange(ffglqs::MakeRange("Motion_Sens", 0.6f, 0.0f, 1.0f)), {});
    ffglqs::RangeHandle delay;
    if (d.hasDelay) delay = AddRange(ffglqs::MakeRange("Delay", d.delay, 0.0f, 1.0f));
    if (d.historyFrames > 0) EnableHistory(d.historyFrames, 0.5f, d.historyInterval, delay);
    if (d.statePasses > 0) EnableState(1.0f, d.statePasses);
    if (d.pre) EnablePre(0.5f, 1036800.0, d.preFixedW, d.preFixedH);
    std::string text = std::string("\n") + d.preText + d.stateText + kShowMemoryMain;
    SetupEffect(text, false, 0, 2);
  }

  const RenderTarget& Pre() const { return Memory().Pre(); }
  const RenderTarget& State(int i) const { return Memory().State(i); }
  const RenderTarget& NewestState() const { return Memory().NewestState(); }
  const RenderTarget& Echo(int i) const { return Memory().Echo(i); }
  float StateDt() const { return Memory().StateDt(); }
};

// Float RGBA of the host viewport, rows bottom-up.
struct Shot {
  int w = 0, h = 0;
  std::vector<float> px;

  Rgba At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  // Centre of quarter `col` of the bottom (row 0) or top (row 1) half.
  Rgba Region(int col, int row) const { return At((2 * col + 1) * w / 8, (2 * row + 1) * h / 4); }
  float EchoId(int i) const { return Region(i, 0)[0]; }
  float EchoAge(int i) const { return Region(i, 0)[1]; }
  float EchoCount() const { return Region(0, 0)[2]; }
};

constexpr float kSentinel = -7.0f;
constexpr int kPicW = 32, kPicH = 18;  // the picture inside a larger input texture
constexpr int kTexW = 64, kTexH = 32;
constexpr uint8_t kPaddingRed = 250;   // outside the picture: must never be seen
constexpr int kVx = 3, kVy = 2;        // the host viewport does not start at the origin

// A host: an RGBA8 input whose picture is one solid id (red = id), a float framebuffer with the viewport
// inset, and one instance of the test effect. Each frame checks the GL state the host gets back.
class Rig {
 public:
  Rig(const Decl& d, int w, int h, int instanceW = 0, int instanceH = 0) : fx(d), vw(w), vh(h) {
    input = hostkit::UploadTexture(Input(1), kTexW, kTexH);
    ready = input != 0 && host.Create(kMaxW, kMaxH, GL_RGBA32F) &&
            fx.SetupGL({0, 0, static_cast<uint32_t>(instanceW ? instanceW : w),
                        static_cast<uint32_t>(instanceH ? instanceH : h)}) == ffgl::kSuccess;
    EXPECT_TRUE(ready) << "set-up failed";
  }
  ~Rig() {
    fx.ReleaseGL();
    host.Release();
    if (input) glDeleteTextures(1, &input);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  static std::vector<uint8_t> Input(int id) {
    std::vector<uint8_t> px(static_cast<size_t>(kTexW) * kTexH * 4, 0);
    for (int y = 0; y < kTexH; ++y)
      for (int x = 0; x < kTexW; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * kTexW + x) * 4];
        const bool inside = x < kPicW && y < kPicH;
        p[0] = inside ? static_cast<uint8_t>(id) : kPaddingRed;
        p[3] = 255;
      }
    return px;
  }

  void SetViewport(int w, int h) {
    vw = w;
    vh = h;
  }

  // One frame at host time t (or none sent) with the picture `id`.
  Shot Run(double t, int id, float phase = 0.0f, bool sendTime = true) {
    hostkit::UpdateTexture(input, Input(id), kTexW, kTexH);
    if (sendTime) fx.SetHostTime(t);
    fx.SetBeat(120.0f, phase);

    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(0, 0, kMaxW, kMaxH);
    glClearColor(kSentinel, kSentinel, kSentinel, kSentinel);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glViewport(kVx, kVy, vw, vh);
    const hostkit::GLStateSnapshot before = hostkit::GLStateSnapshot::Take();

    ffgl::HostTexture tex{kPicW, kPicH, kTexW, kTexH, input};
    ffgl::HostTexture* inputs[] = {&tex};
    const ffgl::ProcessRequest request{1, inputs, host.framebuffer};
    EXPECT_EQ(fx.ProcessFrame(request), ffgl::kSuccess) << "frame at t = " << t;
    EXPECT_EQ(hostkit::DrainGLErrors(), "") << "frame at t = " << t;
    const hostkit::GLStateSnapshot after = hostkit::GLStateSnapshot::Take();
    EXPECT_TRUE(before == after) << "before " << before.Describe() << "\nafter " << after.Describe();

    const std::vector<float> all = hostkit::ReadPixelsFloat(host.framebuffer, kMaxW, kMaxH);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    Shot shot{vw, vh, std::vector<float>(static_cast<size_t>(vw) * vh * 4)};
    int unwritten = 0, spilled = 0;
    for (int y = 0; y < kMaxH; ++y)
      for (int x = 0; x < kMaxW; ++x) {
        const float* p = &all[(static_cast<size_t>(y) * kMaxW + x) * 4];
        const bool sentinel = p[0] == kSentinel && p[1] == kSentinel && p[2] == kSentinel && p[3] == kSentinel;
        const bool inside = x >= kVx && x < kVx + vw && y >= kVy && y < kVy + vh;
        if (inside) {
          unwritten += sentinel;
          std::copy(p, p + 4, shot.px.begin() + (static_cast<size_t>(y - kVy) * vw + (x - kVx)) * 4);
        } else {
          spilled += !sentinel;
        }
      }
    // The main pass draws with whatever viewport the memory sections left: only the host's own covers exactly.
    EXPECT_EQ(unwritten, 0) << "pixels of the host viewport left unwritten at t = " << t;
    EXPECT_EQ(spilled, 0) << "pixels outside the host viewport written at t = " << t;
    return shot;
  }

  static constexpr int kMaxW = 140, kMaxH = 80;
  MemoryEffect fx;
  hostkit::HostTarget host;
  GLuint input = 0;
  int vw, vh;
  bool ready = false;
};

// With QEL_TEST_PICTURES set, writes an RGBA8 picture (rows bottom-up) there, enlarged, for a human to look at.
void SavePicture(const std::string& name, const std::vector<uint8_t>& rgba, int w, int h) {
  testgl::SavePicture("memory_" + name, rgba, w, h, testgl::ZoomFor(w, h));
}

class MemoryPasses : public testgl::GLTest {};

// ---------------------------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------------------------

struct EchoExpect {
  int frame;  // frame k runs at t = 0.04 k (25 fps) with picture id k + 1
  std::array<int, 4> ids;
  std::array<float, 4> ages;
};

// At 25 fps with the declared 0.1 s interval a capture happens every third frame (0.12 s after the last one);
// frames 0..12 run in order and the listed ones are checked.
TEST_F(MemoryPasses, RingOrderAgesAndCountAt25Fps) {
  struct Case {
    int frames;
    std::vector<EchoExpect> expect;
  };
  const Case cases[] = {
      {3,
       {
           {0, {1, 1, 1, 1}, {0, 0, 0, 0}},  // the first frame fills every slot
           {1, {1, 1, 1, 1}, {0.04f, 0.04f, 0.04f, 0.04f}},
           {2, {1, 1, 1, 1}, {0.08f, 0.08f, 0.08f, 0.08f}},
           {3, {4, 1, 1, 1}, {0, 0.12f, 0.12f, 0.12f}},
           {5, {4, 1, 1, 1}, {0.08f, 0.2f, 0.2f, 0.2f}},  // 0.08 s since the last capture: none on a 0.1 s grid
           {6, {7, 4, 1, 1}, {0, 0.12f, 0.24f, 0.24f}},
           {9, {10, 7, 4, 4}, {0, 0.12f, 0.24f, 0.24f}},  // slots 2, 1, 0, 0
           {12, {13, 10, 7, 7}, {0, 0.12f, 0.24f, 0.24f}},
       }},
      {1,
       {
           {0, {1, 1, 1, 1}, {0, 0, 0, 0}},
           {2, {1, 1, 1, 1}, {0.08f, 0.08f, 0.08f, 0.08f}},
           {3, {4, 4, 4, 4}, {0, 0, 0, 0}},
           {4, {4, 4, 4, 4}, {0.04f, 0.04f, 0.04f, 0.04f}},
           {6, {7, 7, 7, 7}, {0, 0, 0, 0}},
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.frames));
    Decl d;
    d.historyFrames = c.frames;
    Rig rig(d, 64, 36);
    ASSERT_TRUE(rig.ready);
    size_t next = 0;
    for (int k = 0; k <= 12 && next < c.expect.size(); ++k) {
      const Shot s = rig.Run(0.04 * k, k + 1);
      if (c.expect[next].frame != k) continue;
      const EchoExpect& e = c.expect[next++];
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(s.EchoId(i), static_cast<float>(e.ids[i]), 0.01f) << "frame " << k << ", echoTex" << i;
        EXPECT_NEAR(s.EchoAge(i), e.ages[i], 1e-5f) << "frame " << k << ", echoAge[" << i << "]";
      }
      EXPECT_EQ(s.EchoCount(), static_cast<float>(c.frames)) << "frame " << k;
      if (c.frames == 3 && k == 9) {
        // Bottom half: the four echoes as grey levels (id x 20), newest on the left.
        std::vector<uint8_t> grey(static_cast<size_t>(s.w) * s.h * 4, 0);
        for (int y = 0; y < s.h / 2; ++y)
          for (int x = 0; x < s.w; ++x)
            for (int ch = 0; ch < 3; ++ch)
              grey[(static_cast<size_t>(y) * s.w + x) * 4 + ch] =
                  static_cast<uint8_t>(std::clamp(s.At(x, y)[0] * 20.0f, 0.0f, 255.0f));
        SavePicture("ring_n3_frame9", grey, s.w, s.h);
      }
    }
    EXPECT_EQ(next, c.expect.size());
  }
}

// Which frames capture, read as the id echoTex0 shows after each of nine frames.
TEST_F(MemoryPasses, CaptureIntervalFromDelayOrDeclaration) {
  struct Case {
    const char* name;
    bool hasDelay;
    float delay;
    float declared;
    double step;
    std::array<int, 9> newest;
  };
  constexpr double kStep = 1.0 / 128.0;  // exact in binary, so no capture hinges on a rounding error
  const Case cases[] = {
      {"Delay 0 -> 0.02 s", true, 0.0f, 0.1f, kStep, {1, 1, 1, 4, 4, 4, 7, 7, 7}},
      {"Delay 0.05 s", true, 0.05f, 0.0f, kStep, {1, 1, 1, 1, 1, 1, 1, 8, 8}},
      {"declared 0 s, no Delay", false, 0.0f, 0.0f, kStep, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"declared 0.1 s at 25 fps", false, 0.0f, 0.1f, 0.04, {1, 1, 1, 4, 4, 4, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decl d;
    d.historyFrames = 2;
    d.historyInterval = c.declared;
    d.hasDelay = c.hasDelay;
    d.delay = c.delay;
    Rig rig(d, 64, 36);
    ASSERT_TRUE(rig.ready);
    for (int k = 0; k < 9; ++k)
      EXPECT_NEAR(rig.Run(c.step * k, k + 1).EchoId(0), static_cast<float>(c.newest[k]), 0.01f) << "frame " << k;
  }
}

// The slot holds the visible picture stretched over it: the padding of the input texture never shows.
TEST_F(MemoryPasses, CaptureCopiesTheVisiblePictureOverTheWholeSlot) {
  Decl d;
  d.historyFrames = 1;
  Rig rig(d, 64, 36);
  ASSERT_TRUE(rig.ready);
  std::vector<uint8_t> picture(static_cast<size_t>(kTexW) * kTexH * 4, 0);
  for (int y = 0; y < kTexH; ++y)
    for (int x = 0; x < kTexW; ++x) {
      uint8_t* p = &picture[(static_cast<size_t>(y) * kTexW + x) * 4];
      const bool inside = x < kPicW && y < kPicH;
      p[0] = inside ? static_cast<uint8_t>(x * 8) : 255;
      p[1] = inside ? static_cast<uint8_t>(y * 14) : 255;
      p[2] = inside ? static_cast<uint8_t>(((x / 4 + y / 3) % 2) * 200) : 255;
      p[3] = 255;
    }
  rig.Run(0.0, 1);
  hostkit::UpdateTexture(rig.input, picture, kTexW, kTexH);
  // Run() uploads its own solid picture; capture this one with a direct frame instead.
  rig.fx.SetHostTime(0.5);
  ffgl::HostTexture tex{kPicW, kPicH, kTexW, kTexH, rig.input};
  ffgl::HostTexture* inputs[] = {&tex};
  glBindFramebuffer(GL_FRAMEBUFFER, rig.host.framebuffer);
  glViewport(0, 0, 64, 36);
  ASSERT_EQ(rig.fx.ProcessFrame({1, inputs, rig.host.framebuffer}), ffgl::kSuccess);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ASSERT_EQ(hostkit::DrainGLErrors(), "");

  const RenderTarget& slot = rig.fx.Echo(0);
  ASSERT_EQ(slot.Width(), 32);
  ASSERT_EQ(slot.Height(), 18);
  EXPECT_EQ(slot.Format(), static_cast<GLenum>(GL_RGBA8));
  const std::vector<uint8_t> got = hostkit::ReadPixels(slot.Framebuffer(), 32, 18);
  SavePicture("echo_slot", got, 32, 18);
  int wrong = 0;
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 32; ++x)
      for (int k = 0; k < 3; ++k) {
        const int want = picture[(static_cast<size_t>(y) * kTexW + x) * 4 + k];
        const int have = got[(static_cast<size_t>(y) * 32 + x) * 4 + k];
        wrong += std::abs(want - have) > 1;
      }
  EXPECT_EQ(wrong, 0) << "slot texels that differ from the picture";
}

// ---------------------------------------------------------------------------------------------
// State memory
// ---------------------------------------------------------------------------------------------

// The counting state through a run of host times: r counts frames since the last reset, g is stateDt.
TEST_F(MemoryPasses, StateClockResetsAndAccumulates) {
  struct Step {
    double t;
    float count;
    float dt;
  };
  struct Case {
    const char* name;
    bool sendTime;
    std::vector<Step> steps;
  };
  const float kReset = 1.0f / 60.0f;
  const Case cases[] = {
      {"host time",
       true,
       {
           {5.0, 1, kReset},                // first frame: cleared, 1/60
           {5.03125, 2, 0.03125f},
           {5.0625, 3, 0.03125f},
           {5.064453125, 4, 1.0f / 240},   // 1/512 s, clamped up
           {5.564453125, 5, 1.0f / 15},    // 0.5 s, clamped down
           {6.6, 1, kReset},                // more than 1 s since the last state frame
           {6.63125, 2, 0.03125f},
           {5.625, 1, kReset},              // time ran backwards
           {5.65625, 2, 0.03125f},
           {6.65625, 3, 1.0f / 15},         // exactly 1 s is not yet a reset
       }},
      {"no host time", false, {{0, 1, kReset}, {0, 2, 1.0f / 240}, {0, 3, 1.0f / 240}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decl d;
    d.statePasses = 1;
    Rig rig(d, 64, 36);
    ASSERT_TRUE(rig.ready);
    for (const Step& step : c.steps) {
      const Shot s = rig.Run(step.t, 1, 0.0f, c.sendTime);
      const Rgba state = s.Region(0, 1);
      EXPECT_EQ(state[0], step.count) << "t = " << step.t;
      // Half floats keep about 11 bits.
      EXPECT_NEAR(state[1], step.dt, step.dt * 1e-3f) << "t = " << step.t << " (stateDt in the state pass)";
      EXPECT_EQ(state[3], 0.0f) << "t = " << step.t << ": state memory went below zero";
      EXPECT_NEAR(s.Region(1, 1)[0], step.dt, 1e-6f) << "t = " << step.t << " (stateDt in the main pass)";
      EXPECT_NEAR(rig.fx.StateDt(), step.dt, 1e-6f);
    }
  }
}

TEST_F(MemoryPasses, TwoStatePassesPerFrameMainSeesTheSecond) {
  Decl d;
  d.statePasses = 2;
  Rig rig(d, 64, 36);
  ASSERT_TRUE(rig.ready);
  // Frame 0 (reset): iteration 0 writes b = 1, iteration 1 reads it and writes 4 + 2 = 6.
  // Frame 1, 0.02 s later: 6 * 4 + 1 = 25, then 25 * 4 + 2 = 102; frame 2: 409, then 1638.
  // Iteration 1 alone would give 2 and 10, the iterations swapped 9.
  const struct {
    double t;
    float count, seq, dt;
  } frames[] = {{0.0, 2, 6, 1.0f / 60}, {0.02, 4, 102, 0.02f}, {0.04, 6, 1638, 0.02f}};
  for (const auto& f : frames) {
    const Shot s = rig.Run(f.t, 1);
    const Rgba state = s.Region(0, 1);
    EXPECT_EQ(state[0], f.count) << "t = " << f.t;
    EXPECT_EQ(state[2], f.seq) << "t = " << f.t;
    EXPECT_NEAR(state[1], f.dt, f.dt * 1e-3f) << "iteration 0's stateDt at t = " << f.t;
    EXPECT_NEAR(s.Region(1, 1)[0], f.dt, 1e-6f) << "main pass stateDt at t = " << f.t;
  }
  // Both targets exist at the viewport size, half float.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rig.fx.State(i).Width(), 64);
    EXPECT_EQ(rig.fx.State(i).Height(), 36);
    EXPECT_EQ(rig.fx.State(i).Format(), static_cast<GLenum>(GL_RGBA16F));
  }
}

// History and state together: which interruptions refill the ring and which clear the state, in the same frame.
TEST_F(MemoryPasses, TimeJumpsAndPausesResetRingAndState) {
  struct Case {
    const char* name;
    double t;  // after frames at 10.0, 10.12, 10.24, 10.36 (ring: ids 4, 3, 2 newest first)
    bool refill;
    bool stateReset;
  };
  const Case cases[] = {
      {"back by 1 s", 9.36, true, true},
      {"pause of 1.6 s", 11.96, true, true},
      {"pause of 1.2 s", 11.56, false, true},
      {"pause of 0.5 s", 10.86, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decl d;
    d.historyFrames = 3;
    d.statePasses = 1;
    Rig rig(d, 64, 36);
    ASSERT_TRUE(rig.ready);
    for (int k = 0; k < 4; ++k) rig.Run(10.0 + 0.12 * k, k + 1);
    const Shot s = rig.Run(c.t, 9);
    // Without a refill id 9 overwrites slot 0 (id 2): newest first 9, 4, 3, and the oldest repeats.
    const std::array<int, 4> ids = c.refill ? std::array<int, 4>{9, 9, 9, 9} : std::array<int, 4>{9, 4, 3, 3};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(s.EchoId(i), static_cast<float>(ids[i]), 0.01f) << "echoTex" << i;
      EXPECT_GE(s.EchoAge(i), 0.0f) << "echoAge[" << i << "]";
      if (c.refill) {
        EXPECT_EQ(s.EchoAge(i), 0.0f) << "echoAge[" << i << "]";
      }
    }
    EXPECT_EQ(s.Region(0, 1)[0], c.stateReset ? 1.0f : 5.0f) << "state count";
  }
}

// A new host viewport reallocates the ring and the state pair, and both restart from the current frame.
TEST_F(MemoryPasses, NewViewportRestartsRingAndState) {
  Decl d;
  d.historyFrames = 2;
  d.statePasses = 1;
  Rig rig(d, 64, 36);
  ASSERT_TRUE(rig.ready);
  for (int k = 0; k < 4; ++k) rig.Run(0.12 * k, k + 1);
  const Shot before = rig.Run(0.48, 5);
  EXPECT_NEAR(before.EchoId(1), 4.0f, 0.01f);
  EXPECT_EQ(before.Region(0, 1)[0], 5.0f);

  rig.SetViewport(80, 40);
  const Shot after = rig.Run(0.5, 6);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(after.EchoId(i), 6.0f, 0.01f) << "echoTex" << i;
  EXPECT_EQ(after.Region(0, 1)[0], 1.0f) << "state count";
  EXPECT_EQ(after.Region(1, 1)[2], 80.0f) << "state width";
  EXPECT_EQ(after.Region(1, 1)[3], 40.0f) << "state height";
  EXPECT_EQ(rig.fx.Echo(0).Width(), 40);
  EXPECT_EQ(rig.fx.Echo(1).Height(), 20);
  EXPECT_EQ(rig.fx.Echo(2).Framebuffer(), 0u) << "only N slots exist";
}

// ---------------------------------------------------------------------------------------------
// Pre-pass and the uniforms each pass sees
// ---------------------------------------------------------------------------------------------

TEST_F(MemoryPasses, FixedPreSizeIsFullFloatPerCellData) {
  Decl d;
  d.pre = true;
  d.preFixedW = 64;
  d.preFixedH = 1;
  d.preText = kCellPre;
  Rig rig(d, 128, 72);
  ASSERT_TRUE(rig.ready);
  const Shot s = rig.Run(0.0, 1);
  EXPECT_EQ(rig.fx.Pre().Width(), 64);
  EXPECT_EQ(rig.fx.Pre().Height(), 1);
  EXPECT_EQ(rig.fx.Pre().Format(), static_cast<GLenum>(GL_RGBA32F));
  // Quarter 2 of the top half spans cells 32 to 47; each main pixel sees its own cell unfiltered.
  int checked = 0;
  for (int x = 64; x < 96; ++x) {
    const Rgba cell = s.At(x, 54);
    const float want = std::floor((x + 0.5f) / 128.0f * 64.0f);
    EXPECT_EQ(cell[0], want) << "pixel " << x;
    EXPECT_EQ(cell[1], 1000.125f) << "pixel " << x;
    EXPECT_EQ(cell[2], -2.5f) << "the pre-pass keeps negative values";
    ++checked;
  }
  EXPECT_EQ(checked, 32);
  const Rgba texels = s.Region(3, 1);
  EXPECT_FLOAT_EQ(texels[2], 1.0f / 64.0f);
  EXPECT_FLOAT_EQ(texels[3], 1.0f);
}

// On the frame a new bar begins, the pre-pass and the state pass still see the old bar count (3.02), the main
// pass the new one (4.02). The instance is 100 x 50 but the host viewport 64 x 36: both memory passes get
// `resolution` replaced by their own size, and the state pass reads the pre-pass.
TEST_F(MemoryPasses, MemoryPassesSeeTheOldBarAndTheirOwnResolution) {
  Decl d;
  d.statePasses = 1;
  d.pre = true;
  d.stateText = kReportingState;
  Rig rig(d, 64, 36, 100, 50);
  ASSERT_TRUE(rig.ready);
  const float phases[] = {0.9f, 0.02f, 0.9f, 0.02f, 0.9f, 0.02f, 0.9f, 0.02f};
  Shot s;
  for (int k = 0; k < 8; ++k) s = rig.Run(0.02 * k, 1, phases[k]);

  const Rgba state = s.Region(0, 1);
  EXPECT_EQ(state[0], 64.0f) << "state resolution x";
  EXPECT_EQ(state[1], 36.0f) << "state resolution y";
  EXPECT_NEAR(state[2], 3.02f, 0.002f) << "state beatClock";
  EXPECT_EQ(state[3], 7.0f) << "the state pass reads the pre-pass";

  const Rgba pre = s.Region(2, 1);
  EXPECT_EQ(pre[0], 64.0f) << "pre-pass resolution x";
  EXPECT_EQ(pre[1], 36.0f) << "pre-pass resolution y";
  EXPECT_NEAR(pre[2], 3.02f, 0.002f) << "pre-pass beatClock";

  const Rgba main = s.Region(1, 1);
  EXPECT_NEAR(main[1], 4.02f, 1e-5f) << "main beatClock";
  EXPECT_EQ(main[2], 64.0f) << "state width";
  EXPECT_EQ(main[3], 36.0f) << "state height";

  const Rgba texels = s.Region(3, 1);
  EXPECT_FLOAT_EQ(texels[0], 1.0f / 64.0f);
  EXPECT_FLOAT_EQ(texels[1], 1.0f / 36.0f);
  EXPECT_FLOAT_EQ(texels[2], 1.0f / 64.0f);
  EXPECT_FLOAT_EQ(texels[3], 1.0f / 36.0f);
  // Up to 720 rows the pre-pass is the full render size, half float.
  EXPECT_EQ(rig.fx.Pre().Width(), 64);
  EXPECT_EQ(rig.fx.Pre().Height(), 36);
  EXPECT_EQ(rig.fx.Pre().Format(), static_cast<GLenum>(GL_RGBA16F));
}

// With "Render_Scale" at 50% on a 128 x 72 host viewport the pre-pass derives from the render size (64 x 36)
// and the state from the host viewport (128 x 72); each sees its own as `resolution`. The main output goes
// through an 8-bit target here, so the targets are read directly.
TEST_F(MemoryPasses, PreFollowsRenderSizeStateFollowsViewport) {
  Decl d;
  d.statePasses = 1;
  d.pre = true;
  d.stateText = kReportingState;
  Rig rig(d, 128, 72, 100, 50);
  ASSERT_TRUE(rig.ready);
  rig.fx.Set("Render_Scale", 3.0f);
  rig.Run(0.0, 1);

  const RenderTarget& pre = rig.fx.Pre();
  const RenderTarget& state = rig.fx.NewestState();
  ASSERT_EQ(pre.Width(), 64);
  ASSERT_EQ(pre.Height(), 36);
  ASSERT_EQ(state.Width(), 128);
  ASSERT_EQ(state.Height(), 72);
  const std::vector<float> prePx = hostkit::ReadPixelsFloat(pre.Framebuffer(), 64, 36);
  const std::vector<float> statePx = hostkit::ReadPixelsFloat(state.Framebuffer(), 128, 72);
  EXPECT_EQ(prePx[0], 64.0f);
  EXPECT_EQ(prePx[1], 36.0f);
  EXPECT_EQ(statePx[0], 128.0f);
  EXPECT_EQ(statePx[1], 72.0f);
  EXPECT_EQ(statePx[3], 7.0f) << "the state pass reads the pre-pass";
}

// After a GL release the next context starts over: the ring refills and the state is cleared.
TEST_F(MemoryPasses, ReleaseStartsTheMemoryOver) {
  Decl d;
  d.historyFrames = 2;
  d.statePasses = 1;
  Rig rig(d, 64, 36);
  ASSERT_TRUE(rig.ready);
  for (int k = 0; k < 4; ++k) rig.Run(0.12 * k, k + 1);
  rig.fx.ReleaseGL();
  ASSERT_EQ(rig.fx.SetupGL({0, 0, 64, 36}), ffgl::kSuccess);
  const Shot s = rig.Run(0.5, 7);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.EchoId(i), 7.0f, 0.01f) << "echoTex" << i;
  EXPECT_EQ(s.Region(0, 1)[0], 1.0f);
  EXPECT_NEAR(s.Region(1, 1)[0], 1.0f / 60.0f, 1e-6f);
}

}  // namespace
