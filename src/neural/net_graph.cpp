// Reads the weights table (net_table.h) into a Net, checking every count, index, offset and shape first.
#include "neural/net_graph.h"

#include <cmath>
#include <cstring>
#include <new>

#include "neural/net_table.h"

namespace neural {
namespace {

// Far above the models' sizes, low enough that no size product overflows on the way to the GPU.
constexpr int kMaxSide = 8192;
// The channel limit also keeps the product in Shape::Count small: two sides of 2^13 and 2^12
// channels give at most 2^38, which a 64-bit size_t holds.
constexpr int kMaxChannels = 4096;
// The per-axis limits alone would still let huge tensors through; 2^28 values are 1 GiB as
// float32.
constexpr size_t kMaxTensorValues = size_t{1} << 28;

// Reads little-endian byte by byte, so neither the host's byte order nor the alignment of the
// table matters. The top byte is cast before its shift because a promoted int could be shifted
// into its sign bit.
uint32_t Read32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Widens a 16-bit float exactly. For 0xC000 the exponent is 16 and the mantissa 0, so the
// magnitude is 1024 * 2^-9 = 2, and the sign bit makes it -2.
float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  const int exponent = (half >> 10) & 0x1f;
  const uint32_t mantissa = half & 0x3ff;
  float magnitude;
  if (exponent == 0)
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);  // zero and the subnormals
  else if (exponent == 31)
    magnitude = mantissa ? NAN : INFINITY;
  else
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  // The sign is put in as a bit rather than by multiplying, which keeps negative zero and works
  // for each of the three cases above.
  uint32_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  bits |= sign;
  std::memcpy(&magnitude, &bits, sizeof bits);
  return magnitude;
}

bool SameShape(const Shape& a, const Shape& b) { return a.h == b.h && a.w == b.w && a.c == b.c; }

// Reads the header, tensors, parameters and operations in that order, since the checks on an
// operation need the shapes and the parameter count. A failure stops at once and leaves the net
// partly filled; LoadNet clears it.
class TableReader {
 public:
  TableReader(const uint8_t* table, size_t size, Net& net) : table_(table), size_(size), net_(net) {}

