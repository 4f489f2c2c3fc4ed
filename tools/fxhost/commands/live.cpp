// fxhost live: the window lives in its own module, which a build without GLFW or Dear ImGui lacks.
#include <cstdio>

#include "commands/commands.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/chain.h"

namespace fxhost {

int RunLive(const LiveOptions& options) {
#ifdef FXHOST_LIVE_MODULE
  LiveOptions resolved = options;
  if (!ResolveNeuralMatte(resolved.plugin, &resolved.matte, &resolved.chain, &resolved.sets)) return 2;
  const auto live = reinterpret_cast<LiveEntry>(ModuleEntry(FXHOST_LIVE_MODULE, kLiveEntry));
  return live ? live(&resolved) : 1;
#else
  (void)options;
  std::fprintf(stderr, "fxhost: this fxhost was built without the live window (GLFW or Dear ImGui was missing)\n");
  return 1;
#endif
}

}  // namespace fxhost
