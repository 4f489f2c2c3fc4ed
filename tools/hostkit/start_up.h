// What a host of our plugin needs to know about a new instance's first frames.
#pragma once

#include "fx/start_up.h"

namespace hostkit {

// The frames a new instance of our plugin spends showing its input while it builds its programs. A host that
// renders offline runs them on its first frame before the frame it keeps.
inline constexpr int kPluginStartUpFrames = startup::kFrames;

}  // namespace hostkit
