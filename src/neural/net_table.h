// The byte layout of the weights table that netconv writes and LoadNet reads, in one place for both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace neural::table {

// Little-endian throughout, with no gaps, in this order:
//   header   "QNET", uint32 version, uint32 tensor count, uint32 op count, uint32 param count,
//            int32 input tensor, int32 output tensor
//   tensors  int32 h, w, c                                            (one record per activation tensor)
//   ops      uint8 kind, kernelH, kernelW, stride, padTop, padLeft, two zero bytes,
//            int32 in0, in1, out, uint32 weights, bias                 (one record per operation, in run order)
//   params   IEEE binary16 values; an op's weights and bias are offsets counted in values
// The model's weights are float16, so storing them as float16 loses nothing.
inline constexpr char kMagic[4] = {'Q', 'N', 'E', 'T'};
inline constexpr uint32_t kVersion = 1;

inline constexpr size_t kHeaderBytes = 28;
inline constexpr size_t kTensorBytes = 12;
inline constexpr size_t kOpBytes = 28;
inline constexpr size_t kParamBytes = 2;

// Byte offsets inside the header and inside one op record.
inline constexpr size_t kHeaderVersion = 4;
inline constexpr size_t kHeaderTensorCount = 8;
inline constexpr size_t kHeaderOpCount = 12;
inline constexpr size_t kHeaderParamCount = 16;
inline constexpr size_t kHeaderInput = 20;
inline constexpr size_t kHeaderOutput = 24;

inline constexpr size_t kOpKind = 0;
inline constexpr size_t kOpKernelH = 1;
inline constexpr size_t kOpKernelW = 2;
inline constexpr size_t kOpStride = 3;
inline constexpr size_t kOpPadTop = 4;
inline constexpr size_t kOpPadLeft = 5;
inline constexpr size_t kOpIn0 = 8;
inline constexpr size_t kOpIn1 = 12;
inline constexpr size_t kOpOut = 16;
inline constexpr size_t kOpWeights = 20;
inline constexpr size_t kOpBias = 24;

// A convolution window's placement along one axis: the output length and the zero rows (or columns) before and
// after the input.
struct AxisPadding {
  int out = 0;
  int before = 0;
  int after = 0;
};

// TensorFlow's SAME rule: out = ceil(in / stride), the padding split with the odd one after.
constexpr AxisPadding SamePadding(int in, int kernel, int stride) {
  const int out = (in + stride - 1) / stride;
  const int needed = (out - 1) * stride + kernel - in;
  const int total = needed > 0 ? needed : 0;
  return {out, total / 2, total - total / 2};
}

// TensorFlow's VALID rule: only whole windows, no padding (in >= kernel).
constexpr AxisPadding ValidPadding(int in, int kernel, int stride) { return {(in - kernel) / stride + 1, 0, 0}; }

}  // namespace neural::table
