// Planning the network's passes, packing its weights, and drawing it.
#include "neural/net_runner.h"

#include <algorithm>
#include <cmath>

#include "frame/pass_draw.h"
#include "frame/scoped_bindings.h"
#include "shader_sources.h"

namespace neural {

namespace {

constexpr int kWeightRow = 1024;  // texels a row of the weight texture; the shader's `t & 1023`

enum Activation : int { kNone = 0, kRelu = 1, kHardSwish = 2, kLogistic = 3 };

int ActivationOf(OpKind kind) {
  switch (kind) {
    case OpKind::kRelu: return kRelu;
    case OpKind::kHardSwish: return kHardSwish;
    case OpKind::kLogistic: return kLogistic;
    default: return kNone;
  }
}

// Texel t of the packed weights, component c.
float& At(std::vector<float>& texels, size_t t, int c) { return texels[t * 4 + static_cast<size_t>(c)]; }

}  // namespace

bool NetRunner::Plan(const Net& net, std::vector<float>* texels) {
  const int tensorCount = static_cast<int>(net.tensors.size());
  auto valid = [&](int t) { return t >= 0 && t < tensorCount; };
  if (!valid(net.input) || !valid(net.output)) return false;
  std::vector<int> readers(net.tensors.size(), 0);
  for (const Op& op : net.ops) {
    if (!valid(op.in0) || !valid(op.out) || (op.in1 >= 0 && !valid(op.in1))) return false;
    ++readers[op.in0];
    if (op.in1 >= 0) ++readers[op.in1];
  }

  auto paramsFit = [&](uint32_t offset, size_t count) {
    return offset <= net.params.size() && count <= net.params.size() - offset;
  };
  passes.clear();
  for (size_t k = 0; k < net.ops.size(); ++k) {
    const Op& op = net.ops[k];
    const Shape& in = net.tensors[op.in0];
    const Shape& out = net.tensors[op.out];
    Pass pass;
    pass.in0 = op.in0;
    pass.in1 = op.in1;
    pass.out = op.out;
    const bool conv = op.kind == OpKind::kConv || op.kind == OpKind::kTranspose2x;
    if (conv || op.kind == OpKind::kDepthwise) {
      pass.program = Program::kConv;
      pass.mode = op.kind == OpKind::kConv ? 0 : op.kind == OpKind::kDepthwise ? 1 : 2;
      const int kh = op.kind == OpKind::kTranspose2x ? 2 : op.kernelH;
      const int kw = op.kind == OpKind::kTranspose2x ? 2 : op.kernelW;
      if (kh <= 0 || kw <= 0 || op.stride <= 0) return false;
      const int slicesIn = Slices(in.c), slicesOut = Slices(out.c);
      const size_t weightCount = conv ? static_cast<size_t>(out.c) * kh * kw * in.c : static_cast<size_t>(kh) * kw * in.c;
      if (!paramsFit(op.weights, weightCount) || !paramsFit(op.bias, static_cast<size_t>(out.c))) return false;
      if (!conv && in.c != out.c) return false;

      // The bias, then the weights, each from a fresh texel.
      const size_t biasBase = texels->size() / 4;
      texels->resize(texels->size() + static_cast<size_t>(slicesOut) * 4, 0.0f);
      for (int o = 0; o < out.c; ++o) At(*texels, biasBase + o / 4, o % 4) = net.params[op.bias + o];
      const size_t weightBase = texels->size() / 4;
      if (conv) {
        // Per output slice, kernel row, kernel column and input slice: four texels, one per input channel, each
        // the column of four output channels that channel feeds (a mat4 times the input texel).
        texels->resize(texels->size() + static_cast<size_t>(slicesOut) * kh * kw * slicesIn * 16, 0.0f);
        for (int o = 0; o < out.c; ++o)
          for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx)
              for (int i = 0; i < in.c; ++i) {
                const size_t t = weightBase + ((((static_cast<size_t>(o / 4) * kh + ky) * kw + kx) * slicesIn + i / 4) * 4 + i % 4);
                At(*texels, t, o % 4) = net.params[op.weights + ((static_cast<size_t>(o) * kh + ky) * kw + kx) * in.c + i];
              }
      } else {
        texels->resize(texels->size() + static_cast<size_t>(slicesIn) * kh * kw * 4, 0.0f);
        for (int ky = 0; ky < kh; ++ky)
          for (int kx = 0; kx < kw; ++kx)
            for (int c = 0; c < in.c; ++c) {
              const size_t t = weightBase + (static_cast<size_t>(c / 4) * kh + ky) * kw + kx;
              At(*texels, t, c % 4) = net.params[op.weights + (static_cast<size_t>(ky) * kw + kx) * in.c + c];
            }
      }
      pass.kernel[0] = kh;
      pass.kernel[1] = kw;
      pass.kernel[2] = op.kind == OpKind::kTranspose2x ? 2 : op.stride;
      pass.offsets[0] = op.padTop;
      pass.offsets[1] = op.padLeft;
      pass.offsets[2] = static_cast<int>(weightBase);
      pass.offsets[3] = static_cast<int>(biasBase);
      // An activation that alone reads the layer's output is drawn with it.
      if (k + 1 < net.ops.size()) {
        const Op& next = net.ops[k + 1];
        const int activation = ActivationOf(next.kind);
        if (activation != kNone && next.in0 == op.out && readers[op.out] == 1) {
          pass.kernel[3] = activation;
          pass.out = next.out;
          ++k;
        }
      }
    } else {
      pass.program = Program::kElementwise;
      switch (op.kind) {
        case OpKind::kAdd: pass.mode = 0; break;
        case OpKind::kMul: pass.mode = 1; break;
        case OpKind::kRelu: pass.mode = 2; break;
        case OpKind::kHardSwish: pass.mode = 3; break;
        case OpKind::kLogistic: pass.mode = 4; break;
        case OpKind::kMean: pass.mode = 5; break;
        case OpKind::kResize2x: pass.mode = 6; break;
        default: return false;
      }
      if ((pass.mode <= 1) != (op.in1 >= 0)) return false;
    }
    passes.push_back(pass);
  }
  return true;
}

