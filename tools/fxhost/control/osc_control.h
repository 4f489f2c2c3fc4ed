// OSC control over UDP (liblo): parameters by name, tap tempo, pause and presets, with replies for what is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace fxhost {

// What the messages act on; every call happens inside Poll, on the caller's thread.
struct ControlActions {
  std::vector<hostkit::ParamDescription> params;
  std::function<void(uint32_t index, float value)> set;
  std::function<void()> tap;
  std::function<void()> pause;
  // Loads a preset; false with the reason.
  std::function<bool(const std::string& path, std::string* message)> loadPreset;
};

// The addresses understood:
//   /param/NAME f     a parameter by name or display name, the value in its declared range (an option's index;
//                     an option also by its label as a string)
//   /tap              tap tempo
//   /pause            pause or play
//   /preset s         load the preset file
// Anything refused gets a reply to the sender: /fxhost/error s (what was wrong).
class OscControl {
 public:
  OscControl();
  ~OscControl();
  OscControl(const OscControl&) = delete;
  OscControl& operator=(const OscControl&) = delete;

  // Listens on UDP `port` (every interface); false with a one-line reason (port taken, fxhost built without liblo).
  bool Open(int port, ControlActions actions, std::string* error);
  bool IsOpen() const;
  int Port() const;
  // Handles every message that arrived since the last call, without waiting; the number handled.
  int Poll();
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace fxhost