  bool Read() {
    namespace t = table;
    if (!table_ || size_ < t::kHeaderBytes) return Fail("the table is shorter than its header");
    if (std::memcmp(table_, t::kMagic, sizeof t::kMagic) != 0) return Fail("the table does not start with QNET");
    if (Read32(table_ + t::kHeaderVersion) != t::kVersion) return Fail("the table has another version");
    // The counts are widened to 64 bits so that a count near 2^32 times a record size cannot wrap
    // and match a small table by accident.
    const uint64_t tensorCount = Read32(table_ + t::kHeaderTensorCount);
    const uint64_t opCount = Read32(table_ + t::kHeaderOpCount);
    const uint64_t paramCount = Read32(table_ + t::kHeaderParamCount);
    const uint64_t expected =
        t::kHeaderBytes + tensorCount * t::kTensorBytes + opCount * t::kOpBytes + paramCount * t::kParamBytes;
    // Equality rejects trailing bytes as well as missing ones. It also bounds the resizes below,
    // because the counts are now known to fit the bytes really present.
    if (expected != size_)
      return Fail("the table is " + std::to_string(size_) + " bytes, its counts say " + std::to_string(expected));
    if (tensorCount < 2 || opCount < 1) return Fail("the table has no network");

    const uint8_t* tensors = table_ + t::kHeaderBytes;
    const uint8_t* ops = tensors + tensorCount * t::kTensorBytes;
    const uint8_t* params = ops + opCount * t::kOpBytes;

    net_.tensors.resize(tensorCount);
    for (size_t i = 0; i < tensorCount; ++i) {
      const uint8_t* record = tensors + i * t::kTensorBytes;
      Shape& shape = net_.tensors[i];
      // A stored value above the int range turns negative in the cast and is caught by the tests
      // for less than 1.
      shape = {static_cast<int>(Read32(record)), static_cast<int>(Read32(record + 4)),
               static_cast<int>(Read32(record + 8))};
      if (shape.h < 1 || shape.w < 1 || shape.c < 1 || shape.h > kMaxSide || shape.w > kMaxSide ||
          shape.c > kMaxChannels || shape.Count() > kMaxTensorValues)
        return Fail("tensor " + std::to_string(i) + " has an unusable shape");
    }

    net_.params.resize(paramCount);
    for (size_t i = 0; i < paramCount; ++i) {
      net_.params[i] = HalfToFloat(static_cast<uint16_t>(params[2 * i] | params[2 * i + 1] << 8));
      // One NaN or infinite weight would spread through the sums of all later layers, so it is
      // refused here.
      if (!std::isfinite(net_.params[i])) return Fail("parameter " + std::to_string(i) + " is not finite");
    }

    made_.assign(tensorCount, false);
    net_.input = static_cast<int>(Read32(table_ + t::kHeaderInput));
    net_.output = static_cast<int>(Read32(table_ + t::kHeaderOutput));
    // Must come before the indexing below, which uses both numbers without another check.
    if (!Tensor(net_.input) || !Tensor(net_.output)) return Fail("the input or output is not a tensor");
    if (net_.tensors[net_.input].c != 3) return Fail("the input is not RGB");
    made_[net_.input] = true;

    net_.ops.resize(opCount);
    for (size_t i = 0; i < opCount; ++i) {
      const uint8_t* record = ops + i * t::kOpBytes;
      Op& op = net_.ops[i];
      const uint8_t kind = record[t::kOpKind];
      // Tested on the raw byte, before the cast: kTranspose2x is the last enumerator, and the
      // switch in CheckOp has no default for other values.
      if (kind > static_cast<uint8_t>(OpKind::kTranspose2x)) return FailOp(i, "has an unknown kind");
      op.kind = static_cast<OpKind>(kind);
      op.kernelH = record[t::kOpKernelH];
      op.kernelW = record[t::kOpKernelW];
      op.stride = record[t::kOpStride];
      op.padTop = record[t::kOpPadTop];
      op.padLeft = record[t::kOpPadLeft];
      op.in0 = static_cast<int>(Read32(record + t::kOpIn0));
      // A stored 0xffffffff becomes -1, the mark for an operation without a second input.
      op.in1 = static_cast<int>(Read32(record + t::kOpIn1));
      op.out = static_cast<int>(Read32(record + t::kOpOut));
      op.weights = Read32(record + t::kOpWeights);
      op.bias = Read32(record + t::kOpBias);
      if (record[6] != 0 || record[7] != 0) return FailOp(i, "has padding bytes that are not zero");
      // Checked inside the loop so that made_ holds just the input and the outputs of earlier
      // operations at that moment.
      if (!CheckOp(i, op)) return false;
    }
    if (net_.tensors[net_.output].c != 1) return Fail("the output is not one channel");
    // The input is marked as made from the start, so an output equal to it would pass the first
    // test alone.
    if (!made_[net_.output] || net_.output == net_.input) return Fail("no operation makes the output");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }

  bool FailOp(size_t index, const std::string& what) {
    return Fail("operation " + std::to_string(index) + " " + what);
  }

  bool Tensor(int index) const { return index >= 0 && static_cast<size_t>(index) < net_.tensors.size(); }

  // `count` values at `offset` lie inside the params.
  bool Params(uint32_t offset, uint64_t count) const { return offset + count <= net_.params.size(); }

