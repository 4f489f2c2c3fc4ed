// fxhost bench --switch: a new instance's instantiation and first frames, a second instance, and the frame after
// each live change of a show, each timed as a ratio to a warm frame.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "commands/bench_parts.h"
#include "plugin_stage.h"

namespace fxhost::bench {

namespace {

// One timed host call of the switch run: what it was and its wall-clock time with the GL work finished.
struct TimedCall {
  std::string what;
  double ms = 0.0;
  // A call a show can stall on: an instance's instantiate call and its first frames, the frame right after a
  // change. The later frames after a change carry the new setting's own cost; they are printed beside them.
  bool stall = true;
};

// The live changes of a show, in the order they are made: each one's first time, on an instance that has been
// drawing with the default settings. After its frames a change is set back (debris stays on for the material's
// change, which needs it), so that each change's frames carry its own cost and not that of the ones before it.
struct LiveChange {
  const char* what;
  const char* setting;
  const char* back;  // empty: kept for the next change
};
constexpr LiveChange kEffectChanges[] = {
    {"debris switched on (Material None to Auto)", "Material=Auto", ""},
    {"Material changed (Auto to Sparks)", "Material=Sparks", "Material=None"},
    {"Studio_3D raised from 0", "Studio_3D=1", "Studio_3D=0"},
    {"Render_Scale changed (Auto to 50%)", "Render_Scale=50%", "Render_Scale=Auto"},
    {"Scope changed (Person to Full Frame)", "Scope=Full Frame", "Scope=Person"},
    {"Mask_Source changed (Alpha to Luma Key)", "Mask_Source=Luma Key", "Mask_Source=Alpha (QelAlpha)"},
};
// The alpha plugin's: its methods and views.
constexpr LiveChange kAlphaChanges[] = {
    {"Method changed (Neural to Motion)", "Method=Motion", "Method=Neural"},
    {"Method changed (Neural to Plate)", "Method=Plate", "Method=Neural"},
    {"View changed (Cutout to Overlay)", "View=Overlay", "View=Cutout"},
};

// The changes of the plugin's show, and the settings of the warm frames they start from.
struct Show {
  const LiveChange* changes;
  size_t count;
  std::vector<std::string> start;
};

Show ShowFor(const std::vector<hostkit::ParamDescription>& params) {
  const bool effect = std::any_of(params.begin(), params.end(), [](const auto& p) { return p.name == "Material"; });
  if (effect)
    return {kEffectChanges, std::size(kEffectChanges),
            {"Material=None", "Studio_3D=0", "Render_Scale=Auto", "Scope=Person", "Mask_Source=Alpha (QelAlpha)"}};
  return {kAlphaChanges, std::size(kAlphaChanges), {"Method=Neural", "View=Cutout"}};
}
// Untimed frames after a change is set back, before the next one.
constexpr int kFramesBetween = 3;
// Frames timed after a new instance's instantiation and after each live change: whatever an instance spreads
// over frames shows in these.
constexpr int kFramesAfter = 12;
constexpr int kWarmFrames = 5;

// One switch run: the calls it timed and the warm frames they are weighed against.
class SwitchRun {
 public:
  SwitchRun(const BenchOptions& options, const hostkit::PluginHost& host, hostkit::FrameDriver& driver,
            const InputFrames& inputs)
      : options(options), host(host), driver(driver), inputs(inputs) {}

  // A new instance: its instantiation (with the settings given) and each of its first frames, the start-up's and
  // 12 more.
  void NewInstance(const char* name, hostkit::PluginStage& stage) {
    const double ms = Timed([&]() {
      if (!stage.Create(driver.Width(), driver.Height(), &error)) return false;
      return Set(stage, options.sets);
    });
    calls.push_back({std::string(name) + ": instantiate", ms});
    ok = ok && ms >= 0.0;
    // The plugin's start-up frames, then as many as after a live change.
    for (int k = 1; k <= hostkit::kPluginStartUpFrames + kFramesAfter && ok; ++k) {
      calls.push_back({std::string(name) + ": frame " + std::to_string(k), RunFrame(stage)});
      ok = calls.back().ms >= 0.0;
    }
  }

  // Warm frames of `stage` at its settings, the reference every call is weighed against.
  void WarmFrames(hostkit::PluginStage& stage) {
    for (int k = 0; k < kWarmFrames && ok; ++k) {
      warm.push_back(RunFrame(stage));
      ok = warm.back() >= 0.0;
    }
  }

