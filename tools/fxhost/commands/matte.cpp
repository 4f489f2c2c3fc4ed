// fxhost matte: the size checked, the mattes themselves made in the media module (OpenCV and FFmpeg).
#include <cstdio>

#include "commands/commands.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/chain.h"

namespace fxhost {

int RunMatte(const MatteOptions& options) {
  int w = 0, h = 0;
  // No --size: 0 x 0, the input's own size once it is open.
  if (!options.size.empty() && !ParseSize(options.size, &w, &h)) return 2;
  // --matte neural: the alpha plugin draws the matte ("View" "Matte") after whatever --chain gives.
  MatteOptions resolved = options;
  std::vector<std::string> neural;
  std::vector<std::string> neuralSets;
  if (!ResolveNeuralMatte(hostkit::DefaultPluginPath(), &resolved.matte, &neural, &neuralSets)) return 2;
  if (!neural.empty()) {
    if (!resolved.chain.empty()) {
      std::fprintf(stderr, "fxhost: matte takes --matte neural or --chain, not both\n");
      return 2;
    }
    resolved.chain = neural;
    resolved.sets.insert(resolved.sets.begin(), neuralSets.begin(), neuralSets.end());
    resolved.sets.push_back("Qel Alpha:View=Matte");
    resolved.chainDrawsMatte = true;
  }
  const auto matte = reinterpret_cast<MediaMatteEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaMatteEntry));
  return matte ? matte(&resolved, w, h) : 1;
}

}  // namespace fxhost
