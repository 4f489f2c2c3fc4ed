// The frame loop of render and matte: input, matte, the command's step, output, progress and contact sheet.
#include "session/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "matte/background.h"
#include "matte/matte.h"
#include "media/contact_sheet.h"
#include "media/video_output.h"
#include "session/progress.h"

namespace fxhost {

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "fxhost: %s\n", message.c_str());
  return 1;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool SizeFromInput(InputRequest* input, const std::string& output, std::string* error) {
  // Both sides must be given: a request with only one of them set has it replaced below.
  if (input->width > 0 && input->height > 0) return true;
  int w = 320, h = 180;
  if (!input->path.empty() && input->path != "demo") {
    InputRequest probe = *input;
    // The probe only asks for the clip's own size, so it opens tiny and at frame 0, without
    // skipping to the requested start. RunFrames opens the source again at the final size.
    probe.width = probe.height = 16;
    probe.start = 0;
    auto source = OpenSource(probe, error);
    if (!source) return false;
    source->DecodedSize(&w, &h);
    // Clearing the lowest bit rounds down: 641x361 becomes 640x360. A side of 1 would become 0,
    // which the next line lifts to 2.
    if (OutputNeedsEvenSize(OutputKindFor(output))) w &= ~1, h &= ~1;
    w = std::max(w, 2), h = std::max(h, 2);
  }
  input->width = w;
  input->height = h;
  return true;
}

bool CheckRunPaths(const FrameRun& run, std::string* error) {
  std::vector<std::string> inputs = run.otherInputs;
  inputs.push_back(run.input.path);
  inputs.push_back(run.matte.from);
  // The six characters of "plate:" are cut off, so "plate:wall.png" protects wall.png.
  if (run.matte.kind.rfind("plate:", 0) == 0) inputs.push_back(run.matte.kind.substr(6));
  if (run.background != "input") inputs.push_back(run.background);
  if (!CheckOutput("--out", run.out, inputs, error)) return false;
  if (run.contactSheet.empty()) return true;
  // The render's own output now counts as an input, so the sheet cannot be written over it.
  inputs.push_back(run.out);
  // The sheet is written after the render: whatever would stop it is found before.
  return CheckOutput("--contact-sheet", run.contactSheet, inputs, error, true) &&
         ProbeWritable("--contact-sheet", run.contactSheet, error);
}

