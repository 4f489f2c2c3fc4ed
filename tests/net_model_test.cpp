// The segmentation model from .tflite to mask: the converter's view of both models, the table the plugin embeds,
// LoadNet on damaged tables, and the CPU reference on a portrait and on a picture without people.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include "net_reference.h"
#include "neural/model_tables.h"
#include "neural/net_graph.h"
#include "neural/net_table.h"
#include "png_io.h"
#include "tflite_convert.h"

namespace {

namespace fs = std::filesystem;
using neural::Net;
using neural::Op;
using neural::OpKind;

// One network under test: the .tflite the converter reads, the getter for the table embedded from
// it, and the input height and width, which the mask shares.
struct Model {
  const char* file;
  neural::TableBytes (*table)();
  int h;
  int w;
  const char* pool;  // the global pooling op the model uses
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a failing
// parameter; without it the struct would show up as raw bytes.
void PrintTo(const Model& model, std::ostream* out) { *out << model.file; }

const Model kSquare{"selfie_segmentation.tflite", neural::SquareModelTable, 256, 256, "AVERAGE_POOL_2D"};
const Model kLandscape{"selfie_segmentation_landscape.tflite", neural::LandscapeModelTable, 144, 256, "MEAN"};

// A file that cannot be opened gives an empty vector and no error, so a caller that needs the
// bytes has to check for emptiness itself.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses EXPECT because ASSERT cannot return from a function with a result. After a refused table
// the caller still gets a Net, with no tensors or ops in it.
Net Load(const Model& model) {
  const neural::TableBytes table = model.table();
  Net net;
  std::string error;
  EXPECT_TRUE(neural::LoadNet(table.data, table.size, net, &error)) << error;
  return net;
}

class ModelTest : public testing::TestWithParam<Model> {};

TEST_P(ModelTest, ConverterSeesTheWholeGraph) {
  const std::vector<uint8_t> tflite = ReadFile(fs::path(QEL_MODEL_DIR) / GetParam().file);
  ASSERT_FALSE(tflite.empty());
  std::vector<uint8_t> table;
  netconv::ConvertStats stats;
  std::string error;
  ASSERT_TRUE(netconv::ConvertTflite(tflite.data(), tflite.size(), table, &stats, &error)) << error;
  EXPECT_EQ(stats.operators, 246);
  EXPECT_EQ(stats.opCounts["DEQUANTIZE"], 110);
  // Comparing sets of names catches a mismatch both ways: an op kind the model should not have,
  // and an expected one that is gone.
  std::set<std::string> kinds;
  for (const auto& [name, count] : stats.opCounts) kinds.insert(name);
  const std::set<std::string> expected{"ADD", "CONV_2D", "Convolution2DTransposeBias", "DEPTHWISE_CONV_2D",
                                       "DEQUANTIZE", "HARD_SWISH", "LOGISTIC", "MUL", "RELU", "RESIZE_BILINEAR",
                                       GetParam().pool};
  EXPECT_EQ(kinds, expected);
  // The build embedded what the converter makes now.
  const neural::TableBytes embedded = GetParam().table();
  // Has to be an ASSERT: the memcmp below reads table.size() bytes from both sides, so unequal
  // sizes must stop the test first.
  ASSERT_EQ(table.size(), embedded.size);
  EXPECT_EQ(std::memcmp(table.data(), embedded.data, table.size()), 0);
}

TEST_P(ModelTest, ConverterRefusesATruncatedFile) {
  const std::vector<uint8_t> tflite = ReadFile(fs::path(QEL_MODEL_DIR) / GetParam().file);
  // The sizes cut at different depths: nothing at all, less than the 8 bytes of root offset and
  // file identifier, the start of the file only, half of it, and everything but the last byte.
  for (size_t size : {size_t{0}, size_t{7}, size_t{64}, tflite.size() / 2, tflite.size() - 1}) {
    std::vector<uint8_t> truncated(tflite.begin(), tflite.begin() + static_cast<std::ptrdiff_t>(size));
    // Starts with one byte in it, so the emptiness check below shows that a refused conversion
    // clears its output and does not merely leave it alone.
    std::vector<uint8_t> table{1};
    std::string error;
    EXPECT_FALSE(netconv::ConvertTflite(truncated.data(), truncated.size(), table, nullptr, &error)) << size;
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(error.empty());
  }
}

// --- The converter on models changed where it must refuse them ------------------------------------------------

// Reaches into a .tflite file through flatbuffers' table API, by the field ids of TensorFlow Lite's schema.
struct TfliteFile {
  // The offsets the methods return count from the start of this buffer, so they hold for a
  // byte-for-byte copy too. The table pointers do not: they point into this very buffer.
  std::vector<uint8_t> bytes;

