// fxhost matte: the size checked, the mattes themselves made in the media module (OpenCV and FFmpeg).
#include "commands.h"
#include "media.h"
#include "module_entry.h"

namespace fxhost {

int RunMatte(const MatteOptions& options) {
  int w = 0, h = 0;
  // No --size: 0 x 0, the input's own size once it is open.
  if (!options.size.empty() && !ParseSize(options.size, &w, &h)) return 2;
  const auto matte = reinterpret_cast<MediaMatteEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaMatteEntry));
  return matte ? matte(&options, w, h) : 1;
}

}  // namespace fxhost
