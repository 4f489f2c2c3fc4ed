// A typed host for the plugin: loads the library with dlopen and speaks its function codes and records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ffgl_records.h"
#include "start_up.h"

namespace hostkit {

struct ParamDescription {
  uint32_t index = 0;
  std::string name;
  std::string displayName;
  uint32_t type = 0;
  float defaultValue = 0.0f;
  std::string defaultText;
  float minimum = 0.0f;
  float maximum = 1.0f;
  std::vector<std::string> options;  // element names of an option parameter
};

// Index of the parameter with this name, this name with blanks for underscores, or this display name; -1 when
// none.
int FindParamByName(const std::vector<ParamDescription>& params, const std::string& nameOrDisplay);

class PluginHost {
 public:
  using PlugMainFn = uint64_t (*)(uint32_t, uint64_t, void*);

  PluginHost() = default;
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  bool Load(const std::string& path, std::string* error = nullptr);
  void Unload();
  bool Loaded() const { return plugMain != nullptr; }

  uint64_t Call(uint32_t code, uint64_t input = 0, void* instance = nullptr) const { return plugMain(code, input, instance); }
  template <typename T>
  uint64_t CallWith(uint32_t code, T* record, void* instance = nullptr) const {
    return plugMain(code, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)), instance);
  }

  const ffgl::PluginInfoRecord* Info() const;
  const ffgl::ExtendedInfoRecord* ExtendedInfo() const;
  std::string Name() const;
  std::string UniqueId() const;

  uint32_t ParamCount() const;
  std::vector<ParamDescription> Params(void* instance = nullptr) const;
  // Index of the parameter with this name or display name; -1 when none.
  int FindParam(const std::string& nameOrDisplay, void* instance = nullptr) const;
  std::string DisplayName(void* instance, uint32_t index) const;

  // Instantiates with the GL context current; null on failure.
  void* Instantiate(uint32_t width, uint32_t height) const;
  bool Deinstantiate(void* instance) const;
  bool SetParam(void* instance, uint32_t index, float value) const;
  float GetParam(void* instance, uint32_t index) const;
  bool SetTime(void* instance, double seconds) const;
  bool SetBeat(void* instance, float bpm, float barPhase) const;
  bool Resize(void* instance, uint32_t width, uint32_t height) const;
  // One frame with one input texture into the currently bound framebuffer.
  uint64_t ProcessFrame(void* instance, const ffgl::HostTexture& input, uint32_t hostFbo) const;

  PlugMainFn plugMain = nullptr;
  void (*setLogCallback)(void (*)(const char*)) = nullptr;

 private:
  void* library = nullptr;
};

// The built plugin's path: QEL_PLUGIN_PATH from the environment, else the path compiled in (a relative one taken
// from the running program's folder).
std::string DefaultPluginPath();

}  // namespace hostkit