  // A vtable opens with two 16-bit sizes, then has one 16-bit entry per field: field 0 is at 4,
  // field 3 at 10.
  static flatbuffers::voffset_t Slot(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }
  const flatbuffers::Table* Root() const { return flatbuffers::GetRoot<flatbuffers::Table>(bytes.data()); }
  // Follows a field that holds a vector of tables to one of its entries. The field has to be
  // stored, since GetPointer gives null for an absent one.
  static const flatbuffers::Table* Element(const flatbuffers::Table* table, int id, int index) {
    return table->GetPointer<const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::Table>>*>(Slot(id))->Get(index);
  }
  static const flatbuffers::Vector<int32_t>* Ints(const flatbuffers::Table* table, int id) {
    return table->GetPointer<const flatbuffers::Vector<int32_t>*>(Slot(id));
  }
  static const flatbuffers::Vector<uint8_t>* Bytes(const flatbuffers::Table* table, int id) {
    return table->GetPointer<const flatbuffers::Vector<uint8_t>*>(Slot(id));
  }
  // Goes from the root through field 2, the subgraphs, to the first one, and there through field 3
  // to its operators. The index counts operators as the file lists them, DEQUANTIZE included.
  const flatbuffers::Table* Operator(int index) const { return Element(Element(Root(), 2, 0), 3, index); }
  // Where a field of an operator's builtin options is stored (present: it differs from its default).
  size_t OptionAt(int op, int id) const {
    // Flatbuffers leaves out a field that equals its default, and GetAddressOf then gives null:
    // there is no byte to overwrite, so the test fails here.
    const uint8_t* at = Operator(op)->GetPointer<const flatbuffers::Table*>(Slot(4))->GetAddressOf(Slot(id));
    EXPECT_NE(at, nullptr);
    return at ? static_cast<size_t>(at - bytes.data()) : 0;
  }
  // The custom options are a plain byte vector; data() points past its length prefix, at the first
  // option byte.
  size_t CustomOptionsAt(int op) const { return static_cast<size_t>(Bytes(Operator(op), 5)->data() - bytes.data()); }
  // The constant data of an operator's input.
  size_t InputDataAt(int op, int input) const {
    // An operator names its inputs by tensor index, and a tensor names its data by an index into
    // the model's buffer list (root field 4). An index left out of the file reads as 0, the
    // default.
    const flatbuffers::Table* tensor = Element(Element(Root(), 2, 0), 0, Ints(Operator(op), 1)->Get(input));
    const flatbuffers::Table* buffer = Element(Root(), 4, static_cast<int>(tensor->GetField<uint32_t>(Slot(2), 0)));
    return static_cast<size_t>(Bytes(buffer, 0)->data() - bytes.data());
  }
  // The operator code an operator names: both the int8 and the int32 code, where stored.
  std::vector<size_t> CodeAt(int op) const {
    // Operators hold only an index into the model's list of codes, so changing the code entry
    // changes every operator that shares it.
    const flatbuffers::Table* code = Element(Root(), 1, static_cast<int>(Operator(op)->GetField<uint32_t>(Slot(0), 0)));
    std::vector<size_t> at;
    for (int id : {0, 3})
      if (const uint8_t* field = code->GetAddressOf(Slot(id))) at.push_back(static_cast<size_t>(field - bytes.data()));
    return at;
  }
};

TEST(Converter, RefusesWhatTheTableCannotExpress) {
  const TfliteFile square{ReadFile(fs::path(QEL_MODEL_DIR) / kSquare.file)};
  const TfliteFile landscape{ReadFile(fs::path(QEL_MODEL_DIR) / kLandscape.file)};
  ASSERT_FALSE(square.bytes.empty() || landscape.bytes.empty());
  struct Case {
    // A reference, so the two files have to outlive the cases; both are locals of this test.
    const TfliteFile& model;
    std::vector<size_t> at;  // bytes set to `value`
    uint8_t value;
    const char* message;     // what the error must contain
  };
  // Each row overwrites the low byte of little-endian fields. In the first, one stride becomes 3
  // and the other keeps its value, so they differ. In the MEAN row the second int32 axis starts 4
  // bytes into the data, so axes 1 and 2 become 1 and 3. The code 118 fits an int8, so the same
  // byte serves both stored forms of the operator code.
  const Case cases[] = {
      {square, {square.OptionAt(2, 1)}, 3, "operator 2 (CONV_2D): has unequal or unusable strides"},
      {square, {square.OptionAt(10, 3)}, 2, "operator 10 (DEPTHWISE_CONV_2D): has a depth multiplier other than 1"},
      {square, {square.OptionAt(12, 3)}, 32, "operator 12 (AVERAGE_POOL_2D): is not global"},
      {square, {square.OptionAt(167, 3)}, 0, "operator 167 (RESIZE_BILINEAR): does not use half-pixel centres"},
      {square, {square.CustomOptionsAt(244) + 4}, 1,
       "operator 244 (Convolution2DTransposeBias): is not a 2x2 stride-2 transposed convolution"},
      {landscape, {landscape.InputDataAt(12, 1) + 4}, 3, "operator 12 (MEAN): is not over axes 1 and 2"},
      {square, square.CodeAt(3), 118, "operator 3 (builtin operator 118): is not an operator the plugin runs"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.at.empty()) << c.message;
    // Works on a copy, so the cases do not add up and the offsets taken from the untouched model
    // still fit.
    std::vector<uint8_t> changed = c.model.bytes;
    for (size_t at : c.at) changed[at] = c.value;
    std::vector<uint8_t> table;
    std::string error;
    EXPECT_FALSE(netconv::ConvertTflite(changed.data(), changed.size(), table, nullptr, &error)) << c.message;
    // Looks for the message inside the error, so the wrong refusal fails the test as surely as no
    // refusal.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(table.empty());
  }
}

TEST_P(ModelTest, TableHoldsTheNetwork) {
  const Net net = Load(GetParam());
  ASSERT_EQ(net.ops.size(), 136u);  // 246 operators less the 110 folded DEQUANTIZEs
  const neural::Shape in = net.tensors[net.input];
  const neural::Shape out = net.tensors[net.output];
  EXPECT_EQ((std::vector<int>{in.h, in.w, in.c}), (std::vector<int>{GetParam().h, GetParam().w, 3}));
  EXPECT_EQ((std::vector<int>{out.h, out.w, out.c}), (std::vector<int>{GetParam().h, GetParam().w, 1}));
  // With the logistic last, the output is a mask between 0 and 1; the logits are the tensor before
  // it.
  EXPECT_EQ(net.ops.back().kind, OpKind::kLogistic);
}

// SAME padding as TensorFlow places it: the odd row and column go after (below and to the right).
TEST_P(ModelTest, StrideTwoWindowsArePaddedAsTensorFlowDoes) {
  const Net net = Load(GetParam());
  struct Expected {
    int kernel, before, after;
  };
  // With an even input the output is half as large. From 256 to 128, a 3x3 kernel needs 127 * 2 +
  // 3 - 256 = 1 row of padding, split 0 and 1; a 5x5 kernel needs 3, split 1 and 2.
  const Expected cases[] = {{3, 0, 1}, {5, 1, 2}};
  for (const Expected& c : cases) {
    int found = 0;
    for (const Op& op : net.ops) {
      // The transposed convolution also has stride 2, but it enlarges its input, so the padding
      // sum below does not apply to it.
      if (op.stride != 2 || op.kernelH != c.kernel || op.kind == OpKind::kTranspose2x) continue;
      ++found;
      const neural::Shape& in = net.tensors[op.in0];
      const neural::Shape& out = net.tensors[op.out];
      EXPECT_EQ(op.padTop, c.before);
      EXPECT_EQ(op.padLeft, c.before);
      // The windows together span (out - 1) * stride + kernel rows. What exceeds the input and the
      // padding above must lie below.
      EXPECT_EQ((out.h - 1) * op.stride + op.kernelH - in.h - op.padTop, c.after);
      EXPECT_EQ((out.w - 1) * op.stride + op.kernelW - in.w - op.padLeft, c.after);
    }
    // Without this a model with no such window would pass with nothing checked.
    EXPECT_GT(found, 0) << "no stride-2 " << c.kernel << "x" << c.kernel << " window";
  }
}

// The custom Convolution2DTransposeBias: 2x2 kernel, stride 2, 16 channels in, the one-channel logit out.
TEST_P(ModelTest, TransposeKeepsItsOptions) {
  const Net net = Load(GetParam());
  const auto transpose = std::find_if(net.ops.begin(), net.ops.end(),
                                      [](const Op& op) { return op.kind == OpKind::kTranspose2x; });
  ASSERT_NE(transpose, net.ops.end());
  // Counts on from the one just found, so zero here means the network has exactly one.
  EXPECT_EQ(std::count_if(transpose + 1, net.ops.end(), [](const Op& op) { return op.kind == OpKind::kTranspose2x; }),
            0);
  EXPECT_EQ((std::vector<int>{transpose->kernelH, transpose->kernelW, transpose->stride, transpose->padTop,
                              transpose->padLeft}),
            (std::vector<int>{2, 2, 2, 0, 0}));
  const neural::Shape& in = net.tensors[transpose->in0];
  const neural::Shape& out = net.tensors[transpose->out];
  EXPECT_EQ((std::vector<int>{in.h * 2, in.w * 2, in.c, out.c}), (std::vector<int>{out.h, out.w, 16, 1}));
}

INSTANTIATE_TEST_SUITE_P(Models, ModelTest, testing::Values(kSquare, kLandscape),
                         [](const auto& info) { return info.param.h == 144 ? "Landscape" : "Square"; });

// --- LoadNet on damaged tables --------------------------------------------------------------------------------

void Put32(std::vector<uint8_t>& table, size_t at, uint32_t value) {
  // Writes the low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
  for (int byte = 0; byte < 4; ++byte) table[at + byte] = static_cast<uint8_t>(value >> (8 * byte));
}

// The inverse of Put32: starts at the highest byte and shifts it up as the lower ones come in.
uint32_t Get32(const std::vector<uint8_t>& table, size_t at) {
  uint32_t value = 0;
  for (int byte = 3; byte >= 0; --byte) value = value << 8 | table[at + byte];
  return value;
}

// A table is the header, the tensor records, the op records and then the params. An index equal to
// the op count therefore gives the start of the params. The tensor count is read from the table
// itself, so ask before damaging it.
size_t OpAt(const std::vector<uint8_t>& table, size_t index) {
  namespace t = neural::table;
  return t::kHeaderBytes + Get32(table, t::kHeaderTensorCount) * t::kTensorBytes + index * t::kOpBytes;
}

// A tensor record is three 32-bit words: height, width and channels, at 0, 4 and 8. An index equal
// to the tensor count gives the start of the ops.
size_t TensorAt(size_t index) { return neural::table::kHeaderBytes + index * neural::table::kTensorBytes; }

TEST(LoadNet, RefusesMalformedTables) {
  namespace t = neural::table;
  const neural::TableBytes square = neural::SquareModelTable();
  const std::vector<uint8_t> good(square.data, square.data + square.size);
  const uint32_t tensors = Get32(good, t::kHeaderTensorCount);
  const uint32_t params = Get32(good, t::kHeaderParamCount);
  // Both offsets come from the undamaged table, so they stay right whatever a case has
  // overwritten.
  const size_t op0 = OpAt(good, 0);
  const size_t op1 = OpAt(good, 1);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // Each case breaks one rule of a table that otherwise loads. An op count of 0xffffffff would
  // wrap a size worked out in 32 bits. A bias at params - 1 has room for one value, too few for an
  // op with several output channels. The last case makes the final float16 0x7c00, which is
  // infinity. Some lambdas hold references to the locals above, so they must run within this test.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"truncated header", [](auto& b) { b.resize(t::kHeaderBytes - 1); }},
      {"truncated params", [](auto& b) { b.pop_back(); }},
      {"trailing byte", [](auto& b) { b.push_back(0); }},
      {"bad magic", [](auto& b) { b[0] = 'X'; }},
      {"other version", [](auto& b) { Put32(b, t::kHeaderVersion, t::kVersion + 1); }},
      {"op count past the end", [](auto& b) { Put32(b, t::kHeaderOpCount, 0xffffffffu); }},
      {"input out of range", [&](auto& b) { Put32(b, t::kHeaderInput, tensors); }},
      {"output never made", [](auto& b) { Put32(b, t::kHeaderOutput, Get32(b, t::kHeaderInput)); }},
      {"tensor index out of range", [&](auto& b) { Put32(b, op0 + t::kOpIn0, tensors); }},
      {"negative tensor index", [&](auto& b) { Put32(b, op0 + t::kOpOut, 0xffffffffu); }},
      {"input read before it is made", [&](auto& b) { Put32(b, op0 + t::kOpIn0, Get32(b, op1 + t::kOpOut)); }},
      {"tensor made twice", [&](auto& b) { Put32(b, op1 + t::kOpOut, Get32(b, op0 + t::kOpOut)); }},
      {"weights past the end", [&](auto& b) { Put32(b, op0 + t::kOpWeights, params); }},
      {"bias past the end", [&](auto& b) { Put32(b, op0 + t::kOpBias, params - 1); }},
      {"unknown kind", [&](auto& b) { b[op0 + t::kOpKind] = 200; }},
      {"padding that is not SAME", [&](auto& b) { b[op0 + t::kOpPadTop] = 1; }},
      {"stride that does not fit", [&](auto& b) { b[op0 + t::kOpStride] = 1; }},
      {"output shape mismatch", [&](auto& b) {
         // The word 8 bytes into the tensor record is the channel count; one more than the op
         // makes is enough for a mismatch.
         Put32(b, TensorAt(Get32(b, op0 + t::kOpOut)) + 8, Get32(b, TensorAt(Get32(b, op0 + t::kOpOut)) + 8) + 1);
       }},
      {"zero-sized tensor", [&](auto& b) { Put32(b, TensorAt(1), 0); }},
      {"huge tensor", [&](auto& b) { Put32(b, TensorAt(1), 1u << 30); }},
      {"non-finite parameter", [](auto& b) { b[b.size() - 1] = 0x7c, b[b.size() - 2] = 0x00; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> table = good;
    c.damage(table);
    Net net;
    // A value a fresh load would not leave behind: finding -1 afterwards shows that LoadNet reset
    // the net on refusal.
    net.input = 7;
    std::string error;
    EXPECT_FALSE(neural::LoadNet(table.data(), table.size(), net, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_TRUE(net.tensors.empty() && net.ops.empty() && net.params.empty() && net.input == -1) << c.name;
  }
  Net net;
  // The error pointer may be null, on refusal and on success alike, and a net that was refused can
  // be loaded into again.
  EXPECT_FALSE(neural::LoadNet(nullptr, 0, net, nullptr));
  EXPECT_TRUE(neural::LoadNet(good.data(), good.size(), net, nullptr));
}

// Random damage to the header, shapes and ops: never a read outside the table (the sanitizer build checks), and a
// table that still loads is one whose every op fits its tensors and params.
TEST(LoadNet, SurvivesRandomDamage) {
  const neural::TableBytes square = neural::SquareModelTable();
  const std::vector<uint8_t> good(square.data, square.data + square.size);
  // Flips stay in the header, shapes and ops. In the params most flips would only make another
  // finite weight, which is no reason to refuse the table.
  const size_t graphBytes = OpAt(good, Get32(good, neural::table::kHeaderOpCount));
  // The fixed seed repeats the same damage on each run with the same standard library, so a
  // failing round can be run again.
  std::mt19937 random(7);
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> table = good;
    // One to three flips, by round. Two can hit the same bit and cancel out, so a table that still
    // loads is no failure in itself.
    for (int flips = 1 + round % 3; flips > 0; --flips)
      table[std::uniform_int_distribution<size_t>(0, graphBytes - 1)(random)] ^=
          static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(random));
    // Every fifth round also cuts the table at a random length; zero and the full length are both
    // possible.
    if (round % 5 == 0) table.resize(std::uniform_int_distribution<size_t>(0, table.size())(random));
    Net net;
    std::string error;
    if (!neural::LoadNet(table.data(), table.size(), net, &error)) {
      ++refused;
      continue;
    }
    for (const Op& op : net.ops) {
      // The cast turns a negative index into a huge one, so a single comparison checks both ends
      // of the range.
      ASSERT_LT(static_cast<size_t>(op.out), net.tensors.size());
      ASSERT_LE(op.bias + static_cast<size_t>(net.tensors[op.out].c), net.params.size());
    }
  }
  // Keeps the test from passing on a loader that accepts nearly everything: more than half of the
  // 300 rounds must be refused.
  EXPECT_GT(refused, 150);
}

// A hand-made table: one 1x1 convolution from 1x1x3 to 1x1x1, weights at 0 and bias at 3, the params as given.
std::vector<uint8_t> OneConvTable(const std::vector<uint16_t>& halves) {
  namespace t = neural::table;
  // Starts as all zeros, so what is not written below stays 0, the padding among it, which is
  // right for a 1x1 kernel.
  std::vector<uint8_t> table(t::kHeaderBytes + 2 * t::kTensorBytes + t::kOpBytes + halves.size() * t::kParamBytes);
  std::memcpy(table.data(), t::kMagic, sizeof t::kMagic);
  // In the table's order after the 4-byte magic: version, tensor count, op count, param count,
  // input index, output index.
  const uint32_t header[] = {t::kVersion, 2, 1, static_cast<uint32_t>(halves.size()), 0, 1};
  for (size_t i = 0; i < std::size(header); ++i) Put32(table, 4 + 4 * i, header[i]);
  // Height, width and channels of both tensors in one run: the records have no gaps, so the second
  // shape starts 12 bytes after the first.
  const uint32_t shapes[] = {1, 1, 3, 1, 1, 1};
  for (size_t i = 0; i < std::size(shapes); ++i) Put32(table, TensorAt(0) + 4 * i, shapes[i]);
  // One past the last of the two tensors, which is where the only op starts.
  const size_t op = TensorAt(2);
  table[op + t::kOpKind] = static_cast<uint8_t>(OpKind::kConv);
  table[op + t::kOpKernelH] = table[op + t::kOpKernelW] = table[op + t::kOpStride] = 1;
  Put32(table, op + t::kOpIn0, 0);
  // Reads as -1 when signed: a convolution has no second input tensor.
  Put32(table, op + t::kOpIn1, 0xffffffffu);
  Put32(table, op + t::kOpOut, 1);
  Put32(table, op + t::kOpWeights, 0);
  Put32(table, op + t::kOpBias, 3);
  // The params follow the single op directly, each a float16 with its low byte first.
  for (size_t i = 0; i < halves.size(); ++i) {
    table[op + t::kOpBytes + 2 * i] = static_cast<uint8_t>(halves[i]);
    table[op + t::kOpBytes + 2 * i + 1] = static_cast<uint8_t>(halves[i] >> 8);
  }
  return table;
}

TEST(LoadNet, ReadsFloat16Exactly) {
  // The edges of float16: the smallest subnormal (0x0001), the largest finite value (0x7bff),
  // negative zero (0x8000) and the smallest normal (0x0400). 0x3555 has exponent 13 and mantissa
  // 341, so it is 2^-2 * (1 + 341 / 1024) = 0.333251953125. The convolution uses only the first
  // four; the rest test the conversion alone.
  const std::vector<uint16_t> halves{0x3c00, 0xc000, 0x0001, 0x7bff, 0x8000, 0x3555, 0x0400};
  const std::vector<float> expected{1.0f, -2.0f, std::ldexp(1.0f, -24), 65504.0f, -0.0f, 0.333251953125f,
                                    std::ldexp(1.0f, -14)};
  const std::vector<uint8_t> table = OneConvTable(halves);
  Net net;
  std::string error;
  ASSERT_TRUE(neural::LoadNet(table.data(), table.size(), net, &error)) << error;
  ASSERT_EQ(net.params.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(net.params[i], expected[i]) << i;
    // Needed for negative zero, which compares equal to zero, so the check above would miss a lost
    // sign.
    EXPECT_EQ(std::signbit(net.params[i]), std::signbit(expected[i])) << i;
  }
  // With an input of ones the output is the three weights plus the bias. It rounds to 65503,
  // because 2^-24 is far below a float's step of 2^-8 at that size.
  const auto tensors = testsupport::RunNetReference(net, {1.0f, 1.0f, 1.0f});
  ASSERT_EQ(tensors.size(), 2u);
  EXPECT_EQ(tensors[1], std::vector<float>{1.0f - 2.0f + std::ldexp(1.0f, -24) + 65504.0f});
}

// --- The CPU reference: each op kind on a few values worked out by hand --------------------------------------

TEST(NetReference, FollowsTheOpDefinitions) {
  struct Case {
    const char* name;
    std::vector<Op> ops;                // in run order; tensor 0 is the input, tensor 1 the output
    // Height, width and channels, by tensor index. Where there is a tensor 2, it carries the first
    // op's result to the second.
    std::vector<neural::Shape> shapes;
    std::vector<float> params, input, expected;
  };
  // The values 1 to 16 for the 4x4 convolution of ones. Its first window sums 1+2+3+5+6+7+9+10+11
  // = 54; the window to the right loses a column to the padding and sums 3+4+7+8+11+12 = 45.
  std::vector<float> ramp(16);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
  // Some sums behind the expected values. Transpose: 2 * 1 + 10 = 12 up to 2 * 4 + 10 = 18.
  // Depthwise: 1 * 3 + 0.5 = 3.5 and 2 * 5 + 0.25 = 10.25. Hard swish is x * clamp(x + 3, 0, 6) /
  // 6, so -1 gives -1 * 2 / 6 = -1/3 and 4 passes unchanged. Logistic of ln 3 is 1 / (1 + 1/3) =
  // 0.75.
  const Case cases[] = {
      // Half-pixel centres: the outer samples repeat the edge, the inner ones sit a quarter of the way between.
      {"resize", {{.kind = OpKind::kResize2x, .in0 = 0, .out = 1}}, {{1, 2, 1}, {2, 4, 1}}, {}, {0, 4},
       {0, 1, 3, 4, 0, 1, 3, 4}},
      // The 2x2 kernel lands unflipped: tap (ky, kx) at output (2y + ky, 2x + kx).
      {"transpose",
       {{.kind = OpKind::kTranspose2x, .in0 = 0, .out = 1, .kernelH = 2, .kernelW = 2, .stride = 2, .bias = 4}},
       {{1, 1, 1}, {2, 2, 1}}, {1, 2, 3, 4, 10}, {2}, {12, 14, 16, 18}},
      // SAME at stride 2 on 4x4: no padding above and left, one zero row and column below and right.
      {"conv", {{.kind = OpKind::kConv, .in0 = 0, .out = 1, .kernelH = 3, .kernelW = 3, .stride = 2, .bias = 9}},
       {{4, 4, 1}, {2, 2, 1}}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, ramp, {54, 45, 72, 54}},
      // Weights [ky][kx][c]: only the centre taps (3 and 5) meet the single pixel.
      {"depthwise",
       {{.kind = OpKind::kDepthwise, .in0 = 0, .out = 1, .kernelH = 3, .kernelW = 3, .padTop = 1, .padLeft = 1,
         .bias = 18}},
       {{1, 1, 2}, {1, 1, 2}}, {7, 7, 7, 7, 7, 7, 7, 7, 3, 5, 7, 7, 7, 7, 7, 7, 7, 7, 0.5f, 0.25f}, {1, 2},
       {3.5f, 10.25f}},
      // The per-channel means (2 and 3) scale their channels.
      {"mean and mul",
       {{.kind = OpKind::kMean, .in0 = 0, .out = 2}, {.kind = OpKind::kMul, .in0 = 0, .in1 = 2, .out = 1}},
       {{1, 2, 2}, {1, 2, 2}, {1, 1, 2}}, {}, {1, 2, 3, 4}, {2, 6, 6, 12}},
      {"relu and add",
       {{.kind = OpKind::kRelu, .in0 = 0, .out = 2}, {.kind = OpKind::kAdd, .in0 = 0, .in1 = 2, .out = 1}},
       {{1, 2, 1}, {1, 2, 1}, {1, 2, 1}}, {}, {-1, 2}, {-1, 4}},
      {"hard swish", {{.kind = OpKind::kHardSwish, .in0 = 0, .out = 1}}, {{1, 5, 1}, {1, 5, 1}}, {},
       {-4, -1, 0, 1, 4}, {0, -1.0f / 3, 0, 2.0f / 3, 4}},
      {"logistic", {{.kind = OpKind::kLogistic, .in0 = 0, .out = 1}}, {{1, 2, 1}, {1, 2, 1}}, {},
       {0, std::log(3.0f)}, {0.5f, 0.75f}},
  };
  for (const Case& c : cases) {
    // Built directly, without LoadNet, so nothing checks the case: its shapes, offsets and params
    // have to agree by themselves.
    Net net;
    net.tensors = c.shapes;
    net.ops = c.ops;
    net.params = c.params;
    net.input = 0;
    net.output = 1;
    const auto tensors = testsupport::RunNetReference(net, c.input);
    // The reference returns the values of all tensors, by the same index as the shapes. Both sizes
    // are asserted before the loop indexes them.
    ASSERT_EQ(tensors.size(), c.shapes.size()) << c.name;
    ASSERT_EQ(tensors[1].size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_NEAR(tensors[1][i], c.expected[i], 1e-6f) << c.name << " " << i;
  }
}

// --- The CPU reference on real pictures -----------------------------------------------------------------------

// RGB in [0, 1], rows top-down.
std::vector<float> ReadPicture(const std::string& name, int h, int w) {
  std::vector<uint8_t> rgba;
  int pw = 0, ph = 0;
  std::string error;
  EXPECT_TRUE(hostkit::ReadPNG((fs::path(QEL_SOURCE_DIR) / "tests" / "fixtures" / "people" / name).string(), &rgba,
                               &pw, &ph, &error))
      << error;
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  std::vector<float> rgb(static_cast<size_t>(h) * w * 3);
  // A picture of another size has already failed the checks above; returning zeros keeps the loop
  // from reading outside rgba.
  if (pw != w || ph != h) return rgb;
  // ReadPNG gives the bottom row first, so row y comes from h - 1 - y. Alpha is dropped.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = rgba[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + c] / 255.0f;
  return rgb;
}

// The mask as a grey PNG in the build folder, to look at.
void WriteMask(const std::vector<float>& mask, int h, int w, const std::string& name) {
  // Filled with 255 so that alpha stays opaque; the loop overwrites only the three colour bytes.
  std::vector<uint8_t> rgba(static_cast<size_t>(h) * w * 4, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Clamped so that the rounded value fits a byte.
      const float p = std::clamp(mask[static_cast<size_t>(y) * w + x], 0.0f, 1.0f);
      const auto v = static_cast<uint8_t>(std::lround(p * 255));
      // Flips the rows back, the reverse of ReadPicture, so the PNG stands upright beside its
      // picture.
      std::fill_n(&rgba[(static_cast<size_t>(h - 1 - y) * w + x) * 4], 3, v);
    }
  fs::create_directories(fs::path(QEL_BINARY_DIR) / "net-masks");
  EXPECT_TRUE(hostkit::WritePNG((fs::path(QEL_BINARY_DIR) / "net-masks" / name).string(), rgba, w, h));
}

struct Box {
  int x0, y0, x1, y1;  // in the picture's pixels, end exclusive
};

// Sums in double, as a whole mask is up to 65536 values. The box has to lie inside the mask and
// must not be empty, since its area is the divisor.
float MeanIn(const std::vector<float>& mask, int w, Box box) {
  double sum = 0;
  for (int y = box.y0; y < box.y1; ++y)
    for (int x = box.x0; x < box.x1; ++x) sum += mask[static_cast<size_t>(y) * w + x];
  return static_cast<float>(sum / ((box.x1 - box.x0) * (box.y1 - box.y0)));
}

struct Scene {
  // The size part of the picture's file name, as in astronaut_256x256.png.
  const char* name;
  Model model;
  std::vector<Box> person;      // boxes well inside the person: face, neck ring, suit
  std::vector<Box> background;  // boxes well outside: flag, wall, shuttle
};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.model.file; }

class ReferenceTest : public testing::TestWithParam<Scene> {
 protected:
  // The reference's mask of tests/fixtures/people/<subject>_<size>.png, also written as a PNG to look at.
  std::vector<float> MaskOf(const std::string& subject) {
    const Scene& scene = GetParam();
    const Net net = Load(scene.model);
    const std::string picture = subject + "_" + scene.name + ".png";
    const auto tensors = testsupport::RunNetReference(net, ReadPicture(picture, scene.model.h, scene.model.w));
    // An empty mask fails the size assertion in the tests before anything indexes it.
    if (tensors.size() != net.tensors.size()) return {};
    // Written before any test judges the mask, so a failing one can be looked at too.
    WriteMask(tensors[net.output], scene.model.h, scene.model.w, picture);
    return tensors[net.output];
  }
};

TEST_P(ReferenceTest, FindsThePersonAndNotTheBackground) {
  const Scene& scene = GetParam();
  const std::vector<float> mask = MaskOf("astronaut");
  ASSERT_EQ(mask.size(), static_cast<size_t>(scene.model.h) * scene.model.w);
  // Each box is judged by its mean, so a few stray pixels do not decide the test.
  for (const Box& box : scene.person) EXPECT_GT(MeanIn(mask, scene.model.w, box), 0.95f) << box.x0 << "," << box.y0;
  for (const Box& box : scene.background)
    EXPECT_LT(MeanIn(mask, scene.model.w, box), 0.03f) << box.x0 << "," << box.y0;
}

TEST_P(ReferenceTest, LeavesAPictureWithoutPeopleEmpty) {
  const Scene& scene = GetParam();
  const std::vector<float> mask = MaskOf("rocket");
  ASSERT_EQ(mask.size(), static_cast<size_t>(scene.model.h) * scene.model.w);
  EXPECT_LT(MeanIn(mask, scene.model.w, {0, 0, scene.model.w, scene.model.h}), 0.005f);
  // The low mean alone could hide a small, confident blob, so pixels above 0.5 are counted too:
  // fewer than 327 of 65536 for the square model, 184 of 36864 for the landscape one.
  const auto confident = std::count_if(mask.begin(), mask.end(), [](float p) { return p > 0.5f; });
  EXPECT_LT(confident, static_cast<long>(mask.size() / 200));
}

// The model was trained with the transposed kernel unflipped (tap ky, kx at output 2y + ky, 2x + kx): its logits run
// on smoothly across the seams between the 2x2 blocks. Flipped, each block is mirrored and the seams show (their
// steps grow by 6 to 9% on the portrait).
TEST_P(ReferenceTest, TransposeKernelIsUnflipped) {
  const Scene& scene = GetParam();
  const Net net = Load(scene.model);
  // A full copy, params included, so that both kernels can be run and compared.
  Net flipped = net;
  const auto transpose = std::find_if(flipped.ops.begin(), flipped.ops.end(),
                                      [](const Op& op) { return op.kind == OpKind::kTranspose2x; });
  ASSERT_NE(transpose, flipped.ops.end());
  const int channels = flipped.tensors[transpose->in0].c;
  for (int o = 0; o < flipped.tensors[transpose->out].c; ++o)
    for (int i = 0; i < channels; ++i) {
      // Weights lie as [o][ky][kx][i], so the tap (ky, kx) starts (2 * ky + kx) * channels after
      // the first. With 16 channels, (1, 1) is 48 floats past (0, 0).
      float* w = &flipped.params[transpose->weights + static_cast<size_t>(o) * 4 * channels + i];
      std::swap(w[0], w[3 * channels]);        // (0, 0) with (1, 1)
      std::swap(w[channels], w[2 * channels]);  // (0, 1) with (1, 0)
    }
  const std::vector<float> picture = ReadPicture("astronaut_" + std::string(scene.name) + ".png", scene.model.h,
                                                 scene.model.w);
  // The sum of the logit's steps from each block to the next, across columns and rows.
  auto seams = [&](const Net& n) {
    // Takes the logits, not the mask: the logistic flattens large values and would hide the steps.
    // The tensor index comes from the flipped net but fits both, as only params differ.
    const std::vector<float> logit = testsupport::RunNetReference(n, picture)[transpose->out];
    const int h = scene.model.h, w = scene.model.w;
    double sum = 0;
    for (int y = 0; y + 1 < h; ++y)
      for (int x = 0; x + 1 < w; ++x) {
        // Blocks start at even positions, so the step from an odd column to the next crosses a
        // seam: 1 to 2, 3 to 4. Steps within a block are left out.
        if (x % 2 == 1) sum += std::fabs(logit[y * w + x + 1] - logit[y * w + x]);
        if (y % 2 == 1) sum += std::fabs(logit[(y + 1) * w + x] - logit[y * w + x]);
      }
    return sum;
  };
  const double asDefined = seams(net);
  const double mirrored = seams(flipped);
  // Steps that grow by 6% put the ratio near 0.94, so 0.97 leaves room for small numeric
  // differences and still fails if the two kernels score alike.
  EXPECT_LT(asDefined, 0.97 * mirrored) << asDefined << " against " << mirrored;
}

// Boxes are x0, y0, x1, y1 in each picture's own pixels. The ends are exclusive, so 144 in the
// last landscape person box takes in the bottom row.
INSTANTIATE_TEST_SUITE_P(Pictures, ReferenceTest,
                         testing::Values(Scene{"256x256", kSquare,
                                               {{95, 25, 135, 65}, {75, 85, 135, 115}, {30, 160, 110, 240}},
                                               {{0, 5, 25, 80}, {150, 20, 180, 70}, {190, 20, 225, 100}}},
                                         Scene{"144x256", kLandscape,
                                               {{95, 5, 135, 45}, {75, 65, 135, 95}, {30, 100, 110, 144}},
                                               {{0, 0, 25, 60}, {150, 0, 180, 50}, {190, 0, 225, 80}}}),
                         [](const auto& info) { return info.param.model.h == 144 ? "Landscape" : "Square"; });

}  // namespace
