// A plain CPU run of a neural::Net, written straight from the op definitions in net_graph.h, to check the GPU
// passes against layer by layer. Float32 loops over NHWC arrays; simple, not fast.
#pragma once

#include <vector>

#include "neural/net_graph.h"

namespace testsupport {

// Every tensor of the net after one run on `input` (NHWC, the input tensor's shape, RGB in [0, 1]); the output is
// tensors[net.output]. Empty when the input has the wrong size.
std::vector<std::vector<float>> RunNetReference(const neural::Net& net, const std::vector<float>& input);

}  // namespace testsupport
