// fxhost matte in the media module: the matte alone, as grey frames aligned with the input's.
#include "frame_loop.h"
#include "matte.h"
#include "media.h"

namespace fxhost {

int MatteWithMedia(const MatteOptions& options, int w, int h) {
  const FrameRun run{.input = SizedInput(options.input, options.filter, w, h, options.fps, options.start), .matte = options.matte,
                     .frames = options.frames, .fps = options.fps, .fpsGiven = options.fpsGiven, .out = options.out,
                     .background = {}, .contactSheet = options.contactSheet, .otherInputs = {}};
  return RunFrames(run, [](double, int, int, std::string*) { return 0; }, [](std::vector<uint8_t>* frame, int64_t, std::string*) {
    *frame = MatteAsGrey(*frame);
    return true;
  });
}

}  // namespace fxhost
