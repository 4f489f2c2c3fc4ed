// The weights tables of the segmentation model, embedded at build time (netconv, from deps/selfie_segmentation).
#pragma once

#include <cstddef>
#include <cstdint>

namespace neural {

struct TableBytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Input 256x256 (HxW).
TableBytes SquareModelTable();
// Input 144x256 (HxW).
TableBytes LandscapeModelTable();

}  // namespace neural
