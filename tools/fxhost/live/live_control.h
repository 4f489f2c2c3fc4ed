// fxhost live's control from outside: OSC on a UDP port and MIDI from every input port, each optional, polled
// once per window frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/midi_input.h"
#include "control/osc_control.h"

namespace fxhost {

class LiveControl {
 public:
  // Opens OSC as `settings` say (port 0: none) with `actions`, and MIDI. Returns what the panel shows beside the
  // controls; an OSC port that does not open goes to `say` as an error, a missing MIDI once on stderr (a show without
  // MIDI goes on).
  std::string Open(const OscSettings& settings, ControlActions actions,
                   const std::function<void(const std::string&, bool)>& say);
  // Runs what OSC sent since the last call, and hands each MIDI message to `midiMessage`.
  void Poll(const std::function<void(const std::vector<uint8_t>&)>& midiMessage);

 private:
  OscControl osc;
  MidiInput midi;
  std::vector<uint8_t> message;
};

}  // namespace fxhost
