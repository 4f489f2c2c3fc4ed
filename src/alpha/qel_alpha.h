// Qel Alpha: finds the people in the picture and hands them on as alpha (the input premultiplied by the person
// matte), by a segmentation network, a learnt background or a plate of the empty scene.
#pragma once

#include <cstdint>
#include <string>

#include "alpha/matte_passes.h"
#include "alpha/reach_windows.h"
#include "frame/effect_base.h"
#include "frame/pass_draw.h"
#include "neural/net_graph.h"
#include "neural/net_runner.h"

namespace alpha {

// A new instance's first frames show the input while they build the programs, a program a frame: the pass-through
// (1), the network for the picture's shape and the output (2), the working picture and the network's input (3),
// the network's programs (10), then every pass of the network once in three parts (a program may be built again
// for other textures; the other network is made with the first), then the matte's guide with the learnt
// background (17) and its filter (18), as many as hosts that render offline run.
inline constexpr int kStartUpFrames = 18;
inline constexpr int kNetworkParts = 3;
static_assert(neural::NetRunner::ProgramCount() + kNetworkParts + 5 == kStartUpFrames,
              "the start-up builds every program");

// What an instance is built with besides its parameters; the plugin's own instances use the defaults.
struct AlphaOptions {
  int startUpFrames = kStartUpFrames;  // frames that show the input while the programs are built, a piece a frame
  bool refuseNetwork = false;    // as if the driver refused the network's programs
  bool evenOutDoubt = true;  // false: the guided filter as a plain one, which copies texture where the matte is unsure
};

class QelAlpha : public ffglqs::Effect {
 public:
  explicit QelAlpha(const AlphaOptions& options = {});
  ~QelAlpha() override;

  uint64_t OnSetup() override;
  void OnRelease() override;
  uint64_t RenderFrame(const ffgl::ProcessRequest& request) override;

  // Whether a picture of this shape goes to the landscape network (wider than 13:10) rather than the square one.
  static bool WideModelFor(int pictureW, int pictureH) { return pictureW * 10 > pictureH * 13; }
  // Why the instance passes its input through unchanged (always, or while "Neural" is chosen), or empty.
  const std::string& Fault() const { return fault; }
  const std::string& NetworkFault() const { return networkFault; }

 private:
  // Reads both models' tables (set-up), and builds the runner of one (with its programs, or a program a start-up
  // frame later); false with the fault logged.
  bool LoadNetworks();
  bool CreateNetwork(bool wide, bool programsNow);
  void StartUpFrame(const ffgl::HostTexture& input, const HostTarget& host, int piece);
  void DrawPassThrough(const ffgl::HostTexture& input, const HostTarget& host);
  MatteFrame FrameFor(const ffgl::HostTexture& input, Method chosen) const;
  // The network over the whole picture and, beyond "Near", over this frame's turn of windows; the merged
  // probability goes into `f`.
  void RunNetwork(const ffgl::HostTexture& input, neural::NetRunner& net, MatteFrame* f);
  void DrawOutput(const ffgl::HostTexture& input, const HostTarget& host, int passThrough);
  static void Fail(std::string& slot, const std::string& why);

  AlphaOptions options;
  neural::Net squareNet;
  neural::Net landscapeNet;
  neural::NetRunner square;
  neural::NetRunner landscape;
  MattePasses matte;
  ReachWindows reach;
  ffglqs::OptionHandle method, view, reachChoice;
  ffglqs::RangeHandle threshold, softness, smooth;
  ffglqs::EventHandle learnPlate;
  ffglqs::BoolHandle invert;
  struct {
    GLint coefficients = -1, pictureUV = -1, passThrough = -1, inputTexture = -1, maxUV = -1;
    GLint threshold = -1, softness = -1, view = -1, invert = -1;
  } outputAt;
  // The start-up's pass-through: a small program, built at once.
  ShaderProgram passProgram;
  struct {
    GLint src = -1, srcScale = -1, asOutput = -1;
  } passAt;
  int framesSinceSetup = 0;
  std::string fault;
  std::string networkFault;
};

}  // namespace alpha
