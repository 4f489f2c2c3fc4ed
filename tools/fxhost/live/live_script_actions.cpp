// Script lines in the window: settings through the panel's setter, keys through the key handler, expectations
// against the plugin's values and the host's own figures.
#include "live/live_script_actions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "session/settings.h"

namespace fxhost {

namespace {

// The host's own figures: "frame" (effect frames rendered), "bar" (the bar phase last sent), "bpm", "sections" (1
// once the panel shows the plugin's section times).
std::optional<double> HostValue(const LiveStatus& status, const std::string& name) {
  if (name == "frame") return static_cast<double>(status.frame);
  if (name == "bar") return static_cast<double>(status.barPhase);
  if (name == "bpm") return static_cast<double>(status.bpm);
  if (name == "sections") return status.sectionLines > 0 ? 1.0 : 0.0;
  return std::nullopt;
}

// expect NAME=VALUE, for a host figure or a parameter as the plugin reports it. Empty when it cannot be checked.
std::optional<bool> Expect(const ScriptAction& a, const ScriptReach& reach) {
  const std::string name = a.argument.substr(0, a.argument.find('='));
  if (const std::optional<double> actual = HostValue(reach.status, name)) {
    const double wanted = std::atof(a.argument.c_str() + name.size() + 1);
    if (std::fabs(*actual - wanted) <= 1e-3 * std::max(1.0, std::fabs(wanted))) return true;
    std::fprintf(stderr, "fxhost: script line %d: %s is %g, expected %g\n", a.line, name.c_str(), *actual, wanted);
    return false;
  }
  uint32_t index = 0;
  float wanted = 0.0f;
  const auto& params = reach.panel.Params();
  if (!ApplySettings(params, {a.argument}, [&](uint32_t i, float v) { index = i, wanted = v; })) return std::nullopt;
  const float actual = reach.session.GetParam(index);
  if (std::fabs(actual - wanted) <= 1e-3f * std::max(1.0f, std::fabs(wanted))) return true;
  std::fprintf(stderr, "fxhost: script line %d: %s is %g in the plugin, expected %g\n", a.line,
               params[index].name.c_str(), static_cast<double>(actual), static_cast<double>(wanted));
  return false;
}

// Every action but expect; false when it could not be done.
bool Act(const ScriptAction& a, const ScriptReach& reach) {
  LivePanel& panel = reach.panel;
  if (a.verb == "set")
    return ApplySettings(panel.Params(), {a.argument}, [&](uint32_t i, float v) { panel.SetParam(i, v); });
  if (a.verb == "key") return reach.key(a.argument), true;
  if (a.verb == "screenshot") return reach.screenshot(a.argument), true;
  if (a.verb == "learn") {
    const int index = hostkit::FindParamByName(panel.Params(), a.argument);
    if (index >= 0) panel.Midi().Learn(static_cast<uint32_t>(index));
    return index >= 0;
  }
  if (a.verb == "midi") {
    std::istringstream in(a.argument);
    std::vector<uint8_t> bytes;
    for (std::string b; in >> b;) bytes.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
    panel.HandleMidi(bytes);
    return true;
  }
  if (a.verb == "drag") {
    const size_t space = a.argument.find(' ');
    const std::string name = a.argument.substr(0, space);
    if (reach.click(name, std::stof(a.argument.substr(space + 1)))) return true;
    std::fprintf(stderr, "fxhost: script line %d: no slider '%s' on the panel\n", a.line, name.c_str());
    return false;
  }
  // The panel says why a preset could not be saved or loaded, on the status line.
  std::string message;
  if (a.verb == "save") return panel.SavePreset(a.argument, &message);
  if (a.verb == "load") return panel.LoadPreset(a.argument, &message);
  return false;
}

}  // namespace

bool PerformScriptAction(const ScriptAction& a, const ScriptReach& reach, int* exitCode) {
  if (a.verb == "expect") {
    if (const std::optional<bool> met = Expect(a, reach)) {
      if (!*met) *exitCode = 3;
      return *met;
    }
  } else if (Act(a, reach)) {
    return true;
  }
  std::fprintf(stderr, "fxhost: script line %d: '%s %s' failed\n", a.line, a.verb.c_str(), a.argument.c_str());
  *exitCode = 2;
  return false;
}

}  // namespace fxhost
