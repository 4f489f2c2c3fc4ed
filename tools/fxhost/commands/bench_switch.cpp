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

}  // namespace

int RunSwitchBench(const BenchOptions& options, const hostkit::PluginHost& host, hostkit::FrameDriver& driver,
                   const InputFrames& inputs) {
  const int w = driver.Width(), h = driver.Height();
  // Each start-up frame is timed as the frame a show would wait on.
  driver.SetStartUpRule(hostkit::StartUpRule::AsFrames);
  int frame = 0;
  const auto timed = [](const auto& call) {
    glFinish();
    const Clock::time_point t0 = Clock::now();
    const bool ok = call();
    glFinish();
    return ok ? MsSince(t0) : -1.0;
  };
  std::string error;
  const auto runFrame = [&](hostkit::PluginStage& instance) {
    if (!driver.SetChain({&instance}, &error)) return -1.0;
    return timed([&]() {
      const int f = frame++;
      return driver.Frame(f, inputs.At(f), &error);
    });
  };
  std::vector<TimedCall> calls;
  bool ok = true;
  // A new instance: its instantiation (with the settings given) and each of its first frames, the start-up's and
  // 12 more.
  const auto newInstance = [&](const char* name, hostkit::PluginStage& stage) {
    const double ms = timed([&]() {
      if (!stage.SetUp(w, h, &error)) return false;
      void* handle = stage.Instance();
      return ApplySettings(host.Params(handle), options.sets, [&](uint32_t i, float v) { host.SetParam(handle, i, v); });
    });
    calls.push_back({std::string(name) + ": instantiate", ms});
    ok = ok && ms >= 0.0;
    // The plugin's start-up frames, then as many as after a live change.
    for (int k = 1; k <= hostkit::kPluginStartUpFrames + kFramesAfter && ok; ++k) {
      calls.push_back({std::string(name) + ": frame " + std::to_string(k), runFrame(stage)});
      ok = calls.back().ms >= 0.0;
    }
  };

  hostkit::PluginStage first(host), second(host);
  newInstance("first instance", first);
  std::vector<double> warm;
  for (int k = 0; k < kWarmFrames && ok; ++k) {
    warm.push_back(runFrame(first));
    ok = warm.back() >= 0.0;
  }
  if (ok) newInstance("second instance", second);
  second.Release();
  const Show show = ShowFor(host.Params());
  for (size_t c = 0; c < show.count; ++c) {
    const LiveChange& change = show.changes[c];
    if (!ok) break;
    ok = ApplySettings(host.Params(first.Instance()), {change.setting}, [&](uint32_t i, float v) { host.SetParam(first.Instance(), i, v); });
    for (int k = 1; k <= kFramesAfter && ok; ++k) {
      calls.push_back({std::string(change.what) + ": frame " + std::to_string(k), runFrame(first), k == 1});
      ok = calls.back().ms >= 0.0;
    }
    if (!ok || change.back[0] == '\0') continue;
    ok = ApplySettings(host.Params(first.Instance()), {change.back}, [&](uint32_t i, float v) { host.SetParam(first.Instance(), i, v); });
    for (int k = 0; k < kFramesBetween && ok; ++k) ok = runFrame(first) >= 0.0;
  }
  // Warm frames again at the settings of the first ones, so that a machine whose load drifts over the run moves
  // the reference with it.
  if (ok) {
    ok = ApplySettings(host.Params(first.Instance()), show.start, [&](uint32_t i, float v) { host.SetParam(first.Instance(), i, v); }) &&
         ApplySettings(host.Params(first.Instance()), options.sets, [&](uint32_t i, float v) { host.SetParam(first.Instance(), i, v); });
    for (int k = 0; k < kFramesAfter && ok; ++k) {
      const double ms = runFrame(first);
      ok = ms >= 0.0;
      if (k >= kFramesAfter - kWarmFrames) warm.push_back(ms);
    }
  }
  first.Release();
  const std::string glErrors = hostkit::DrainGLErrors();
  if (!ok) {
    std::fprintf(stderr, "fxhost: a host call of the switch run failed\n");
    return 1;
  }

  const double warmMs = Median(warm);
  std::printf("fxhost bench --switch: %s at %dx%d, each call as a ratio to a warm frame (median of %zu at the "
              "start and the end: %.2f ms)\n",
              host.Name().c_str(), w, h, warm.size(), warmMs);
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
  std::printf("heaviest frame 2 to %d after a change/warm: %.2f (the new setting's own cost)\n",
              kFramesAfter, heaviestLater);
  std::printf("worst switch/warm: %.2f\n", worst);
  return 0;
}

}  // namespace fxhost::bench
