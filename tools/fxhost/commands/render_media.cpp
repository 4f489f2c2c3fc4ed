// fxhost render in the media module: an input through the plugin into a video or pictures.
#include "media/output_path.h"
#include "modules/media.h"
#include "session/frame_loop.h"
#include "session/render_session.h"

namespace fxhost {

namespace {

// The one place where render's options become a FrameRun, used by both functions below so that
// they read, mix and write alike. A w and h of 0 pass through to SizedInput for the input's own
// size.
FrameRun RenderRun(const RenderOptions& options, int w, int h) {
  return {.input = SizedInput(options.input, options.filter, w, h, options.fps, options.start),
          .matte = options.matte,
          .frames = options.frames,
          .fps = options.fps,
          .fpsGiven = options.fpsGiven,
          .out = options.outDir,
          .background = options.background,
          .contactSheet = options.contactSheet,
          .otherInputs = ReadFiles(options.plugin, options.chain, {options.preset}),
          .overwrite = options.overwrite};
}

}  // namespace

// The session starts empty and is set up by prepare, which receives the real rate and size; w and
// h may still be 0 here. Both callbacks hold references to these locals, so they must not outlive
// the RunFrames call.
int RenderWithMedia(const RenderOptions& options, int w, int h) {
  RenderSession session;
  const auto prepare = [&](double fps, int width, int height, std::string* error) {
    SessionPlan plan = PlanOf(options, fps);
    plan.wallClock = options.wallClock;
    return SetUpSession(plan, width, height, &session, error);
  };
  std::vector<uint8_t> result;
  return RunFrames(RenderRun(options, w, h), prepare,
                   [&](std::vector<uint8_t>* frame, int64_t number, std::string* error) {
                     if (!session.Render(*frame, number, &result, error)) return false;
                     // Swapping hands over the drawn picture without copying pixels; result keeps
                     // the old frame's buffer, to be written over by the next Render.
                     frame->swap(result);
                     return true;
                   });
}

// Same input, output and background as RenderWithMedia, but with the caller's callbacks: no
// RenderSession is made here, so prepare and step bring their own drawing.
int RenderStepsWithMedia(const RenderOptions& options, int w, int h, const FramePrepare& prepare,
                         const FrameStep& step) {
  return RunFrames(RenderRun(options, w, h), prepare, step);
}

}  // namespace fxhost
