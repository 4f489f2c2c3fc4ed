// fxhost render and matte: an input through the plugin, or its matte alone, into a video or pictures (the FFmpeg
// side, in the media module).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "matte.h"
#include "media.h"
#include "png_io.h"
#include "progress.h"
#include "render_session.h"
#include "video_input.h"
#include "video_output.h"

namespace fxhost {

// Runs render and matte through one shared loop, RunFrames, which pulls a frame at a time from the
// source through the matte and the command's step to the sink. Each command fills a FrameRun and
// supplies its own step: render draws through a RenderSession, matte turns the frame into grey.
// The contact sheet gets copies of some finished frames, laid out in a grid over a checker
// pattern; it needs at least one column and frames of exactly w * h * 4 bytes.
bool WriteContactSheet(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w, int h,
                       int columns) {
  if (frames.empty()) return false;
  // Rounds up, so 5 frames in 4 columns take (5 + 3) / 4 = 2 rows.
  const int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
  const int gap = 4;
  // There is a gap on both outer edges too: 4 columns of 320 pixels give 4 * 320 + 5 * 4 = 1300.
  const int sw = columns * w + (columns + 1) * gap, sh = rows * h + (rows + 1) * gap;
  std::vector<uint8_t> sheet(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4, 0);
  for (size_t i = 0; i < sheet.size(); i += 4) sheet[i] = sheet[i + 1] = sheet[i + 2] = 24, sheet[i + 3] = 255;
  for (size_t k = 0; k < frames.size(); ++k) {
    const int col = static_cast<int>(k) % columns;
    const int row = rows - 1 - static_cast<int>(k) / columns;  // first frame at the top left
    const int ox = gap + col * (w + gap), oy = gap + row * (h + gap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = &frames[k][(static_cast<size_t>(y) * w + x) * 4];
        uint8_t* d = &sheet[(static_cast<size_t>(oy + y) * sw + ox + x) * 4];
        const int bg = ((x / 12 + y / 12) % 2) ? 150 : 110;
        // The colours are premultiplied, so only the checker is scaled by the remaining alpha:
        // black at alpha 128 over 150 gives 150 * 127 / 255 = 74. The clamp stops a colour
        // brighter than its alpha from wrapping round.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::min(255, s[c] + bg * (255 - s[3]) / 255));
      }
  }
  return hostkit::WritePNG(path, sheet, sw, sh);
}

namespace {
int Fail(const std::string& message) {
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
  return 1;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Reads the input, puts the matte into each frame, hands it to `step` (which replaces it with what is written) and
// writes the frames with progress; render and matte. `prepare` runs once the input is open and returns a status.
struct FrameRun {
  InputRequest input;
  MatteSettings matte;
  // Zero or less means no count was asked for; RunFrames then picks one.
  int64_t frames = 0;
  double fps = 30.0;
  // Tells a rate the user asked for from the default, which gives way to the source's own rate.
  bool fpsGiven = false;
  std::string out;
  std::string background;
  std::string contactSheet;
};
using FrameStep = std::function<bool(std::vector<uint8_t>* frame, double t, std::string* error)>;

// Returns 0 when done, 1 on failure, 2 when `prepare` reports 2, and 130 after an interrupt.
int RunFrames(const FrameRun& run, const std::function<int(std::string* error)>& prepare, const FrameStep& step) {
  std::string error;
  auto source = OpenSource(run.input, &error);
  if (!source) return Fail(error);
  Matte matte;
  const auto learnStart = std::chrono::steady_clock::now();
  if (!matte.Open(run.matte, run.input, *source, MatteLearning::FromClip, &error)) return Fail(error);
  const double learnMs = MsSince(learnStart);
  std::vector<double> matteMs;
  const double fps = (!run.fpsGiven && source->FrameRate() > 0.0) ? source->FrameRate() : run.fps;
  int64_t total = run.frames;
  // An endless source gets 48 frames. A negative Remaining() leaves `total` negative, and the loop
  // then runs until the source ends.
  if (total <= 0) total = source->Endless() ? 48 : source->Remaining();
  // Asking for 100 frames with 60 left gives 60, so progress and the contact sheet spacing fit
  // what can be read.
  if (!source->Endless() && source->Remaining() >= 0) total = std::min(total, source->Remaining());

  const int w = run.input.width, h = run.input.height;
  OutputRequest outSpec;
  outSpec.path = run.out;
  outSpec.width = w;
  outSpec.height = h;
  outSpec.fps = fps;
  if (!run.background.empty() && !MakeBackground(run.background, w, h, &outSpec.background, &error))
    return Fail(error);
  // Status 2 is passed on without printing here; any other non-zero status prints `error`. Running
  // this before OpenSink means a bad preset or plugin ends the command before any output is
  // opened.
  if (const int status = prepare(&error)) return status == 2 ? 2 : Fail(error);

  auto sink = OpenSink(outSpec, &error);
  if (!sink) return Fail(error);
  InstallInterruptHandler();
  Progress progress(total);
  std::vector<std::vector<uint8_t>> sheetFrames;
  // For 48 frames the step is 6, and frames 5, 11 and so on to 47 fill the eight cells. With a
  // negative total the step is 1, which takes the first eight frames.
  const int64_t sheetStep = std::max<int64_t>(1, total / 8);
  std::vector<uint8_t> frame;
  int64_t done = 0;
  for (; total < 0 || done < total; ++done) {
    // Leaving the loop here still reaches Finish below, so the frames written before an interrupt
    // are kept as a complete file.
    if (InterruptRequested()) break;
    if (!source->Next(&frame, &error)) {
      if (error.empty()) break;  // the clip ended
      sink->Abort();
      return Fail(error);
    }
    // Time counts from the start of the input, not of the output: start 30 and done 15 at 30 fps
    // give 1.5 seconds.
    const double t = static_cast<double>(run.input.start + done) / fps;
    const auto matteStart = std::chrono::steady_clock::now();
    const bool matted = matte.Apply(&frame, &error);
    matteMs.push_back(MsSince(matteStart));
    if (!matted || !step(&frame, t, &error) || !sink->Write(frame, &error)) {
      sink->Abort();
      return Fail(error);
    }
    // Taken after `step`, so the sheet shows the frames as they were handed to the sink.
    if (!run.contactSheet.empty() && done % sheetStep == sheetStep - 1 && sheetFrames.size() < 8)
      sheetFrames.push_back(frame);
    progress.Update(done + 1);
  }
  progress.Finish(done);
  // Must come before Finish, so that an empty run leaves no file. It also ensures `matteMs` has an
  // entry for the median, front and back below.
  if (done == 0) {
    sink->Abort();
    return Fail("no frame was rendered");
  }
  if (!sink->Finish(&error)) return Fail(error);
  if (!run.contactSheet.empty() && !WriteContactSheet(run.contactSheet, sheetFrames, w, h, 4))
    return Fail("cannot write the contact sheet " + run.contactSheet);
  if (matte.Kind() != MatteKind::Alpha && matte.Kind() != MatteKind::Key) {
    std::sort(matteMs.begin(), matteMs.end());
    std::fprintf(stderr, "fxhost: matte ms per frame at %dx%d: median %.2f min %.2f max %.2f; set-up %.1f ms\n", w, h,
                 matteMs[matteMs.size() / 2], matteMs.front(), matteMs.back(), learnMs);
  }
  std::fprintf(stderr, "fxhost: wrote %lld frames to %s%s\n", static_cast<long long>(done), run.out.c_str(),
               InterruptRequested() ? " (interrupted)" : "");
  // 130 is the shell's convention for a process ended by SIGINT, 128 + 2.
  return InterruptRequested() ? 130 : 0;
}

}  // namespace

int RenderWithMedia(const RenderOptions& options, int w, int h) {
  const FrameRun run{.input = SizedInput(options.input, options.filter, w, h, options.fps, options.start),
                     .matte = options.matte, .frames = options.frames, .fps = options.fps, .fpsGiven = options.fpsGiven,
                     .out = options.outDir, .background = options.background, .contactSheet = options.contactSheet};
  // Declared outside `prepare` because the step lambda draws with the same session for each frame.
  RenderSession session;
  const auto prepare = [&](std::string* error) {
    std::vector<std::string> sets;
    if (!options.preset.empty() && !LoadPreset(options.preset, &sets, error)) return 1;
    // The preset's entries go in first and the command's own settings after them; the order
    // matters when both name the same parameter.
    sets.insert(sets.end(), options.sets.begin(), options.sets.end());
    if (!session.Open(options.plugin, w, h, options.wallClock, error) || !session.Instantiate(error)) return 1;
    return session.Apply(sets) ? 0 : 2;
  };
  std::vector<uint8_t> result;
  return RunFrames(run, prepare, [&](std::vector<uint8_t>* frame, double t, std::string* error) {
    if (!session.Render(*frame, t, static_cast<float>(options.bpm), &result, error)) return false;
    // Swapping hands the old frame's buffer to `result` for the next Render, without copying
    // pixels.
    frame->swap(result);
    return true;
  });
}

int MatteWithMedia(const MatteOptions& options, int w, int h) {
  const FrameRun run{.input = SizedInput(options.input, options.filter, w, h, options.fps), .matte = options.matte,
                     .frames = options.frames, .fps = options.fps, .fpsGiven = options.fpsGiven, .out = options.out,
                     .background = {}, .contactSheet = options.contactSheet};
  // No plugin is opened here, so `prepare` has nothing to do, and the step ignores the time.
  return RunFrames(run, [](std::string*) { return 0; }, [](std::vector<uint8_t>* frame, double, std::string*) {
    *frame = MatteAsGrey(*frame);
    return true;
  });
}

}  // namespace fxhost
