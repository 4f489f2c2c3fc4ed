// Planning the network's passes, packing its weights, and drawing it.
#include "neural/net_runner.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "frame/gl_names.h"
#include "frame/pass_draw.h"
#include "shader_sources.h"

namespace neural {

namespace {

// The shaders' uniform blocks: Weights holds 1024 vec4 (16 KiB, the size every GL 4.1 driver allows a block),
// Biases 32 (128 channels).
constexpr size_t kWeightFloats = 1024 * 4;
constexpr size_t kBiasFloats = 32 * 4;
// CreateProgram ties the blocks to these binding points and Draw binds the buffer ranges to the
// same ones, so both must use these constants.
constexpr GLuint kWeightBinding = 0;
constexpr GLuint kBiasBinding = 1;

// A texture side for n texels: never a power of two, since llvmpipe builds other code for power-of-two textures,
// and a program drawn at the start-up on one tensor must not be built again for another.
int TextureSide(int n) { return (n & (n - 1)) == 0 ? n + 1 : n; }

// The first four values exclude each other; kResidual is a flag added on top, so 6 means
// hard-swish followed by a sum. A further activation would need the flag moved to a higher bit.
enum Activation : int { kNone = 0, kRelu = 1, kHardSwish = 2, kLogistic = 3, kResidual = 4 };

// kNone tells FuseFollowers that the op cannot be drawn together with the layer before it.
int ActivationOf(OpKind kind) {
  switch (kind) {
    case OpKind::kRelu: return kRelu;
    case OpKind::kHardSwish: return kHardSwish;
    case OpKind::kLogistic: return kLogistic;
    default: return kNone;
  }
}

// Starts a new range of the buffer, aligned as uniform buffer ranges must be, `floats` long and zeroed.
size_t StartRange(std::vector<float>* buffer, size_t alignment, size_t floats) {
  const size_t alignFloats = alignment / sizeof(float);
  // Rounds the current size up to the next aligned float: with an alignment of 256 bytes (64
  // floats) and 100 floats in the buffer, the range starts at 128. The alignment must be at least
  // one float, which Create ensures by passing 16 bytes or more.
  const size_t start = (buffer->size() + alignFloats - 1) / alignFloats * alignFloats;
  buffer->resize(start + floats, 0.0f);
  return start;
}

}  // namespace

namespace {

// How many ops read each tensor; false when an op names a tensor the network does not have.
bool CountReaders(const Net& net, std::vector<int>* readers) {
  const int tensorCount = static_cast<int>(net.tensors.size());
  auto valid = [&](int t) { return t >= 0 && t < tensorCount; };
  if (!valid(net.input) || !valid(net.output)) return false;
  readers->assign(net.tensors.size(), 0);
  for (const Op& op : net.ops) {
    // A negative in1 means that there is no second input, so it passes; the other two indices are
    // required. Later planning steps index the tensors by these without testing them again.
    if (!valid(op.in0) || !valid(op.out) || (op.in1 >= 0 && !valid(op.in1))) return false;
    ++(*readers)[op.in0];
    // An op that reads the same tensor twice counts as two readers, which keeps x + x from being
    // fused into the layer that makes x.
    if (op.in1 >= 0) ++(*readers)[op.in1];
  }
  return true;
}

// Packs a layer's weights and biases into ranges of the buffer. A full layer: per output slice, kernel row, kernel
// column and input slice a mat4 whose column j (input channel j of the slice) holds what that channel gives the
// slice's four output channels; a depthwise one: per slice, row and column a vec4.
void PackWeights(const Net& net, const Op& op, bool full, int kh, int kw, size_t weightBase, size_t biasBase,
                 std::vector<float>* buffer) {
  const Shape& in = net.tensors[op.in0];
  const Shape& out = net.tensors[op.out];
  const size_t slicesIn = static_cast<size_t>(Slices(in.c));
  // Channels are contiguous, so channel o lands in component o % 4 of vec4 o / 4. Components past
  // the last channel keep the zero that StartRange wrote.
  for (int o = 0; o < out.c; ++o) (*buffer)[biasBase + o] = net.params[op.bias + o];
  float* w = buffer->data() + weightBase;
  if (full) {
    for (int o = 0; o < out.c; ++o)
      for (int ky = 0; ky < kh; ++ky)
        for (int kx = 0; kx < kw; ++kx)
          for (int i = 0; i < in.c; ++i) {
            // Example for a 3x3 kernel with 8 input channels (two slices), o = 5, ky = 1, kx = 2,
            // i = 6: the matrix index is ((1 * 3 + 1) * 3 + 2) * 2 + 1 = 29, the column 29 * 4 + 2
            // = 118, and the value goes to w[118 * 4 + 1] = w[473].
            const size_t column = (((static_cast<size_t>(o / 4) * kh + ky) * kw + kx) * slicesIn + i / 4) * 4 + i % 4;
            w[column * 4 + o % 4] = net.params[op.weights + ((static_cast<size_t>(o) * kh + ky) * kw + kx) * in.c + i];
          }
  } else {
    // The source runs by row, column and channel, the packed form by slice first. In a 3x3 kernel,
    // channel 5 at row 0, column 1 goes to ((1 * 3 + 0) * 3 + 1) * 4 + 1 = 41.
    for (int ky = 0; ky < kh; ++ky)
      for (int kx = 0; kx < kw; ++kx)
        for (int c = 0; c < in.c; ++c)
          w[((static_cast<size_t>(c / 4) * kh + ky) * kw + kx) * 4 + c % 4] =
              net.params[op.weights + (static_cast<size_t>(ky) * kw + kx) * in.c + c];
  }
}

}  // namespace

// Every check comes before the first StartRange, so a refused layer adds nothing to the buffer.
// The tensor indices must already have passed CountReaders.
bool NetRunner::PlanLayer(const Net& net, const Op& op, size_t alignment, std::vector<float>* buffer, Pass* pass) {
  const Shape& in = net.tensors[op.in0];
  const Shape& out = net.tensors[op.out];
  const bool full = op.kind == OpKind::kConv || op.kind == OpKind::kTranspose2x;
  const bool transpose = op.kind == OpKind::kTranspose2x;
  // A transposed layer has a fixed 2x2 kernel and, below, a stride of 2, whatever the op's own
  // fields say; its stride field must still be positive to pass the next check.
  const int kh = transpose ? 2 : op.kernelH;
  const int kw = transpose ? 2 : op.kernelW;
  if (kh <= 0 || kw <= 0 || op.stride <= 0) return false;
  // Depthwise is tested ahead of the 1x1 case, which is for full layers only. A 1x1 convolution
  // with a stride of 2 falls through to the general kConv.
  if (transpose)
    pass->program = kTranspose;
  else if (op.kind == OpKind::kDepthwise)
    pass->program = kh == 3 && kw == 3 ? kDepthwise3x3 : kDepthwise;
  else if (kh == 1 && kw == 1 && op.stride == 1)
    pass->program = kConv1x1;
  else
    pass->program = kh == 3 && kw == 3 ? kConv3x3 : kConv;
  const size_t slicesIn = static_cast<size_t>(Slices(in.c)), slicesOut = static_cast<size_t>(Slices(out.c));
  const size_t weightCount = full ? static_cast<size_t>(out.c) * kh * kw * in.c : static_cast<size_t>(kh) * kw * in.c;
  auto paramsFit = [&](uint32_t offset, size_t count) {
    // The offset is compared first, so the subtraction cannot wrap, and no sum of offset and count
    // is formed that could overflow.
    return offset <= net.params.size() && count <= net.params.size() - offset;
  };
  if (!paramsFit(op.weights, weightCount) || !paramsFit(op.bias, static_cast<size_t>(out.c))) return false;
  if (!full && in.c != out.c) return false;
  // Each layer's weights and biases must fit the shaders' blocks.
  const size_t packed = full ? slicesOut * kh * kw * slicesIn * 16 : slicesIn * kh * kw * 4;
  // A 1x1 layer from 64 to 64 channels needs 16 * 16 * 16 = 4096 floats and just fits. A full 3x3
  // layer takes 144 floats per pair of slices, so at most 28 pairs fit.
  if (packed > kWeightFloats || slicesOut * 4 > kBiasFloats) return false;

  // Both ranges get the full size of their block even for a small layer, because Draw binds whole
  // blocks. Offsets are kept rather than pointers, since the second call may move the buffer's
  // storage.
  const size_t biasBase = StartRange(buffer, alignment, kBiasFloats);
  const size_t weightBase = StartRange(buffer, alignment, kWeightFloats);
  PackWeights(net, op, full, kh, kw, weightBase, biasBase, buffer);
  pass->kernel[0] = kh;
  pass->kernel[1] = kw;
  pass->kernel[2] = transpose ? 2 : op.stride;
  pass->pad[0] = op.padTop;
  pass->pad[1] = op.padLeft;
  // The bases count floats, while glBindBufferRange takes bytes.
  pass->biases = static_cast<GLintptr>(biasBase * sizeof(float));
  pass->weights = static_cast<GLintptr>(weightBase * sizeof(float));
  return true;
}

// Moves *k past each op it takes in, so that Plan's loop does not plan it again, and moves
// pass->out to that op's output. Only ops that directly follow in the list are considered.
void NetRunner::FuseFollowers(const Net& net, const std::vector<int>& readers, size_t* k, Pass* pass) {
  const Shape& out = net.tensors[net.ops[*k].out];
  // An activation that alone reads the layer's output is drawn with it, and then a sum that alone reads that.
  if (*k + 1 < net.ops.size()) {
    const Op& next = net.ops[*k + 1];
    const int activation = ActivationOf(next.kind);
    // With a single reader, nothing else needs the value before the activation, so that tensor is
    // never drawn and gets no target.
    if (activation != kNone && next.in0 == pass->out && readers[pass->out] == 1) {
      pass->kernel[3] = activation;
      pass->out = next.out;
      ++*k;
    }
  }
  if (*k + 1 < net.ops.size()) {
    const Op& next = net.ops[*k + 1];
    const bool sum =
        next.kind == OpKind::kAdd && readers[pass->out] == 1 && (next.in0 == pass->out || next.in1 == pass->out);
    if (sum) {
      // The other summand was made before this layer: the ops come in the order they are needed,
      // and only the layer and its activation stand between. Its target is therefore filled when
      // this pass reads it.
      const int other = next.in0 == pass->out ? next.in1 : next.in0;
      const Shape& o = net.tensors[other];
      // A sum that fails this test is left in the list, and Plan gives it a pass of its own.
      if (other != pass->out && o.h == out.h && o.w == out.w && o.c == out.c) {
        pass->kernel[3] += kResidual;
        pass->in1 = other;
        pass->out = next.out;
        ++*k;
      }
    }
  }
}

// The modes 0 to 4 also index kElementNames in Describe, so the two must keep the same order.
// kMean and kDouble set no mode.
bool NetRunner::PlanElementwise(const Op& op, Pass* pass) {
  switch (op.kind) {
    case OpKind::kAdd: pass->program = kBinary, pass->mode = 0; break;
    case OpKind::kMul: pass->program = kBinary, pass->mode = 1; break;
    case OpKind::kRelu: pass->program = kActivation, pass->mode = 2; break;
    case OpKind::kHardSwish: pass->program = kActivation, pass->mode = 3; break;
    case OpKind::kLogistic: pass->program = kActivation, pass->mode = 4; break;
    case OpKind::kMean: pass->program = kMean; break;
    case OpKind::kResize2x: pass->program = kDouble; break;
    default: return false;
  }
  // The two-input program must have a second input and the others must not; an op that breaks this
  // fails the whole plan.
  return (pass->program == kBinary) == (op.in1 >= 0);
}

bool NetRunner::Plan(const Net& net, size_t alignment, std::vector<float>* buffer) {
  std::vector<int> readers;
  // Has to come first, as everything below indexes tensors and reader counts by the ops' fields.
  if (!CountReaders(net, &readers)) return false;
  passes.clear();
  for (size_t k = 0; k < net.ops.size(); ++k) {
    const Op& op = net.ops[k];
    Pass pass;
    pass.in0 = op.in0;
    pass.in1 = op.in1;
    pass.out = op.out;
    const bool weighted = op.kind == OpKind::kConv || op.kind == OpKind::kTranspose2x || op.kind == OpKind::kDepthwise;
    if (weighted) {
      if (!PlanLayer(net, op, alignment, buffer, &pass)) return false;
      FuseFollowers(net, readers, &k, &pass);
    } else if (!PlanElementwise(op, &pass)) {
      return false;
    }
    // Passes keep the order of the ops, so drawing them from first to last makes each input before
    // it is read.
    passes.push_back(pass);
  }
  // One block's worth past the last range, so that every range bound is a whole block.
  buffer->resize(buffer->size() + kWeightFloats, 0.0f);
  return true;
}

// The network is not kept: its shapes are copied and its parameters go into the uniform buffer.
// The quad is kept by address and must outlive the runner's use of it. On failure everything made
// so far is released.
bool NetRunner::Create(const Net& net, const ScreenQuad& screenQuad, bool programsNow) {
  Release();
  quad = &screenQuad;
  shapes = net.tensors;
  inputTensor = net.input;
  outputTensor = net.output;
  inputShape = net.tensors.empty() || net.input < 0 ? Shape{} : net.tensors[net.input];
  // The initial value serves if the query writes nothing; the maximum below keeps a tiny or zero
  // answer from reaching StartRange.
  GLint alignment = 256;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  std::vector<float> buffer;
  if (!Plan(net, static_cast<size_t>(std::max(alignment, 16)), &buffer)) {
    Release();
    return false;
  }

  // Tensors that fusing has skipped stay unmarked and get no texture, though they keep their place
  // in the array so that tensor indices still work.
  std::vector<bool> drawn(shapes.size(), false);
  drawn[inputTensor] = true;
  for (const Pass& pass : passes) drawn[pass.out] = true;
  targets = std::make_unique<RenderTarget[]>(shapes.size());
  for (size_t t = 0; t < shapes.size(); ++t) {
    if (!drawn[t]) continue;
    const Shape& s = shapes[t];
    // The slices of a tensor lie side by side along x. A 64x64 tensor with 16 channels is 256 by
    // 64 texels, and TextureSide turns that into a texture of 257 by 65.
    if (s.h <= 0 || s.w <= 0 || s.c <= 0 ||
        !targets[t].Create(TextureSide(s.w * Slices(s.c)), TextureSide(s.h), GL_RGBA32F)) {
      Release();
      return false;
    }
  }

  glGenBuffers(1, &weightBuffer);
  glBindBuffer(GL_UNIFORM_BUFFER, weightBuffer);
  glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(buffer.size() * sizeof(float)), buffer.data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);

