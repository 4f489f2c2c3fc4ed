// Reads a .tflite flatbuffer through flatbuffers' schema-less table API and writes the plugin's weights table.
#include "tflite_convert.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "neural/net_graph.h"
#include "neural/net_table.h"

namespace netconv {
namespace {

using flatbuffers::Offset;
using flatbuffers::String;
using flatbuffers::Table;
using flatbuffers::uoffset_t;
using flatbuffers::Vector;
using flatbuffers::voffset_t;

// Debian packages no TensorFlow Lite schema, so the fields are read by their slot: a field with id n sits at
// vtable offset 4 + 2n. The ids are those of TensorFlow Lite's schema.fbs.
constexpr voffset_t Slot(int id) { return static_cast<voffset_t>(4 + 2 * id); }

// Slots of the root table. By the rule above, id 1 gives 6, id 2 gives 8 and id 4 gives 12.
constexpr voffset_t kModelOperatorCodes = Slot(1);
constexpr voffset_t kModelSubgraphs = Slot(2);
constexpr voffset_t kModelBuffers = Slot(4);

// An operator code is stored in two places, an old int8 and a newer int32; ConvertTflite merges
// them.
constexpr voffset_t kCodeDeprecatedBuiltin = Slot(0);  // int8, the code while it fitted
constexpr voffset_t kCodeCustom = Slot(1);             // string
constexpr voffset_t kCodeBuiltin = Slot(3);            // int32

constexpr voffset_t kSubgraphTensors = Slot(0);
constexpr voffset_t kSubgraphInputs = Slot(1);
constexpr voffset_t kSubgraphOutputs = Slot(2);
constexpr voffset_t kSubgraphOperators = Slot(3);

constexpr voffset_t kTensorShape = Slot(0);
constexpr voffset_t kTensorType = Slot(1);
constexpr voffset_t kTensorBuffer = Slot(2);

constexpr voffset_t kBufferData = Slot(0);
constexpr voffset_t kBufferOffset = Slot(1);  // data outside the flatbuffer (models over 2 GB): not ours

// Operators do not carry their own kind: this field is an index into the model's list of operator
// codes.
constexpr voffset_t kOperatorCodeIndex = Slot(0);
constexpr voffset_t kOperatorInputs = Slot(1);
constexpr voffset_t kOperatorOutputs = Slot(2);
constexpr voffset_t kOperatorOptionsType = Slot(3);
constexpr voffset_t kOperatorOptions = Slot(4);
constexpr voffset_t kOperatorCustomOptions = Slot(5);

constexpr voffset_t kConvPadding = Slot(0);
constexpr voffset_t kConvStrideW = Slot(1);
constexpr voffset_t kConvStrideH = Slot(2);
constexpr voffset_t kConvActivation = Slot(3);
constexpr voffset_t kConvDilationW = Slot(4);
constexpr voffset_t kConvDilationH = Slot(5);

// Not interchangeable with the convolution slots: the multiplier takes id 3, which moves the
// activation to id 4 and the dilations to ids 5 and 6.
constexpr voffset_t kDepthwisePadding = Slot(0);
constexpr voffset_t kDepthwiseStrideW = Slot(1);
constexpr voffset_t kDepthwiseStrideH = Slot(2);
constexpr voffset_t kDepthwiseMultiplier = Slot(3);
constexpr voffset_t kDepthwiseActivation = Slot(4);
constexpr voffset_t kDepthwiseDilationW = Slot(5);
constexpr voffset_t kDepthwiseDilationH = Slot(6);

constexpr voffset_t kPoolFilterW = Slot(3);
constexpr voffset_t kPoolFilterH = Slot(4);
constexpr voffset_t kPoolActivation = Slot(5);

constexpr voffset_t kArithmeticActivation = Slot(0);  // AddOptions and MulOptions

constexpr voffset_t kResizeAlignCorners = Slot(2);
constexpr voffset_t kResizeHalfPixel = Slot(3);

// The BuiltinOptions union's member numbers for the options read here.
constexpr uint8_t kConvOptions = 1;
// These numbers are separate from the operator codes below: CONV_2D is operator 3, but its options
// are union member 1.
constexpr uint8_t kDepthwiseOptions = 2;
constexpr uint8_t kPoolOptions = 5;
constexpr uint8_t kAddOptions = 11;
constexpr uint8_t kResizeBilinearOptions = 15;
constexpr uint8_t kMulOptions = 21;

// Compared directly with the numbers in the file, so the values are fixed by the format. ADD is 0,
// which is also what a code with both fields absent reads as.
enum Builtin : int32_t {
  kAdd = 0,
  kAveragePool = 1,
  kConv2D = 3,
  kDepthwiseConv2D = 4,
  kDequantize = 6,
  kLogistic = 14,
  kMul = 18,
  kRelu = 19,
  kResizeBilinear = 23,
  kCustom = 32,
  kMean = 40,
  kHardSwish = 117,
};

// Only the types the converter tells apart. A tensor of another type keeps its raw number and
// fails the comparisons made by the operator that uses it.
enum TensorType : int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };
enum Padding : int8_t { kSame = 0, kValid = 1 };

// Custom operators share code 32 and are told apart by this exact string.
constexpr const char* kTransposeOp = "Convolution2DTransposeBias";

// Names serve error messages and the statistics. A code without a name still yields text with its
// number, so an unsupported operator can be identified from the error.
std::string BuiltinName(int32_t code) {
  switch (code) {
    case kAdd: return "ADD";
    case kAveragePool: return "AVERAGE_POOL_2D";
    case kConv2D: return "CONV_2D";
    case kDepthwiseConv2D: return "DEPTHWISE_CONV_2D";
    case kDequantize: return "DEQUANTIZE";
    case kLogistic: return "LOGISTIC";
    case kMul: return "MUL";
    case kRelu: return "RELU";
    case kResizeBilinear: return "RESIZE_BILINEAR";
    case kMean: return "MEAN";
    case kHardSwish: return "HARD_SWISH";
    default: return "builtin operator " + std::to_string(code);
  }
}

// Every read goes through the verifier first, so a damaged file ends in an error and never in a stray read.
class VerifiedModel {
 public:
  // Keeps the pointer without copying, so the bytes must outlive this object and every table or
  // vector it hands out.
  VerifiedModel(const uint8_t* data, size_t size) : data_(data), verifier_(data, size) {}

