// Test options of the pipeline: the straightforward passes that the faster ones are compared with. Nothing in the
// plugin sets them, so shipped frames always take the fast paths.
#pragma once

namespace passseam {

struct Reference {
  // The physics and debris simulation stages one target per draw, the tracking window summed at every texel (still
  // tiles too), the motion field in a pass of its own, the debris final drawing visiting every piece at every pixel,
  // and the full main program even without relief.
  bool passes = false;
  // The body physics' tracking window reading the field itself instead of the per-texel differences; read
  // when the instance's GL is set up.
  bool directPhysics = false;
};

}  // namespace passseam
