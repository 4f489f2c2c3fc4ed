// Typed calls of the plugin's function codes.
#include "plugin_host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace hostkit {

namespace {
// Loads a plugin library and wraps its one entry function, plugMain, in typed calls. Each wrapper
// packs its arguments into the record the function code expects, makes the call and unpacks the
// 64-bit result as a status, a number, float bits or a pointer. Load comes first; Instantiate then
// gives the handle that the per-instance calls take, and Deinstantiate has to end it before Unload
// takes the code away. Params gathers what the plugin says about its parameters, and FindParam
// searches that list.
float AsFloat(uint64_t r) { return ffgl::FloatFromBits(r); }
// Text results carry a pointer in the 64-bit value; a result of 0 becomes a null pointer, which
// Params tests for.
const char* AsText(uint64_t r) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(r)); }
}  // namespace

PluginHost::~PluginHost() { Unload(); }

bool PluginHost::Load(const std::string& path, std::string* error) {
  // The old library goes first, so a failed Load leaves nothing loaded rather than the previous
  // plugin.
  Unload();
  // A name without a folder is a file in the working folder, as everywhere else on the command line (dlopen would
  // search the system's library path for it instead).
  const std::string file = path.find('/') == std::string::npos && access(path.c_str(), F_OK) == 0 ? "./" + path : path;
  // dlopen would wait for a fifo's writer; only a regular file can be a library.
  struct stat st {};
  // A path that cannot be examined passes this test, and dlopen then gives the reason.
  if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (error)
      *error = path + (S_ISDIR(st.st_mode) ? " is a folder" : " is a fifo, a device or a socket") + ", not a library";
    return false;
  }
  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a frame; RTLD_LOCAL
  // keeps the plugin's symbols out of libraries loaded later.
  library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    if (error) *error = dlerror();
    return false;
  }
  plugMain = reinterpret_cast<PlugMainFn>(dlsym(library, "plugMain"));
  // Optional, unlike plugMain: the pointer stays null when the library does not export it.
  setLogCallback = reinterpret_cast<void (*)(void (*)(const char*))>(dlsym(library, "SetLogCallback"));
  if (!plugMain) {
    if (error) *error = "the library exports no plugMain";
    Unload();
    return false;
  }
  return true;
}

// The function pointers are cleared with the library because they point into code that may now be
// unmapped.
void PluginHost::Unload() {
  if (library) dlclose(library);
  library = nullptr;
  plugMain = nullptr;
  setLogCallback = nullptr;
}

const ffgl::PluginInfoRecord* PluginHost::Info() const {
  return reinterpret_cast<const ffgl::PluginInfoRecord*>(static_cast<uintptr_t>(Call(ffgl::kGetInfo)));
}

const ffgl::ExtendedInfoRecord* PluginHost::ExtendedInfo() const {
  return reinterpret_cast<const ffgl::ExtendedInfoRecord*>(static_cast<uintptr_t>(Call(ffgl::kGetExtendedInfo)));
}

std::string PluginHost::Name() const {
  const auto* info = Info();
  // The name is a fixed-size field that may be full with no terminating zero, so the length is
  // bounded by the field.
  return info ? std::string(info->name, strnlen(info->name, sizeof info->name)) : std::string();
}

std::string PluginHost::UniqueId() const {
  const auto* info = Info();
  return info ? std::string(info->uniqueId, strnlen(info->uniqueId, sizeof info->uniqueId)) : std::string();
}

uint32_t PluginHost::ParamCount() const {
  const uint64_t r = Call(ffgl::kGetNumParameters);
  // The failure code is a result like any other and would otherwise be taken as a parameter count.
  return r == ffgl::kFail ? 0 : static_cast<uint32_t>(r);
}

std::string PluginHost::DisplayName(void* instance, uint32_t index) const {
  char buffer[256] = {};
  // The plugin is told of 255 bytes, so the last byte of the zeroed buffer still ends the text.
  ffgl::TextQueryRecord rec{index, buffer, sizeof buffer - 1};
  if (CallWith(ffgl::kGetParameterDisplayName, &rec, instance) != ffgl::kSuccess) return {};
  return buffer;
}

