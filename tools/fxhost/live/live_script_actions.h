// A script line carried out in the running window: through the panel, the keys, the screenshots, as a user would.
#pragma once

#include <functional>
#include <string>

#include "live/live_panel.h"
#include "live/live_script.h"
#include "session/render_session.h"

namespace fxhost {

// The parts of the window a script line reaches.
struct ScriptReach {
  LivePanel& panel;
  RenderSession& session;  // the values the plugin reports
  const LiveStatus& status;
  std::function<void(const std::string& key)> key;  // a key press, by its name
  std::function<void(const std::string& path)> screenshot;
  std::function<bool(const std::string& slider, float fraction)> click;  // false when the panel shows no such slider
};

// Performs `action`. False after a line on stderr when it failed, with `exitCode` set to the run's: 3 for an
// expectation not met, 2 for an action that could not be done.
bool PerformScriptAction(const ScriptAction& action, const ScriptReach& reach, int* exitCode);

}  // namespace fxhost
