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
#include "commands/command_line.h"
#include "frame/host_state.h"
#include "plugin_stage.h"
#include "session/render_session.h"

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

int Say(const std::string& message, int status) {
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
  return status;
}

// Timings that repeat: the driver's disk cache off (set-up times mean nothing when it already holds the programs),
// and the effect clock on the host time the frames are sent with, so every run draws the same pictures and
// instruction counts repeat. True when this run turned the cache off.
bool PrepareRepeatableRun() {
  const bool cacheDisabledHere = std::getenv("MESA_SHADER_CACHE_DISABLE") == nullptr;
  if (cacheDisabledHere) setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  FollowHostTime(false);
  return cacheDisabledHere;
}

// Loads the plugin benched behind the plugins of --chain through the one session set-up, its clock sending no tempo,
// as a VJ host draws (no clear, the input textures its own). Its own instance, with --set routed to each plugin
// (PLUGIN:NAME=VALUE to the one of that name), is the first instance timed; --switch makes its instances itself.
// 0 or the command's exit status after a line on stderr.
int OpenBench(const BenchOptions& options, int w, int h, RenderSession* session) {
  if (!options.chain.empty() && options.switches)
    return Say("bench --switch times one plugin's instances; leave out --chain", 2);
  SessionPlan plan;
  plan.plugin = options.plugin;
  plan.chain = options.chain;
  plan.bpm = 0.0;
  plan.sets = options.sets;
  std::string error;
  std::vector<std::string> sets;
  const int status = options.switches ? (OpenSession(plan, w, h, session, &sets, &error) ? 0 : 1)
                                      : SetUpSession(plan, w, h, session, &error);
  if (status == 1) return Say(error, 1);
  session->Driver().SetClearTargets(false);
  return status;
}

// The first frame drawn, which builds whatever the effect creates ahead or lazily: the plugin's start-up frames (on
// the first input) count with it.
bool TimeFirstFrame(RenderSession& session, const InputFrames& inputs, Instance* out) {
  std::string error;
  glFinish();
  const Clock::time_point t0 = Clock::now();
  const bool ok = session.Driver().Frame(0, inputs.At(0), &error);
  glFinish();
  out->firstFrameMs = MsSince(t0);
  return ok;
}

// A second instance behind the chain: its instantiation, with the plugin's settings, plus its first frame.
bool SetUpTimed(const BenchOptions& options, RenderSession& session, hostkit::PluginStage& stage,
                const InputFrames& inputs, Instance* out) {
  std::string error;
  std::vector<std::string> sets;
  if (!session.PluginSettings(options.sets, &sets)) return false;
  glFinish();
  const Clock::time_point t0 = Clock::now();
  const bool made = stage.Create(session.Width(), session.Height(), &error);
  out->instantiateMs = MsSince(t0);
  out->handle = stage.Instance();
  if (!made) return false;
  const hostkit::PluginHost& host = session.Host();
  if (!ApplySettings(host.Params(out->handle), sets, [&](uint32_t i, float v) { host.SetParam(out->handle, i, v); }))
    return false;
  std::vector<hostkit::FrameStage*> chain = session.FrontStages();
  chain.push_back(&stage);
  return session.Driver().SetChain(chain, &error) && TimeFirstFrame(session, inputs, out);
}

struct FrameTimes {
  std::vector<double> frameMs, copyMs, ratios;
  uint64_t newCalls = 0, mallocCalls = 0;
};

// The plugin's frames after the warm-up, each followed by a copy pass on the same input (A B A B).
bool TimeInterleaved(const BenchOptions& options, RenderSession& session, const CopyPass& copy,
                     const InputFrames& inputs, FrameTimes* times) {
  std::string error;
  const int w = session.Width(), h = session.Height();
  for (int k = 0; k < options.frames; ++k) {
    const int f = options.warmup + 1 + k;
    glFinish();
    StartCountingAllocations();
    Clock::time_point t0 = Clock::now();
    const bool drawn = session.Driver().Frame(f, inputs.At(f), &error);
    glFinish();
    const double a = MsSince(t0);
    const AllocationCounts counted = StopCountingAllocations();
    if (!drawn) return false;
    times->newCalls += counted.newCalls;
    times->mallocCalls += counted.mallocCalls;
    t0 = Clock::now();
    copy.Draw(inputs.At(f), session.OutputFramebuffer(), w, h);
    glFinish();
    const double b = MsSince(t0);
    times->frameMs.push_back(a);
    times->copyMs.push_back(b);
    times->ratios.push_back(a / std::max(b, 1e-6));
  }
  return true;
}

