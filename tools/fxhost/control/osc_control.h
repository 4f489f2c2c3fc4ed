// OSC control over UDP: parameters by name, tap tempo, pause and presets, with replies for what is refused.
#pragma once

#include <chrono>
#include <cstddef>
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
  // Loads the preset file `path` (always inside the preset folder); false with the reason, which stays on this
  // machine: the sender only learns that the preset could not be read.
  std::function<bool(const std::string& path, std::string* message)> loadPreset;
};

// Where OSC listens and whom it hears.
struct OscSettings {
  int port = 9000;                 // 0: any free port (see Port)
  std::string bind = "127.0.0.1";  // the local address listened on; "0.0.0.0" or "::" for every interface
  // Senders heard: addresses (192.168.1.20, ::1), networks (192.168.1.0/24) or host names (resolved when opened).
  // Empty: every sender that reaches the bound address. Others are dropped without a reply.
  std::vector<std::string> allow;
  std::string presetDir = ".";  // /preset NAME loads NAME from this folder only
};

// The addresses understood:
//   /param/NAME f     a parameter by name or display name, the value in its declared range (an option's index;
//                     an option also by its label as a string)
//   /tap              tap tempo
//   /pause            pause or play
//   /preset s         load the preset of this name from the preset folder (a name, never a path)
// Anything refused gets a reply to the sender, /fxhost/error s (what was wrong with the message), at most one a
// message and a few dozen a second in all: a forged source address cannot turn fxhost into an amplifier.
class OscDispatcher {
 public:
  OscDispatcher(ControlActions actions, std::string presetDir);
  // One datagram as it came off the wire: a message, or a bundle of messages and bundles (acted on at once, whatever
  // their time tags say). Malformed ones are dropped. `reply` is called with each reply the rate allows.
  void Packet(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& reply);

 private:
  void Bundle(const uint8_t* data, size_t size, int depth, const std::function<void(const std::string&)>& reply);
  std::string Message(const uint8_t* data, size_t size);
  bool TakeReply();

  ControlActions actions;
  std::string presetDir;
  double replyTokens;
  std::chrono::steady_clock::time_point refilled;
};

class OscControl {
 public:
  OscControl();
  ~OscControl();
  OscControl(const OscControl&) = delete;
  OscControl& operator=(const OscControl&) = delete;

  // Listens on UDP `settings.bind`:`settings.port`; false with a one-line reason (port taken, a bad address or
  // --osc-allow entry, fxhost built without liblo).
  bool Open(const OscSettings& settings, ControlActions actions, std::string* error);
  bool IsOpen() const;
  int Port() const;
  // Handles the datagrams that arrived since the last call (at most a few hundred, so a flood cannot hold up a
  // frame), without waiting; the number handled, dropped senders included.
  int Poll();
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace fxhost
