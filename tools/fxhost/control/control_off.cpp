// OSC and MIDI for a build without liblo or RtMidi: each says once that it is missing, and live runs without it.
#include "control/midi_input.h"
#include "control/osc_control.h"

namespace fxhost {

#ifndef FXHOST_HAS_OSC
struct OscControl::State {};
OscControl::OscControl() = default;
OscControl::~OscControl() = default;
bool OscControl::Open(const OscSettings&, ControlActions, std::string* error) {
  *error = "OSC: this fxhost was built without liblo (Debian's liblo-dev)";
  return false;
}
bool OscControl::IsOpen() const { return false; }
int OscControl::Port() const { return 0; }
int OscControl::Poll() { return 0; }
void OscControl::Close() {}
#endif

#ifndef FXHOST_HAS_MIDI
struct MidiInput::Port {};
MidiInput::MidiInput() = default;
MidiInput::~MidiInput() = default;
bool MidiInput::Open(const std::string&, std::string* error) {
  *error = "MIDI: this fxhost was built without RtMidi (Debian's librtmidi-dev); live runs without MIDI";
  return false;
}
bool MidiInput::Next(std::vector<uint8_t>*) { return false; }
#endif

}  // namespace fxhost
