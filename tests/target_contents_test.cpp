// A driver may hand back a new texture holding whatever its memory held before: another instance's fields, last
// show's debris, NaN. Every target the effect makes is cleared or fully written before anything reads it, so no
// picture depends on that memory: poisoned new targets draw what clean ones draw, and an instance made where
// others were released draws what it draws in a fresh process.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "frame/target_seam.h"
#include "fx/start_up.h"
#include "frame/render_target.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace {

// The effect clock follows the host time, so frames repeat.
const bool kTransport = [] {
  setenv("FX_DEMO_CLOCK", "1", 1);
  return true;
}();

using Settings = std::map<std::string, float>;
using Frame = std::vector<float>;  // RGBA floats, rows bottom-up

constexpr int kW = 96, kH = 54;
constexpr double kFps = 12.0;
constexpr int kStartUp = startup::kFrames;
const hostkit::FigureOptions kDancing{1.0f, 0.0f, false};

// One instance, started up as a host's instances are, drawing the dancing figure into a float host framebuffer at the size the host gives it.
class Instance {
 public:
  Instance(const Settings& settings, int w, int h) : w_(w), h_(h) {
    Set(settings);
    EXPECT_EQ(effect_.SetupGL({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}), ffgl::kSuccess);
  }
  ~Instance() {
    Drop();
    effect_.ReleaseGL();
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Parameter values by name, stored as given; a name the effect lacks fails the test.
  void Set(const Settings& settings) {
    for (const auto& [name, value] : settings) {
      const auto p = effect_.FindParam(name);
      EXPECT_NE(p, nullptr) << name;
      if (p) p->value = value;
    }
  }

  void Resize(int w, int h) {
    w_ = w;
    h_ = h;
    EXPECT_EQ(effect_.ResizeViewport({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}), ffgl::kSuccess);
  }

  // The figure as the last frame's input showed it, as floats.
  const Frame& LastInput() const { return lastInput_; }

  Frame Draw(double t) {
    if (target_.width != w_ || target_.height != h_) {
      Drop();
      EXPECT_TRUE(target_.Create(w_, h_, GL_RGBA32F));
      input_ = hostkit::UploadTexture({}, w_, h_);
    }
    const std::vector<uint8_t> picture = hostkit::DrawFigure(w_, h_, t, kDancing);
    lastInput_.assign(picture.begin(), picture.end());
    for (float& v : lastInput_) v /= 255.0f;
    hostkit::UpdateTexture(input_, picture, w_, h_);
    EXPECT_EQ(testgl::ProcessHostFrame(effect_, input_, w_, h_, target_.framebuffer, t), ffgl::kSuccess);
    Frame out = hostkit::ReadPixelsFloat(target_.framebuffer, w_, h_);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_NO_GL_ERROR();
    return out;
  }

 private:
  void Drop() {
    target_.Release();
    if (input_) glDeleteTextures(1, &input_);
    input_ = 0;
  }

  IMAG_Glimmerdrift effect_;
  hostkit::HostTarget target_;
  GLuint input_ = 0;
  int w_, h_;
  Frame lastInput_;
};

// Identical bit for bit, NaN included; else the first frame that differs and by how much.
std::string Compare(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  if (a.size() != b.size()) return "frame counts " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t f = 0; f < a.size(); ++f) {
    if (a[f].size() == b[f].size() && std::memcmp(a[f].data(), b[f].data(), a[f].size() * sizeof(float)) == 0)
      continue;
    if (a[f].size() != b[f].size()) return "frame " + std::to_string(f) + " has another size";
    float worst = 0.0f;
    int texels = 0;
    for (size_t i = 0; i < a[f].size(); i += 4) {
      float d = 0.0f;
      for (size_t c = i; c < i + 4; ++c) {
        const float diff = std::abs(a[f][c] - b[f][c]);
        d = std::max(d, std::isnan(diff) ? 1e9f : diff);
      }
      worst = std::max(worst, d);
      texels += d > 0.0f;
    }
    return "frame " + std::to_string(f) + ": " + std::to_string(texels) + " pixels differ, by up to " +
           std::to_string(worst) + " (1e9: NaN)";
  }
  return "";
}

// Something the host does before a frame of the instance under test.
struct Change {
  int frame;
  Settings settings;
  int w = 0, h = 0;  // a resize when not 0
};