// Plugin frames and copy frames in two blocks, each dumped on its own: instruction counts need no interleaving,
// and the counters see nothing but the measured frames.
bool InstrumentForCallgrind(const BenchOptions& options, RenderSession& session, const CopyPass& copy,
                            const InputFrames& inputs) {
  std::string error;
  bool failed = false;
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_ZERO_STATS;
  for (int k = 0; k < options.frames && !failed; ++k) {
    const int f = options.warmup + 1 + k;
    failed = !session.Driver().Frame(f, inputs.At(f), &error);
  }
  glFinish();
  CALLGRIND_DUMP_STATS_AT("fxhost bench: plugin frames");
  for (int k = 0; k < options.frames; ++k)
    copy.Draw(inputs.At(options.warmup + 1 + k), session.OutputFramebuffer(), session.Width(), session.Height());
  glFinish();
  CALLGRIND_DUMP_STATS_AT("fxhost bench: copy frames");
  CALLGRIND_STOP_INSTRUMENTATION;
  return !failed;
}

void PrintHeader(const BenchOptions& options, const RenderSession& session, const std::string& glDriver,
                 bool cacheDisabledHere) {
  std::printf(
      "fxhost bench: %s at %dx%d, %d measured frames after %d warm-up, interleaved with a copy pass (A B A B)\n",
      session.Host().Name().c_str(), session.Width(), session.Height(), options.frames, options.warmup);
  std::printf("GL driver: %s\n", glDriver.c_str());
  for (size_t k = 0; k < session.ChainLength(); ++k)
    std::printf("in front (--chain): %s\n", session.ChainHost(k).Name().c_str());
  for (const std::string& s : options.sets) std::printf("setting: %s\n", s.c_str());
  if (cacheDisabledHere) std::printf("Mesa shader cache: disabled for this run\n");
}

// A first frame does a warm frame's work as well; what the instance costs to set up is the rest.
void PrintSetUp(const BenchOptions& options, const Instance& first, const Instance& second, double warmMs) {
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
}

