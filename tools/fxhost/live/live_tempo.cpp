// Tap tempo: up to five taps within two seconds of each other make the tempo.
#include "live/live_tempo.h"

#include <algorithm>

namespace fxhost {

void TapTempo::Tap(double now, LiveStatus* status) {
  const auto wall = std::chrono::steady_clock::now();
  if (!taps.empty() && wall - taps.back() > std::chrono::seconds(2)) taps.clear();
  if (taps.empty()) status->barStart = now;
  taps.push_back(wall);
  if (taps.size() > 5) taps.erase(taps.begin());
  if (taps.size() < 2) return;
  const double span = std::chrono::duration<double>(taps.back() - taps.front()).count();
  status->bpm = std::clamp(static_cast<float>(60.0 * static_cast<double>(taps.size() - 1) / span), 20.0f, 240.0f);
}

}  // namespace fxhost