  // The offset at the start of the file is checked before GetRoot follows it, then the table it
  // leads to.
  const Table* Root() {
    if (!verifier_.Check(verifier_.VerifyOffset(0) != 0)) return Broken<const Table*>();
    return Checked(flatbuffers::GetRoot<Table>(data_));
  }

  // A null result has two meanings: the field is absent, which is allowed, or the read failed,
  // which also sets broken(). A null `table` counts as a failure, so one bad read carries through
  // the reads that depend on it.
  const Table* SubTable(const Table* table, voffset_t slot) {
    if (!table || !table->VerifyOffset(verifier_, slot)) return Broken<const Table*>();
    const Table* sub = table->GetPointer<const Table*>(slot);
    return sub ? Checked(sub) : nullptr;
  }

  template <typename T>
  const Vector<T>* VectorField(const Table* table, voffset_t slot) {
    // VerifyOffset accepts an absent field and VerifyVector accepts null, so an optional vector
    // comes back as null without marking the model broken. For a present one the length and all
    // elements are known to lie inside the buffer.
    if (!table || !table->VerifyOffset(verifier_, slot)) return Broken<const Vector<T>*>();
    const auto* vector = table->GetPointer<const Vector<T>*>(slot);
    if (!verifier_.VerifyVector(vector)) return Broken<const Vector<T>*>();
    return vector;
  }

  // `i` is not checked against the vector's size; callers must do that. The element is itself an
  // offset, relative to its own position, so it is verified at that position before Get follows
  // it.
  const Table* TableAt(const Vector<Offset<Table>>* tables, uoffset_t i) {
    const uint8_t* element = reinterpret_cast<const uint8_t*>(tables->Data()) + i * sizeof(uoffset_t);
    if (!verifier_.VerifyOffset(element, 0)) return Broken<const Table*>();
    return Checked(tables->Get(i));
  }

  // FlatBuffers leaves out fields that hold their default, so `fallback` must be the schema's
  // default or a value the caller rejects. A null table gives the fallback without marking the
  // model broken, which suits operators with no options table.
  template <typename T>
  T Scalar(const Table* table, voffset_t slot, T fallback) {
    if (!table) return fallback;
    if (!table->VerifyField<T>(verifier_, slot, sizeof(T))) return Broken<T>(fallback);
    return table->GetField<T>(slot, fallback);
  }

  // An absent string and a failed read both give empty text; only broken() tells them apart.
  std::string Text(const Table* table, voffset_t slot) {
    if (!table || !table->VerifyOffset(verifier_, slot)) return Broken<std::string>();
    const String* text = table->GetPointer<const String*>(slot);
    if (!verifier_.VerifyString(text)) return Broken<std::string>();
    return text ? text->str() : std::string();
  }

  // Never reset once set, so a caller can make several reads in a row and test once at the end.
  bool broken() const { return broken_; }

 private:
  template <typename T>
  T Broken(T value = T()) {
    broken_ = true;
    return value;
  }

  // VerifyTableStart checks the vtable and raises the verifier's nesting depth. EndTable lowers it
  // again at once, because tables are visited one by one here; otherwise the depth would grow with
  // every table read until the limit refused a sound model.
  const Table* Checked(const Table* table) {
    if (!table->VerifyTableStart(verifier_)) return Broken<const Table*>();
    verifier_.EndTable();
    return table;
  }