bool NetRunner::Build(const Net& net, const ScreenQuad& screenQuad) {
  Release();
  quad = &screenQuad;
  shapes = net.tensors;
  inputTensor = net.input;
  outputTensor = net.output;
  inputShape = net.tensors.empty() || net.input < 0 ? Shape{} : net.tensors[net.input];
  std::vector<float> texels;
  if (!Plan(net, &texels)) {
    Release();
    return false;
  }

  std::vector<bool> drawn(shapes.size(), false);
  drawn[inputTensor] = true;
  for (const Pass& pass : passes) drawn[pass.out] = true;
  targets = std::make_unique<RenderTarget[]>(shapes.size());
  for (size_t t = 0; t < shapes.size(); ++t) {
    if (!drawn[t]) continue;
    const Shape& s = shapes[t];
    if (s.h <= 0 || s.w <= 0 || s.c <= 0 || !targets[t].Create(s.w * Slices(s.c), s.h, GL_RGBA32F)) {
      Release();
      return false;
    }
  }

  const size_t texelCount = std::max<size_t>(texels.size() / 4, 1);
  const int rows = static_cast<int>((texelCount + kWeightRow - 1) / kWeightRow);
  texels.resize(static_cast<size_t>(rows) * kWeightRow * 4, 0.0f);
  if (!weightTexture.Create(kWeightRow, rows, GL_RGBA32F)) {
    Release();
    return false;
  }
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glBindTexture(GL_TEXTURE_2D, weightTexture.Texture());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWeightRow, rows, GL_RGBA, GL_FLOAT, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);

  if (!CompilePass(convProgram, kNetConvFS) || !CompilePass(elementProgram, kNetElementwiseFS) ||
      !CompilePass(inputProgram, kNetInputFS)) {
    Release();
    return false;
  }
  for (auto [program, at] : {std::pair{&convProgram, &conv}, std::pair{&elementProgram, &element}}) {
    at->src = program->Location("src");
    at->other = program->Location("other");
    at->weights = program->Location("weights");
    at->inShape = program->Location("inShape");
    at->otherShape = program->Location("otherShape");
    at->outShape = program->Location("outShape");
    at->kernel = program->Location("kernel");
    at->offsets = program->Location("offsets");
    at->mode = program->Location("mode");
  }
  input.src = inputProgram.Location("src");
  input.maxUV = inputProgram.Location("maxUV");
  input.size = inputProgram.Location("size");
  input.taps = inputProgram.Location("taps");
  ready = true;
  return true;
}