std::vector<ParamDescription> PluginHost::Params(void* instance) const {
  std::vector<ParamDescription> out;
  const uint32_t n = ParamCount();
  for (uint32_t i = 0; i < n; ++i) {
    ParamDescription d;
    d.index = i;
    if (const char* name = AsText(Call(ffgl::kGetParameterName, i))) d.name = name;
    d.type = static_cast<uint32_t>(Call(ffgl::kGetParameterType, i));
    const uint64_t def = Call(ffgl::kGetParameterDefault, i);
    // The default of a text or file parameter is a pointer to characters; for the other types the
    // same 64 bits hold a float.
    if (d.type == ffgl::kTypeText || d.type == ffgl::kTypeFile) {
      if (const char* t = AsText(def)) d.defaultText = t;
    } else {
      d.defaultValue = AsFloat(def);
    }
    // Preset to 0 to 1, so a plugin that leaves the record untouched on a range query still yields
    // a usable range.
    ffgl::RangeRecord range{i, 0.0f, 1.0f};
    CallWith(ffgl::kGetRange, &range);
    d.minimum = range.minimum;
    d.maximum = range.maximum;
    if (d.type == ffgl::kTypeOption) {
      const uint64_t count = Call(ffgl::kGetRangeElementCount, i, instance);
      // Testing for the failure code inside the condition gives an empty option list instead of a
      // near endless loop.
      for (uint32_t k = 0; count != ffgl::kFail && k < count; ++k) {
        uint32_t pair[2] = {i, k};
        const char* label = AsText(CallWith(ffgl::kGetParamElementName, pair, instance));
        // A missing label still takes a place, so that position k in options stays element k of
        // the plugin.
        d.options.push_back(label ? label : "");
      }
    }
    // Without an instance there is nobody to ask for a display name, so the plain name stands in.
    d.displayName = instance ? DisplayName(instance, i) : d.name;
    out.push_back(std::move(d));
  }
  return out;
}

// Accepts the name, the name with underscores as spaces, or the display name: "glow_size" is also
// found as "glow size". Case matters, the first match in list order wins, and -1 means none.
int FindParamByName(const std::vector<ParamDescription>& params, const std::string& nameOrDisplay) {
  for (const ParamDescription& d : params) {
    std::string shown = d.name;
    for (char& c : shown)
      if (c == '_') c = ' ';
    if (d.name == nameOrDisplay || shown == nameOrDisplay || (!d.displayName.empty() && d.displayName == nameOrDisplay))
      return static_cast<int>(d.index);
  }
  return -1;
}

// Queries the whole parameter list on each call, so code that looks up many names does better to
// keep one Params result and use FindParamByName.
int PluginHost::FindParam(const std::string& nameOrDisplay, void* instance) const {
  return FindParamByName(Params(instance), nameOrDisplay);
}

void* PluginHost::Instantiate(uint32_t width, uint32_t height) const {
  ffgl::HostViewport vp{0, 0, width, height};
  const uint64_t r = CallWith(ffgl::kInstantiateGL, &vp);
  // Failure becomes a null handle, so callers need not know the plugin's result codes.
  if (r == ffgl::kFail) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(r));
}

bool PluginHost::Deinstantiate(void* instance) const { return Call(ffgl::kDeinstantiateGL, 0, instance) == ffgl::kSuccess; }

bool PluginHost::SetParam(void* instance, uint32_t index, float value) const {
  // The value travels as its float bits inside an integer field, not converted to a whole number.
  ffgl::SetParameterRecord rec{index, ffgl::FloatResult(value)};
  return CallWith(ffgl::kSetParameter, &rec, instance) == ffgl::kSuccess;
}

float PluginHost::GetParam(void* instance, uint32_t index) const { return AsFloat(Call(ffgl::kGetParameter, index, instance)); }

bool PluginHost::SetTime(void* instance, double seconds) const {
  // Time is passed by address as a double; the pointer is only good for the duration of the call.
  return CallWith(ffgl::kSetTime, &seconds, instance) == ffgl::kSuccess;
}

bool PluginHost::SetBeat(void* instance, float bpm, float barPhase) const {
  ffgl::BeatRecord rec{bpm, barPhase};
  return CallWith(ffgl::kSetBeatInfo, &rec, instance) == ffgl::kSuccess;
}

bool PluginHost::Resize(void* instance, uint32_t width, uint32_t height) const {
  ffgl::HostViewport vp{0, 0, width, height};
  return CallWith(ffgl::kResize, &vp, instance) == ffgl::kSuccess;
}

uint64_t PluginHost::ProcessFrame(void* instance, const ffgl::HostTexture& input, uint32_t hostFbo) const {
  // The request takes pointers to mutable records, so a local copy keeps the caller's const input
  // out of the plugin's reach.
  ffgl::HostTexture tex = input;
  ffgl::HostTexture* inputs[1] = {&tex};
  ffgl::ProcessRequest request{1, inputs, hostFbo};
  return CallWith(ffgl::kProcessOpenGL, &request, instance);
}

std::string DefaultPluginPath() {
  // The environment variable wins over the compiled-in path and is used as given.
  if (const char* p = std::getenv("QEL_PLUGIN_PATH")) return p;
#ifdef QEL_DEFAULT_PLUGIN_PATH
  // A relative path is the installed layout's: the plugin's place from the folder of the running program itself
  // (wherever a link to it was called from), so a package can be installed anywhere.
  const std::filesystem::path compiledIn(QEL_DEFAULT_PLUGIN_PATH);
  if (compiledIn.is_relative()) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A program at /opt/kit/bin/tool with "../lib/p.so" compiled in gives
    // /opt/kit/bin/../lib/p.so. If the link cannot be read, the relative path is returned
    // unchanged.
    if (!ec) return (self.parent_path() / compiledIn).string();
  }
  return compiledIn.string();
#else
  return "QelGlimmerdrift.so";
#endif
}

}  // namespace hostkit