  const uint8_t* data_;
  flatbuffers::Verifier verifier_;
  bool broken_ = false;
};

// One entry per tensor of the model, at the same index. `data` points into the model's bytes and
// owns nothing.
struct TensorInfo {
  std::vector<int32_t> shape;
  int8_t type = kFloat32;
  const Vector<uint8_t>* data = nullptr;  // constant contents, or null
};

struct OpCode {
  int32_t builtin = 0;
  std::string custom;
  std::string Name() const { return builtin == kCustom ? custom : BuiltinName(builtin); }
};

// A null vector becomes an empty one, so absent lists are caught by the size checks of the
// callers.
template <typename T>
std::vector<T> ToVector(const Vector<T>* vector) {
  return vector ? std::vector<T>(vector->begin(), vector->end()) : std::vector<T>();
}

// Keeps the low 8 bits only. Values that may be larger have to be limited before they get here.
void Put8(std::vector<uint8_t>& out, uint32_t value) { out.push_back(static_cast<uint8_t>(value)); }

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 2, 1, 0, 0.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) out.push_back(static_cast<uint8_t>(value >> (8 * byte)));
}

// The top byte is widened to unsigned first, since shifting a byte of 128 or more by 24 would not
// fit a signed int. The bytes 2, 1, 0, 0 give 258.
int32_t ReadLe32(const uint8_t* bytes) {
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

// Builds the table's graph from the model's operators, one at a time.
class Converter {
 public:
  // `dense_` and `halves_` take their length from the member `tensors_`, not from the moved-from
  // parameter, so `tensors_` must stay declared above them.
  Converter(VerifiedModel& model, std::vector<TensorInfo> tensors, std::vector<OpCode> codes)
      : model_(model),
        tensors_(std::move(tensors)),
        codes_(std::move(codes)),
        dense_(tensors_.size(), -1),
        halves_(tensors_.size(), -1) {}

  // Must run before the first Operator call: it gives the graph input its activation index, 0,
  // without which the first operator would find no input.
  bool Input(int32_t tensor) {
    where_ = "the graph input";
    const auto shape = ActivationShape(tensor);
    if (!shape) return false;
    if (shape->c != 3) return Fail("is not RGB (" + std::to_string(shape->c) + " channels)");
    net_.input = Produce(tensor, *shape);
    return true;
  }

  // Call once per operator in file order. It loads the operator's inputs, output and options into
  // members, which the handler for its kind then reads. False means error() says why, or the model
  // is broken.
  bool Operator(int index, const Table* op) {
    const uint32_t codeIndex = model_.Scalar<uint32_t>(op, kOperatorCodeIndex, 0);
    if (codeIndex >= codes_.size()) {
      where_ = "operator " + std::to_string(index);
      return Fail("names operator code " + std::to_string(codeIndex) + " of " + std::to_string(codes_.size()));
    }
    const OpCode& code = codes_[codeIndex];
    where_ = "operator " + std::to_string(index) + " (" + code.Name() + ")";
    // Counted before the operator is checked, and DEQUANTIZE counts too although it adds nothing
    // to the table's ops.
    ++stats_.opCounts[code.Name()];
    ++stats_.operators;
    inputs_ = ToVector(model_.VectorField<int32_t>(op, kOperatorInputs));
    const auto outputs = ToVector(model_.VectorField<int32_t>(op, kOperatorOutputs));
    if (model_.broken()) return Fail("does not fit in the file");
    if (outputs.size() != 1) return Fail("has " + std::to_string(outputs.size()) + " outputs");
    output_ = outputs[0];
    // Cleared for each operator, so that one without options cannot see those of the operator
    // before it.
    options_ = nullptr;
    const uint8_t optionsType = model_.Scalar<uint8_t>(op, kOperatorOptionsType, 0);
    if (optionsType != 0) options_ = model_.SubTable(op, kOperatorOptions);
    if (model_.broken()) return Fail("has options that do not fit in the file");

    switch (code.builtin) {
      case kDequantize: return Dequantize();
      // OptionsAre comes first because the same slot number means different fields in different
      // option tables; reading the wrong kind would give plausible nonsense.
      case kConv2D: return OptionsAre(optionsType, kConvOptions) && Conv();
      case kDepthwiseConv2D: return OptionsAre(optionsType, kDepthwiseOptions) && Depthwise();
      case kAdd: return OptionsAre(optionsType, kAddOptions) && Arithmetic(neural::OpKind::kAdd);
      case kMul: return OptionsAre(optionsType, kMulOptions) && Arithmetic(neural::OpKind::kMul);
      case kRelu: return Elementwise(neural::OpKind::kRelu);
      case kHardSwish: return Elementwise(neural::OpKind::kHardSwish);
      case kLogistic: return Elementwise(neural::OpKind::kLogistic);
      case kAveragePool: return OptionsAre(optionsType, kPoolOptions) && GlobalPool();
      case kMean: return Mean();
      case kResizeBilinear: return OptionsAre(optionsType, kResizeBilinearOptions) && Resize();
      case kCustom:
        if (code.custom == kTransposeOp) return Transpose(model_.VectorField<uint8_t>(op, kOperatorCustomOptions));
        return Fail("is not an operator the plugin runs");
      default: return Fail("is not an operator the plugin runs");
    }
  }

  // Call after the last operator. The range test comes before the lookup in `dense_`, and a
  // constant or a DEQUANTIZE result is refused because it has no activation index.
  bool Output(int32_t tensor) {
    where_ = "the graph output";
    if (tensor < 0 || static_cast<size_t>(tensor) >= dense_.size() || dense_[tensor] < 0)
      return Fail("is no tensor an operator makes");
    net_.output = dense_[tensor];
    if (net_.tensors[net_.output].c != 1) return Fail("is not one channel");
    return true;
  }

  // Layout: 28 header bytes, 12 per tensor, 28 per op, 2 per parameter. Two tensors, one op and 10
  // parameters make 28 + 24 + 28 + 20 = 100 bytes. A reader depends on this order and these
  // widths, so a change here has to be matched there.
  void Write(std::vector<uint8_t>& out) const {
    namespace t = neural::table;
    out.assign(t::kMagic, t::kMagic + 4);
    Put32(out, t::kVersion);
    Put32(out, static_cast<uint32_t>(net_.tensors.size()));
    Put32(out, static_cast<uint32_t>(net_.ops.size()));
    Put32(out, static_cast<uint32_t>(params_.size()));
    Put32(out, static_cast<uint32_t>(net_.input));
    Put32(out, static_cast<uint32_t>(net_.output));
    for (const neural::Shape& shape : net_.tensors) {
      Put32(out, static_cast<uint32_t>(shape.h));
      Put32(out, static_cast<uint32_t>(shape.w));
      Put32(out, static_cast<uint32_t>(shape.c));
    }
    for (const neural::Op& op : net_.ops) {
      // One byte per field, which is why kernels and strides above 255 are refused earlier. The
      // two zeros fill the group to 8 bytes, so the 32-bit fields after it start at a multiple of
      // 4.
      for (int field : {static_cast<int>(op.kind), op.kernelH, op.kernelW, op.stride, op.padTop, op.padLeft, 0, 0})
        Put8(out, static_cast<uint32_t>(field));
      for (int tensor : {op.in0, op.in1, op.out}) Put32(out, static_cast<uint32_t>(tensor));
      Put32(out, op.weights);
      Put32(out, op.bias);
    }
    // Half floats are written as their raw 16 bits, low byte first; no value is converted or
    // rounded.
    for (uint16_t half : params_) {
      Put8(out, half & 0xff);
      Put8(out, half >> 8);
    }
  }

  // The tensor count covers activations in the table, not all the tensors of the model, and params
  // counts 16-bit values, not bytes.
  ConvertStats Stats() const {
    ConvertStats stats = stats_;
    stats.tensors = static_cast<int>(net_.tensors.size());
    stats.params = params_.size();
    return stats;
  }

  const std::string& error() const { return error_; }

 private:
  // Always returns false, so a check can end in `return Fail(...)`. A later call replaces the
  // earlier message, so callers stop at the first failure.
  bool Fail(const std::string& what) {
    error_ = where_ + ": " + what;
    return false;
  }

  bool InputCount(size_t count) {
    if (inputs_.size() == count) return true;
    return Fail("has " + std::to_string(inputs_.size()) + " inputs, not " + std::to_string(count));
  }

  bool OptionsAre(uint8_t type, uint8_t expected) {
    return type == expected || Fail("has options of another kind (" + std::to_string(type) + ")");
  }

  // A bad index gives a shared empty shape instead of an error; the callers' test for four
  // dimensions then rejects it.
  const std::vector<int32_t>& ShapeOf(int32_t tensor) {
    static const std::vector<int32_t> none;
    return InRange(tensor) ? tensors_[tensor].shape : none;
  }

  bool InRange(int32_t tensor) { return tensor >= 0 && static_cast<size_t>(tensor) < tensors_.size(); }

  // An NHWC shape with batch 1.
  std::optional<neural::Shape> ActivationShape(int32_t tensor) {
    std::string wrong;
    if (!InRange(tensor)) {
      wrong = "names tensor " + std::to_string(tensor) + ", which does not exist";
    } else {
      const std::vector<int32_t>& s = tensors_[tensor].shape;
      // A shape of {1, 144, 256, 3} becomes h = 144, w = 256, c = 3. The batch is dropped, so
      // nothing after this point knows about it.
      if (tensors_[tensor].type != kFloat32)
        wrong = "has a tensor that is not float32";
      else if (s.size() != 4 || s[0] != 1 || s[1] <= 0 || s[2] <= 0 || s[3] <= 0)
        wrong = "has a tensor that is not 1xHxWxC";
      else
        return neural::Shape{s[1], s[2], s[3]};
    }
    Fail(wrong);
    return std::nullopt;
  }

  // An input some earlier operator made (or the graph input).
  std::optional<neural::Shape> Activation(int32_t tensor, int* index) {
    // This relies on the file listing producers before consumers. Constants have no activation
    // index either, so an ADD or MUL with a constant operand ends here.
    if (!InRange(tensor) || dense_[tensor] < 0) {
      Fail("reads tensor " + std::to_string(tensor) + ", which no earlier operator makes");
      return std::nullopt;
    }
    *index = dense_[tensor];
    // Returned as a copy, so it stays valid when Produce later grows the vector.
    return net_.tensors[*index];
  }

  // Activation indices are dense and given in order of production: the graph input gets 0, the
  // first op's output 1. Constants take no index.
  int Produce(int32_t tensor, const neural::Shape& shape) {
    dense_[tensor] = static_cast<int>(net_.tensors.size());
    net_.tensors.push_back(shape);
    return dense_[tensor];
  }

  // The op's output: a fresh tensor of the shape the op makes.
  bool AddOp(neural::Op op, const neural::Shape& made) {
    // The shape worked out from the op is compared with the one the model declares, so a misread
    // stride or padding shows up here and not as a wrong picture later.
    const auto shape = ActivationShape(output_);
    if (!shape) return false;
    // Each activation is written once; a second write would leave earlier readers pointing at the
    // old index.
    if (dense_[output_] >= 0 || tensors_[output_].data) return Fail("writes a tensor that already has contents");
    if (shape->h != made.h || shape->w != made.w || shape->c != made.c) return Fail("has an output of another shape");
    // The index is assigned only after all checks have passed, and the op is stored with it.
    op.out = Produce(output_, *shape);
    net_.ops.push_back(op);
    return true;
  }

  // A float16 constant (through DEQUANTIZE) of exactly the given dimensions, appended to the params.
  bool Constant(int32_t tensor, const std::vector<int32_t>& dims, uint32_t* offset) {
    // Only tensors that Dequantize has recorded pass, so the source behind `halves_` is known to
    // be float16 and to have data.
    if (!InRange(tensor) || halves_[tensor] < 0)
      return Fail("has a parameter that is not a dequantized float16 constant");
    if (tensors_[tensor].shape != dims) return Fail("has a parameter of an unexpected shape");
    const Vector<uint8_t>* data = tensors_[halves_[tensor]].data;
    // The offset counts 16-bit values. Weights of 16x3x3x3 at offset 0 hold 432 values in 864
    // bytes, so a bias of 16 lands at offset 432 and the next constant at 448.
    size_t count = 1;
    for (int32_t d : dims) count *= static_cast<size_t>(d);
    if (data->size() != count * 2) return Fail("has a parameter whose data is not its size");
    *offset = static_cast<uint32_t>(params_.size());
    // Two bytes, low one first, make one value. A constant used by two ops is appended twice, each
    // with its own offset.
    for (size_t i = 0; i < count; ++i)
      params_.push_back(static_cast<uint16_t>(data->Get(2 * i) | data->Get(2 * i + 1) << 8));
    return true;
  }

  // Returns an empty vector for anything that is not an int32 constant, so callers compare with
  // the values they expect and need no separate error path.
  std::vector<int32_t> IntConstant(int32_t tensor) {
    if (!InRange(tensor) || tensors_[tensor].type != kInt32 || !tensors_[tensor].data) return {};
    const Vector<uint8_t>* data = tensors_[tensor].data;
    std::vector<int32_t> values(data->size() / 4);
    for (size_t i = 0; i < values.size(); ++i) values[i] = ReadLe32(data->data() + 4 * i);
    return values;
  }

  // Emits no op. It only notes which float16 constant stands behind the float32 output, and
  // Constant later copies the halves from there. It must therefore come before the operator that
  // uses the result.
  bool Dequantize() {
    if (!InputCount(1)) return false;
    const int32_t source = inputs_[0];
    if (!InRange(source) || tensors_[source].type != kFloat16 || !tensors_[source].data)
      return Fail("does not read a float16 constant");
    // Constant compares the shape of the output but reads the data of the source, so the two
    // shapes have to agree.
    if (!InRange(output_) || tensors_[output_].type != kFloat32 || tensors_[output_].shape != tensors_[source].shape)
      return Fail("does not write a float32 tensor of its input's shape");
    halves_[output_] = source;
    return true;
  }

  // Fills in stride and padding of `op` and the height and width of `made`. The caller must have
  // set the kernel size in `op` and the channels in `made`.
  bool Window(neural::Op& op, const neural::Shape& in, int8_t padding, int32_t strideW, int32_t strideH,
              int32_t dilationW, int32_t dilationH, int8_t activation, neural::Shape* made) {
    // The op record has no field for an activation or a dilation, so accepting one would silently
    // change the result.
    if (activation != 0) return Fail("has a fused activation");
    if (dilationW != 1 || dilationH != 1) return Fail("is dilated");
    // One stride byte serves both directions: hence equal values, and at most 255. An options
    // table without strides reads as 0 and fails here too.
    if (strideW != strideH || strideW < 1 || strideW > 255) return Fail("has unequal or unusable strides");
    if (padding != kSame && padding != kValid) return Fail("has an unknown padding");
    // Without padding, a window larger than the input fits nowhere.
    if (padding == kValid && (in.h < op.kernelH || in.w < op.kernelW))
      return Fail("has a window larger than its input");
    const auto rule = padding == kSame ? neural::table::SamePadding : neural::table::ValidPadding;
    const auto rows = rule(in.h, op.kernelH, strideW);
    // The stride for columns stands in for both directions, since they were found equal above.
    const auto columns = rule(in.w, op.kernelW, strideW);
    op.stride = strideW;
    op.padTop = rows.before;
    op.padLeft = columns.before;
    made->h = rows.out;
    made->w = columns.out;
    return true;
  }

  bool Conv() {
    if (!InputCount(3)) return false;
    neural::Op op{.kind = neural::OpKind::kConv};
    const auto in = Activation(inputs_[0], &op.in0);
    const auto out = ActivationShape(output_);
    if (!in || !out) return false;
    const auto& w = ShapeOf(inputs_[1]);
    // Weights are ordered output channels, height, width, input channels: {16, 3, 3, 3} takes 3
    // channels to 16 with a 3x3 kernel. Asking for w[3] to equal the input's channels also refuses
    // grouped convolutions. The limit of 255 comes from the one-byte fields in the table.
    if (w.size() != 4 || w[0] != out->c || w[3] != in->c || w[1] < 1 || w[2] < 1 || w[1] > 255 || w[2] > 255)
      return Fail("has weights that do not fit its input and output");
    op.kernelH = w[1];
    op.kernelW = w[2];
    neural::Shape made{0, 0, out->c};
    // The fallbacks stand for fields left out of the file: dilation 1 is the ordinary case, while
    // stride 0 is refused by Window.
    if (!Window(op, *in, model_.Scalar<int8_t>(options_, kConvPadding, kSame),
                model_.Scalar<int32_t>(options_, kConvStrideW, 0), model_.Scalar<int32_t>(options_, kConvStrideH, 0),
                model_.Scalar<int32_t>(options_, kConvDilationW, 1),
                model_.Scalar<int32_t>(options_, kConvDilationH, 1),
                model_.Scalar<int8_t>(options_, kConvActivation, 0), &made))
      return false;
    // Weights go into the parameters before the bias. AddOp comes last, so an op is stored only
    // when both constants are; parameters left by a failed op do no harm, because the conversion
    // stops there.
    return Constant(inputs_[1], w, &op.weights) && Constant(inputs_[2], {out->c}, &op.bias) && AddOp(op, made);
  }

  bool Depthwise() {
    if (!InputCount(3)) return false;
    neural::Op op{.kind = neural::OpKind::kDepthwise};
    const auto in = Activation(inputs_[0], &op.in0);
    if (!in) return false;
    // With a multiplier of 1 each input channel makes exactly one output channel, which is why
    // `made` below takes its channels from the input.
    if (model_.Scalar<int32_t>(options_, kDepthwiseMultiplier, 0) != 1)
      return Fail("has a depth multiplier other than 1");
    const auto& w = ShapeOf(inputs_[1]);
    // The weights are 1 x height x width x channels, so the channel count is last here and the
    // leading 1 is not an output count.
    if (w.size() != 4 || w[0] != 1 || w[3] != in->c || w[1] < 1 || w[2] < 1 || w[1] > 255 || w[2] > 255)
      return Fail("has weights that do not fit its input");
    op.kernelH = w[1];
    op.kernelW = w[2];
    neural::Shape made{0, 0, in->c};
    if (!Window(op, *in, model_.Scalar<int8_t>(options_, kDepthwisePadding, kSame),
                model_.Scalar<int32_t>(options_, kDepthwiseStrideW, 0),
                model_.Scalar<int32_t>(options_, kDepthwiseStrideH, 0),
                model_.Scalar<int32_t>(options_, kDepthwiseDilationW, 1),
                model_.Scalar<int32_t>(options_, kDepthwiseDilationH, 1),
                model_.Scalar<int8_t>(options_, kDepthwiseActivation, 0), &made))
      return false;
    return Constant(inputs_[1], w, &op.weights) && Constant(inputs_[2], {in->c}, &op.bias) && AddOp(op, made);
  }

  bool Arithmetic(neural::OpKind kind) {
    if (!InputCount(2)) return false;
    if (model_.Scalar<int8_t>(options_, kArithmeticActivation, 0) != 0) return Fail("has a fused activation");
    neural::Op op{.kind = kind};
    const auto a = Activation(inputs_[0], &op.in0);
    // The second input is looked up only if the first was found, so the first error message is not
    // overwritten.
    const auto b = a ? Activation(inputs_[1], &op.in1) : std::nullopt;
    if (!a || !b) return false;
    const bool same = a->h == b->h && a->w == b->w && a->c == b->c;
    // A MUL may scale each channel by one factor, as 16x16x72 times 1x1x72. The small operand must
    // be the second; the other way round is refused.
    const bool perChannel = kind == neural::OpKind::kMul && b->h == 1 && b->w == 1 && b->c == a->c;
    if (!same && !perChannel) return Fail("has inputs whose shapes do not combine");
    return AddOp(op, *a);
  }

  // Input and output shapes must be equal; AddOp enforces it.
  bool Elementwise(neural::OpKind kind) {
    if (!InputCount(1)) return false;
    neural::Op op{.kind = kind};
    const auto in = Activation(inputs_[0], &op.in0);
    return in && AddOp(op, *in);
  }

  // An average pool whose window covers the whole input is the mean over height and width, so it
  // becomes the same op that Mean makes.
  bool GlobalPool() {
    if (!InputCount(1)) return false;
    if (model_.Scalar<int8_t>(options_, kPoolActivation, 0) != 0) return Fail("has a fused activation");
    neural::Op op{.kind = neural::OpKind::kMean};
    const auto in = Activation(inputs_[0], &op.in0);
    if (!in) return false;
    if (model_.Scalar<int32_t>(options_, kPoolFilterW, 0) != in->w ||
        model_.Scalar<int32_t>(options_, kPoolFilterH, 0) != in->h)
      return Fail("is not global (its window is not its input)");
    return AddOp(op, {1, 1, in->c});
  }

  // Axes 1 and 2 are height and width in NHWC. AddOp demands a four-dimensional 1x1xC output, so a
  // mean that drops the reduced axes is refused.
  bool Mean() {
    if (!InputCount(2)) return false;
    neural::Op op{.kind = neural::OpKind::kMean};
    const auto in = Activation(inputs_[0], &op.in0);
    if (!in) return false;
    auto axes = IntConstant(inputs_[1]);
    // Sorted so that {2, 1} passes as well as {1, 2}. Negative axes such as {-3, -2} do not.
    std::sort(axes.begin(), axes.end());
    if (axes != std::vector<int32_t>{1, 2}) return Fail("is not over axes 1 and 2");
    return AddOp(op, {1, 1, in->c});
  }

  bool Resize() {
    if (!InputCount(2)) return false;
    neural::Op op{.kind = neural::OpKind::kResize2x};
    const auto in = Activation(inputs_[0], &op.in0);
    if (!in) return false;
    // Booleans are stored as one byte. Half-pixel centres must be stated: an absent field reads as
    // 0 and is refused.
    if (model_.Scalar<uint8_t>(options_, kResizeAlignCorners, 0) != 0 ||
        model_.Scalar<uint8_t>(options_, kResizeHalfPixel, 0) != 1)
      return Fail("does not use half-pixel centres");
    // The target size is a constant of height, then width: a 16x9 input needs {32, 18}. A size
    // computed at run time gives an empty vector and fails.
    if (IntConstant(inputs_[1]) != std::vector<int32_t>{2 * in->h, 2 * in->w}) return Fail("is not a 2x resize");
    return AddOp(op, {2 * in->h, 2 * in->w, in->c});
  }

  // MediaPipe's transposed convolution with bias; options: int32 padding, stride_w, stride_h.
  bool Transpose(const Vector<uint8_t>* options) {
    if (!InputCount(3)) return false;
    // Three little-endian int32 values make the 12 bytes. The length is tested first because the
    // reads below do not check it.
    if (!options || options->size() != 12) return Fail("does not have 12 option bytes");
    const int32_t padding = ReadLe32(options->data());
    const int32_t strideW = ReadLe32(options->data() + 4);
    const int32_t strideH = ReadLe32(options->data() + 8);
    neural::Op op{.kind = neural::OpKind::kTranspose2x, .kernelH = 2, .kernelW = 2, .stride = 2};
    const auto in = Activation(inputs_[0], &op.in0);
    const auto out = ActivationShape(output_);
    if (!in || !out) return false;
    // With a 2x2 kernel at stride 2 the windows tile the output: SAME and VALID place them alike.
    if (strideW != 2 || strideH != 2 || (padding != kSame && padding != kValid))
      return Fail("is not a 2x2 stride-2 transposed convolution");
    // The weights are again output channels first, and AddOp checks that the declared output is
    // twice the input in both directions.
    return Constant(inputs_[1], {out->c, 2, 2, in->c}, &op.weights) && Constant(inputs_[2], {out->c}, &op.bias) &&
           AddOp(op, {2 * in->h, 2 * in->w, out->c});
  }

  // A reference: the model must outlive the converter.
  VerifiedModel& model_;
  std::vector<TensorInfo> tensors_;
  std::vector<OpCode> codes_;
  std::vector<int> dense_;   // the model's tensor index to the table's activation index, or -1
  std::vector<int> halves_;  // a DEQUANTIZE output to the float16 constant it reads, or -1
  std::vector<uint16_t> params_;
  neural::Net net_;          // shapes and ops only; params_ holds the values
  ConvertStats stats_;
  std::vector<int32_t> inputs_;
  int32_t output_ = -1;
  const Table* options_ = nullptr;
  std::string where_;
  std::string error_;
};

}  // namespace

