// What a host of our plugins needs to know about a new instance's first frames.
#pragma once

#include "alpha/qel_alpha.h"
#include "fx/start_up.h"

namespace hostkit {

// The frames a new instance of either plugin spends showing its input while it builds its programs. A host that
// renders offline runs them on its first frame before the frame it keeps.
inline constexpr int kPluginStartUpFrames = startup::kFrames;
static_assert(alpha::kStartUpFrames == kPluginStartUpFrames,
              "hosts run one start-up for every plugin of the family: Qel Alpha's must be as long as the effect's");

}  // namespace hostkit
