// The frame loop that render and matte share: reads the input, puts the matte into each frame, hands it to the
// command's step (which replaces it with what is written) and writes the frames with progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "video_input.h"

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
};
// `prepare` runs once the input is open, with the rate the frames are drawn at, and returns a status (2: a
// refused setting, already reported). `step` gets each frame with its number on the host clock (the input's
// start counted in).
using FramePrepare = std::function<int(double fps, std::string* error)>;
using FrameStep = std::function<bool(std::vector<uint8_t>* frame, int64_t number, std::string* error)>;

// The exit code of the command: 0, 1 after a line on stderr, 2, or 130 when interrupted.
int RunFrames(const FrameRun& run, const FramePrepare& prepare, const FrameStep& step);

}  // namespace fxhost