  // Without programsNow the caller makes the programs through CreateProgram, one at a time, and
  // Ready stays false until the last one is there.
  for (int p = 0; p < kPrograms && programsNow; ++p) {
    if (!CreateProgram(p)) {
      Release();
      return false;
    }
  }
  if (!CreatePass(inputProgram, kNetInputFS)) {
    Release();
    return false;
  }
  namespace in = uniforms::kNetInputFS;
  input = {inputProgram.Location(in::src.name), inputProgram.Location(in::window.name),
           inputProgram.Location(in::size.name), inputProgram.Location(in::taps.name)};
  // Set last, since WriteInput and Run do nothing until it is true.
  made = true;
  return true;
}

bool NetRunner::CreateProgram(int p) {
  if (p < 0 || p >= kPrograms) return false;
  ShaderProgram& program = programs[p];
  // Makes repeated calls harmless: a finished program is neither built nor looked up again.
  if (program.IsReady()) return true;
  if (!CreatePass(program, ProgramText(p).c_str())) return false;
  Locations& l = at[p];
  // A layer's program and an element-wise one share src, inShape and outShape; each has its own other names.
  namespace conv = uniforms::kNetConvFS;
  namespace element = uniforms::kNetElementwiseFS;
  // Draw uses the layer shader's unit for src with both families of programs, which holds only
  // while the units agree.
  static_assert(conv::src.unit == element::src.unit && conv::residual.unit == element::other.unit);
  l.src = program.Location(conv::src.name);
  l.other = program.Location(element::other.name);
  l.residual = program.Location(conv::residual.name);
  l.inShape = program.Location(conv::inShape.name);
  l.otherShape = program.Location(element::otherShape.name);
  l.outShape = program.Location(conv::outShape.name);
  l.kernel = program.Location(conv::kernel.name);
  l.pad = program.Location(conv::pad.name);
  l.mode = program.Location(element::mode.name);
  // Programs below kBinary draw weighted layers; the element-wise ones have no weights to bind.
  if (p < kBinary) {
    program.BindUniformBlock("Weights", kWeightBinding);
    program.BindUniformBlock("Biases", kBiasBinding);
  }
  return true;
}

