// fxhost bench's section costs: the effect linked in-process, with a hook that finishes the GL work at every mark.
#include "commands/bench_parts.h"

#include <cstring>
#include <string>

#include "diag/perf_log.h"
#include "effect/glimmerdrift.h"
#include "host/plugin_info.h"
#include "session/effect_stage.h"

namespace fxhost::bench {

const char* const kSectionNames[kSections] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

namespace {

struct SectionClock {
  Clock::time_point last;
  int open = -1;  // section running since `last`; -1 before the first mark
  double ms[kSections] = {};
};
SectionClock gSectionClock;

void OnPassMark(int section) {
  glFinish();
  const Clock::time_point now = Clock::now();
  if (gSectionClock.open >= 0)
    gSectionClock.ms[gSectionClock.open] += std::chrono::duration<double, std::milli>(now - gSectionClock.last).count();
  gSectionClock.open = section;
  gSectionClock.last = now;
}

// The linked-in effect with the section hook on around each of its frames only, from a finished GL queue, so
// that each frame's section times are its own.
class SectionTimedStage final : public hostkit::FrameStage {
 public:
  explicit SectionTimedStage(hostkit::FrameStage& inner) : inner(inner) {}
  bool Create(int width, int height, std::string* error) override { return inner.Create(width, height, error); }
  void SendClock(const hostkit::HostFrame& frame) override { inner.SendClock(frame); }
  bool Run(const ffgl::HostTexture& input, GLuint framebuffer) override {
    glFinish();
    gSectionClock = SectionClock{};
    diag::SetPassMarkHook(OnPassMark);
    const bool drawn = inner.Run(input, framebuffer);
    diag::SetPassMarkHook(nullptr);
    return drawn;
  }
  bool StartingUp() const override { return inner.StartingUp(); }
  void Release() override { inner.Release(); }

 private:
  hostkit::FrameStage& inner;
};

}  // namespace

bool MarksSections(const hostkit::PluginHost& host) {
  const ffgl::PluginInfoRecord& linkedIn = GetPluginInfo()->info;
  return host.UniqueId() == std::string(linkedIn.uniqueId, strnlen(linkedIn.uniqueId, sizeof linkedIn.uniqueId));
}

bool MeasureSections(const BenchOptions& options, const std::vector<std::string>& sets,
                     const std::vector<hostkit::FrameStage*>& front, hostkit::FrameDriver& driver,
                     const InputFrames& inputs, std::vector<double> (&perSection)[kSections]) {
  IMAG_Glimmerdrift effect;
  if (!ApplySettings(DescribeEffect(effect), sets, [&](uint32_t i, float v) { effect.SetParameterFloat(i, v); }))
    return false;
  EffectStage effectStage(effect);
  SectionTimedStage timed(effectStage);
  std::string error;
  if (!timed.Create(driver.Width(), driver.Height(), &error)) return false;
  std::vector<hostkit::FrameStage*> chain = front;
  chain.push_back(&timed);
  bool ok = driver.SetChain(chain, &error);
  // The start-up frames run before frame 0, on its input, and are not counted.
  const int total = options.warmup + options.frames;
  for (int f = 0; f < total && ok; ++f) {
    ok = driver.Frame(f, inputs.At(f), &error);
    if (f >= options.warmup)
      for (int s = 0; s < kSections; ++s) perSection[s].push_back(gSectionClock.ms[s]);
  }
  timed.Release();
  return ok;
}

}  // namespace fxhost::bench
