// The CPU reference of the segmentation network: one plain loop nest per operation kind.
#include "net_reference.h"

#include <algorithm>
#include <cmath>

namespace testsupport {
namespace {

using neural::Op;
using neural::Shape;

// Runs a network on the CPU one operation at a time and returns its tensors under the same index
// as in the net. Tensors are stored by row, then column, then channel, and View reads them that
// way through a borrowed shape and pointer. RunNetReference sizes and zeroes each output, then
// fills it by the operation's kind. The operations run in their stored order, so each input has to
// be the net's own or come from an earlier operation.
struct View {
  const Shape& shape;
  const float* data;
  float At(int y, int x, int c) const { return data[(static_cast<size_t>(y) * shape.w + x) * shape.c + c]; }
  // Zero outside the tensor: a convolution's padding.
  float Padded(int y, int x, int c) const {
    return y < 0 || x < 0 || y >= shape.h || x >= shape.w ? 0.0f : At(y, x, c);
  }
};

// Weights are ordered by output channel, kernel row, kernel column, input channel. With a 3 x 3
// kernel and 8 inputs, o = 1, ky = 0, kx = 2, i = 5 gives ((1 * 3 + 0) * 3 + 2) * 8 + 5 = 93. With
// padTop 1, output row 0 starts at input row -1, which reads as zero.
void Conv(const Op& op, View in, const Shape& out, const float* params, float* result) {
  const float* w = params + op.weights;
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      for (int o = 0; o < out.c; ++o) {
        float sum = params[op.bias + o];
        for (int ky = 0; ky < op.kernelH; ++ky)
          for (int kx = 0; kx < op.kernelW; ++kx)
            for (int i = 0; i < in.shape.c; ++i)
              sum += in.Padded(y * op.stride - op.padTop + ky, x * op.stride - op.padLeft + kx, i) *
                     w[((static_cast<size_t>(o) * op.kernelH + ky) * op.kernelW + kx) * in.shape.c + i];
        result[(static_cast<size_t>(y) * out.w + x) * out.c + o] = sum;
      }
}

// Each output channel reads only the input channel of the same number, and the channel comes last
// in the weights' order, not first as in Conv.
void Depthwise(const Op& op, View in, const Shape& out, const float* params, float* result) {
  const float* w = params + op.weights;
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      for (int c = 0; c < out.c; ++c) {
        float sum = params[op.bias + c];
        for (int ky = 0; ky < op.kernelH; ++ky)
          for (int kx = 0; kx < op.kernelW; ++kx)
            sum += in.Padded(y * op.stride - op.padTop + ky, x * op.stride - op.padLeft + kx, c) *
                   w[(ky * op.kernelW + kx) * out.c + c];
        result[(static_cast<size_t>(y) * out.w + x) * out.c + c] = sum;
      }
}

// Each input pixel fills its own 2 x 2 block, so blocks do not overlap and a plain store is
// enough: input row 1, column 2 fills rows 2 and 3, columns 4 and 5. The output has to be at least
// twice the input in both directions.
void Transpose(const Op& op, View in, const Shape& out, const float* params, float* result) {
  const float* w = params + op.weights;
  for (int y = 0; y < in.shape.h; ++y)
    for (int x = 0; x < in.shape.w; ++x)
      for (int ky = 0; ky < 2; ++ky)
        for (int kx = 0; kx < 2; ++kx)
          for (int o = 0; o < out.c; ++o) {
            float sum = params[op.bias + o];
            for (int i = 0; i < in.shape.c; ++i)
              sum += in.At(y, x, i) * w[((o * 2 + ky) * 2 + kx) * in.shape.c + i];
            result[(static_cast<size_t>(2 * y + ky) * out.w + 2 * x + kx) * out.c + o] = sum;
          }
}

// Half-pixel centres: output pixel y samples the input at (y + 0.5) / 2 - 0.5, neighbours clamped to the edge.
void Resize(View in, const Shape& out, float* result) {
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      const float sy = (y + 0.5f) / 2.0f - 0.5f;
      const float sx = (x + 0.5f) / 2.0f - 0.5f;
      // Output row 0 gives sy = -0.25, so floor yields -1 and fy = 0.75; truncation would yield 0
      // and a negative weight. The fractions come from the unclamped indices, and only then are
      // both neighbours clamped, here to row 0.
      const int y0 = static_cast<int>(std::floor(sy));
      const int x0 = static_cast<int>(std::floor(sx));
      const float fy = sy - y0;
      const float fx = sx - x0;
      const int ya = std::clamp(y0, 0, in.shape.h - 1), yb = std::clamp(y0 + 1, 0, in.shape.h - 1);
      const int xa = std::clamp(x0, 0, in.shape.w - 1), xb = std::clamp(x0 + 1, 0, in.shape.w - 1);
      for (int c = 0; c < out.c; ++c) {
        const float top = in.At(ya, xa, c) * (1 - fx) + in.At(ya, xb, c) * fx;
        const float bottom = in.At(yb, xa, c) * (1 - fx) + in.At(yb, xb, c) * fx;
        result[(static_cast<size_t>(y) * out.w + x) * out.c + c] = top * (1 - fy) + bottom * fy;
      }
    }
}

void Mean(View in, float* result) {
  for (int c = 0; c < in.shape.c; ++c) {
    double sum = 0;
    for (int y = 0; y < in.shape.h; ++y)
      for (int x = 0; x < in.shape.w; ++x) sum += in.At(y, x, c);
    result[c] = static_cast<float>(sum / (static_cast<double>(in.shape.h) * in.shape.w));
  }
}

float Unary(neural::OpKind kind, float v) {
  switch (kind) {
    case neural::OpKind::kRelu: return std::max(v, 0.0f);
    // Zero up to -3 and v itself from 3 on; 1 gives 1 * 4 / 6, about 0.67.
    case neural::OpKind::kHardSwish: return v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) / 6.0f;
    // The caller passes just three kinds, so this is the logistic: 0 gives 0.5.
    default: return 1.0f / (1.0f + std::exp(-v));
  }
}

}  // namespace

