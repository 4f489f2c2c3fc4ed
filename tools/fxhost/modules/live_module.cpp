// The live module's entry point: the only symbol it exports.
#include "modules/media.h"

extern "C" {

__attribute__((visibility("default"))) int FxhostLive(const fxhost::LiveOptions* options) {
  return fxhost::LiveWithMedia(*options);
}

}  // extern "C"
