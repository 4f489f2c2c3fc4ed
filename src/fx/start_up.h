// How many frames a new instance spends building its programs while it shows its input unchanged (see
// FXBase::StartUpFrame). Hosts that render offline run them before the first frame they keep.
#pragma once

namespace startup {

inline constexpr int kFrames = 18;

// How an instance starts, fixed when it is made: every instance a host makes runs kFrames start-up frames; the
// tests of what the passes compute make theirs with none, so that an instance's first frame is a drawn one.
struct Options {
  int frames = kFrames;
};

}  // namespace startup
