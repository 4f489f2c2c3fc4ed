// fxhost matte in the media module: the matte alone, as grey frames aligned with the input's.
#include "matte/matte.h"
#include "media/output_path.h"
#include "modules/media.h"
#include "session/frame_loop.h"
#include "session/render_session.h"

namespace fxhost {

int MatteWithMedia(const MatteOptions& options, int w, int h) {
  const FrameRun run{.input = SizedInput(options.input, options.filter, w, h, options.fps, options.start),
                     .matte = options.matte,
                     .frames = options.frames,
                     .fps = options.fps,
                     .fpsGiven = options.fpsGiven,
                     .out = options.out,
                     .background = {},
                     .contactSheet = options.contactSheet,
                     .otherInputs = ReadFiles("", options.chain, {}),
                     .overwrite = options.overwrite};
  if (!options.chain.empty()) {
    // The chain's output alpha (or, with --matte neural, the alpha plugin's own "Matte" view) as grey frames.
    RenderSession session;
    const std::vector<std::string> front(options.chain.begin(), options.chain.end() - 1);
    const auto prepare = [&](double fps, int width, int height, std::string* error) {
      // No preset: the matte's chain takes its settings from the command line alone.
      const SessionPlan plan{.plugin = options.chain.back(),
                             .chain = front,
                             .fps = fps,
                             .bpm = options.bpm,
                             .preset = {},
                             .sets = options.sets};
      return SetUpSession(plan, width, height, &session, error);
    };
    std::vector<uint8_t> result;
    return RunFrames(run, prepare, [&](std::vector<uint8_t>* frame, int64_t number, std::string* error) {
      if (!session.Render(*frame, number, &result, error)) return false;
      *frame = options.chainDrawsMatte ? std::move(result) : MatteAsGrey(result);
      return true;
    });
  }
  return RunFrames(run, [](double, int, int, std::string*) { return 0; }, [](std::vector<uint8_t>* frame, int64_t, std::string*) {
    *frame = MatteAsGrey(*frame);
    return true;
  });
}

}  // namespace fxhost