void NetRunner::Release() {
  convProgram.Release();
  elementProgram.Release();
  inputProgram.Release();
  weightTexture.Release();
  if (targets)
    for (size_t t = 0; t < shapes.size(); ++t) targets[t].Release();
  targets.reset();
  passes.clear();
  shapes.clear();
  inputTensor = outputTensor = -1;
  ready = false;
}

const RenderTarget* NetRunner::Tensor(int index) const {
  if (!targets || index < 0 || index >= static_cast<int>(shapes.size())) return nullptr;
  return targets[index].Framebuffer() != 0 ? &targets[index] : nullptr;
}

void NetRunner::WriteInput(GLuint src, float maxU, float maxV, int pictureW, int pictureH) {
  if (!ready) return;
  const RenderTarget& target = targets[inputTensor];
  const int ratio = std::max((pictureW + inputShape.w - 1) / inputShape.w, (pictureH + inputShape.h - 1) / inputShape.h);
  glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
  glViewport(0, 0, target.Width(), target.Height());
  glUseProgram(inputProgram.Handle());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  glUniform1i(input.src, 0);
  glUniform2f(input.maxUV, maxU, maxV);
  glUniform2i(input.size, inputShape.w, inputShape.h);
  glUniform1i(input.taps, std::clamp(ratio, 1, 8));
  quad->Draw();
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

void NetRunner::Draw(const Pass& pass) {
  const bool isConv = pass.program == Program::kConv;
  ShaderProgram& program = isConv ? convProgram : elementProgram;
  const Locations& at = isConv ? conv : element;
  const RenderTarget& target = targets[pass.out];
  const Shape& in = shapes[pass.in0];
  const Shape& out = shapes[pass.out];
  glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
  glViewport(0, 0, target.Width(), target.Height());
  glUseProgram(program.Handle());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, targets[pass.in0].Texture());
  glUniform1i(at.src, 0);
  glActiveTexture(GL_TEXTURE1);
  if (isConv) {
    glBindTexture(GL_TEXTURE_2D, weightTexture.Texture());
    glUniform1i(at.weights, 1);
    glUniform4i(at.kernel, pass.kernel[0], pass.kernel[1], pass.kernel[2], pass.kernel[3]);
    glUniform4i(at.offsets, pass.offsets[0], pass.offsets[1], pass.offsets[2], pass.offsets[3]);
  } else {
    const Shape& other = pass.in1 >= 0 ? shapes[pass.in1] : in;
    glBindTexture(GL_TEXTURE_2D, targets[pass.in1 >= 0 ? pass.in1 : pass.in0].Texture());
    glUniform1i(at.other, 1);
    glUniform4i(at.otherShape, other.w, other.h, Slices(other.c), 0);
  }
  glUniform4i(at.inShape, in.w, in.h, Slices(in.c), 0);
  glUniform4i(at.outShape, out.w, out.h, Slices(out.c), 0);
  glUniform1i(at.mode, pass.mode);
  quad->Draw();
}

void NetRunner::Run(int first, int last) {
  if (!ready) return;
  first = std::max(first, 0);
  last = std::min(last, PassCount());
  for (int k = first; k < last; ++k) Draw(passes[k]);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

}  // namespace neural