// Reads the model's lists, gathers operator codes and tensors, then feeds the operators in file
// order to a Converter and writes its graph. On failure `table` is empty, `error` holds a message
// if given, and `stats` is untouched. The table copies what it needs, so the model's bytes may go
// after the call.
bool ConvertTflite(const uint8_t* tflite, size_t size, std::vector<uint8_t>& table, ConvertStats* stats,
                   std::string* error) {
  table.clear();
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    table.clear();
    return false;
  };
  if (!tflite || size < 8 || size >= FLATBUFFERS_MAX_BUFFER_SIZE) return fail("not a TensorFlow Lite model (size)");
  VerifiedModel model(tflite, size);
  const Table* root = model.Root();
  // If the root could not be read it is null, and these reads mark the model broken in turn, so
  // the single test below covers all four.
  const auto* codeTables = model.VectorField<Offset<Table>>(root, kModelOperatorCodes);
  const auto* subgraphs = model.VectorField<Offset<Table>>(root, kModelSubgraphs);
  const auto* buffers = model.VectorField<Offset<Table>>(root, kModelBuffers);
  if (model.broken() || !codeTables || !subgraphs || !buffers) return fail("not a TensorFlow Lite model");
  if (subgraphs->size() != 1) return fail("the model has " + std::to_string(subgraphs->size()) + " subgraphs, not 1");

  std::vector<OpCode> codes;
  for (uoffset_t i = 0; i < codeTables->size(); ++i) {
    const Table* code = model.TableAt(codeTables, i);
    OpCode entry;
    // The larger of the two fields is the real code. An older file may hold 3 in the int8 and
    // nothing in the int32, giving 3; a code of 150 does not fit the int8, which holds at most
    // 127, so the int32 wins.
    entry.builtin = std::max<int32_t>(model.Scalar<int8_t>(code, kCodeDeprecatedBuiltin, 0),
                                      model.Scalar<int32_t>(code, kCodeBuiltin, 0));
    entry.custom = model.Text(code, kCodeCustom);
    codes.push_back(entry);
  }

  const Table* graph = model.TableAt(subgraphs, 0);
  const auto* tensorTables = model.VectorField<Offset<Table>>(graph, kSubgraphTensors);
  const auto* operators = model.VectorField<Offset<Table>>(graph, kSubgraphOperators);
  const auto inputs = ToVector(model.VectorField<int32_t>(graph, kSubgraphInputs));
  const auto outputs = ToVector(model.VectorField<int32_t>(graph, kSubgraphOutputs));
  if (model.broken() || !tensorTables || !operators) return fail("the model's graph does not fit in the file");

  std::vector<TensorInfo> tensors;
  // One entry is pushed per tensor, none skipped, because operators refer to tensors by this
  // position.
  for (uoffset_t i = 0; i < tensorTables->size(); ++i) {
    const Table* tensor = model.TableAt(tensorTables, i);
    TensorInfo info;
    info.shape = ToVector(model.VectorField<int32_t>(tensor, kTensorShape));
    info.type = model.Scalar<int8_t>(tensor, kTensorType, kFloat32);
    const uint32_t buffer = model.Scalar<uint32_t>(tensor, kTensorBuffer, 0);
    // TableAt does not check its index, so this must come first. It also stops a model with no
    // buffers at all.
    if (buffer >= buffers->size()) return fail("tensor " + std::to_string(i) + " names a buffer that does not exist");
    const Table* bufferTable = model.TableAt(buffers, buffer);
    if (model.Scalar<uint64_t>(bufferTable, kBufferOffset, 0) != 0)
      return fail("tensor " + std::to_string(i) + " keeps its data outside the flatbuffer");
    const auto* data = model.VectorField<uint8_t>(bufferTable, kBufferData);
    // An empty buffer means the tensor is computed at run time. Leaving `data` null is how the
    // converter tells such tensors from constants.
    if (data && data->size() > 0) info.data = data;
    if (model.broken()) return fail("tensor " + std::to_string(i) + " does not fit in the file");
    tensors.push_back(std::move(info));
  }
  if (model.broken()) return fail("the model's operator codes do not fit in the file");
  if (inputs.size() != 1 || outputs.size() != 1) return fail("the graph does not have one input and one output");

  Converter converter(model, std::move(tensors), std::move(codes));
  bool ok = converter.Input(inputs[0]);
  // Stops at the first operator that fails. A read that ran outside the file is reported in place
  // of any message the converter set.
  for (uoffset_t i = 0; ok && i < operators->size(); ++i) {
    const Table* op = model.TableAt(operators, i);
    ok = !model.broken() ? converter.Operator(static_cast<int>(i), op) : false;
    if (model.broken()) return fail("operator " + std::to_string(i) + " does not fit in the file");
  }
  ok = ok && converter.Output(outputs[0]);
  if (!ok) return fail(converter.error().empty() ? "the model's options do not fit in the file" : converter.error());
  // Nothing is written until the output has been checked, so a partial graph never reaches the
  // caller.
  converter.Write(table);
  if (stats) *stats = converter.Stats();
  return true;
}

}  // namespace netconv