  // Validates the indices first, then the order of operations, then the shapes, and last the
  // parameter ranges; each step indexes with what the one before has proved.
  bool CheckOp(size_t i, const Op& op) {
    const bool twoInputs = op.kind == OpKind::kAdd || op.kind == OpKind::kMul;
    if (!Tensor(op.in0) || !Tensor(op.out) || (twoInputs ? !Tensor(op.in1) : op.in1 != -1))
      return FailOp(i, "names a tensor that does not exist");
    // This makes the stored order runnable from front to back and rules out cycles.
    if (!made_[op.in0] || (twoInputs && !made_[op.in1])) return FailOp(i, "reads a tensor no earlier operation made");
    // A tensor is written once at most, and the input never. Together with the test above it also
    // refuses an operation that writes its own input.
    if (made_[op.out]) return FailOp(i, "writes a tensor that is already made");
    made_[op.out] = true;

    const Shape& in = net_.tensors[op.in0];
    const Shape& out = net_.tensors[op.out];
    const bool window = op.kind == OpKind::kConv || op.kind == OpKind::kDepthwise;
    const bool weighted = window || op.kind == OpKind::kTranspose2x;
    if (!window && op.kind != OpKind::kTranspose2x &&
        (op.kernelH || op.kernelW || op.stride != 1 || op.padTop || op.padLeft || op.weights || op.bias))
      return FailOp(i, "has window or parameter fields it does not use");

    switch (op.kind) {
      case OpKind::kConv:
      case OpKind::kDepthwise: {
        if (op.kernelH < 1 || op.kernelW < 1 || op.stride < 1) return FailOp(i, "has an empty window");
        // The table comes from TensorFlow's SAME or VALID rule; anything else would read past the zero border.
        const auto same = [&](int in, int k, int out, int pad) {
          // For 256 rows, a kernel of 3 and stride 2, SAME gives 128 rows and one row of padding
          // in all; it goes at the end, so the padding before must be 0.
          const auto rule = table::SamePadding(in, k, op.stride);
          return rule.out == out && rule.before == pad;
        };
        // VALID keeps the window inside the input: 256 rows, kernel 3 and stride 2 give 127 rows.
        const auto valid = [&](int in, int k, int out, int pad) {
          return in >= k && pad == 0 && table::ValidPadding(in, k, op.stride).out == out;
        };
        // Both axes must follow the same rule; a height that fits just SAME with a width that fits
        // just VALID is refused.
        if (!(same(in.h, op.kernelH, out.h, op.padTop) && same(in.w, op.kernelW, out.w, op.padLeft)) &&
            !(valid(in.h, op.kernelH, out.h, op.padTop) && valid(in.w, op.kernelW, out.w, op.padLeft)))
          return FailOp(i, "has an output size or padding that fits neither SAME nor VALID");
        if (op.kind == OpKind::kDepthwise && out.c != in.c) return FailOp(i, "changes the channel count");
        break;
      }
      case OpKind::kAdd:
      case OpKind::kMul: {
        const Shape& in1 = net_.tensors[op.in1];
        // Broadcasting works for the second input alone: 16x16x72 times 1x1x72 is accepted, the
        // two swapped are not.
        const bool perChannel = op.kind == OpKind::kMul && in1.h == 1 && in1.w == 1 && in1.c == in.c;
        if (!SameShape(in, out) || !(SameShape(in1, in) || perChannel))
          return FailOp(i, "has shapes that do not combine");
        break;
      }
      case OpKind::kRelu:
      case OpKind::kHardSwish:
      case OpKind::kLogistic:
        if (!SameShape(in, out)) return FailOp(i, "changes the shape");
        break;
      case OpKind::kMean:
        if (out.h != 1 || out.w != 1 || out.c != in.c) return FailOp(i, "does not make 1x1xC");
        break;
      case OpKind::kResize2x:
        if (!SameShape(out, {2 * in.h, 2 * in.w, in.c})) return FailOp(i, "does not make twice its input");
        break;
      case OpKind::kTranspose2x:
        // NetRunner::PlanLayer uses a 2x2 kernel and stride 2 for this kind whatever the fields
        // say, so other values must not get past here.
        if (op.kernelH != 2 || op.kernelW != 2 || op.stride != 2 || op.padTop || op.padLeft)
          return FailOp(i, "is not 2x2 at stride 2");
        if (out.h != 2 * in.h || out.w != 2 * in.w) return FailOp(i, "does not make twice its input");
        break;
    }

    if (weighted) {
      // A 3x3 convolution from 16 to 32 channels needs 3 * 3 * 32 * 16 = 4608 weights, a depthwise
      // one on 16 channels 144. The 64-bit type keeps the largest product and its sum with the
      // offset from wrapping.
      uint64_t weights = static_cast<uint64_t>(op.kernelH) * op.kernelW * out.c;
      if (op.kind != OpKind::kDepthwise) weights *= in.c;
      if (!Params(op.weights, weights) || !Params(op.bias, out.c)) return FailOp(i, "has parameters past the end");
    }
    return true;
  }

  // Borrowed: the table's bytes must stay valid while Read runs, but the net keeps no pointer into
  // them.
  const uint8_t* table_;
  size_t size_;
  Net& net_;
  // One flag per tensor, true once it is the network's input or some operation's output.
  std::vector<bool> made_;
  std::string error_;
};

}  // namespace

// Clears the net before reading and again after a failure, so a net loaded earlier is lost even
// when the new table is bad. The reason is written if `error` is not null, and left untouched on
// success.
bool LoadNet(const uint8_t* table, size_t size, Net& net, std::string* error) {
  net = Net();
  std::string why;
  try {
    TableReader reader(table, size, net);
    if (reader.Read()) return true;
    why = reader.error();
  } catch (const std::bad_alloc&) {  // every allocation is bounded by the table's size, but memory may be short
    why = "out of memory";
  }
  net = Net();
  if (error) *error = why;
  return false;
}

}  // namespace neural