std::vector<std::vector<float>> RunNetReference(const neural::Net& net, const std::vector<float>& input) {
  if (net.input < 0 || input.size() != net.tensors[net.input].Count()) return {};
  std::vector<std::vector<float>> tensors(net.tensors.size());
  tensors[net.input] = input;
  const float* params = net.params.data();
  for (const Op& op : net.ops) {
    const Shape& out = net.tensors[op.out];
    const View in{net.tensors[op.in0], tensors[op.in0].data()};
    std::vector<float>& result = tensors[op.out];
    // An operation must not write to a tensor it reads: this would wipe the input before use and
    // could leave `in` pointing at freed memory.
    result.assign(out.Count(), 0.0f);
    switch (op.kind) {
      case neural::OpKind::kConv: Conv(op, in, out, params, result.data()); break;
      case neural::OpKind::kDepthwise: Depthwise(op, in, out, params, result.data()); break;
      case neural::OpKind::kTranspose2x: Transpose(op, in, out, params, result.data()); break;
      case neural::OpKind::kResize2x: Resize(in, out, result.data()); break;
      case neural::OpKind::kMean: Mean(in, result.data()); break;
      case neural::OpKind::kAdd:
      case neural::OpKind::kMul: {
        const std::vector<float>& other = tensors[op.in1];
        const size_t channels = static_cast<size_t>(out.c);
        // Channels lie next to each other, so i % channels is the channel: with 3 channels,
        // element 7 takes other[1].
        for (size_t i = 0; i < result.size(); ++i) {
          // in1 is either the same shape or one value per channel.
          const float b = other.size() == result.size() ? other[i] : other[i % channels];
          result[i] = op.kind == neural::OpKind::kAdd ? tensors[op.in0][i] + b : tensors[op.in0][i] * b;
        }
        break;
      }
      case neural::OpKind::kRelu:
      case neural::OpKind::kHardSwish:
      case neural::OpKind::kLogistic:
        for (size_t i = 0; i < result.size(); ++i) result[i] = Unary(op.kind, tensors[op.in0][i]);
        break;
    }
  }
  return tensors;
}

}  // namespace testsupport
