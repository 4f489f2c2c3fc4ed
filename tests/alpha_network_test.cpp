// The segmentation network on the GPU against a plain CPU run of the same net: every op on small random tensors,
// and both models on real pictures, layer by layer.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/screen_quad.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "net_reference.h"
#include "neural/model_tables.h"
#include "neural/net_runner.h"
#include "png_io.h"

namespace {

using neural::Net;
using neural::Op;
using neural::OpKind;
using neural::Shape;

// A tensor as the GPU holds it, read back to NHWC (rows top first, as the net's).
std::vector<float> ReadTensor(const RenderTarget& target, const Shape& s) {
  std::vector<float> texels(static_cast<size_t>(target.Width()) * target.Height() * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
  glReadPixels(0, 0, target.Width(), target.Height(), GL_RGBA, GL_FLOAT, texels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  std::vector<float> nhwc(s.Count());
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      for (int c = 0; c < s.c; ++c)
        nhwc[(static_cast<size_t>(y) * s.w + x) * s.c + c] =
            texels[(static_cast<size_t>(y) * target.Width() + x + (c / 4) * s.w) * 4 + c % 4];
  return nhwc;
}

// Writes an NHWC tensor into its target.
void WriteTensor(const RenderTarget& target, const Shape& s, const std::vector<float>& nhwc) {
  std::vector<float> texels(static_cast<size_t>(target.Width()) * target.Height() * 4, 0.0f);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      for (int c = 0; c < s.c; ++c)
        texels[(static_cast<size_t>(y) * target.Width() + x + (c / 4) * s.w) * 4 + c % 4] =
            nhwc[(static_cast<size_t>(y) * s.w + x) * s.c + c];
  glBindTexture(GL_TEXTURE_2D, target.Texture());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, target.Width(), target.Height(), GL_RGBA, GL_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

struct Difference {
  float worst = 0.0f;  // largest absolute difference
  float scale = 0.0f;  // largest absolute reference value
};

Difference Compare(const std::vector<float>& gpu, const std::vector<float>& cpu) {
  Difference d;
  for (size_t i = 0; i < cpu.size() && i < gpu.size(); ++i) {
    d.worst = std::max(d.worst, std::isfinite(gpu[i]) ? std::abs(gpu[i] - cpu[i]) : INFINITY);
    d.scale = std::max(d.scale, std::abs(cpu[i]));
  }
  return d;
}

std::vector<float> Random(std::mt19937& rng, size_t n, float spread) {
  std::uniform_real_distribution<float> u(-spread, spread);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// One layer (and the activation that follows it, where given) between random tensors.
struct OpCase {
  const char* name;
  OpKind kind;
  Shape in, out;
  int kernel = 0, stride = 1, padTop = 0, padLeft = 0;
  Shape other{};                     // second input of kAdd and kMul
  OpKind then = OpKind::kAdd;        // an activation after it when kRelu, kHardSwish or kLogistic
};

void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

Net NetFor(const OpCase& c, std::mt19937& rng) {
  Net net;
  net.tensors.push_back(c.in);
  net.input = 0;
  Op op;
  op.kind = c.kind;
  op.in0 = 0;
  if (c.other.c > 0) {
    // The second input is made by a layer of its own: an activation of a second copy of the input's pixels
    // would not do, so it comes from the input through a 1x1 convolution to the other's channels.
    net.tensors.push_back(c.other);
    Op make;
    make.kind = OpKind::kConv;
    make.in0 = 0;
    make.out = 1;
    make.kernelH = make.kernelW = 1;
    make.weights = static_cast<uint32_t>(net.params.size());
    const auto w = Random(rng, static_cast<size_t>(c.other.c) * c.in.c, 0.5f);
    net.params.insert(net.params.end(), w.begin(), w.end());
    make.bias = static_cast<uint32_t>(net.params.size());
    const auto b = Random(rng, c.other.c, 0.5f);
    net.params.insert(net.params.end(), b.begin(), b.end());
    if (c.other.w == 1 && c.in.w > 1) {
      // A one-pixel second input: the mean of the input first.
      net.tensors.push_back({1, 1, c.in.c});
      Op mean;
      mean.kind = OpKind::kMean;
      mean.in0 = 0;
      mean.out = 2;
      net.ops.push_back(mean);
      make.in0 = 2;
    }
    net.ops.push_back(make);
    op.in1 = 1;
  }
  net.tensors.push_back(c.out);
  op.out = static_cast<int>(net.tensors.size()) - 1;
  op.kernelH = op.kernelW = c.kernel;
  op.stride = c.stride;
  op.padTop = c.padTop;
  op.padLeft = c.padLeft;
  size_t weights = 0;
  if (c.kind == OpKind::kConv) weights = static_cast<size_t>(c.out.c) * c.kernel * c.kernel * c.in.c;
  if (c.kind == OpKind::kDepthwise) weights = static_cast<size_t>(c.kernel) * c.kernel * c.in.c;
  if (c.kind == OpKind::kTranspose2x) weights = static_cast<size_t>(c.out.c) * 4 * c.in.c;
  if (weights > 0) {
    op.weights = static_cast<uint32_t>(net.params.size());
    const auto w = Random(rng, weights, 0.5f);
    net.params.insert(net.params.end(), w.begin(), w.end());
    op.bias = static_cast<uint32_t>(net.params.size());
    const auto b = Random(rng, c.out.c, 0.5f);
    net.params.insert(net.params.end(), b.begin(), b.end());
  }
  net.ops.push_back(op);
  if (c.then != OpKind::kAdd) {
    net.tensors.push_back(c.out);
    Op act;
    act.kind = c.then;
    act.in0 = op.out;
    act.out = static_cast<int>(net.tensors.size()) - 1;
    net.ops.push_back(act);
  }
  net.output = static_cast<int>(net.tensors.size()) - 1;
  return net;
}

class NetworkOps : public testgl::GLTest, public testing::WithParamInterface<OpCase> {};

// Both sides compute in float32 and the GPU stores every tensor as float32: what differs is the order of the
// sums and the driver's exp, a few units in the sixth digit.
TEST_P(NetworkOps, MatchTheReferenceOnRandomTensors) {
  const OpCase& c = GetParam();
  std::mt19937 rng(42);
  const Net net = NetFor(c, rng);
  ScreenQuad quad;
  ASSERT_TRUE(quad.Create());
  neural::NetRunner runner;
  ASSERT_TRUE(runner.Create(net, quad));
  const std::vector<float> input = Random(rng, c.in.Count(), 4.0f);
  WriteTensor(*runner.Tensor(net.input), c.in, input);
  runner.Run();
  const auto reference = testsupport::RunNetReference(net, input);
  ASSERT_EQ(reference.size(), net.tensors.size());
  int compared = 0;
  for (size_t t = 1; t < net.tensors.size(); ++t) {
    const RenderTarget* target = runner.Tensor(static_cast<int>(t));
    if (!target) continue;
    const Difference d = Compare(ReadTensor(*target, net.tensors[t]), reference[t]);
    EXPECT_LE(d.worst, 1e-5f * std::max(1.0f, d.scale)) << c.name << ", tensor " << t;
    ++compared;
  }
  EXPECT_GE(compared, 1);
  // An activation right after a layer is drawn with it: its input is never a target of its own.
  if (c.then != OpKind::kAdd) {
    EXPECT_EQ(runner.Tensor(net.output - 1), nullptr);
  }
  // So is a sum that alone reads a layer's output (here the layer that makes the second operand).
  const int drawnWith = (c.then != OpKind::kAdd ? 1 : 0) + (c.kind == OpKind::kAdd ? 1 : 0);
  EXPECT_EQ(runner.PassCount(), static_cast<int>(net.ops.size()) - drawnWith);
  runner.Release();
  quad.Release();
  EXPECT_NO_GL_ERROR();
}

// Odd sizes and channel counts that are not a multiple of four, so a slice is part empty and padding is uneven.
const OpCase kOpCases[] = {
    {"conv 3x3 stride 2, 3 to 8 channels, hard swish", OpKind::kConv, {9, 11, 3}, {5, 6, 8}, 3, 2, 0, 0, {}, OpKind::kHardSwish},
    {"conv 2x2 stride 1, 5 to 6 channels", OpKind::kConv, {5, 4, 5}, {5, 4, 6}, 2, 1, 0, 0},
    {"depthwise 2x2 stride 1", OpKind::kDepthwise, {5, 4, 6}, {5, 4, 6}, 2, 1, 0, 0},
    {"conv 1x1, 6 to 5 channels", OpKind::kConv, {7, 5, 6}, {7, 5, 5}, 1},
    {"conv 1x1 then relu", OpKind::kConv, {4, 4, 16}, {4, 4, 12}, 1, 1, 0, 0, {}, OpKind::kRelu},
    {"conv 1x1 on one pixel then logistic", OpKind::kConv, {1, 1, 12}, {1, 1, 7}, 1, 1, 0, 0, {}, OpKind::kLogistic},
    {"depthwise 3x3 stride 2", OpKind::kDepthwise, {8, 10, 9}, {4, 5, 9}, 3, 2, 0, 0, {}, OpKind::kRelu},
    {"depthwise 5x5 stride 2", OpKind::kDepthwise, {8, 8, 6}, {4, 4, 6}, 5, 2, 1, 1, {}, OpKind::kHardSwish},
    {"depthwise 5x5 stride 1", OpKind::kDepthwise, {6, 7, 5}, {6, 7, 5}, 5, 1, 2, 2},
    {"add", OpKind::kAdd, {5, 6, 7}, {5, 6, 7}, 0, 1, 0, 0, {5, 6, 7}},
    {"multiply by one pixel of channels", OpKind::kMul, {5, 6, 7}, {5, 6, 7}, 0, 1, 0, 0, {1, 1, 7}},
    {"mean", OpKind::kMean, {9, 7, 10}, {1, 1, 10}},
    {"resize to twice the size", OpKind::kResize2x, {3, 5, 6}, {6, 10, 6}},
    {"transposed 2x2 stride 2 then logistic", OpKind::kTranspose2x, {4, 3, 16}, {8, 6, 1}, 2, 2, 0, 0, {}, OpKind::kLogistic},
    {"transposed 2x2 stride 2, 5 to 6 channels", OpKind::kTranspose2x, {3, 3, 5}, {6, 6, 6}, 2, 2},
    {"relu alone", OpKind::kRelu, {3, 4, 5}, {3, 4, 5}},
    {"hard swish alone", OpKind::kHardSwish, {3, 4, 5}, {3, 4, 5}},
    {"logistic alone", OpKind::kLogistic, {3, 4, 5}, {3, 4, 5}},
};

INSTANTIATE_TEST_SUITE_P(Cases, NetworkOps, testing::ValuesIn(kOpCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The input as the plugin makes it from a picture of exactly the network's size: RGB in [0, 1], rows top first.
std::vector<float> PictureTensor(const std::vector<uint8_t>& rgbaBottomUp, int w, int h) {
  std::vector<float> nhwc(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        nhwc[(static_cast<size_t>(y) * w + x) * 3 + c] =
            rgbaBottomUp[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + c] / 255.0f;
  return nhwc;
}

struct ModelCase {
  const char* name;
  bool wide;
  const char* person;
  const char* empty;
};

void PrintTo(const ModelCase& m, std::ostream* os) { *os << m.name; }

class WholeNetwork : public testgl::GLTest, public testing::WithParamInterface<ModelCase> {};

// Layer by layer through the whole net on a portrait, then what the output says on it and on a picture without
// people. The tolerance grows with the tensor's magnitude: a hundred float32 layers summed in another order.
TEST_P(WholeNetwork, MatchesTheReferenceLayerByLayerAndFindsThePerson) {
  const ModelCase& m = GetParam();
  const neural::TableBytes table = m.wide ? neural::LandscapeModelTable() : neural::SquareModelTable();
  Net net;
  std::string error;
  ASSERT_TRUE(neural::LoadNet(table.data, table.size, net, &error)) << error;
  ScreenQuad quad;
  ASSERT_TRUE(quad.Create());
  neural::NetRunner runner;
  ASSERT_TRUE(runner.Create(net, quad));
  const Shape in = runner.InputShape();

  for (const char* file : {m.person, m.empty}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(hostkit::ReadPNG(std::string(QEL_SOURCE_DIR) + "/tests/fixtures/people/" + file, &rgba, &w, &h));
    ASSERT_EQ(w, in.w);
    ASSERT_EQ(h, in.h);
    std::vector<float> straight(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) straight[i] = rgba[i] / 255.0f;
    const GLuint texture = testgl::MakeFloatTexture(straight, w, h);
    runner.WriteInput(texture, {}, w, h);
    runner.Run();
    glDeleteTextures(1, &texture);

    const std::vector<float> input = PictureTensor(rgba, w, h);
    const Difference inputDiff = Compare(ReadTensor(*runner.Tensor(net.input), in), input);
    EXPECT_LE(inputDiff.worst, 1e-5f);  // texture coordinates at texel centres, far below one 8-bit step
    const auto reference = testsupport::RunNetReference(net, input);
    ASSERT_EQ(reference.size(), net.tensors.size());
    float worstRelative = 0.0f;
    for (size_t t = 0; t < net.tensors.size(); ++t) {
      const RenderTarget* target = runner.Tensor(static_cast<int>(t));
      if (!target) continue;
      const Difference d = Compare(ReadTensor(*target, net.tensors[t]), reference[t]);
      EXPECT_LE(d.worst, 1e-3f * std::max(1.0f, d.scale)) << "tensor " << t;
      worstRelative = std::max(worstRelative, d.worst / std::max(1.0f, d.scale));
    }
    RecordProperty(std::string(file) + "_worst_relative", std::to_string(worstRelative));

    const std::vector<float> probability = ReadTensor(runner.Output(), net.tensors[net.output]);
    float mean = 0.0f;
    for (float p : probability) mean += p;
    mean /= static_cast<float>(probability.size());
    if (file == m.person) {
      // The astronaut fills the lower middle: her face and suit are found, the corners are not.
      const auto at = [&](float u, float v) {
        return probability[static_cast<size_t>(v * (in.h - 1)) * in.w + static_cast<size_t>(u * (in.w - 1))];
      };
      EXPECT_GT(at(0.45f, 0.3f), 0.9f) << "face";
      EXPECT_GT(at(0.45f, 0.85f), 0.9f) << "suit";
      EXPECT_LT(at(0.97f, 0.05f), 0.1f) << "top right";
      EXPECT_GT(mean, 0.2f);
    } else {
      EXPECT_LT(mean, 0.05f) << "a picture without people";
    }
  }
  runner.Release();
  quad.Release();
  EXPECT_NO_GL_ERROR();
}

INSTANTIATE_TEST_SUITE_P(Models, WholeNetwork,
                         testing::Values(ModelCase{"Square", false, "astronaut_256x256.png", "rocket_256x256.png"},
                                         ModelCase{"Landscape", true, "astronaut_144x256.png", "rocket_144x256.png"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