int RunFrames(const FrameRun& given, const FramePrepare& prepare, const FrameStep& step) {
  std::string error;
  // Nothing is opened, let alone written, before the outputs are known to miss every input.
  if (!CheckRunPaths(given, &error)) return Fail(error);
  // Fewer frames over an earlier, longer run would leave a sequence of two runs: refused unless asked for, and then
  // the earlier run's frames not written again are removed at the end.
  const std::vector<std::string> earlier = ExistingFrames(given.out);
  if (!earlier.empty() && !given.overwrite)
    return Fail("--out " + given.out + " already holds " + std::to_string(earlier.size()) + " frames of another run (" +
                std::filesystem::path(earlier.front()).filename().string() +
                " ...); give --overwrite to replace them, or another --out");
  FrameRun run = given;
  if (!SizeFromInput(&run.input, run.out, &error)) return Fail(error);
  auto source = OpenSource(run.input, &error);
  if (!source) return Fail(error);
  if (!source->Notice().empty()) std::fprintf(stderr, "fxhost: %s\n", source->Notice().c_str());
  Matte matte;
  // Opening the matte may learn from the clip, so it is timed apart from the per-frame figures.
  const auto learnStart = std::chrono::steady_clock::now();
  if (!matte.Open(run.matte, run.input, *source, MatteLearning::FromClip, &error)) return Fail(error);
  const double learnMs = MsSince(learnStart);
  std::vector<double> matteMs;
  // A rate given by the user wins, then the clip's own, then the default in `run.fps`.
  const double fps = (!run.fpsGiven && source->FrameRate() > 0.0) ? source->FrameRate() : run.fps;
  int64_t total = run.frames;
  // Remaining may be negative when the length is unknown; `total` then stays negative and the loop
  // runs until the source ends.
  if (total <= 0) total = source->Endless() ? 48 : source->Remaining();
  // Asking for 100 frames with 60 left gives 60, which keeps progress and sheet spacing true to
  // the clip.
  if (!source->Endless() && source->Remaining() >= 0) total = std::min(total, source->Remaining());

  const int w = run.input.width, h = run.input.height;
  OutputRequest outSpec;
  outSpec.path = run.out;
  outSpec.width = w;
  outSpec.height = h;
  outSpec.fps = fps;
  Background background;
  if (!background.Open(run.background, run.input, fps, source->FrameRate(), &error)) return Fail(error);
  // Runs before the sink opens, so a refused setting leaves no output begun. Status 2 was already
  // reported and passes through silently; any other failure becomes 1 with a message.
  if (const int status = prepare(fps, w, h, &error)) return status == 2 ? 2 : Fail(error);

  auto sink = OpenSink(outSpec, &error);
  if (!sink) return Fail(error);
  InstallInterruptHandler();
  Progress progress(total);
  std::vector<std::vector<uint8_t>> sheetFrames;
  // Spreads the sheet's eight frames over the run: 48 frames give a step of 6 and pick 5, 11, up
  // to 47. An unknown or short length gives a step of 1, so the first eight are taken.
  const int64_t sheetStep = std::max<int64_t>(1, total / 8);
  std::vector<uint8_t> frame, untouched;
  int64_t done = 0;
  for (; total < 0 || done < total; ++done) {
    // Tested between frames, so an interrupted run holds whole frames only and still reaches
    // Finish below.
    if (InterruptRequested()) break;
    if (!source->Next(&frame, &error)) {
      // Next returns false both at the end and on failure; only the error text tells them apart,
      // so it must still be empty when Next is called.
      if (error.empty()) break;  // the clip ended
      sink->Abort();
      return Fail(error);
    }
    // The matte and the step change `frame` in place, so the original is copied first, and only
    // when a background will need it.
    if (!background.Empty()) untouched = frame;
    const auto matteStart = std::chrono::steady_clock::now();
    const bool matted = matte.Apply(&frame, &error);
    matteMs.push_back(MsSince(matteStart));
    // The order matters: matte, effect, background, then writing, each working on the previous
    // one's result. The step's number includes the start, so with start 30 the first frame is 30.
    if (!matted || !step(&frame, run.input.start + done, &error) || !background.Composite(&frame, untouched, &error) ||
        !sink->Write(frame, &error)) {
      sink->Abort();
      return Fail(error);
    }
    if (!run.contactSheet.empty() && done % sheetStep == sheetStep - 1 && sheetFrames.size() < 8)
      sheetFrames.push_back(frame);
    progress.Update(done + 1);
  }
  progress.Finish(done);
  // The earlier run's frames that this one did not write again (as PngSink names them).
  std::set<std::string> rewritten;
  // Names count from 0 whatever the input's start, unlike the number given to the step.
  for (int64_t i = 0; i < done && !earlier.empty(); ++i) {
    char mine[4096];
    const bool folder = OutputKindFor(run.out) == OutputKind::Folder;
    std::snprintf(mine, sizeof mine, folder ? "frame_%04d.png" : run.out.c_str(), static_cast<int>(i));
    rewritten.insert(std::filesystem::path(mine).filename().string());
  }
  for (const std::string& frame : earlier) {
    std::error_code ec;
    // Old frames go only after an uninterrupted run that produced something; otherwise those not
    // overwritten stay. A failed removal is ignored.
    if (done > 0 && !InterruptRequested() && !rewritten.count(std::filesystem::path(frame).filename().string()))
      std::filesystem::remove(frame, ec);
  }
  if (done == 0) {
    sink->Abort();
    return Fail("no frame was rendered");
  }
  if (!sink->Finish(&error)) return Fail(error);
  // Fewer frames than asked for (or than the clip's header promised): said, not hidden in the count below.
  if (const int64_t asked = run.frames > 0 ? run.frames : total; done < asked && !InterruptRequested())
    std::fprintf(stderr, "fxhost: the input %s ended after %lld of %lld frames\n", run.input.path.c_str(),
                 static_cast<long long>(done), static_cast<long long>(asked));
  if (!run.contactSheet.empty() && !WriteContactSheet(run.contactSheet, sheetFrames, w, h, 4, &error))
    return Fail("--contact-sheet: " + error);
  if (matte.Kind() != MatteKind::Alpha && matte.Kind() != MatteKind::Key) {
    // At least one frame was done, so the list is not empty. With an even count the upper middle
    // value is shown: of four times, the third.
    std::sort(matteMs.begin(), matteMs.end());
    std::fprintf(stderr, "fxhost: matte ms per frame at %dx%d: median %.2f min %.2f max %.2f; set-up %.1f ms\n", w, h,
                 matteMs[matteMs.size() / 2], matteMs.front(), matteMs.back(), learnMs);
  }
  std::fprintf(stderr, "fxhost: wrote %lld frames to %s%s\n", static_cast<long long>(done), run.out.c_str(),
               InterruptRequested() ? " (interrupted)" : "");
  // 130 is the shell's convention for a command ended by Ctrl-C (128 plus signal 2), though the
  // frames written so far were finished properly.
  return InterruptRequested() ? 130 : 0;
}

}  // namespace fxhost
