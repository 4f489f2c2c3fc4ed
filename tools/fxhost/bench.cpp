// fxhost bench: the plugin's frame cost against a plain copy pass of the same size, with per-section
// costs, set-up times of a first and a second instance and heap allocations per warm frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <valgrind/callgrind.h>

#include "commands.h"
#include "demo_figure.h"
#include "diag/perf_log.h"
#include "effect/glimmerdrift.h"
#include "frame/host_state.h"
#include "gl_helpers.h"
#include "headless_gl.h"

// ---------------------------------------------------------------------------------------------------
// Allocation counting. The replacements live in the executable, so the dlopened plugin's operator new
// binds to them as well; malloc is counted separately because the GL driver (C) allocates through it.
// Sanitizer builds keep their own allocator and report no counts.
// ---------------------------------------------------------------------------------------------------
#if defined(__SANITIZE_ADDRESS__)
#define FXHOST_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FXHOST_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef FXHOST_COUNT_ALLOCATIONS
#define FXHOST_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gNewCalls{0};
std::atomic<uint64_t> gMallocCalls{0};
}  // namespace

#if FXHOST_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}

namespace {
void* CountedNew(size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gNewCalls.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* CountedNewAligned(size_t size, std::align_val_t align) {
  if (gCounting.load(std::memory_order_relaxed)) gNewCalls.fetch_add(1, std::memory_order_relaxed);
  const size_t a = static_cast<size_t>(align);
  void* p = std::aligned_alloc(a, (std::max<size_t>(size, 1) + a - 1) / a * a);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(size_t size) { return CountedNew(size); }
void* operator new[](size_t size) { return CountedNew(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t a) { return CountedNewAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return CountedNewAligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#endif

namespace fxhost {

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The floor no effect can beat: read the input once, write the output once.
const char* const kBenchCopyVS = R"(#version 410 core
// Full-screen triangle from the vertex index; no buffers.
out vec2 uv;
void main()
{
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kBenchCopyFS = R"(#version 410 core
// Plain copy of the input texture: the benchmark's reference pass.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
void main()
{
    fragColor = texture(src, uv);
}
)";

struct CopyPass {
  GLuint program = 0;
  GLuint vao = 0;

  bool Create() {
    program = hostkit::BuildProgram(kBenchCopyVS, kBenchCopyFS);
    if (!program) return false;
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "src"), 0);
    glUseProgram(0);
    glGenVertexArrays(1, &vao);
    return true;
  }
  void Draw(GLuint texture, GLuint framebuffer, int w, int h) const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, w, h);
    glUseProgram(program);
    glBindVertexArray(vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
  }
  void Release() {
    if (vao) glDeleteVertexArrays(1, &vao);
    if (program) glDeleteProgram(program);
    vao = program = 0;
  }
};

// Input pictures prepared before timing, played forwards then backwards so the motion never jumps.
struct InputFrames {
  std::vector<GLuint> textures;
  std::vector<int> order;

  void Create(int w, int h, int wanted) {
    const double bytes = 4.0 * w * h;
    const int n = std::clamp(static_cast<int>(512.0 * 1024 * 1024 / bytes), 2, std::max(2, std::min(wanted, 16)));
    for (int k = 0; k < n; ++k) textures.push_back(hostkit::UploadTexture(hostkit::DrawFigure(w, h, k / 30.0), w, h));
    for (int k = 0; k < n; ++k) order.push_back(k);
    for (int k = n - 2; k > 0; --k) order.push_back(k);
  }
  GLuint At(int frame) const { return textures[static_cast<size_t>(order[static_cast<size_t>(frame) % order.size()])]; }
  void Release() {
    if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    textures.clear();
  }
};

// Section costs of the in-process effect: the hook finishes the GL work at every mark.
constexpr int kSections = 8;
const char* const kSectionNames[kSections] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};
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


// Per-section medians over `frames` frames of the effect linked into fxhost, with the same settings.
bool MeasureSections(const BenchOptions& options, int w, int h, const InputFrames& inputs, GLuint framebuffer,
                     std::vector<double> (&perSection)[kSections]) {
  IMAG_Glimmerdrift effect;
  if (!ApplySettings(DescribeEffect(effect), options.sets, [&](uint32_t i, float v) { effect.SetParameterFloat(i, v); }))
    return false;
  if (effect.SetupGL({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) != ffgl::kSuccess) return false;
  const auto frame = [&](int f) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, w, h);
    effect.SetHostTime(f / 30.0);
    ffgl::HostTexture tex{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                          static_cast<uint32_t>(h), inputs.At(f)};
    ffgl::HostTexture* list[1] = {&tex};
    ffgl::ProcessRequest request{1, list, framebuffer};
    glFinish();
    gSectionClock = SectionClock{};
    diag::SetPassMarkHook(OnPassMark);
    const bool drawn = effect.ProcessFrame(request) == ffgl::kSuccess;
    diag::SetPassMarkHook(nullptr);
    return drawn;
  };
  // The start-up frames first, on the first input, not counted.
  bool ok = true;
  while (ok && effect.StartingUp()) ok = frame(0);
  const int total = options.warmup + options.frames;
  for (int f = 0; f < total && ok; ++f) {
    ok = frame(f);
    if (f >= options.warmup)
      for (int s = 0; s < kSections; ++s) perSection[s].push_back(gSectionClock.ms[s]);
  }
  effect.ReleaseGL();
  return ok;
}

struct Instance {
  void* handle = nullptr;
  double instantiateMs = 0.0;
  double firstFrameMs = 0.0;
};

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
constexpr LiveChange kLiveChanges[] = {
    {"debris switched on (Material None to Auto)", "Material=Auto", ""},
    {"Material changed (Auto to Sparks)", "Material=Sparks", "Material=None"},
    {"Studio_3D raised from 0", "Studio_3D=1", "Studio_3D=0"},
    {"Render_Scale changed (Auto to 50%)", "Render_Scale=50%", "Render_Scale=Auto"},
    {"Scope changed (Person to Full Frame)", "Scope=Full Frame", "Scope=Person"},
    {"Mask_Source changed (Alpha to Luma Key)", "Mask_Source=Luma Key", "Mask_Source=Alpha (QelAlpha)"},
};
// Untimed frames after a change is set back, before the next one.
constexpr int kFramesBetween = 3;
// Frames timed after a new instance's instantiation and after each live change: whatever an instance spreads
// over frames shows in these.
constexpr int kFramesAfter = 12;
constexpr int kWarmFrames = 5;

// `fxhost bench --switch`: every host call a show can stall on, as a ratio to a warm frame of the same run.
int RunSwitchBench(const BenchOptions& options, hostkit::PluginHost& host, int w, int h, GLuint framebuffer,
                   const InputFrames& inputs) {
  int frame = 0;
  const auto timed = [](const auto& call) {
    glFinish();
    const Clock::time_point t0 = Clock::now();
    const bool ok = call();
    glFinish();
    return ok ? MsSince(t0) : -1.0;
  };
  const auto runFrame = [&](void* instance) {
    return timed([&]() {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glViewport(0, 0, w, h);
      host.SetTime(instance, frame / 30.0);
      const ffgl::HostTexture tex{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                                  static_cast<uint32_t>(h), inputs.At(frame)};
      ++frame;
      return host.ProcessFrame(instance, tex, framebuffer) == ffgl::kSuccess;
    });
  };
  std::vector<TimedCall> calls;
  bool ok = true;
  // A new instance: its instantiation (with the settings given) and each of its first frames, the start-up's and
  // 12 more.
  const auto newInstance = [&](const char* name) -> void* {
    void* handle = nullptr;
    const double ms = timed([&]() {
      handle = host.Instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      return handle != nullptr &&
             ApplySettings(host.Params(handle), options.sets, [&](uint32_t i, float v) { host.SetParam(handle, i, v); });
    });
    calls.push_back({std::string(name) + ": instantiate", ms});
    ok = ok && ms >= 0.0;
    // The plugin's start-up frames, then as many as after a live change.
    for (int k = 1; k <= hostkit::kPluginStartUpFrames + kFramesAfter && ok; ++k) {
      calls.push_back({std::string(name) + ": frame " + std::to_string(k), runFrame(handle)});
      ok = calls.back().ms >= 0.0;
    }
    return handle;
  };

  void* first = newInstance("first instance");
  std::vector<double> warm;
  for (int k = 0; k < kWarmFrames && ok; ++k) {
    warm.push_back(runFrame(first));
    ok = warm.back() >= 0.0;
  }
  void* second = ok ? newInstance("second instance") : nullptr;
  if (second) host.Deinstantiate(second);
  for (const LiveChange& change : kLiveChanges) {
    if (!ok) break;
    ok = ApplySettings(host.Params(first), {change.setting}, [&](uint32_t i, float v) { host.SetParam(first, i, v); });
    for (int k = 1; k <= kFramesAfter && ok; ++k) {
      calls.push_back({std::string(change.what) + ": frame " + std::to_string(k), runFrame(first), k == 1});
      ok = calls.back().ms >= 0.0;
    }
    if (!ok || change.back[0] == '\0') continue;
    ok = ApplySettings(host.Params(first), {change.back}, [&](uint32_t i, float v) { host.SetParam(first, i, v); });
    for (int k = 0; k < kFramesBetween && ok; ++k) ok = runFrame(first) >= 0.0;
  }
  // Warm frames again at the settings of the first ones, so that a machine whose load drifts over the run moves
  // the reference with it.
  if (ok) {
    const std::vector<std::string> back = {"Material=None", "Studio_3D=0", "Render_Scale=Auto", "Scope=Person",
                                           "Mask_Source=Alpha (QelAlpha)"};
    ok = ApplySettings(host.Params(first), back, [&](uint32_t i, float v) { host.SetParam(first, i, v); }) &&
         ApplySettings(host.Params(first), options.sets, [&](uint32_t i, float v) { host.SetParam(first, i, v); });
    for (int k = 0; k < kFramesAfter && ok; ++k) {
      const double ms = runFrame(first);
      ok = ms >= 0.0;
      if (k >= kFramesAfter - kWarmFrames) warm.push_back(ms);
    }
  }
  if (first) host.Deinstantiate(first);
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

  hostkit::HeadlessGL gl;
  std::string error;
  if (!gl.Create(&error)) {
    std::fprintf(stderr, "fxhost: no OpenGL context: %s\n", error.c_str());
    return 1;
  }
  hostkit::PluginHost host;
  if (!host.Load(options.plugin, &error)) {
    std::fprintf(stderr, "fxhost: cannot load %s: %s\n", options.plugin.c_str(), error.c_str());
    return 1;
  }
  hostkit::HostTarget target;
  if (!target.Create(w, h)) {
    std::fprintf(stderr, "fxhost: cannot create a %dx%d framebuffer\n", w, h);
    return 1;
  }
  CopyPass copy;
  if (!copy.Create()) {
    std::fprintf(stderr, "fxhost: the copy pass did not compile\n");
    target.Release();
    return 1;
  }
  InputFrames inputs;
  inputs.Create(w, h, options.warmup + options.frames);
  if (options.switches) {
    const int result = RunSwitchBench(options, host, w, h, target.framebuffer, inputs);
    inputs.Release();
    copy.Release();
    target.Release();
    host.Call(ffgl::kDeinitialise);
    return result;
  }
  const auto cleanUp = [&]() {
    inputs.Release();
    copy.Release();
    target.Release();
  };

  const auto runFrame = [&](void* instance, int f) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, w, h);
    host.SetTime(instance, f / 30.0);
    const ffgl::HostTexture tex{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                                static_cast<uint32_t>(h), inputs.At(f)};
    return host.ProcessFrame(instance, tex, target.framebuffer) == ffgl::kSuccess;
  };
  // Instantiation plus the first frame drawn, which build whatever the effect creates ahead or lazily: the plugin's
  // start-up frames (on the first input) count with the first frame.
  const auto setUp = [&](Instance* out) {
    glFinish();
    Clock::time_point t0 = Clock::now();
    out->handle = host.Instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    out->instantiateMs = MsSince(t0);
    if (!out->handle) return false;
    const auto set = [&](uint32_t i, float v) { host.SetParam(out->handle, i, v); };
    if (!ApplySettings(host.Params(out->handle), options.sets, set)) return false;
    glFinish();
    t0 = Clock::now();
    bool ok = true;
    for (int k = 0; k <= hostkit::kPluginStartUpFrames && ok; ++k) ok = runFrame(out->handle, 0);
    glFinish();
    out->firstFrameMs = MsSince(t0);
    return ok;
  };

  Instance first, second;
  if (!setUp(&first)) {
    std::fprintf(stderr, "fxhost: the first instance could not be set up or run\n");
    if (first.handle) host.Deinstantiate(first.handle);
    cleanUp();
    return first.handle ? 2 : 1;
  }
  if (!options.callgrind) {
    if (!setUp(&second)) {
      std::fprintf(stderr, "fxhost: the second instance could not be set up or run\n");
      host.Deinstantiate(first.handle);
      if (second.handle) host.Deinstantiate(second.handle);
      cleanUp();
      return 1;
    }
    host.Deinstantiate(second.handle);
  }

  for (int f = 1; f <= options.warmup; ++f) {
    if (!runFrame(first.handle, f)) {
      std::fprintf(stderr, "fxhost: warm-up frame %d failed\n", f);
      host.Deinstantiate(first.handle);
      cleanUp();
      return 1;
    }
    copy.Draw(inputs.At(f), target.framebuffer, w, h);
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
    for (int k = 0; k < options.frames && !failed; ++k) failed = !runFrame(first.handle, options.warmup + 1 + k);
    glFinish();
    CALLGRIND_DUMP_STATS_AT("fxhost bench: plugin frames");
    for (int k = 0; k < options.frames; ++k) copy.Draw(inputs.At(options.warmup + 1 + k), target.framebuffer, w, h);
    glFinish();
    CALLGRIND_DUMP_STATS_AT("fxhost bench: copy frames");
    CALLGRIND_STOP_INSTRUMENTATION;
  }
  for (int k = 0; k < options.frames && !failed && !options.callgrind; ++k) {
    const int f = options.warmup + 1 + k;
    glFinish();
    const uint64_t new0 = gNewCalls.load(), malloc0 = gMallocCalls.load();
    gCounting.store(true);
    Clock::time_point t0 = Clock::now();
    failed = !runFrame(first.handle, f);
    glFinish();
    const double a = MsSince(t0);
    gCounting.store(false);
    newCalls += gNewCalls.load() - new0;
    mallocCalls += gMallocCalls.load() - malloc0;
    t0 = Clock::now();
    copy.Draw(inputs.At(f), target.framebuffer, w, h);
    glFinish();
    const double b = MsSince(t0);
    frameMs.push_back(a);
    copyMs.push_back(b);
    ratios.push_back(a / std::max(b, 1e-6));
  }
  host.Deinstantiate(first.handle);
  if (failed) {
    std::fprintf(stderr, "fxhost: a measured frame failed\n");
    cleanUp();
    return 1;
  }

  std::vector<double> perSection[kSections];
  const std::string driver = hostkit::DriverDescription();
  const bool sectionsOk = options.callgrind || MeasureSections(options, w, h, inputs, target.framebuffer, perSection);
  const std::string glErrors = hostkit::DrainGLErrors();
  cleanUp();
  host.Call(ffgl::kDeinitialise);

  std::printf("fxhost bench: %s at %dx%d, %d measured frames after %d warm-up, interleaved with a copy pass (A B A B)\n",
              host.Name().c_str(), w, h, options.frames, options.warmup);
  std::printf("GL driver: %s\n", driver.c_str());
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
  if (FXHOST_COUNT_ALLOCATIONS) {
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
