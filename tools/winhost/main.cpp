// winhost: a Windows test host for the plugin DLLs. "check" runs the host-interface checks that need
// no GL context, against what expected_plugins.h holds for the DLL's file name; "render" also creates a 4.1 core
// context, instantiates the plugin and renders the demo figure into raw RGBA frames (rows bottom-up, as GL reads
// them).
#include <windows.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo_figure.h"
#include "gl_helpers.h"
#include "host/ffgl_records.h"
#include "expected_plugins.h"
#include "start_up.h"
#include "wgl_context.h"

namespace {

using PlugMainFn = uint64_t(__cdecl*)(uint32_t, uint64_t, void*);
using SetLogCallbackFn = void(__cdecl*)(void (*)(const char*));

// Running tally of the checks. A failed one is printed and counted but stops nothing, so code that
// depends on its outcome has to test the condition again and return by itself. main turns the
// count of failures into the exit code.
struct Checks {
  int passed = 0;
  int failed = 0;
  void Expect(bool ok, const std::string& what) {
    ok ? ++passed : ++failed;
    std::printf("%s %s\n", ok ? "  ok  " : "  FAIL", what.c_str());
  }
};

// Owns the loaded DLL and wraps its single entry point. Pass it by reference: a copy would hold
// the same module handle and release it a second time.
class Plugin {
 public:
  ~Plugin() {
    if (module) FreeLibrary(module);
  }
  // False when the DLL cannot be loaded and also when it lacks plugMain; only the first case
  // prints a Windows error code. A missing SetLogCallback does not fail the load: the pointer
  // stays null and CheckHostInterface reports it.
  bool Load(const std::string& path) {
    module = LoadLibraryA(path.c_str());
    if (!module) {
      std::fprintf(stderr, "winhost: LoadLibrary(%s) failed, error %lu\n", path.c_str(), GetLastError());
      return false;
    }
    // GetProcAddress returns a generic function pointer; the step through void* avoids compiler
    // warnings about casting between unrelated function types.
    plugMain = reinterpret_cast<PlugMainFn>(reinterpret_cast<void*>(GetProcAddress(module, "plugMain")));
    setLogCallback =
        reinterpret_cast<SetLogCallbackFn>(reinterpret_cast<void*>(GetProcAddress(module, "SetLogCallback")));
    return plugMain != nullptr;
  }
  // Needs a non-null plugMain, which main tests before it runs any check.
  uint64_t Call(uint32_t code, uint64_t input = 0, void* instance = nullptr) const {
    return plugMain(code, input, instance);
  }
  // For codes whose input is a record: its address travels in the 64-bit input value. T is
  // deduced, so a const double or an array of two integers passes as well as a struct.
  template <typename T>
  uint64_t CallWith(uint32_t code, T* record, void* instance = nullptr) const {
    return plugMain(code, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)), instance);
  }
  // Reads a result as the address of a C string. Both 0 and kFail mean that there is no text and
  // become null.
  const char* Text(uint64_t r) const {
    return r == 0 || r == ffgl::kFail ? nullptr : reinterpret_cast<const char*>(static_cast<uintptr_t>(r));
  }
  // Matches the exact name from the parameter table, underscores and letter case included, so
  // "Learn_Plate" is found and "Learn Plate" is not. Returns -1 when nothing matches; a failed
  // count skips the loop instead of serving as its bound.
  int FindParam(const std::string& name) const {
    const uint64_t n = Call(ffgl::kGetNumParameters);
    for (uint32_t i = 0; n != ffgl::kFail && i < n; ++i) {
      const char* p = Text(Call(ffgl::kGetParameterName, i));
      if (p && name == p) return static_cast<int>(i);
    }
    return -1;
  }

  HMODULE module = nullptr;
  PlugMainFn plugMain = nullptr;
  SetLogCallbackFn setLogCallback = nullptr;
};

void IgnoreLog(const char*) {}

// Constructing a std::string from null is undefined, so a missing text becomes "(none)", which
// then fails the comparison with the expected name and shows up in the report.
std::string TextOf(const char* text) { return text ? text : "(none)"; }

