// The segmentation network on the GPU: one fragment pass per layer (an activation that follows a convolution, and
// a sum that adds the convolution's result to another tensor, are drawn with it), tensors as float textures with
// four channels a texel, each layer's weights a range of one uniform buffer uploaded when the runner is built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/render_target.h"
#include "frame/screen_quad.h"
#include "frame/shader_program.h"
#include "neural/net_graph.h"

namespace neural {

// A tensor of W x H pixels and C channels is a texture of W * ceil(C / 4) x H texels: slice s holds channels
// 4s .. 4s+3 of pixel (x, y) at texel (x + s * W, y). Row 0 is the picture's top row. A texture may be a texel
// wider or higher than that; what lies beyond is never read.
inline int Slices(int channels) { return (channels + 3) / 4; }

class NetRunner {
 public:
  NetRunner() = default;
  NetRunner(const NetRunner&) = delete;
  NetRunner& operator=(const NetRunner&) = delete;
  ~NetRunner() = default;

  // Makes every tensor's target, uploads the weights and compiles the programs (unless `programsNow` is false:
  // then CreateProgram builds each, a start-up frame at a time); the GL context is current. False (with everything
  // made released) when the driver refuses a program or a target, or a layer is larger than a uniform block may
  // be. Leaves no uniform buffer bound.
  bool Create(const Net& net, const ScreenQuad& quad, bool programsNow = true);
  // Builds one of the ProgramCount() programs if it is not yet; false when the driver refuses it.
  bool CreateProgram(int program);
  void Release();
  // Made, with every program built.
  bool Ready() const;
  bool Made() const { return made; }

  // Squeezes a window of src into the input tensor: the window's lower left corner (x, y) and extent (w, h) in src's
  // uv, holding pictureW x pictureH of src's pixels.
  struct Window {
    float x = 0.0f, y = 0.0f, w = 1.0f, h = 1.0f;
  };
  void WriteInput(GLuint src, const Window& window, int pictureW, int pictureH);
  // Draws passes [first, last) of PassCount() whose programs are built: the whole network is Run(0, PassCount()).
  // Each pass hands the framebuffer bindings back; the weights' uniform buffer ranges (binding points 0 and 1) stay
  // bound, for the host-state guard of the call to hand the host's back.
  void Run(int first, int last);
  void Run() { Run(0, PassCount()); }
  int PassCount() const { return static_cast<int>(passes.size()); }
  // The number of programs, and the first pass each one draws (-1 for one the network does not use): a start-up
  // draws each program once, a program a frame.
  static constexpr int ProgramCount() { return kPrograms; }
  // The fragment text of a program: the layer's shader with its defines.
  static std::string ProgramText(int program);
  int FirstPassOf(int program) const;
  // What a pass draws, for timings: its layer (with the activation drawn with it) and its output's shape.
  struct PassInfo {
    const char* layer = "";
    const char* after = "";  // what is drawn with it: "+relu", "+add", ...
    Shape out;
  };
  PassInfo Describe(int pass) const;

  // The target that holds a tensor, or null for one that is never drawn (an activation's input drawn with it).
  const RenderTarget* Tensor(int index) const;
  // The person probability (one channel, in red), network rows top first; its texture may be a texel wider and
  // higher than InputShape().
  const RenderTarget& Output() const { return targets[outputTensor]; }
  Shape InputShape() const { return inputShape; }

 private:
  // The programs, one per kind of layer; those before kBinary draw a layer with weights.
  enum Program : uint8_t {
    kConv, kConv3x3, kConv1x1, kDepthwise, kDepthwise3x3, kTranspose,
    kBinary, kActivation, kMean, kDouble, kPrograms
  };
  struct Pass {
    Program program = kConv;
    int mode = 0;        // the sum or product, or the activation, of a pass without weights
    int in0 = -1;
    int in1 = -1;        // the other operand, or the tensor added after a convolution's activation
    int out = -1;
    int kernel[4] = {};  // height, width, stride, activation (+ 4 with a residual)
    int pad[2] = {};
    GLintptr weights = 0;  // byte offsets into the weight buffer
    GLintptr biases = 0;
  };
  struct Locations {
    GLint src = -1, other = -1, residual = -1, inShape = -1, otherShape = -1, outShape = -1, kernel = -1, pad = -1,
          mode = -1;
  };
  struct InputLocations {
    GLint src = -1, window = -1, size = -1, taps = -1;
  };

  // The passes of the network, its weights packed into `buffer` (ranges aligned to `alignment` bytes): each layer
  // with weights planned with the activation and the sum drawn with it, each other op on its own.
  bool Plan(const Net& net, size_t alignment, std::vector<float>* buffer);
  static bool PlanLayer(const Net& net, const Op& op, size_t alignment, std::vector<float>* buffer, Pass* pass);
  static void FuseFollowers(const Net& net, const std::vector<int>& readers, size_t* k, Pass* pass);
  static bool PlanElementwise(const Op& op, Pass* pass);
  void Draw(const Pass& pass);

  const ScreenQuad* quad = nullptr;
  std::vector<Shape> shapes;
  std::unique_ptr<RenderTarget[]> targets;  // one per tensor; none made for a tensor that is never drawn
  std::vector<Pass> passes;
  GLuint weightBuffer = 0;
  ShaderProgram programs[kPrograms];
  Locations at[kPrograms];
  ShaderProgram inputProgram;
  InputLocations input;
  Shape inputShape;
  int inputTensor = -1;
  int outputTensor = -1;
  bool made = false;
};

}  // namespace neural
