// fxhost matte: the size checked, the mattes themselves made in the media module (OpenCV and FFmpeg).
#include <cstdio>

#include "chain.h"
#include "commands.h"
#include "media.h"
#include "module_entry.h"

namespace fxhost {

int RunMatte(const MatteOptions& options) {
  int w = 0, h = 0;
  // No --size: 0 x 0, the input's own size once it is open.
  if (!options.size.empty() && !ParseSize(options.size, &w, &h)) return 2;
  // --matte neural: the alpha plugin draws the matte ("View" "Matte").
  MatteOptions resolved = options;
  std::vector<std::string> chain;
  std::string error;
  if (!ResolveNeuralMatte(hostkit::DefaultPluginPath(), &resolved.matte, &chain, &resolved.sets, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 2;
  }
  if (!chain.empty()) {
    resolved.alphaPlugin = chain.front();
    for (std::string& set : resolved.sets) set = set.substr(set.find(':') + 1);
    resolved.sets.push_back("View=Matte");
  }
  const auto matte = reinterpret_cast<MediaMatteEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaMatteEntry));
  return matte ? matte(&resolved, w, h) : 1;
}

}  // namespace fxhost
