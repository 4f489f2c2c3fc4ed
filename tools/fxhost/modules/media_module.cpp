// The media module's entry points: the only symbols it exports.
#include "modules/media.h"

extern "C" {

// Gives the media commands unmangled C names with default visibility, so they can be looked up by
// string once the module is loaded. Each function turns its pointer arguments into the references
// the real command takes and passes the result straight back.
__attribute__((visibility("default"))) int FxhostMediaRender(const fxhost::RenderOptions* options, int w, int h) {
  return fxhost::RenderWithMedia(*options, w, h);
}

// Both callbacks are dereferenced here, so neither pointer may be null.
__attribute__((visibility("default"))) int FxhostMediaRenderSteps(const fxhost::RenderOptions* options, int w, int h,
                                                                  const fxhost::FramePrepare* prepare,
                                                                  const fxhost::FrameStep* step) {
  return fxhost::RenderStepsWithMedia(*options, w, h, *prepare, *step);
}

__attribute__((visibility("default"))) int FxhostMediaSheet(const fxhost::SheetOptions* options) {
  return fxhost::SheetWithMedia(*options);
}

// The run and its callbacks must be non-null, while last and error are handed on as pointers.
__attribute__((visibility("default"))) int FxhostMediaFrames(const fxhost::FrameRun* run,
                                                             const fxhost::FramePrepare* prepare,
                                                             const fxhost::FrameStep* step, std::vector<uint8_t>* last,
                                                             std::string* error) {
  return fxhost::RunFramesToMemory(*run, *prepare, *step, last, error);
}

__attribute__((visibility("default"))) int FxhostMediaMatte(const fxhost::MatteOptions* options, int w, int h) {
  return fxhost::MatteWithMedia(*options, w, h);
}

}  // extern "C"
