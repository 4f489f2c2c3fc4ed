// The host's clock: host time from the frame number, and tempo and bar phase from the host time.
#pragma once

#include <cmath>
#include <cstdint>

namespace hostkit {

// What the host tells every instance once per frame.
struct HostFrame {
  int64_t number = 0;
  double time = 0.0;  // seconds
  bool beat = false;  // tempo and bar phase are sent
  float bpm = 0.0f;
  float barPhase = 0.0f;
};

struct HostClock {
  double fps = 30.0;
  float bpm = 0.0f;        // 0: no tempo is sent
  double barStart = 0.0;   // host time at which a bar of four beats starts

  // Renders repeat bit for bit because the time is the frame number over the rate, never the wall clock.
  HostFrame At(int64_t frame) const {
    HostFrame out;
    out.number = frame;
    out.time = static_cast<double>(frame) / fps;
    if (bpm > 0.0f) {
      const double bars = (out.time - barStart) * static_cast<double>(bpm) / 240.0;
      out.beat = true;
      out.bpm = bpm;
      out.barPhase = static_cast<float>(bars - std::floor(bars));
    }
    return out;
  }
};

}  // namespace hostkit
