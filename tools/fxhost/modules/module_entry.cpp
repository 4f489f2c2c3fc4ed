// Finds fxhost's folder and opens a module from it.
#include "modules/module_entry.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fxhost {

// Follows the /proc/self/exe link to the real executable, so starting fxhost through a symlink
// still finds the modules beside the binary, then loads one and looks up its entry.
void* ModuleEntry(const char* moduleName, const char* name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "fxhost: cannot find fxhost's own folder for %s: %s\n", moduleName, ec.message().c_str());
    return nullptr;
  }
  const std::string path = (exe.parent_path() / moduleName).string();
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a command.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "fxhost: cannot load %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  void* entry = dlsym(module, name);
  if (!entry) std::fprintf(stderr, "fxhost: %s lacks %s: %s\n", path.c_str(), name, dlerror());
  return entry;
}

}  // namespace fxhost
