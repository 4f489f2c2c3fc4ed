// MIDI control of parameters: which controller or note moves which parameter, learnt on the panel, kept in presets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace fxhost {

// One control bound to a parameter: a control change (CC) or a note, on a MIDI channel (1 to 16).
struct MidiMapping {
  int channel = 1;
  bool note = false;      // a note (on/off) rather than a control change
  int number = 0;         // the controller or note number, 0 to 127
  std::string parameter;  // the parameter's name
  bool operator==(const MidiMapping&) const = default;
};

// A channel voice message of the two kinds that control parameters.
struct MidiControl {
  int channel = 1;
  bool note = false;
  int number = 0;
  int value = 0;  // the controller's value or the note's velocity (0 for a note off)
};
// The control in a raw message (status byte first); none for other messages (clock, pitch bend, sysex, ...).
std::optional<MidiControl> ParseMidi(const std::vector<uint8_t>& bytes);

// The value a control sets on `p`, or none when it leaves it as it is (a note off for an option or event):
// a control change spans a range parameter's declared range, steps through an option's entries and switches a
// boolean at 64; a note on plays an event, steps an option on to its next entry and toggles a boolean, and a
// note's velocity spans a range.
std::optional<float> MidiValue(const MidiControl& c, const hostkit::ParamDescription& p, float current);

class MidiMap {
 public:
  // The next control that arrives is bound to parameter `index` (replacing any binding of that control).
  void Learn(uint32_t index) { learning = index; }
  void CancelLearn() { learning.reset(); }
  std::optional<uint32_t> Learning() const { return learning; }
  // Applies one raw message through `set`, or binds it while learning; false for a message that moved nothing.
  bool Handle(const std::vector<uint8_t>& bytes, const std::vector<hostkit::ParamDescription>& params,
              const std::function<float(uint32_t)>& get, const std::function<void(uint32_t, float)>& set);
  const std::vector<MidiMapping>& Mappings() const { return mappings; }
  void SetMappings(std::vector<MidiMapping> m) { mappings = std::move(m); }
  // The bindings of parameter `name`, as the panel labels them ("CC 7 ch 1", "note 60 ch 1").
  std::string Describe(const std::string& name) const;

 private:
  std::vector<MidiMapping> mappings;
  std::optional<uint32_t> learning;
};

}  // namespace fxhost
