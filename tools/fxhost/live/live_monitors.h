// Which monitor the show window fills: chosen by number from the monitors the window system reports.
#pragma once

#include <string>
#include <vector>

namespace fxhost {

// A monitor's place on the desktop and its current mode's size.
struct MonitorArea {
  std::string name;
  int x = 0, y = 0, w = 0, h = 0;
};

// The area of monitor `requested` (0: the first reported, the primary); false with a one-line reason that lists
// the monitors there are when there is no such monitor.
inline bool ChooseMonitor(const std::vector<MonitorArea>& monitors, int requested, MonitorArea* chosen,
                          std::string* error) {
  if (requested >= 0 && requested < static_cast<int>(monitors.size()) &&
      monitors[static_cast<size_t>(requested)].w > 0 && monitors[static_cast<size_t>(requested)].h > 0) {
    *chosen = monitors[static_cast<size_t>(requested)];
    return true;
  }
  *error = "no monitor " + std::to_string(requested) + " for the show window; there " +
           (monitors.size() == 1 ? std::string("is 1") : "are " + std::to_string(monitors.size()));
  for (size_t i = 0; i < monitors.size(); ++i) {
    const MonitorArea& m = monitors[i];
    *error += (i == 0 ? ": " : ", ") + std::to_string(i) + " " + m.name + " " + std::to_string(m.w) + "x" +
              std::to_string(m.h) + " at " + std::to_string(m.x) + "," + std::to_string(m.y);
  }
  return false;
}

}  // namespace fxhost
