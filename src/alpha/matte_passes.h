// The matte at the working size: the picture scaled down, how likely each pixel is the person (from the network,
// a learnt background or a plate), and the guided filter that turns that into a line a * luma + b per pixel,
// smoothed over time. The output pass applies the line at the frame's own resolution, so the outline follows the
// picture's edges however coarse the network is.
#pragma once

#include "frame/output_set.h"
#include "frame/render_target.h"
#include "frame/screen_quad.h"
#include "frame/shader_program.h"

namespace alpha {

enum class Method : int { kNeural = 0, kMotion = 1, kPlate = 2 };

// One frame's inputs to the matte.
struct MatteFrame {
  GLuint input = 0;            // the host's texture
  float maxU = 1.0f, maxV = 1.0f;
  int pictureW = 0, pictureH = 0;
  Method method = Method::kNeural;
  GLuint probability = 0;      // the network's output (rows top first); 0 for the other methods
  int probabilityW = 1, probabilityH = 1;  // its size in texels, from the lower left of its texture
  bool learnPlate = false;     // take this frame as the empty scene
  float smooth = 0.0f;         // 0 .. 1: how much of the last frame's matte stays
};

class MattePasses {
 public:
  MattePasses() = default;
  MattePasses(const MattePasses&) = delete;
  MattePasses& operator=(const MattePasses&) = delete;

  bool Create();
  void Release();
  bool Ready() const { return ready; }
  // Whether the filter's regulariser grows where the matte is unsure with no edge to say why, or the picture varies
  // without the matte (the default); off, the filter copies the picture's texture there, as a plain guided filter
  // does.
  void EvenOutDoubt(bool on) { evenOutDoubt = on; }

  // Makes the working targets for a picture of w x h (nothing when the working size stays); false when a target
  // cannot be made.
  bool EnsureSize(int pictureW, int pictureH);
  // The frame's passes, in this order, each handing the framebuffer bindings back (the viewport comes back with the
  // host's state at the end of the call). The picture at
  // the working size first (the network reads it), then the matte: how likely each pixel is the person (and the
  // learnt background), then the guided filter and the steadiness over time.
  void RunWork(const MatteFrame& f, const ScreenQuad& quad);
  void RunGuide(const MatteFrame& f, const ScreenQuad& quad);
  void RunFilter(const MatteFrame& f, const ScreenQuad& quad);
  void Run(const MatteFrame& f, const ScreenQuad& quad) {
    RunWork(f, quad);
    RunGuide(f, quad);
    RunFilter(f, quad);
  }
  // The picture at the working size, luma in alpha.
  const RenderTarget& Work() const { return work; }
  // The smoothed (a, b) of the guided filter, at the working size.
  const RenderTarget& Coefficients() const { return history[current]; }
  // The working size's moments (I, p, I * I, I * p) before filtering, for tests and the start-up.
  const RenderTarget& Guide() const { return guide; }
  int WorkW() const { return workW; }
  int WorkH() const { return workH; }
  // Forgets the learnt background, the plate and the smoothing: the next frame starts anew.
  void Restart() {
    framesLearnt = 0;
    plateLearnt = false;
    warm = false;
  }

 private:
  void Box(const RenderTarget& src, const RenderTarget& scratch, const RenderTarget& dst, const ScreenQuad& quad);
  // dst = mix(current, previous, keep).
  void Blend(const RenderTarget& current, const RenderTarget& previous, float keep, const RenderTarget& dst,
             const ScreenQuad& quad);
  void ReleaseTargets();

  ShaderProgram workProgram, guideProgram, boxProgram, coeffProgram, blendProgram, backgroundProgram;
  struct {
    GLint src = -1, maxUV = -1, texel = -1, taps = -1;
  } workAt;
  struct {
    GLint work = -1, probability = -1, probabilitySize = -1, background = -1, method = -1, learnt = -1;
  } guideAt;
  struct {
    GLint src = -1, step = -1, radius = -1;
  } boxAt;
  struct {
    GLint moments = -1, spread = -1, epsilon = -1, doubt = -1, copying = -1;
  } coeffAt;
  struct {
    GLint current = -1, previous = -1, keep = -1;
  } blendAt;
  struct {
    GLint work = -1, previous = -1, guide = -1, learnRate = -1, personRate = -1;
  } backgroundAt;

  RenderTarget work, guide, spread, scratch, moments, spreadMoments, coeffs, plate;
  OutputSet guideOutputs;  // guide and spread, drawn by one pass
  RenderTarget background[2];
  RenderTarget history[2];
  int current = 0;
  int backgroundCurrent = 0;
  int workW = 0, workH = 0;
  int framesLearnt = 0;
  bool plateLearnt = false;
  bool warm = false;
  bool evenOutDoubt = true;
  bool ready = false;
};

}  // namespace alpha
