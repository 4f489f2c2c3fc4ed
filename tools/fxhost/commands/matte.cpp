// fxhost matte: the size checked, the mattes themselves made in the media module (OpenCV and FFmpeg).
#include "commands.h"
#include "media.h"
#include "module_entry.h"

namespace fxhost {

int RunMatte(const MatteOptions& options) {
  int w = 0, h = 0;
  if (!ParseSize(options.size, &w, &h)) return 2;
  const auto matte = reinterpret_cast<MediaMatteEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaMatteEntry));
  return matte ? matte(&options, w, h) : 1;
}

}  // namespace fxhost
