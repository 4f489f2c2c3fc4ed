// Test support: comparing a rendered picture with a checked-in golden picture under tests/golden/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pictures.h"

namespace testgl {

// How far a picture may stray from its golden one, in 8-bit steps of the largest-differing colour channel:
// no pixel by more than `max`, and all pixels by no more than `mean` on average.
// The golden pictures are made on llvmpipe. On another driver (zink translates the shaders through SPIR-V and
// rounds differently) a pixel on a decision's edge, such as a sticker's outline or whether a sticker shows, may
// flip: there up to `otherDriverOutliers` of the pixels may exceed `max`, and the mean is taken over the others.
struct GoldenTolerance {
  int max = 0;
  double mean = 0.0;
  double otherDriverOutliers = 0.005;
};

// Compares opaque RGBA8 pixels (rows bottom-up) with tests/golden/<name>.png. On a mismatch it writes the
// picture and a difference picture (every difference four times as bright) into <build>/golden-failures/ and
// names both files in the failure. With QEL_UPDATE_GOLDEN=1 in the environment it writes the golden picture
// instead and succeeds: the way to renew the pictures on purpose, after looking at them.
testing::AssertionResult MatchesGolden(const std::string& name, const std::vector<uint8_t>& rgba, int w, int h,
                                       GoldenTolerance tolerance);

}  // namespace testgl
