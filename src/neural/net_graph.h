// A person-segmentation network as the plugin runs it: activation tensors (NHWC, batch 1), the operations
// between them in order, and the parameters as float32. Built at set-up from a weights table embedded at
// build time; nothing here depends on how the table was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace neural {

enum class OpKind : uint8_t {
  kConv,        // out[y][x][o] = bias[o] + sum over ky, kx, i of in[y*s-padTop+ky][x*s-padLeft+kx][i] * w[o][ky][kx][i]
  kDepthwise,   // out[y][x][c] = bias[c] + sum over ky, kx of in[...][c] * w[ky][kx][c]   (depth multiplier 1)
  kAdd,         // out = in0 + in1, same shape
  kMul,         // out = in0 * in1, in1 either the same shape or 1x1xC (broadcast over y and x)
  kRelu,        // max(x, 0)
  kHardSwish,   // x * min(max(x + 3, 0), 6) / 6
  kLogistic,    // 1 / (1 + exp(-x))
  kMean,        // global mean over y and x: HxWxC to 1x1xC
  kResize2x,    // bilinear to twice the size, half-pixel centres, edges clamped
  kTranspose2x, // out[2y+ky][2x+kx][o] = bias[o] + sum over i of in[y][x][i] * w[o][ky][kx][i]   (2x2 kernel, stride 2)
};

struct Shape {
  int h = 0;
  int w = 0;
  int c = 0;
  size_t Count() const { return static_cast<size_t>(h) * w * c; }
};

// Zero where an operation has no such field (stride stays 1). Out-of-range reads of a convolution's input are zeros (SAME padding
// with the extra row or column at the bottom and right, as padTop/padLeft say).
struct Op {
  OpKind kind = OpKind::kAdd;
  int in0 = -1;       // activation tensor indices
  int in1 = -1;       // second input of kAdd and kMul, else -1
  int out = -1;
  int kernelH = 0;
  int kernelW = 0;
  int stride = 1;     // the same along both axes
  int padTop = 0;
  int padLeft = 0;
  uint32_t weights = 0;  // offset into Net::params, layouts above
  uint32_t bias = 0;     // offset into Net::params, one value per output channel
};

struct Net {
  std::vector<Shape> tensors;  // index 0.. ; the input is RGB in [0, 1], the output the person probability
  std::vector<Op> ops;         // in an order where every input is made before it is read
  std::vector<float> params;
  int input = -1;
  int output = -1;
};

// Reads an embedded weights table. False, with the reason, on a table that is malformed or inconsistent
// (shapes, indices or offsets that do not fit); the net is then left empty.
bool LoadNet(const uint8_t* table, size_t size, Net& net, std::string* error);

}  // namespace neural
