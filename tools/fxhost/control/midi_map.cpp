// The MIDI mapping layer: raw messages to parameter values, and learning a binding from the next control moved.
#include "control/midi_map.h"

#include <algorithm>
#include <cmath>

namespace fxhost {

// Turns a raw MIDI message into parameter changes or a new binding. ParseMidi reduces the bytes to
// a MidiControl, and MidiMap::Handle either binds that control, when learning is pending, or
// passes it to MidiValue for each matching binding. A message that binds sets no value. Bindings
// hold parameter names, looked up again for each message, so they do not depend on the order of
// the list.
std::optional<MidiControl> ParseMidi(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 3) return std::nullopt;
  const int kind = bytes[0] & 0xF0;
  MidiControl c;
  c.channel = (bytes[0] & 0x0F) + 1;
  c.number = bytes[1] & 0x7F;
  c.value = bytes[2] & 0x7F;
  if (kind == 0xB0) return c;
  if (kind != 0x90 && kind != 0x80) return std::nullopt;
  c.note = true;
  if (kind == 0x80) c.value = 0;  // a note on with velocity 0 is a note off too
  return c;
}

std::optional<float> MidiValue(const MidiControl& c, const hostkit::ParamDescription& p, float current) {
  const float fraction = static_cast<float>(c.value) / 127.0f;
  if (p.type == ffgl::kTypeEvent) {
    if (c.note && c.value == 0) return std::nullopt;
    return c.note || c.value >= 64 ? 1.0f : 0.0f;
  }
  if (p.type == ffgl::kTypeBoolean) {
    if (!c.note) return c.value >= 64 ? 1.0f : 0.0f;
    if (c.value == 0) return std::nullopt;
    return current > 0.5f ? 0.0f : 1.0f;
  }
  if (p.type == ffgl::kTypeOption) {
    const int count = std::max<int>(1, static_cast<int>(p.options.size()));
    // Splits 0 to 127 into equal steps: with 4 options, 64 gives 64 * 4 / 128 = 2 and 127 gives 3.
    if (!c.note) return static_cast<float>(std::min(count - 1, c.value * count / 128));
    if (c.value == 0) return std::nullopt;
    // Wraps round: from the last of 4 options, (3 + 1) % 4 = 0.
    return static_cast<float>((static_cast<int>(current + 0.5f) + 1) % count);
  }
  if (c.note && c.value == 0) return std::nullopt;
  const float v = p.minimum + fraction * (p.maximum - p.minimum);
  return p.type == ffgl::kTypeInteger ? std::round(v) : v;
}

bool MidiMap::Handle(const std::vector<uint8_t>& bytes, const std::vector<hostkit::ParamDescription>& params,
                     const std::function<float(uint32_t)>& get, const std::function<void(uint32_t, float)>& set) {
  const std::optional<MidiControl> c = ParseMidi(bytes);
  if (!c) return false;
  if (learning && *learning < params.size()) {
    if (c->note && c->value == 0) return false;  // the release of the note that was learnt
    const MidiMapping m{c->channel, c->note, c->number, params[*learning].name};
    // A newly learnt control drives only this parameter, but a parameter may keep several
    // controls.
    std::erase_if(mappings, [&](const MidiMapping& o) {
      return o.channel == m.channel && o.note == m.note && o.number == m.number;
    });
    mappings.push_back(m);
    learning.reset();
    return true;
  }
  bool moved = false;
  for (const MidiMapping& m : mappings) {
    if (m.channel != c->channel || m.note != c->note || m.number != c->number) continue;
    const int index = hostkit::FindParamByName(params, m.parameter);
    // A binding whose parameter is not in the list is passed over, not removed.
    if (index < 0) continue;
    const auto i = static_cast<uint32_t>(index);
    if (const std::optional<float> v = MidiValue(*c, params[i], get(i))) {
      set(i, *v);
      moved = true;
    }
  }
  return moved;
}

std::string MidiMap::Describe(const std::string& name) const {
  std::string text;
  for (const MidiMapping& m : mappings) {
    if (m.parameter != name) continue;
    if (!text.empty()) text += ", ";
    text += (m.note ? "note " : "CC ") + std::to_string(m.number) + " ch " + std::to_string(m.channel);
  }
  return text;
}

}  // namespace fxhost
