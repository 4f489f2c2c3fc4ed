// A test seam beside the pipeline: marks chosen instances to draw the straightforward passes that the faster
// ones are compared with. Nothing in the plugin marks an instance, so shipped frames always take the fast paths.
#pragma once

#include "fx/start_up.h"

class FXBase;

namespace passseam {

// How many frames a new instance spends building its programs while it shows the input (see FXBase::StartUpFrame).
// The tests of what the passes compute set 0, so that an instance's first frame is a drawn one; nothing in the
// plugin changes it.
inline constexpr int kStartUpFrames = startup::kFrames;
inline int startUpFrames = kStartUpFrames;

// Makes every OutputSet::Attach fail, as a driver that cannot attach several outputs to one framebuffer would.
inline bool refuseOutputSets = false;

// Fills every texture a RenderTarget makes, right after it is made, with what a driver may hand back from memory
// another texture used: NaN in float formats, opaque magenta in 8-bit ones, a loud bit pattern in integer ones. No
// picture may change with it: every target is written or cleared before its first read.
inline bool poisonNewTargets = false;

struct Reference {
  // The physics and debris simulation stages one target per draw, the tracking window summed at every texel (still
  // tiles too), the motion field in a pass of its own, the debris final drawing visiting every piece at every pixel,
  // and the full main program even without relief.
  bool passes = false;
  // The body physics' tracking window reading the field itself instead of the per-texel differences; read
  // when the instance's GL is set up.
  bool directPhysics = false;
};

// Marks `fx`; a default Reference forgets it. False when more instances are marked than the seam holds.
bool Mark(const FXBase* fx, Reference reference);
// What `fx` is marked with: the default for an instance never marked.
Reference Of(const FXBase* fx);
// Drops the mark of an instance that goes away, so that a later one at the same address starts unmarked.
void Forget(const FXBase* fx);

}  // namespace passseam
