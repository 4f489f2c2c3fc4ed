// MIDI input through RtMidi's ALSA back end; its errors are exceptions, caught here and made one-line reasons.
#include "control/midi_input.h"

#include <unistd.h>

#include <RtMidi.h>

namespace fxhost {

struct MidiInput::Port {
  RtMidiIn in;
  Port() : in(RtMidi::LINUX_ALSA, "fxhost") {}
};

MidiInput::MidiInput() = default;
MidiInput::~MidiInput() = default;

bool MidiInput::Open(const std::string& name, std::string* error) {
  inputs.clear();
  ports.clear();
  // Without the sequencer's device ALSA and RtMidi would each print lines of their own before failing: say it once.
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
    *error = "MIDI: no ALSA sequencer (/dev/snd/seq); live runs without MIDI";
    return false;
  }
  try {
    auto own = std::make_unique<Port>();
    own->in.openVirtualPort(name);
    own->in.ignoreTypes(true, true, true);  // no sysex, timing or active sensing
    ports.push_back(name + " (virtual)");
    const unsigned count = own->in.getPortCount();
    inputs.push_back(std::move(own));
    for (unsigned i = 0; i < count; ++i) {
      auto port = std::make_unique<Port>();
      const std::string portName = port->in.getPortName(i);
      if (portName.find(name) != std::string::npos || portName.find("Midi Through") != std::string::npos) continue;
      port->in.openPort(i, name);
      port->in.ignoreTypes(true, true, true);
      ports.push_back(portName);
      inputs.push_back(std::move(port));
    }
  } catch (const RtMidiError& e) {
    inputs.clear();
    ports.clear();
    *error = "MIDI: no ALSA sequencer (" + e.getMessage() + "); live runs without MIDI";
    return false;
  }
  return true;
}

bool MidiInput::Next(std::vector<uint8_t>* bytes) {
  for (auto& port : inputs) {
    std::vector<unsigned char> message;
    try {
      port->in.getMessage(&message);
    } catch (const RtMidiError&) {
      continue;
    }
    if (message.empty()) continue;
    bytes->assign(message.begin(), message.end());
    return true;
  }
  return false;
}

}  // namespace fxhost