// The information record and the parameter table, asked without an instance.
void CheckHostInterface(const Plugin& plugin, const winhost::ExpectedPlugin& expected, Checks* checks) {
  checks->Expect(plugin.setLogCallback != nullptr, "SetLogCallback is exported");
  if (plugin.setLogCallback) plugin.setLogCallback(IgnoreLog);
  const auto* info = reinterpret_cast<const ffgl::PluginInfoRecord*>(
      static_cast<uintptr_t>(plugin.Call(ffgl::kGetInfo)));
  checks->Expect(info != nullptr, "the information record exists");
  if (!info) return;
  checks->Expect(info->apiMajor == 2 && info->apiMinor == 1, "API version 2.1");
  // Compares exactly four bytes, since the identifier in the record needs no terminator.
  checks->Expect(std::memcmp(info->uniqueId, expected.uniqueId, 4) == 0,
                 std::string("unique identifier ") + expected.uniqueId);
  // strnlen keeps the read inside the field even if the name fills it without a terminating zero.
  checks->Expect(std::string(info->name, strnlen(info->name, sizeof info->name)) == expected.name,
                 std::string("name ") + expected.name);
  checks->Expect(info->type == 0, "type effect");
  checks->Expect(plugin.Call(ffgl::kInitialiseV2) == ffgl::kSuccess, "initialise");
  const uint64_t count = plugin.Call(ffgl::kGetNumParameters);
  const auto expectedCount = static_cast<uint32_t>(expected.params.size());
  checks->Expect(count == expectedCount,
                 std::to_string(expectedCount) + " parameters, got " + std::to_string(count));
  // Stops at the smaller of the two counts, so expected.params[i] stays in range when the plugin
  // reports more parameters than expected; the mismatch itself has already been counted above.
  for (uint32_t i = 0; i < expectedCount && i < count; ++i) {
    const winhost::ExpectedParam& want = expected.params[i];
    const std::string got = TextOf(plugin.Text(plugin.Call(ffgl::kGetParameterName, i)));
    const uint64_t type = plugin.Call(ffgl::kGetParameterType, i);
    const float def = ffgl::FloatFromBits(plugin.Call(ffgl::kGetParameterDefault, i));
    // The record names the parameter by index and the plugin fills in the limits, which are used
    // only if the call succeeds.
    ffgl::RangeRecord range{i, 0.0f, 0.0f};
    const bool hasRange = plugin.CallWith(ffgl::kGetRange, &range) == ffgl::kSuccess;
    // An option's default is not held against a range. Other types must answer the range query and
    // have their default within it, both ends included: with a range of 0 to 1, a default of 1
    // passes.
    const bool defaultInRange = type == ffgl::kTypeOption || (hasRange && def >= range.minimum && def <= range.maximum);
    const bool asExpected = got == want.name && type == want.type;
    checks->Expect(asExpected && defaultInRange,
                   "parameter " + std::to_string(i) + " " + got + " (type " + std::to_string(type) + ", default " +
                       std::to_string(def) + ")" +
                       (asExpected ? std::string()
                                   : std::string(", expected ") + want.name + " (type " + std::to_string(want.type) +
                                         ")"));
    if (want.labels.empty()) continue;
    const uint64_t choices = plugin.Call(ffgl::kGetRangeElementCount, i);
    std::string labels;
    // Starting from the count comparison also protects the index below: if the counts differ,
    // labelsOk is already false and the && never reaches want.labels[e]. The loop still collects
    // each label offered, so the report shows them all, as in "Cutout/Matte/Overlay".
    bool labelsOk = choices == want.labels.size();
    for (uint32_t e = 0; e < choices && choices != ffgl::kFail; ++e) {
      uint32_t pair[2] = {i, e};
      const std::string label = TextOf(plugin.Text(plugin.CallWith(ffgl::kGetParamElementName, pair)));
      labelsOk = labelsOk && label == want.labels[e];
      if (e > 0) labels += '/';
      labels += label;
    }
    checks->Expect(labelsOk, "parameter " + std::to_string(i) + " " + got + " offers " + labels);
  }
  // Indices start at 0, so expectedCount is the first one past the end, and the name query must
  // answer 0 there.
  checks->Expect(plugin.Call(ffgl::kGetParameterName, expectedCount) == 0, "no parameter past the last");
  checks->Expect(plugin.Call(ffgl::kProcessOpenGL, 0, nullptr) == ffgl::kFail, "a frame without an instance fails");
}

