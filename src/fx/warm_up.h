// The warm-up counters of the temporal passes.
#pragma once

// Warm-up uniform: 1.0 once the counter has fallen below 1, else 0.0; then counts the counter down.
inline float TakeWarm(int& counter) {
  const float warm = counter < 1 ? 1.0f : 0.0f;
  if (counter > 0) --counter;
  return warm;
}
