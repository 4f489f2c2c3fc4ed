// The frame loop that render and matte share: reads the input, puts the matte into each frame, hands it to the
// command's step (which replaces it with what is written) and writes the frames with progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "matte/matte_settings.h"
#include "media/video_input.h"

namespace fxhost {

struct FrameRun {
  InputRequest input;
  MatteSettings matte;
  int64_t frames = 0;
  double fps = 30.0;
  bool fpsGiven = false;
  std::string out;
  std::string background;
  std::string contactSheet;
  std::vector<std::string> otherInputs;  // files the command reads besides the input (a preset): never written over
  bool overwrite = false;  // a folder or pattern output may hold an earlier run's frames: those not written again go
};
// `prepare` runs once the input is open, with the rate the frames are drawn at and their size (the input's own
// when the request had none), and returns a status (2: a refused setting, already reported). `step` gets each frame
// with its number on the host clock (the input's start counted in).
using FramePrepare = std::function<int(double fps, int w, int h, std::string* error)>;
using FrameStep = std::function<bool(std::vector<uint8_t>* frame, int64_t number, std::string* error)>;

// The render size for `input` when none was given: the input's own (even where `output`'s codec needs it), the
// demo figure's 320x180. False with a one-line reason when the input cannot be opened.
bool SizeFromInput(InputRequest* input, const std::string& output, std::string* error);
// False with a one-line reason when an output of the run would write over one of its inputs.
bool CheckRunPaths(const FrameRun& run, std::string* error);

// The exit code of the command: 0, 1 after a line on stderr, 2, or 130 when interrupted.
int RunFrames(const FrameRun& run, const FramePrepare& prepare, const FrameStep& step);
// The same frames, drawn as render draws them, for a picture made of renders (a sheet's cell): nothing is written,
// the last frame is left in `last`, and nothing is said. The run's output, contact sheet and overwrite go unused.
// 0; 1 with the reason in `error`; 2 after a line on stderr for a refused setting.
int RunFramesToMemory(const FrameRun& run, const FramePrepare& prepare, const FrameStep& step,
                      std::vector<uint8_t>* last, std::string* error);

}  // namespace fxhost