struct PoisonCase {
  const char* name;
  Settings settings;
  std::vector<Change> changes;
  // Other instances (these settings) are made, drawn and released in the context before the one under test.
  std::vector<Settings> before;
  int frames = kStartUp + 8;
};

void PrintTo(const PoisonCase& c, std::ostream* os) { *os << c.name; }

// The case's frames; `lastInput` gets the last frame's input.
std::vector<Frame> RunCase(const PoisonCase& c, Frame* lastInput) {
  for (const Settings& other : c.before) {
    Instance released(other, kW, kH);
    for (int f = 0; f < kStartUp + 3; ++f) released.Draw(f / kFps);
  }
  Instance instance(c.settings, kW, kH);
  std::vector<Frame> frames;
  for (int f = 0; f < c.frames; ++f) {
    for (const Change& change : c.changes) {
      if (change.frame != f) continue;
      instance.Set(change.settings);
      if (change.w != 0) instance.Resize(change.w, change.h);
    }
    frames.push_back(instance.Draw(0.5 + f / kFps));
  }
  *lastInput = instance.LastInput();
  return frames;
}

class PoisonedTargets : public testgl::GLTest, public testing::WithParamInterface<PoisonCase> {
 protected:
  void TearDown() override {
    targetseam::poisonNewTargets = false;
    testgl::GLTest::TearDown();
  }
};

// What the switch puts into a new target, read back: NaN in float formats, opaque magenta in 8-bit ones.
TEST_F(PoisonedTargets, NewTargetsHoldThePoison) {
  targetseam::poisonNewTargets = true;
  for (const GLenum format : {GL_RGBA16F, GL_RGBA32F, GL_RGBA8}) {
    RenderTarget t;
    ASSERT_TRUE(t.Create(3, 2, format));
    const Frame texels = hostkit::ReadPixelsFloat(t.Framebuffer(), 3, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (format == GL_RGBA8) {
      EXPECT_EQ(texels[4], 1.0f);
      EXPECT_EQ(texels[5], 0.0f);
      EXPECT_EQ(texels[6], 1.0f);
    } else {
      EXPECT_TRUE(std::isnan(texels[4])) << format;
    }
    t.Release();
  }
  EXPECT_NO_GL_ERROR();
}

TEST_P(PoisonedTargets, DrawExactlyWhatCleanTargetsDraw) {
  const PoisonCase& c = GetParam();
  targetseam::poisonNewTargets = false;
  Frame input;
  const std::vector<Frame> clean = RunCase(c, &input);
  targetseam::poisonNewTargets = true;
  const std::vector<Frame> poisoned = RunCase(c, &input);
  EXPECT_EQ(Compare(clean, poisoned), "");
  // The case draws the effect, not only the input its start-up frames show.
  const Frame& last = clean.back();
  int changed = 0;
  if (last.size() == input.size())
    for (size_t i = 0; i < last.size(); ++i) changed += std::abs(last[i] - input[i]) > 0.1f;
  EXPECT_GT(changed, 100) << "the effect shows";
}

const Settings kLeaves{{"Material", 4.0f}, {"Debris", 0.8f}};
const Settings kHalfScale{{"Render_Scale", 3.0f}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PoisonedTargets,
    testing::Values(PoisonCase{"StartUp", {{"Cling", 1.0f}, {"Studio_3D", 0.6f}}, {}, {}},
                    PoisonCase{"Resize", {}, {{kStartUp + 3, {}, 128, 40}, {kStartUp + 6, {}, 40, 72}}, {}},
                    PoisonCase{"RenderScaleChange",
                               {},
                               {{kStartUp + 3, kHalfScale}, {kStartUp + 6, {{"Render_Scale", 2.0f}}}},
                               {}},
                    PoisonCase{"DebrisSwitchedOnLate",
                               {{"Material", 0.0f}},
                               {{kStartUp + 3, {{"Material", 2.0f}, {"Debris", 0.9f}}}},
                               {}},
                    PoisonCase{"AfterOthersWereReleased", {{"Studio_3D", 0.5f}}, {}, {kLeaves, kHalfScale}}),
    [](const testing::TestParamInfo<PoisonCase>& info) { return std::string(info.param.name); });

// The instances of the replacement run: six made first, three of them released and replaced by the last three.
const std::vector<Settings> kReplacement = {
    {},
    {{"Studio_3D", 0.7f}},
    kLeaves,
    kHalfScale,
    {{"Material", 9.0f}, {"Debris", 1.0f}, {"Cling", 1.0f}},
    {{"Size", 0.07f}, {"Photos", 1.0f}},
    {{"Material", 5.0f}, {"Debris", 0.9f}, {"Studio_3D", 0.5f}},
    {{"Render_Scale", 2.0f}, {"Material", 2.0f}, {"Debris", 0.7f}},
    {{"Scope", 0.0f}, {"Drift", 1.5f}},
};
constexpr int kFirstFrames = kStartUp + 6;       // the first six instances' frames before the release
constexpr int kReplacedFrames = kStartUp + 10;   // every instance's frames after it
const double kReplacedStart = 0.5 + kFirstFrames / kFps;

std::vector<Frame> ReadFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Frame> frames;
  Frame frame(static_cast<size_t>(kW) * kH * 4);
  while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size() * sizeof(float))))
    frames.push_back(frame);
  return frames;
}