bool NetRunner::Ready() const {
  if (!made) return false;
  // Asks for every program, including those that no pass of this network uses.
  for (const ShaderProgram& p : programs)
    if (!p.IsReady()) return false;
  return true;
}

std::string NetRunner::ProgramText(int program) {
  // Indexed by program number, so the order must match that of the programs. LAYER starts again at
  // 1 where the element-wise programs begin, because they are built from another source.
  static const char* const kDefines[kPrograms] = {
      "#define LAYER 1\n", "#define LAYER 1\n#define KERNEL 3\n", "#define LAYER 2\n", "#define LAYER 3\n",
      "#define LAYER 3\n#define KERNEL 3\n", "#define LAYER 4\n",
      "#define LAYER 1\n", "#define LAYER 2\n", "#define LAYER 3\n", "#define LAYER 4\n"};
  if (program < 0 || program >= kPrograms) return {};
  return AfterVersionLine(program < kBinary ? kNetConvFS : kNetElementwiseFS, kDefines[program]);
}

void NetRunner::Release() {
  for (ShaderProgram& p : programs) p.Release();
  inputProgram.Release();
  // The name is forgotten even when deleting is not allowed, so a later Release cannot delete it.
  if (weightBuffer != 0 && ffglex::DeletesAllowed()) glDeleteBuffers(1, &weightBuffer);
  weightBuffer = 0;
  if (targets)
    for (size_t t = 0; t < shapes.size(); ++t) targets[t].Release();
  targets.reset();
  passes.clear();
  shapes.clear();
  inputTensor = outputTensor = -1;
  made = false;
}