// What a host shows for each parameter, asked of an instance.
void CheckDisplayNames(const Plugin& plugin, const winhost::ExpectedPlugin& expected, void* instance,
                       Checks* checks) {
  // Joins the names into two lists and compares them once, so the whole table counts as one check.
  std::string shown, wanted;
  for (uint32_t i = 0; i < expected.params.size(); ++i) {
    char text[64] = {};
    // Offers the plugin 63 of the 64 zeroed bytes, so a terminator remains even if it fills all
    // the space offered.
    ffgl::TextQueryRecord query{i, text, sizeof text - 1};
    const bool answered = plugin.CallWith(ffgl::kGetParameterDisplayName, &query, instance) == ffgl::kSuccess;
    if (i > 0) {
      shown += ", ";
      wanted += ", ";
    }
    shown += answered ? text : "(none)";
    wanted += winhost::ShownName(expected.params[i].name);
  }
  checks->Expect(shown == wanted, "display names " + shown);
}

// The defaults for size, frames and rate equal those of winhost_compare. Both tools need the same
// values and the same --set options for their frames to correspond. An empty outDir renders
// without saving.
struct RenderOptions {
  int width = 160;
  int height = 90;
  int frames = 8;
  double fps = 30.0;
  double minSeconds = 0.0;  // keep rendering (unsaved) until this much wall time has passed
  std::string outDir;
  std::vector<std::pair<std::string, float>> sets;
};

// Writes the bytes without a header, so a 160x90 frame takes 160 * 90 * 4 = 57600 bytes. The
// result of fclose counts too, because buffered data may fail to reach the disk only at that
// point.
bool WriteRaw(const std::string& path, const std::vector<uint8_t>& pixels) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  return std::fclose(f) == 0 && ok;
}