// The fresh process's side of the replacement test: one instance alone in the process, from the time the
// replacements start; run by that test with QEL_FRESH_INSTANCE and QEL_FRESH_OUT set, skipped otherwise.
TEST(ReleasedAndReplaced, FreshProcessDraws) {
  const char* which = std::getenv("QEL_FRESH_INSTANCE");
  const char* out = std::getenv("QEL_FRESH_OUT");
  if (which == nullptr || out == nullptr) GTEST_SKIP() << "run by NewInstancesDrawWhatAFreshProcessDraws";
  ASSERT_TRUE(testgl::MakeContext());
  Instance instance(kReplacement.at(static_cast<size_t>(std::atoi(which))), kW, kH);
  std::ofstream file(out, std::ios::binary);
  for (int f = 0; f < kReplacedFrames; ++f) {
    const Frame frame = instance.Draw(kReplacedStart + f / kFps);
    file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size() * sizeof(float)));
  }
  ASSERT_TRUE(file.good());
}

// A host keeps several instances in one context, releases some in a scattered order and makes new ones in their
// place: each new instance draws exactly what it draws alone in a fresh process (on the same driver).
TEST(ReleasedAndReplaced, NewInstancesDrawWhatAFreshProcessDraws) {
  ASSERT_TRUE(testgl::MakeContext());
  std::vector<std::unique_ptr<Instance>> slots;
  for (size_t i = 0; i < 6; ++i) slots.push_back(std::make_unique<Instance>(kReplacement[i], kW, kH));
  for (int f = 0; f < kFirstFrames; ++f)
    for (auto& instance : slots) instance->Draw(0.5 + f / kFps);
  const std::pair<size_t, size_t> replaced[] = {{4, 6}, {1, 7}, {3, 8}};  // slot, new instance
  for (const auto& [slot, made] : replaced) slots[slot].reset();
  for (const auto& [slot, made] : replaced) slots[slot] = std::make_unique<Instance>(kReplacement[made], kW, kH);
  std::map<size_t, std::vector<Frame>> drawn;
  for (int f = 0; f < kReplacedFrames; ++f)
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      Frame frame = slots[slot]->Draw(kReplacedStart + f / kFps);
      for (const auto& [s, made] : replaced)
        if (s == slot) drawn[made].push_back(std::move(frame));
    }
  slots.clear();

  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string dir = testing::TempDir();
  for (const auto& [slot, made] : replaced) {
    SCOPED_TRACE(testing::Message() << "new instance " << made << " in slot " << slot);
    const std::string frames = dir + "fresh_" + std::to_string(getpid()) + "_" + std::to_string(made) + ".bin";
    const std::string log = frames + ".log";
    const std::string command = "QEL_FRESH_INSTANCE=" + std::to_string(made) + " QEL_FRESH_OUT='" + frames + "' '" +
                                self + "' --gtest_filter=ReleasedAndReplaced.FreshProcessDraws >'" + log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(log).rdbuf();
    const std::vector<Frame> fresh = ReadFrames(frames);
    EXPECT_EQ(Compare(fresh, drawn[made]), "");
    std::remove(frames.c_str());
    std::remove(log.c_str());
  }
}

}  // namespace