const RenderTarget* NetRunner::Tensor(int index) const {
  if (!targets || index < 0 || index >= static_cast<int>(shapes.size())) return nullptr;
  // A tensor that was fused away has no framebuffer and gives null, like an index out of range.
  return targets[index].Framebuffer() != 0 ? &targets[index] : nullptr;
}

NetRunner::PassInfo NetRunner::Describe(int pass) const {
  if (pass < 0 || pass >= PassCount()) return {};
  const Pass& p = passes[pass];
  static const char* const kLayerNames[kBinary] = {"conv", "conv3x3", "conv1x1", "depthwise", "depthwise3x3",
                                                    "transpose"};
  static const char* const kAfter[8] = {"", "+relu", "+hswish", "+logistic", "+add", "+relu+add", "+hswish+add",
                                        "+logistic+add"};
  static const char* const kElementNames[5] = {"add", "mul", "relu", "hswish", "logistic"};
  PassInfo info;
  info.out = shapes[p.out];
  if (p.program < kBinary) {
    info.layer = kLayerNames[p.program];
    // The code is an activation plus the residual flag: 2 + 4 = 6 gives "+hswish+add".
    info.after = kAfter[p.kernel[3] & 7];
  } else {
    info.layer = p.program == kMean ? "mean" : p.program == kDouble ? "resize2x" : kElementNames[p.mode];
  }
  return info;
}