  // Each live change of `show` on `stage`, its frames timed, then set back for the next.
  void PlayChanges(const Show& show, hostkit::PluginStage& stage) {
    for (size_t c = 0; c < show.count && ok; ++c) {
      const LiveChange& change = show.changes[c];
      ok = Set(stage, {change.setting});
      for (int k = 1; k <= kFramesAfter && ok; ++k) {
        calls.push_back({std::string(change.what) + ": frame " + std::to_string(k), RunFrame(stage), k == 1});
        ok = calls.back().ms >= 0.0;
      }
      if (!ok || change.back[0] == '\0') continue;
      ok = Set(stage, {change.back});
      for (int k = 0; k < kFramesBetween && ok; ++k) ok = RunFrame(stage) >= 0.0;
    }
  }

  // Warm frames again at the settings of the first ones, so that a machine whose load drifts over the run moves
  // the reference with it.
  void WarmFramesAgain(const Show& show, hostkit::PluginStage& stage) {
    if (!ok) return;
    ok = Set(stage, show.start) && Set(stage, options.sets);
    for (int k = 0; k < kFramesAfter && ok; ++k) {
      const double ms = RunFrame(stage);
      ok = ms >= 0.0;
      if (k >= kFramesAfter - kWarmFrames) warm.push_back(ms);
    }
  }

  bool Ok() const { return ok; }

  // Every call as a ratio to the warm frames' median; the exit status.
  int Print(const std::string& glErrors) const {
    const double warmMs = Median(warm);
    std::printf(
        "fxhost bench --switch: %s at %dx%d, each call as a ratio to a warm frame (median of %zu at the "
        "start and the end: %.2f ms)\n",
        host.Name().c_str(), driver.Width(), driver.Height(), warm.size(), warmMs);
    std::printf("GL driver: %s\n", hostkit::DriverDescription().c_str());
    for (const std::string& s : options.sets) std::printf("setting: %s\n", s.c_str());
    double worst = 0.0, heaviestLater = 0.0;
    for (const TimedCall& c : calls) {
      const double ratio = c.ms / std::max(warmMs, 1e-6);
      double& mark = c.stall ? worst : heaviestLater;
      mark = std::max(mark, ratio);
      std::printf("%s: %.2f (%.2f ms)\n", c.what.c_str(), ratio, c.ms);
    }
    if (!glErrors.empty()) {
      std::printf("GL errors: %s\n", glErrors.c_str());
      return 1;
    }
    std::printf("heaviest frame 2 to %d after a change/warm: %.2f (the new setting's own cost)\n", kFramesAfter,
                heaviestLater);
    std::printf("worst switch/warm: %.2f\n", worst);
    return 0;
  }

 private:
  // The call's wall-clock time with the GL work finished, or -1 when it failed.
  template <typename Call>
  static double Timed(const Call& call) {
    glFinish();
    const Clock::time_point t0 = Clock::now();
    const bool done = call();
    glFinish();
    return done ? MsSince(t0) : -1.0;
  }
  double RunFrame(hostkit::PluginStage& instance) {
    if (!driver.SetChain({&instance}, &error)) return -1.0;
    return Timed([&]() {
      const int f = frame++;
      return driver.Frame(f, inputs.At(f), &error);
    });
  }
  bool Set(hostkit::PluginStage& stage, const std::vector<std::string>& sets) {
    void* handle = stage.Instance();
    return ApplySettings(host.Params(handle), sets, [&](uint32_t i, float v) { host.SetParam(handle, i, v); });
  }

  const BenchOptions& options;
  const hostkit::PluginHost& host;
  hostkit::FrameDriver& driver;
  const InputFrames& inputs;
  std::string error;
  int frame = 0;
  bool ok = true;
  std::vector<TimedCall> calls;
  std::vector<double> warm;
};

}  // namespace

int RunSwitchBench(const BenchOptions& options, const hostkit::PluginHost& host, hostkit::FrameDriver& driver,
                   const InputFrames& inputs) {
  // Each start-up frame is timed as the frame a show would wait on.
  driver.SetStartUpRule(hostkit::StartUpRule::AsFrames);
  SwitchRun run(options, host, driver, inputs);
  hostkit::PluginStage first(host), second(host);
  run.NewInstance("first instance", first);
  run.WarmFrames(first);
  if (run.Ok()) run.NewInstance("second instance", second);
  second.Release();
  const Show show = ShowFor(host.Params());
  run.PlayChanges(show, first);
  run.WarmFramesAgain(show, first);
  first.Release();
  const std::string glErrors = hostkit::DrainGLErrors();
  if (!run.Ok()) {
    std::fprintf(stderr, "fxhost: a host call of the switch run failed\n");
    return 1;
  }
  return run.Print(glErrors);
}

}  // namespace fxhost::bench
