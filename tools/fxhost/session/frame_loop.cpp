// The frame loop of render and matte: input, matte, the command's step, output, progress and contact sheet.
#include "session/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "frame_driver.h"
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

namespace {

// What a run draws from, opened in render's order: the input, its matte, the rate and count of frames, the
// background, then the command's own preparation.
struct OpenRun {
  std::unique_ptr<FrameSource> source;
  Matte matte;
  Background background;
  double fps = 30.0;
  int64_t total = 0;
  double learnMs = 0.0;
  std::vector<double> matteMs;
  std::vector<uint8_t> untouched;
};

// 0, 1 with the reason in `error`, or 2 (a refused setting, already reported).
int OpenInputs(FrameRun* run, const FramePrepare& prepare, OpenRun* open, std::string* error) {
  if (!SizeFromInput(&run->input, run->out, error)) return 1;
  // A size past what the GL driver draws is refused before the input is decoded, its matte learnt or the plugins
  // loaded, not after.
  if (!hostkit::FitsDriver(run->input.width, run->input.height, error)) return 1;
  open->source = OpenSource(run->input, error);
  if (!open->source) return 1;
  FrameSource& source = *open->source;
  if (!source.Notice().empty()) std::fprintf(stderr, "fxhost: %s\n", source.Notice().c_str());
  const auto learnStart = std::chrono::steady_clock::now();
  if (!open->matte.Open(run->matte, run->input, source, MatteLearning::FromClip, error)) return 1;
  open->learnMs = MsSince(learnStart);
  open->fps = (!run->fpsGiven && source.FrameRate() > 0.0) ? source.FrameRate() : run->fps;
  open->total = run->frames;
  if (open->total <= 0) open->total = source.Endless() ? 48 : source.Remaining();
  if (!source.Endless() && source.Remaining() >= 0) open->total = std::min(open->total, source.Remaining());
  if (!open->background.Open(run->background, run->input, open->fps, source.FrameRate(), error)) return 1;
  const int status = prepare(open->fps, run->input.width, run->input.height, error);
  return status == 2 ? 2 : status ? 1 : 0;
}

enum class Drawn { Frame, End, Failed };

// Frame `done` of the run: the input's next, matted, drawn by the step, over the background.
Drawn DrawNext(const FrameRun& run, OpenRun& open, const FrameStep& step, int64_t done, std::vector<uint8_t>* frame,
               std::string* error) {
  if (!open.source->Next(frame, error)) return error->empty() ? Drawn::End : Drawn::Failed;
  if (!open.background.Empty()) open.untouched = *frame;
  const auto matteStart = std::chrono::steady_clock::now();
  const bool matted = open.matte.Apply(frame, error);
  open.matteMs.push_back(MsSince(matteStart));
  const bool drawn =
      matted && step(frame, run.input.start + done, error) && open.background.Composite(frame, open.untouched, error);
  return drawn ? Drawn::Frame : Drawn::Failed;
}

// Removes the earlier run's frames that this one did not write again (as PngSink names them).
void RemoveStaleFrames(const FrameRun& run, const std::vector<std::string>& earlier, int64_t done) {
  if (done == 0 || earlier.empty() || InterruptRequested()) return;
  std::set<std::string> rewritten;
  const bool folder = OutputKindFor(run.out) == OutputKind::Folder;
  for (int64_t i = 0; i < done; ++i) {
    char mine[4096];
    std::snprintf(mine, sizeof mine, folder ? "frame_%04d.png" : run.out.c_str(), static_cast<int>(i));
    rewritten.insert(std::filesystem::path(mine).filename().string());
  }
  for (const std::string& frame : earlier) {
    std::error_code ec;
    if (!rewritten.count(std::filesystem::path(frame).filename().string())) std::filesystem::remove(frame, ec);
  }
}

// Said once the frames are written: fewer than asked for.
void ReportRun(const FrameRun& run, const OpenRun& open, int64_t done) {
  // Fewer frames than asked for (or than the clip's header promised): said, not hidden in the count below.
  if (const int64_t asked = run.frames > 0 ? run.frames : open.total; done < asked && !InterruptRequested())
    std::fprintf(stderr, "fxhost: the input %s ended after %lld of %lld frames\n", run.input.path.c_str(),
                 static_cast<long long>(done), static_cast<long long>(asked));
}

// Said last: the matte's cost and the count written.
void ReportTimes(const FrameRun& run, OpenRun& open, int64_t done) {
  if (open.matte.Kind() != MatteKind::Alpha && open.matte.Kind() != MatteKind::Key) {
    std::vector<double>& ms = open.matteMs;
    std::sort(ms.begin(), ms.end());
    std::fprintf(stderr, "fxhost: matte ms per frame at %dx%d: median %.2f min %.2f max %.2f; set-up %.1f ms\n",
                 run.input.width, run.input.height, ms[ms.size() / 2], ms.front(), ms.back(), open.learnMs);
  }
  std::fprintf(stderr, "fxhost: wrote %lld frames to %s%s\n", static_cast<long long>(done), run.out.c_str(),
               InterruptRequested() ? " (interrupted)" : "");
}

}  // namespace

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
  OpenRun open;
  if (const int status = OpenInputs(&run, prepare, &open, &error)) return status == 2 ? 2 : Fail(error);
  const int w = run.input.width, h = run.input.height;
  auto sink = OpenSink({.path = run.out, .width = w, .height = h, .fps = open.fps}, &error);
  if (!sink) return Fail(error);
  InstallInterruptHandler();
  Progress progress(open.total);
  std::vector<std::vector<uint8_t>> sheetFrames;
  const int64_t sheetStep = std::max<int64_t>(1, open.total / 8);
  std::vector<uint8_t> frame;
  int64_t done = 0;
  for (; open.total < 0 || done < open.total; ++done) {
    if (InterruptRequested()) break;
    const Drawn drawn = DrawNext(run, open, step, done, &frame, &error);
    if (drawn == Drawn::End) break;  // the clip ended
    if (drawn == Drawn::Failed || !sink->Write(frame, &error)) {
      sink->Abort();
      return Fail(error);
    }
    if (!run.contactSheet.empty() && done % sheetStep == sheetStep - 1 && sheetFrames.size() < 8)
      sheetFrames.push_back(frame);
    progress.Update(done + 1);
  }
  progress.Finish(done);
  RemoveStaleFrames(run, earlier, done);
  if (done == 0) {
    sink->Abort();
    return Fail("no frame was rendered");
  }
  if (!sink->Finish(&error)) return Fail(error);
  ReportRun(run, open, done);
  if (!run.contactSheet.empty() && !WriteContactSheet(run.contactSheet, sheetFrames, w, h, 4, &error))
    return Fail("--contact-sheet: " + error);
  ReportTimes(run, open, done);
  return InterruptRequested() ? 130 : 0;
}

int RunFramesToMemory(const FrameRun& given, const FramePrepare& prepare, const FrameStep& step,
                      std::vector<uint8_t>* last, std::string* error) {
  FrameRun run = given;
  OpenRun open;
  if (const int status = OpenInputs(&run, prepare, &open, error)) return status;
  for (int64_t done = 0; open.total < 0 || done < open.total; ++done) {
    const Drawn drawn = DrawNext(run, open, step, done, last, error);
    if (drawn == Drawn::Failed) return 1;
    if (drawn == Drawn::End) {
      if (done > 0) return 0;
      *error = "the input " + run.input.path + " gave no frame";
      return 1;
    }
  }
  return 0;
}

}  // namespace fxhost
