// MIDI input through the ALSA sequencer (RtMidi): a virtual port of fxhost's own, connected to every controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fxhost {

class MidiInput {
 public:
  MidiInput();
  ~MidiInput();
  MidiInput(const MidiInput&) = delete;
  MidiInput& operator=(const MidiInput&) = delete;

  // Opens the virtual input port `name` and listens to every input port there is; false with a one-line reason
  // (no ALSA sequencer, fxhost built without RtMidi).
  bool Open(const std::string& name, std::string* error);
  bool IsOpen() const { return !inputs.empty(); }
  // The next message that arrived, without waiting; false when none is waiting.
  bool Next(std::vector<uint8_t>* bytes);
  // The ports listened to, for the panel.
  const std::vector<std::string>& Ports() const { return ports; }

 private:
  struct Port;
  std::vector<std::unique_ptr<Port>> inputs;
  std::vector<std::string> ports;
};

}  // namespace fxhost
