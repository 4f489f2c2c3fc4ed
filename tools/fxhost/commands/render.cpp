// fxhost render: the size checked, then the fields dump in fxhost itself or the render in the media module.
#include "commands/commands.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/chain.h"

namespace fxhost {

int RunRender(const RenderOptions& options) {
  int w = 0, h = 0;
  // No --size: 0 x 0, the input's own size once it is open.
  if (!options.size.empty() && !ParseSize(options.size, &w, &h)) return 2;
  // The fields dump renders the demo figure through the linked-in effect and writes PNGs: no FFmpeg.
  if (options.dumpFields) {
    if (options.size.empty()) w = 320, h = 180;
    RenderOptions resolved = options;
    if (resolved.frames <= 0) resolved.frames = 30;
    return RunRenderWithFields(resolved, w, h);
  }
  RenderOptions resolved = options;
  if (!ResolveNeuralMatte(resolved.plugin, &resolved.matte, &resolved.chain, &resolved.sets)) return 2;
  const auto render = reinterpret_cast<MediaRenderEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaRenderEntry));
  return render ? render(&resolved, w, h) : 1;
}

}  // namespace fxhost
