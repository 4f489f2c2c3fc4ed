// fxhost live's record key: takes written as the frames come in, each to the next numbered name of --record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "live/live_panel.h"
#include "media/video_output.h"

namespace fxhost {

class LiveRecording {
 public:
  // Where the status line goes: a text and whether it is an error.
  using Say = std::function<void(const std::string& text, bool error)>;
  // `status` shows the take on the panel; both outlive the recording.
  LiveRecording(const std::string& record, LiveStatus& status, Say say)
      : record(record), status(status), say(std::move(say)) {}

  // Checks where a take would go as the window opens (never over one of `inputs`); a refusal is said at once and
  // again when the record key is pressed.
  void CheckPath(const std::vector<std::string>& inputs);
  // Starts a take of w x h frames at `fps` or finishes the one running.
  void Toggle(int w, int h, double fps);
  // Adds a frame (premultiplied RGBA8, rows bottom-up) to the take running, if any; a failure ends the take, and
  // the show goes on.
  void Write(const std::vector<uint8_t>& frame);
  // True once a take failed: the run's exit code says so.
  bool Failed() const { return failed; }

 private:
  const std::string record;
  LiveStatus& status;
  Say say;
  bool pathOk = false;
  std::vector<std::string> readFiles;  // what the run reads: no take replaces one
  bool failed = false;
  int takes = 0;
  std::unique_ptr<FrameSink> sink;
};

}  // namespace fxhost
