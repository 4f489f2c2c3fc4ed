// fxhost live's tap tempo: the first tap of a series starts a bar, the taps after it set the tempo from the wall
// clock, as the music plays.
#pragma once

#include <chrono>
#include <vector>

#include "live/live_panel.h"

namespace fxhost {

class TapTempo {
 public:
  // A tap at host time `now` (the next frame's): moves the status's bar start and tempo.
  void Tap(double now, LiveStatus* status);

 private:
  std::vector<std::chrono::steady_clock::time_point> taps;
};

}  // namespace fxhost