void PrintSections(const RenderSession& session, bool marksSections, bool sectionsOk,
                   const std::vector<double> (&perSection)[kSections], double copyMedian) {
  if (!marksSections) {
    std::printf("sections: none to time (%s marks no sections of its own)\n", session.Host().Name().c_str());
  } else if (sectionsOk) {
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
}

void PrintTimes(const BenchOptions& options, const FrameTimes& times, const RenderSession& session, bool marksSections,
                bool sectionsOk, const std::vector<double> (&perSection)[kSections]) {
  const auto stats = [](const char* label, const std::vector<double>& v) {
    std::printf("%s ms: median %.3f min %.3f max %.3f\n", label, Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  stats("frame", times.frameMs);
  stats("copy", times.copyMs);
  PrintSections(session, marksSections, sectionsOk, perSection, std::max(Median(times.copyMs), 1e-6));
  if (AllocationsCounted()) {
    const double n = static_cast<double>(options.frames);
    std::printf(
        "heap allocations per warm frame: %.2f operator new (plugin), %.2f malloc in all (GL driver included)\n",
        static_cast<double>(times.newCalls) / n, static_cast<double>(times.mallocCalls) / n);
  } else {
    std::printf("heap allocations per warm frame: not counted in a sanitizer build\n");
  }
  // What keeping the host's GL state costs each host call: saved on entry, the clean state set, restored.
  constexpr int kCalls = 2000;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kCalls; ++i) ffglex::ScopedHostState kept;
  std::printf("host state kept per host call: %.2f us\n", MsSince(t0) * 1000.0 / kCalls);
}

// The timed part of a run once the plugins are loaded: the two instances' set-up, the warm-up, the measured frames
// and the sections, then the report.
int TimePlugin(const BenchOptions& options, RenderSession& session, const CopyPass& copy, const InputFrames& inputs,
               bool cacheDisabledHere) {
  std::string error;
  // The first instance is the session's own, made by its set-up.
  Instance first{.handle = session.PluginInstance(), .instantiateMs = session.PluginSetUpMs()}, second;
  if (!TimeFirstFrame(session, inputs, &first)) return Say("the first instance could not be run", 1);
  if (!options.callgrind) {
    hostkit::PluginStage secondStage(session.Host());
    const bool secondOk = SetUpTimed(options, session, secondStage, inputs, &second);
    secondStage.Release();
    if (!secondOk) return Say("the second instance could not be set up or run", 1);
  }
  if (!session.RestoreChain(&error)) return Say(error, 1);
  for (int f = 1; f <= options.warmup; ++f) {
    if (!session.Driver().Frame(f, inputs.At(f), &error))
      return Say("warm-up frame " + std::to_string(f) + " failed", 1);
    copy.Draw(inputs.At(f), session.OutputFramebuffer(), session.Width(), session.Height());
  }
  glFinish();
  FrameTimes times;
  const bool measured = options.callgrind ? InstrumentForCallgrind(options, session, copy, inputs)
                                          : TimeInterleaved(options, session, copy, inputs, &times);
  // The sections are timed with the plugin's instance gone, behind the chain's.
  session.ReleasePluginInstance();
  if (!measured) return Say("a measured frame failed", 1);

  std::vector<double> perSection[kSections];
  const std::string glDriver = hostkit::DriverDescription();
  const bool marksSections = bench::MarksSections(session.Host());
  std::vector<std::string> sets;
  const bool sectionsOk = options.callgrind || !marksSections ||
                          (session.PluginSettings(options.sets, &sets) &&
                           MeasureSections(options, sets, session.FrontStages(), session.Driver(), inputs, perSection));
  const std::string glErrors = hostkit::DrainGLErrors();

  PrintHeader(options, session, glDriver, cacheDisabledHere);
  PrintSetUp(options, first, second, times.frameMs.empty() ? 0.0 : Median(times.frameMs));
  if (!glErrors.empty()) std::printf("GL errors: %s\n", glErrors.c_str());
  if (options.callgrind) {
    std::printf("callgrind: instrumented %d plugin frames and %d copy frames, dumped as two parts\n", options.frames,
                options.frames);
    return glErrors.empty() ? 0 : 1;
  }
  PrintTimes(options, times, session, marksSections, sectionsOk, perSection);
  if (!glErrors.empty()) return 1;
  std::printf("ratio frame/copy at %dx%d: %.2f\n", session.Width(), session.Height(), Median(times.ratios));
  return 0;
}

}  // namespace

int RunBench(const BenchOptions& options) {
  int w = 0, h = 0;
  if (!ParseSize(options.size, &w, &h)) return 2;
  const bool cacheDisabledHere = PrepareRepeatableRun();
  RenderSession session;
  if (const int status = OpenBench(options, w, h, &session)) return status;
  CopyPass copy;
  if (!copy.Create()) return Say("the copy pass did not compile", 1);
  InputFrames inputs;
  inputs.Create(w, h, options.warmup + options.frames);
  const int status = options.switches ? RunSwitchBench(options, session.Host(), session.Driver(), inputs)
                                      : TimePlugin(options, session, copy, inputs, cacheDisabledHere);
  inputs.Release();
  copy.Release();
  session.Close();
  return status;
}

Command AddBenchCommand(CLI::App& app) {
  auto options = std::make_shared<BenchOptions>();
  CLI::App* command = app.add_subcommand("bench", "Time the plugin against a plain copy pass of the same size");
  AddPluginArgument(command, &options->plugin);
  AddChainOption(command, &options->chain);
  AddSizeOption(command, &options->size, "Output size WxH");
  command->add_option("--frames", options->frames, "Measured frames")->default_val(30)->check(CLI::Range(1, 100000));
  command->add_option("--warmup", options->warmup, "Warm-up frames")->default_val(10)->check(CLI::Range(0, 100000));
  AddSettingsOptions(command, &options->sets, nullptr);
  command->add_flag("--switch", options->switches,
                    "Time a new instance's instantiation and first frames, a second instance, and the frame after "
                    "each live change, each as a ratio to a warm frame");
  command->add_flag("--callgrind", options->callgrind,
                    "Instrument only the measured frames (run under valgrind --tool=callgrind --instr-atstart=no)");
  return {command, [options] { return RunBench(*options); }};
}

}  // namespace fxhost
