// Live's OSC and MIDI opened together, with the one line the panel shows about them.
#include "live/live_control.h"

#include <cstdio>

namespace fxhost {

std::string LiveControl::Open(const OscSettings& settings, ControlActions actions,
                              const std::function<void(const std::string&, bool)>& say) {
  std::string controls, error;
  if (settings.port > 0) {
    if (osc.Open(settings, std::move(actions), &error))
      controls = "OSC on UDP port " + std::to_string(osc.Port());
    else
      say(error, true);
  }
  if (midi.Open("fxhost live", &error)) {
    controls += (controls.empty() ? "" : "; ") + std::string("MIDI from");
    for (const std::string& port : midi.Ports()) controls += " " + port;
  } else {
    // Said once, and kept beside the controls rather than on the status line: a show without MIDI goes on.
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    controls += (controls.empty() ? "" : "; ") + std::string("no MIDI");
  }
  return controls;
}

void LiveControl::Poll(const std::function<void(const std::vector<uint8_t>&)>& midiMessage) {
  osc.Poll();
  while (midi.Next(&message)) midiMessage(message);
}

}  // namespace fxhost
