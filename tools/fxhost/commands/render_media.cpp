// fxhost render in the media module: an input through the plugin into a video or pictures.
#include "media/output_path.h"
#include "modules/media.h"
#include "session/frame_loop.h"
#include "session/render_session.h"

namespace fxhost {

int RenderWithMedia(const RenderOptions& options, int w, int h) {
  const FrameRun run{.input = SizedInput(options.input, options.filter, w, h, options.fps, options.start),
                     .matte = options.matte,
                     .frames = options.frames,
                     .fps = options.fps,
                     .fpsGiven = options.fpsGiven,
                     .out = options.outDir,
                     .background = options.background,
                     .contactSheet = options.contactSheet,
                     .otherInputs = ReadFiles(options.plugin, options.chain, {options.preset}),
                     .overwrite = options.overwrite};
  RenderSession session;
  const auto prepare = [&](double fps, int width, int height, std::string* error) {
    if (!session.Open(options.plugin, width, height, options.wallClock, error, options.chain) ||
        !session.Instantiate(error))
      return 1;
    Preset preset;
    if (!options.preset.empty() && !session.LoadPreset(options.preset, &preset, error)) return 1;
    std::vector<std::string>& sets = preset.sets;
    sets.insert(sets.end(), options.sets.begin(), options.sets.end());
    session.Clock() = {.fps = fps, .bpm = static_cast<float>(options.bpm), .barStart = 0.0};
    return session.Apply(sets) ? 0 : 2;
  };
  std::vector<uint8_t> result;
  return RunFrames(run, prepare, [&](std::vector<uint8_t>* frame, int64_t number, std::string* error) {
    if (!session.Render(*frame, number, &result, error)) return false;
    frame->swap(result);
    return true;
  });
}

}  // namespace fxhost
