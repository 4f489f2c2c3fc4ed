// fxhost live's screenshots: the pictures asked for in a frame (a key, a script line, the last frame's
// --screenshot), written by the one output rule once the frame is drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fxhost {

class LiveScreenshots {
 public:
  using Say = std::function<void(const std::string& text, bool error)>;
  explicit LiveScreenshots(Say say) : say(std::move(say)) {}

  // The files the run reads: no screenshot replaces one of them.
  void SetReadFiles(std::vector<std::string> files) { readFiles = std::move(files); }
  void Ask(const std::string& path) { asked.push_back(path); }
  // The screenshot key's picture: fxhost_live_NNN.png, numbered on after the highest already in the working folder
  // (of an earlier session too), whatever that entry is.
  void AskNumbered();
  bool Asked() const { return !asked.empty(); }
  // Writes every picture asked for since the last call: `window` (w x h, rows bottom-up) as NAME, and `show`
  // (showW x showH) beside it as NAME_show when it is not empty. One that cannot be written is said on the status
  // line and fails the run at its end; the show goes on.
  void Write(const std::vector<uint8_t>& window, int w, int h, const std::vector<uint8_t>& show, int showW, int showH);
  bool Failed() const { return failed; }

 private:
  void WriteOne(const std::string& path, const std::vector<uint8_t>& pixels, int w, int h);

  Say say;
  std::vector<std::string> readFiles;
  std::vector<std::string> asked;  // to write after this frame
  int numbered = 0;                // the highest number the key has used or found
  bool failed = false;
};

}  // namespace fxhost
