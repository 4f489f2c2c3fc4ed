// fxhost render, sheet, matte and live: open the module next to the executable and hand the command to it.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "media.h"

namespace fxhost {

namespace {

// The entry point `name` of `moduleName` in fxhost's folder, or null after one line on stderr. The module stays loaded until the
// process ends: FFmpeg's libraries may keep threads and atexit handlers that must not lose their code.
void* ModuleEntry(const char* moduleName, const char* name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "fxhost: cannot find fxhost's own folder for %s: %s\n", moduleName,
                 ec.message().c_str());
    return nullptr;
  }
  const std::string path = (exe.parent_path() / moduleName).string();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "fxhost: cannot load %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  void* entry = dlsym(module, name);
  if (!entry) std::fprintf(stderr, "fxhost: %s lacks %s: %s\n", path.c_str(), name, dlerror());
  return entry;
}

}  // namespace

int RunRender(const RenderOptions& options) {
  int w = 0, h = 0;
  if (!ParseSize(options.size, &w, &h)) return 2;
  // The fields dump renders the demo figure through the linked-in effect and writes PNGs: no FFmpeg.
  if (options.dumpFields) {
    RenderOptions resolved = options;
    if (resolved.frames <= 0) resolved.frames = 30;
    return RunRenderWithFields(resolved, w, h);
  }
  const auto render = reinterpret_cast<MediaRenderEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaRenderEntry));
  return render ? render(&options, w, h) : 1;
}

int RunSheet(const SheetOptions& options) {
  SheetOptions resolved = options;
  if (!options.look.empty() && !LookCells(options, &resolved.cells)) return 2;
  const auto sheet = reinterpret_cast<MediaSheetEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaSheetEntry));
  return sheet ? sheet(&resolved) : 1;
}

int RunMatte(const MatteOptions& options) {
  int w = 0, h = 0;
  if (!ParseSize(options.size, &w, &h)) return 2;
  const auto matte = reinterpret_cast<MediaMatteEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaMatteEntry));
  return matte ? matte(&options, w, h) : 1;
}

int RunLive(const LiveOptions& options) {
#ifdef FXHOST_LIVE_MODULE
  const auto live = reinterpret_cast<LiveEntry>(ModuleEntry(FXHOST_LIVE_MODULE, kLiveEntry));
  return live ? live(&options) : 1;
#else
  (void)options;
  std::fprintf(stderr, "fxhost: this fxhost was built without the live window (GLFW or Dear ImGui was missing)\n");
  return 1;
#endif
}

}  // namespace fxhost
