// Test switches of the render targets and output sets: how a driver may behave that llvmpipe does not. Nothing in
// the plugin sets them.
#pragma once

namespace targetseam {

// Makes every OutputSet::Attach fail, as a driver that cannot attach several outputs to one framebuffer would.
inline bool refuseOutputSets = false;

// Fills every texture a RenderTarget makes, right after it is made, with what a driver may hand back from memory
// another texture used: NaN in float formats, opaque magenta in 8-bit ones, a loud bit pattern in integer ones. No
// picture may change with it: every target is written or cleared before its first read.
inline bool poisonNewTargets = false;

}  // namespace targetseam
