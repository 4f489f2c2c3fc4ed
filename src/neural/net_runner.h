// The segmentation network on the GPU: one fragment pass per layer (an activation that follows a convolution is
// drawn with it), tensors as float textures with four channels a texel, weights in one float texture uploaded when
// the runner is built.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frame/render_target.h"
#include "frame/screen_quad.h"
#include "frame/shader_program.h"
#include "neural/net_graph.h"

namespace neural {

// A tensor of W x H pixels and C channels is a texture of W * ceil(C / 4) x H texels: slice s holds channels
// 4s .. 4s+3 of pixel (x, y) at texel (x + s * W, y). Row 0 is the picture's top row.
inline int Slices(int channels) { return (channels + 3) / 4; }

class NetRunner {
 public:
  NetRunner() = default;
  NetRunner(const NetRunner&) = delete;
  NetRunner& operator=(const NetRunner&) = delete;
  ~NetRunner() = default;

  // Compiles the programs, makes every tensor's target and uploads the weights; the GL context is current. False
  // (with everything made released) when the driver refuses a program or a target.
  bool Build(const Net& net, const ScreenQuad& quad);
  void Release();
  bool Ready() const { return ready; }

  // Squeezes the picture (the part maxU x maxV of src that holds it, pictureW pixels wide) into the input tensor.
  void WriteInput(GLuint src, float maxU, float maxV, int pictureW, int pictureH);
  // Draws passes [first, last) of PassCount(): the whole network is Run(0, PassCount()).
  void Run(int first, int last);
  void Run() { Run(0, PassCount()); }
  int PassCount() const { return static_cast<int>(passes.size()); }

  // The target that holds a tensor, or null for one that is never drawn (an activation's input drawn with it).
  const RenderTarget* Tensor(int index) const;
  // The person probability (one channel, in red), network rows top first.
  const RenderTarget& Output() const { return targets[outputTensor]; }
  Shape InputShape() const { return inputShape; }

 private:
  enum class Program : uint8_t { kConv, kElementwise };
  struct Pass {
    Program program = Program::kConv;
    int mode = 0;
    int in0 = -1;
    int in1 = -1;
    int out = -1;
    int kernel[4] = {};
    int offsets[4] = {};
  };
  struct Locations {
    GLint src = -1, other = -1, weights = -1, inShape = -1, otherShape = -1, outShape = -1, kernel = -1,
          offsets = -1, mode = -1;
  };
  struct InputLocations {
    GLint src = -1, maxUV = -1, size = -1, taps = -1;
  };

  bool Plan(const Net& net, std::vector<float>* texels);
  void Draw(const Pass& pass);

  const ScreenQuad* quad = nullptr;
  std::vector<Shape> shapes;
  std::unique_ptr<RenderTarget[]> targets;  // one per tensor; none made for a tensor that is never drawn
  std::vector<Pass> passes;
  RenderTarget weightTexture;
  ShaderProgram convProgram;
  ShaderProgram elementProgram;
  ShaderProgram inputProgram;
  Locations conv;
  Locations element;
  InputLocations input;
  Shape inputShape;
  int inputTensor = -1;
  int outputTensor = -1;
  bool ready = false;
};

}  // namespace neural
