// fxhost bench: the plugin's frame cost against a plain copy pass of the same size, with per-section
// costs, set-up times of a first and a second instance and heap allocations per warm frame.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <valgrind/callgrind.h>

#include "commands/alloc_counter.h"
#include "commands/bench_parts.h"
#include "frame/host_state.h"
#include "plugin_stage.h"
#include "session/chain.h"

namespace fxhost {

namespace {

using bench::Clock;
using bench::CopyPass;
using bench::InputFrames;
using bench::kSectionNames;
using bench::kSections;
using bench::Median;
using bench::MeasureSections;
using bench::MsSince;
using bench::RunSwitchBench;

struct Instance {
  void* handle = nullptr;
  double instantiateMs = 0.0;
  double firstFrameMs = 0.0;
};

}  // namespace

int RunBench(const BenchOptions& options) {
  int w = 0, h = 0;
  if (!ParseSize(options.size, &w, &h)) return 2;
  // Set-up times mean nothing when the driver's disk cache already holds the programs.
  const bool cacheDisabledHere = std::getenv("MESA_SHADER_CACHE_DISABLE") == nullptr;
  if (cacheDisabledHere) setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  // The effect clock follows the host time the frames are sent with, so every run draws the same pictures
  // and instruction counts repeat.
  setenv("FX_DEMO_CLOCK", "1", 1);

  // Bench draws what a VJ host draws: no clear, the input textures its own.
  hostkit::FrameDriver driver;
  std::string error;
  if (!driver.Open(w, h, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  driver.SetClearTargets(false);
  hostkit::PluginHost host;
  if (!host.Load(options.plugin, &error)) {
    std::fprintf(stderr, "fxhost: cannot load %s: %s\n", options.plugin.c_str(), error.c_str());
    return 1;
  }
  // The plugins of --chain in front, each set up once; --set PLUGIN:NAME=VALUE goes to the one of that name.
  if (!options.chain.empty() && options.switches) {
    std::fprintf(stderr, "fxhost: bench --switch times one plugin's instances; leave out --chain\n");
    return 2;
  }
  std::vector<std::unique_ptr<hostkit::PluginHost>> chainHosts;
  std::vector<std::unique_ptr<hostkit::PluginStage>> chainStages;
  std::vector<std::string> names;
  for (const std::string& path : options.chain) {
    chainHosts.push_back(std::make_unique<hostkit::PluginHost>());
    if (!chainHosts.back()->Load(path, &error)) {
      std::fprintf(stderr, "fxhost: cannot load %s (--chain): %s\n", path.c_str(), error.c_str());
      return 1;
    }
    chainStages.push_back(std::make_unique<hostkit::PluginStage>(*chainHosts.back()));
    names.push_back(chainHosts.back()->Name());
  }
  names.push_back(host.Name());
  std::vector<std::vector<std::string>> perLink;
  if (!RouteSettings(names, options.sets, &perLink, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 2;
  }
  for (size_t k = 0; k < chainStages.size(); ++k) {
    hostkit::PluginStage& link = *chainStages[k];
    const auto set = [&](uint32_t i, float v) { chainHosts[k]->SetParam(link.Instance(), i, v); };
    if (!link.SetUp(w, h, &error) || !ApplySettings(chainHosts[k]->Params(link.Instance()), perLink[k], set)) {
      std::fprintf(stderr, "fxhost: the chain's %s could not be set up\n", names[k].c_str());
      return 1;
    }
  }
  const auto chainWith = [&](hostkit::PluginStage& stage) {
    std::vector<hostkit::FrameStage*> stages;
    for (const auto& link : chainStages) stages.push_back(link.get());
    stages.push_back(&stage);
    return driver.SetChain(stages, &error);
  };
  const auto releaseChain = [&]() {
    for (auto it = chainStages.rbegin(); it != chainStages.rend(); ++it) (*it)->Release();
    for (auto& h : chainHosts) h->Call(ffgl::kDeinitialise);
  };

  const GLuint framebuffer = driver.OutputFramebuffer();
  CopyPass copy;
  if (!copy.Create()) {
    std::fprintf(stderr, "fxhost: the copy pass did not compile\n");
    return 1;
  }
  InputFrames inputs;
  inputs.Create(w, h, options.warmup + options.frames);
  if (options.switches) {
    const int result = RunSwitchBench(options, host, driver, inputs);
    inputs.Release();
    copy.Release();
    host.Call(ffgl::kDeinitialise);
    return result;
  }
  const auto cleanUp = [&]() {
    inputs.Release();
    copy.Release();
    releaseChain();
  };

  hostkit::PluginStage firstStage(host), secondStage(host);
  // Instantiation plus the first frame drawn, which build whatever the effect creates ahead or lazily: the plugin's
  // start-up frames (on the first input) count with the first frame.
  const auto setUp = [&](hostkit::PluginStage& stage, Instance* out) {
    glFinish();
    Clock::time_point t0 = Clock::now();
    const bool made = stage.SetUp(w, h, &error);
    out->instantiateMs = MsSince(t0);
    out->handle = stage.Instance();
    if (!made) return false;
    const auto set = [&](uint32_t i, float v) { host.SetParam(out->handle, i, v); };
    if (!ApplySettings(host.Params(out->handle), perLink.back(), set)) return false;
    if (!chainWith(stage)) return false;
    glFinish();
    t0 = Clock::now();
    const bool ok = driver.Frame(0, inputs.At(0), &error);
    glFinish();
    out->firstFrameMs = MsSince(t0);
    return ok;
  };

  Instance first, second;
  if (!setUp(firstStage, &first)) {
    std::fprintf(stderr, "fxhost: the first instance could not be set up or run\n");
    firstStage.Release();
    cleanUp();
    return first.handle ? 2 : 1;
  }
  if (!options.callgrind) {
    if (!setUp(secondStage, &second)) {
      std::fprintf(stderr, "fxhost: the second instance could not be set up or run\n");
      firstStage.Release();
      secondStage.Release();
      cleanUp();
      return 1;
    }
    secondStage.Release();
  }
  if (!chainWith(firstStage)) {
    firstStage.Release();
    cleanUp();
    return 1;
  }
  const auto measuredFrame = [&](int f) { return driver.Frame(f, inputs.At(f), &error); };

  for (int f = 1; f <= options.warmup; ++f) {
    if (!measuredFrame(f)) {
      std::fprintf(stderr, "fxhost: warm-up frame %d failed\n", f);
      firstStage.Release();
      cleanUp();
      return 1;
    }
    copy.Draw(inputs.At(f), framebuffer, w, h);
  }
  glFinish();

  std::vector<double> frameMs, copyMs, ratios;
  uint64_t newCalls = 0, mallocCalls = 0;
  bool failed = false;
  if (options.callgrind) {
    // Plugin frames and copy frames in two blocks, each dumped on its own: instruction counts need
    // no interleaving, and the counters see nothing but the measured frames.
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_ZERO_STATS;
    for (int k = 0; k < options.frames && !failed; ++k) failed = !measuredFrame(options.warmup + 1 + k);
    glFinish();
    CALLGRIND_DUMP_STATS_AT("fxhost bench: plugin frames");
    for (int k = 0; k < options.frames; ++k) copy.Draw(inputs.At(options.warmup + 1 + k), framebuffer, w, h);
    glFinish();
    CALLGRIND_DUMP_STATS_AT("fxhost bench: copy frames");
    CALLGRIND_STOP_INSTRUMENTATION;
  }
  for (int k = 0; k < options.frames && !failed && !options.callgrind; ++k) {
    const int f = options.warmup + 1 + k;
    glFinish();
    StartCountingAllocations();
    Clock::time_point t0 = Clock::now();
    failed = !measuredFrame(f);
    glFinish();
    const double a = MsSince(t0);
    const AllocationCounts counted = StopCountingAllocations();
    newCalls += counted.newCalls;
    mallocCalls += counted.mallocCalls;
    t0 = Clock::now();
    copy.Draw(inputs.At(f), framebuffer, w, h);
    glFinish();
    const double b = MsSince(t0);
    frameMs.push_back(a);
    copyMs.push_back(b);
    ratios.push_back(a / std::max(b, 1e-6));
  }
  firstStage.Release();
  if (failed) {
    std::fprintf(stderr, "fxhost: a measured frame failed\n");
    cleanUp();
    return 1;
  }

  std::vector<double> perSection[kSections];
  const std::string glDriver = hostkit::DriverDescription();
  const bool sectionsOk = options.callgrind || MeasureSections(options, driver, inputs, perSection);
  const std::string glErrors = hostkit::DrainGLErrors();
  cleanUp();
  host.Call(ffgl::kDeinitialise);

  std::printf("fxhost bench: %s at %dx%d, %d measured frames after %d warm-up, interleaved with a copy pass (A B A B)\n",
              host.Name().c_str(), w, h, options.frames, options.warmup);
  std::printf("GL driver: %s\n", glDriver.c_str());
  for (size_t k = 0; k + 1 < names.size(); ++k) std::printf("in front (--chain): %s\n", names[k].c_str());
  for (const std::string& s : options.sets) std::printf("setting: %s\n", s.c_str());
  if (cacheDisabledHere) std::printf("Mesa shader cache: disabled for this run\n");
  // A first frame does a warm frame's work as well; what the instance costs to set up is the rest.
  const double warmMs = frameMs.empty() ? 0.0 : Median(frameMs);
  const auto setUpMs = [&](const Instance& i) { return i.instantiateMs + std::max(0.0, i.firstFrameMs - warmMs); };
  const double firstMs = setUpMs(first);
  if (options.callgrind)
    std::printf("set-up ms: first instance %.2f (instantiate %.2f + start-up and first frame %.2f)", first.instantiateMs +
                first.firstFrameMs, first.instantiateMs, first.firstFrameMs);
  else
    std::printf("set-up ms (instantiation plus the start-up and first frame beyond a warm frame's %.2f): first instance "
                "%.2f (instantiate %.2f + start-up and first frame %.2f)", warmMs, firstMs, first.instantiateMs,
                first.firstFrameMs);
  if (!options.callgrind) {
    const double secondMs = setUpMs(second);
    std::printf(", second instance %.2f (instantiate %.2f + first frame %.2f) = %.1f %% of the first", secondMs,
                second.instantiateMs, second.firstFrameMs, 100.0 * secondMs / std::max(firstMs, 1e-6));
  }
  std::printf("\n");
  if (!glErrors.empty()) std::printf("GL errors: %s\n", glErrors.c_str());
  if (options.callgrind) {
    std::printf("callgrind: instrumented %d plugin frames and %d copy frames, dumped as two parts\n", options.frames,
                options.frames);
    return glErrors.empty() ? 0 : 1;
  }
  const auto stats = [](const char* label, const std::vector<double>& v) {
    std::printf("%s ms: median %.3f min %.3f max %.3f\n", label, Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  stats("frame", frameMs);
  stats("copy", copyMs);
  const double copyMedian = std::max(Median(copyMs), 1e-6);
  if (sectionsOk) {
    std::printf("sections (wall clock with glFinish at each section mark, effect linked in-process; "
                "llvmpipe's timer queries are not used):\n");
    double sum = 0.0;
    for (int s = 0; s < kSections; ++s) {
      const double m = Median(perSection[s]);
      sum += m;
      std::printf("  %-7s %9.3f ms  %7.2f x copy\n", kSectionNames[s], m, m / copyMedian);
    }
    std::printf("  %-7s %9.3f ms  %7.2f x copy\n", "sum", sum, sum / copyMedian);
  } else {
    std::printf("sections: not measured (the in-process effect failed)\n");
  }
  if (AllocationsCounted()) {
    const double n = static_cast<double>(options.frames);
    std::printf("heap allocations per warm frame: %.2f operator new (plugin), %.2f malloc in all (GL driver included)\n",
                static_cast<double>(newCalls) / n, static_cast<double>(mallocCalls) / n);
  } else {
    std::printf("heap allocations per warm frame: not counted in a sanitizer build\n");
  }
  // What keeping the host's GL state costs each host call: saved on entry, the clean state set, restored.
  {
    constexpr int kCalls = 2000;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) ffglex::ScopedHostState kept;
    std::printf("host state kept per host call: %.2f us\n", MsSince(t0) * 1000.0 / kCalls);
  }
  if (!glErrors.empty()) return 1;
  std::printf("ratio frame/copy at %dx%d: %.2f\n", w, h, Median(ratios));
  return 0;
}

}  // namespace fxhost
