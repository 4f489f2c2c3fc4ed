// fxhost render: an input through the plugin into a video or pictures (the FFmpeg side, in the media module).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "media.h"
#include "png_io.h"
#include "progress.h"
#include "render_session.h"
#include "video_input.h"
#include "video_output.h"

namespace fxhost {

bool WriteContactSheet(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w, int h,
                       int columns) {
  if (frames.empty()) return false;
  const int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
  const int gap = 4;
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
}  // namespace

int RenderWithMedia(const RenderOptions& options, int w, int h) {
  std::string error;
  auto source = OpenSource(SizedInput(options.input, options.filter, w, h, options.fps, options.start), &error);
  if (!source) return Fail(error);
  const double fps = (!options.fpsGiven && source->FrameRate() > 0.0) ? source->FrameRate() : options.fps;
  int64_t total = options.frames;
  if (total <= 0) total = source->Endless() ? 48 : source->Remaining();
  if (!source->Endless() && source->Remaining() >= 0) total = std::min(total, source->Remaining());

  OutputRequest outSpec;
  outSpec.path = options.outDir;
  outSpec.width = w;
  outSpec.height = h;
  outSpec.fps = fps;
  if (!options.background.empty() && !MakeBackground(options.background, w, h, &outSpec.background, &error))
    return Fail(error);

  std::vector<std::string> sets;
  if (!options.preset.empty() && !LoadPreset(options.preset, &sets, &error)) return Fail(error);
  sets.insert(sets.end(), options.sets.begin(), options.sets.end());
  RenderSession session;
  if (!session.Open(options.plugin, w, h, options.wallClock, &error) || !session.Instantiate(&error))
    return Fail(error);
  if (!session.Apply(sets)) return 2;

  auto sink = OpenSink(outSpec, &error);
  if (!sink) return Fail(error);
  InstallInterruptHandler();
  Progress progress(total);
  std::vector<std::vector<uint8_t>> sheetFrames;
  const int64_t sheetStep = std::max<int64_t>(1, total / 8);
  std::vector<uint8_t> frame, result;
  int64_t done = 0;
  for (; total < 0 || done < total; ++done) {
    if (InterruptRequested()) break;
    if (!source->Next(&frame, &error)) {
      if (error.empty()) break;  // the clip ended
      sink->Abort();
      return Fail(error);
    }
    const double t = static_cast<double>(options.start + done) / fps;
    if (!session.Render(frame, t, static_cast<float>(options.bpm), &result, &error) || !sink->Write(result, &error)) {
      sink->Abort();
      return Fail(error);
    }
    if (!options.contactSheet.empty() && done % sheetStep == sheetStep - 1 && sheetFrames.size() < 8)
      sheetFrames.push_back(result);
    progress.Update(done + 1);
  }
  progress.Finish(done);
  if (done == 0) {
    sink->Abort();
    return Fail("no frame was rendered");
  }
  if (!sink->Finish(&error)) return Fail(error);
  if (!options.contactSheet.empty() && !WriteContactSheet(options.contactSheet, sheetFrames, w, h, 4))
    return Fail("cannot write the contact sheet " + options.contactSheet);
  std::fprintf(stderr, "fxhost: wrote %lld frames to %s%s\n", static_cast<long long>(done), options.outDir.c_str(),
               InterruptRequested() ? " (interrupted)" : "");
  return InterruptRequested() ? 130 : 0;
}

}  // namespace fxhost
