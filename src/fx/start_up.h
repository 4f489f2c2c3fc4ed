// How many frames a new instance spends building its programs while it shows its input unchanged (see
// FXBase::StartUpFrame). Hosts that render offline run them before the first frame they keep.
#pragma once

namespace startup {
inline constexpr int kFrames = 18;
}  // namespace startup