int NetRunner::FirstPassOf(int program) const {
  for (int k = 0; k < PassCount(); ++k)
    if (passes[k].program == program) return k;
  return -1;
}

void NetRunner::WriteInput(GLuint src, const Window& window, int pictureW, int pictureH) {
  if (!made) return;
  // Picture pixels per network texel, rounded up, on the axis that shrinks more. A 1920x1080
  // picture into a 256x144 input gives 8 on both axes; 3840 wide gives 15, which the clamp below
  // cuts to 8.
  const int ratio = std::max((pictureW + inputShape.w - 1) / inputShape.w, (pictureH + inputShape.h - 1) / inputShape.h);
  RunPass(*quad, inputProgram, TargetArea{targets[inputTensor], inputShape.w, inputShape.h}, [&](TextureUnits& units) {
    units.Bind(inputProgram, input.src, uniforms::kNetInputFS::src.unit, src);
    inputProgram.SetVec4(input.window, window.x, window.y, window.w, window.h);
    inputProgram.SetIVec2(input.size, inputShape.w, inputShape.h);
    inputProgram.SetInt(input.taps, std::clamp(ratio, 1, 8));
  });
}

void NetRunner::Draw(const Pass& pass) {
  const Locations& l = at[pass.program];
  ShaderProgram& program = programs[pass.program];
  const Shape& in = shapes[pass.in0];
  const Shape& out = shapes[pass.out];
  // Only the tensor's own texels are drawn. The texture can be one texel larger on a side, so the
  // shader gets the true sizes through inShape and outShape.
  RunPass(*quad, program, TargetArea{targets[pass.out], out.w * Slices(out.c), out.h}, [&](TextureUnits& units) {
    units.Bind(program, l.src, uniforms::kNetConvFS::src.unit, targets[pass.in0].Texture());
    // Unit 1 always holds a float texture, used or not: a driver that builds a program's code for what is bound
    // builds it once.
    const GLuint second = targets[pass.in1 >= 0 ? pass.in1 : pass.in0].Texture();
    if (pass.program < kBinary) {
      units.Bind(program, l.residual, uniforms::kNetConvFS::residual.unit, second);
      // The range covers the whole block, not just this layer's share; the zeros that StartRange
      // left fill the rest.
      glBindBufferRange(GL_UNIFORM_BUFFER, kWeightBinding, weightBuffer, pass.weights,
                        static_cast<GLsizeiptr>(kWeightFloats * sizeof(float)));
      glBindBufferRange(GL_UNIFORM_BUFFER, kBiasBinding, weightBuffer, pass.biases,
                        static_cast<GLsizeiptr>(kBiasFloats * sizeof(float)));
      program.SetIVec4(l.kernel, pass.kernel[0], pass.kernel[1], pass.kernel[2], pass.kernel[3]);
      program.SetIVec2(l.pad, pass.pad[0], pass.pad[1]);
    } else {
      // An op with one input reports its own input's shape here, matching the texture bound as
      // second.
      const Shape& other = pass.in1 >= 0 ? shapes[pass.in1] : in;
      units.Bind(program, l.other, uniforms::kNetElementwiseFS::other.unit, second);
      program.SetIVec4(l.otherShape, other.w, other.h, Slices(other.c), 0);
      program.SetInt(l.mode, pass.mode);
    }
    program.SetIVec4(l.inShape, in.w, in.h, Slices(in.c), 0);
    program.SetIVec4(l.outShape, out.w, out.h, Slices(out.c), 0);
  });
}

// Draws the passes from first up to but not including last, so a network can be spread over
// several calls. The ranges must follow each other in order after WriteInput, since passes read
// what earlier ones drew, and the programs they use must already be created.
void NetRunner::Run(int first, int last) {
  if (!made) return;
  first = std::max(first, 0);
  last = std::min(last, PassCount());
  for (int k = first; k < last; ++k) Draw(passes[k]);
}

}  // namespace neural