// The same frame protocol as fxhost render: host time f / fps, the figure drawn at that time,
// the target cleared to transparent black before each frame.
void Render(const Plugin& plugin, const winhost::ExpectedPlugin& expected, const RenderOptions& options,
            Checks* checks) {
  // Locals are destroyed in reverse order, so the context outlives the host target declared
  // further down.
  winhost::WglContext gl;
  std::string error;
  const bool haveGL = gl.Create(&error);
  checks->Expect(haveGL, "OpenGL 4.1 core context" + (haveGL ? std::string() : ": " + error));
  if (!haveGL) return;
  GLint major = 0, minor = 0, profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  std::printf("winhost: GL_VERSION %s, GL_RENDERER %s\n", glGetString(GL_VERSION), glGetString(GL_RENDERER));
  // Folds the version into one number: 4.1 gives 41 and passes, 3.3 gives 33 and fails.
  checks->Expect(major * 10 + minor >= 41 && (profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0,
                 "context is 4.1 or later, core profile (" + std::to_string(major) + "." + std::to_string(minor) + ")");

  const int w = options.width, h = options.height;
  ffgl::HostViewport vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  const uint64_t created = plugin.CallWith(ffgl::kInstantiateGL, &vp);
  // The result is the instance's address or kFail; a result of 0 also ends as null and fails the
  // check.
  void* instance = created == ffgl::kFail ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(created));
  checks->Expect(instance != nullptr, "an instance is created");
  if (!instance) return;
  CheckDisplayNames(plugin, expected, instance, checks);
  for (const auto& [name, value] : options.sets) {
    const int index = plugin.FindParam(name);
    // For an unknown name the index 0 only fills the record: the && below skips the call, so
    // parameter 0 is not changed.
    ffgl::SetParameterRecord rec{static_cast<uint32_t>(index < 0 ? 0 : index), ffgl::FloatResult(value)};
    checks->Expect(index >= 0 && plugin.CallWith(ffgl::kSetParameter, &rec, instance) == ffgl::kSuccess,
                   "set " + name + " = " + std::to_string(value));
  }

  hostkit::HostTarget target;
  const GLuint input = hostkit::UploadTexture({}, w, h);
  checks->Expect(input != 0 && target.Create(w, h), "input texture and host framebuffer");
  bool framesOk = true;
  std::string firstError;
  const ULONGLONG start = GetTickCount64();
  // The plugin's start-up frames first, on the first input and unwritten.
  int f = -hostkit::kPluginStartUpFrames;
  // Renders at least options.frames frames, then goes on until minSeconds have passed, counted in
  // milliseconds from before the start-up frames. With minSeconds at 0 the second condition is
  // false and the loop ends at f == frames.
  for (; framesOk && (f < options.frames || (GetTickCount64() - start) < options.minSeconds * 1000.0); ++f) {
    // Start-up frames have a negative f and are held at time 0; at 30 fps, frame 6 gets 0.2
    // seconds.
    const double t = std::max(f, 0) / options.fps;
    hostkit::UpdateTexture(input, hostkit::DrawFigure(w, h, t), w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    plugin.CallWith(ffgl::kSetTime, &t, instance);
    // Both size pairs are equal because the image fills the whole texture.
    ffgl::HostTexture tex{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                          static_cast<uint32_t>(h), input};
    ffgl::HostTexture* inputs[1] = {&tex};
    ffgl::ProcessRequest request{1, inputs, target.framebuffer};
    if (plugin.CallWith(ffgl::kProcessOpenGL, &request, instance) != ffgl::kSuccess) {
      firstError = "frame " + std::to_string(f) + " failed";
      framesOk = false;
      break;
    }
    // GL keeps errors queued until they are read, so emptying the queue each frame ties an error
    // to the frame where it appeared.
    const std::string glErrors = hostkit::DrainGLErrors();
    if (!glErrors.empty()) {
      firstError = "GL error after frame " + std::to_string(f) + ": " + glErrors;
      framesOk = false;
      break;
    }
    if (!options.outDir.empty() && f >= 0 && f < options.frames) {
      char name[64];
      // winhost_compare builds the same four-digit name, so the two patterns must change together.
      std::snprintf(name, sizeof name, "\\frame_%04d.rgba", f);
      if (!WriteRaw(options.outDir + name, hostkit::ReadPixels(target.framebuffer, w, h))) {
        firstError = "cannot write " + options.outDir + name;
        framesOk = false;
      }
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // f counts from 0 after the start-up frames, so a full default run reports 8.
  checks->Expect(framesOk, std::to_string(f) + " frames rendered without GL errors" +
                               (firstError.empty() ? std::string() : ": " + firstError));
  if (input) glDeleteTextures(1, &input);
  target.Release();
  // Runs while the context still exists, so the plugin can delete its GL objects.
  checks->Expect(plugin.Call(ffgl::kDeinstantiateGL, 0, instance) == ffgl::kSuccess, "the instance is deleted");
  checks->Expect(hostkit::DrainGLErrors().empty(), "no GL error after deinstantiation");
}

// Returns 2 so that bad arguments differ from failed checks, which exit with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: winhost check PLUGIN.dll\n"
               "       winhost render PLUGIN.dll [--size WxH] [--frames N] [--fps F] [--min-seconds S]\n"
               "                      [--out DIR] [--set NAME=VALUE]... [--env NAME=VALUE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode != "check" && mode != "render") return Usage();
  RenderOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so a trailing option without one is refused.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value) return Usage();
    ++i;
    if (arg == "--size") {
      if (std::sscanf(value, "%dx%d", &options.width, &options.height) != 2 || options.width < 1 ||
          options.height < 1)
        return Usage();
    } else if (arg == "--frames") {
      options.frames = std::atoi(value);
    } else if (arg == "--fps") {
      options.fps = std::atof(value);
    } else if (arg == "--min-seconds") {
      options.minSeconds = std::atof(value);
    } else if (arg == "--out") {
      options.outDir = value;
    } else if (arg == "--set" || arg == "--env") {
      // Splits at the first '=', so a value may itself contain one. --env takes effect right here,
      // before the DLL is loaded below.
      const char* eq = std::strchr(value, '=');
      if (!eq) return Usage();
      const std::string name(value, eq);
      // The plugin reads its switches through the C runtime it shares with this host (msvcrt).
      if (arg == "--env")
        _putenv_s(name.c_str(), eq + 1);
      else
        options.sets.emplace_back(name, static_cast<float>(std::atof(eq + 1)));
    } else {
      return Usage();
    }
  }
  // atoi and atof give 0 for text that is not a number, so such input for --frames or --fps is
  // refused here too.
  if (options.frames < 1 || options.fps <= 0.0) return Usage();

  Plugin plugin;
  Checks checks;
  const winhost::ExpectedPlugin* expected = winhost::FindExpectedPlugin(argv[2]);
  checks.Expect(expected != nullptr, std::string("a plugin of the family: ") + argv[2]);
  checks.Expect(plugin.Load(argv[2]), std::string("LoadLibrary and plugMain of ") + argv[2]);
  if (plugin.plugMain && expected) {
    // Comes before Render because it sends the initialise call; the matching deinitialise follows
    // once Render has deleted its instance and before the destructor unloads the DLL.
    CheckHostInterface(plugin, *expected, &checks);
    if (mode == "render") Render(plugin, *expected, options, &checks);
    checks.Expect(plugin.Call(ffgl::kDeinitialise) == ffgl::kSuccess, "deinitialise");
  }
  std::printf("winhost: %d checks passed, %d failed\n", checks.passed, checks.failed);
  return checks.failed == 0 ? 0 : 1;
}
