// The matte's passes at the working size.
#include "alpha/matte_passes.h"

#include <algorithm>
#include <cmath>

#include "frame/pass_draw.h"
#include "shader_sources.h"

namespace alpha {

namespace {

// Cap on the longer side of the working targets. A smaller picture keeps its own size, since the
// scale never goes above 1.
constexpr int kWorkLongSide = 320;
constexpr int kLearnFrames = 30;        // frames a new background is averaged over before it only adapts
constexpr float kPersonRate = 0.0005f;  // about a minute at 30 fps before someone standing still fades
constexpr float kEpsilon = 0.002f;      // the guided filter's regulariser: lower follows fainter edges
constexpr float kDoubt = 0.1f;          // its growth where the matte is unsure with no edge to say why
// Its growth with the picture's variance that the matte's does not follow: at 6 a checkered suit the network is unsure
// of leaves at most faint bands in the matte (at 2, blocks), and an outline softens by about a pixel.
constexpr float kCopying = 6.0f;

}  // namespace

// Compiles the programs and looks up their uniform locations. It starts from a full release, so it
// can be called again, and a failed compile leaves nothing half built. The render targets are not
// made here: until EnsureSize has succeeded as well, the Run methods return without drawing.
bool MattePasses::Create() {
  Release();
  if (!CreatePass(workProgram, kAlphaWorkFS) || !CreatePass(guideProgram, kAlphaGuideFS) ||
      !CreatePass(boxProgram, kAlphaBoxFS) || !CreatePass(coeffProgram, kAlphaCoeffsFS) ||
      !CreatePass(blendProgram, kAlphaBlendFS) || !CreatePass(backgroundProgram, kAlphaBackgroundFS)) {
    Release();
    return false;
  }
  namespace u = uniforms;
  // These lists are positional: each location has to stay in the order in which its struct takes
  // them, or values go to the wrong uniform.
  workAt = {workProgram.Location(u::kAlphaWorkFS::src.name), workProgram.Location(u::kAlphaWorkFS::maxUV.name),
            workProgram.Location(u::kAlphaWorkFS::texel.name), workProgram.Location(u::kAlphaWorkFS::taps.name)};
  guideAt = {guideProgram.Location(u::kAlphaGuideFS::work.name),
             guideProgram.Location(u::kAlphaGuideFS::probability.name),
             guideProgram.Location(u::kAlphaGuideFS::probabilitySize.name),
             guideProgram.Location(u::kAlphaGuideFS::background.name),
             guideProgram.Location(u::kAlphaGuideFS::method.name),
             guideProgram.Location(u::kAlphaGuideFS::learnt.name)};
  boxAt = {boxProgram.Location(u::kAlphaBoxFS::src.name), boxProgram.Location(u::kAlphaBoxFS::step.name),
           boxProgram.Location(u::kAlphaBoxFS::radius.name)};
  coeffAt = {
      coeffProgram.Location(u::kAlphaCoeffsFS::moments.name), coeffProgram.Location(u::kAlphaCoeffsFS::spread.name),
      coeffProgram.Location(u::kAlphaCoeffsFS::epsilon.name), coeffProgram.Location(u::kAlphaCoeffsFS::doubt.name),
      coeffProgram.Location(u::kAlphaCoeffsFS::copying.name)};
  blendAt = {blendProgram.Location(u::kAlphaBlendFS::current.name),
             blendProgram.Location(u::kAlphaBlendFS::previous.name),
             blendProgram.Location(u::kAlphaBlendFS::keep.name)};
  backgroundAt = {backgroundProgram.Location(u::kAlphaBackgroundFS::work.name),
                  backgroundProgram.Location(u::kAlphaBackgroundFS::previous.name),
                  backgroundProgram.Location(u::kAlphaBackgroundFS::guide.name),
                  backgroundProgram.Location(u::kAlphaBackgroundFS::learnRate.name),
                  backgroundProgram.Location(u::kAlphaBackgroundFS::personRate.name)};
  ready = true;
  return true;
}

// Setting the size to 0 does two jobs: the Run methods see that there is nothing to draw into, and
// the next EnsureSize rebuilds, because the size it computes is at least 1 x 1.
void MattePasses::ReleaseTargets() {
  guideOutputs.Release();
  for (RenderTarget* t : {&work, &guide, &spread, &scratch, &moments, &spreadMoments, &coeffs, &plate, &background[0],
                          &background[1], &history[0], &history[1]})
    t->Release();
  workW = workH = 0;
}

void MattePasses::Release() {
  for (ShaderProgram* p : {&workProgram, &guideProgram, &boxProgram, &coeffProgram, &blendProgram, &backgroundProgram})
    p->Release();
  ReleaseTargets();
  ready = false;
  Restart();
}

// Fits the working size to the picture and keeps its aspect: 1920 x 1080 gives a scale of 1/6 and
// targets of 320 x 180. The floor of 1 matters for thin pictures: 4000 x 5 scales to a height of
// 0.4, which would round to 0.
bool MattePasses::EnsureSize(int pictureW, int pictureH) {
  const int longSide = std::max(pictureW, pictureH);
  const double scale = longSide > kWorkLongSide ? static_cast<double>(kWorkLongSide) / longSide : 1.0;
  const int w = std::max(1, static_cast<int>(std::lround(pictureW * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(pictureH * scale)));
  // An unchanged size returns here, so calling this for each frame keeps the learnt background,
  // plate and history.
  if (w == workW && h == workH) return true;
  ReleaseTargets();
  bool made = true;
  for (RenderTarget* t : {&work, &guide, &spread, &scratch, &moments, &spreadMoments, &coeffs, &plate, &background[0],
                          &background[1], &history[0], &history[1]})
    made = made && t->Create(w, h, GL_RGBA32F);
  const RenderTarget* const guides[] = {&guide, &spread};
  // Guide and spread are attached together so that a single guide pass writes both.
  made = made && guideOutputs.Attach(guides, 2);
  if (!made) {
    ReleaseTargets();
    return false;
  }
  // The background and history targets are read as previous values before a pass has written to
  // them, so they need defined contents.
  for (RenderTarget* t : {&plate, &background[0], &background[1], &history[0], &history[1]}) t->Clear();
  // The size is recorded only once everything exists. After a failure it stays 0, and the next
  // call tries again.
  workW = w;
  workH = h;
  Restart();
  return true;
}

// Box mean in two passes, horizontal into via and then vertical into dst. Via must differ from
// both src and dst, because a pass cannot sample the texture it draws into.
void MattePasses::Box(const RenderTarget& src, const RenderTarget& via, const RenderTarget& dst,
                      const ScreenQuad& quad) {
  // The radius follows the working size: 320 gives 3, while 40 gives 0.4, which rounds to 0 and is
  // raised to 1.
  const int radius = std::max(1, static_cast<int>(std::lround(std::max(workW, workH) / 100.0)));
  const auto along = [&](const RenderTarget& from, const RenderTarget& to, float stepX, float stepY) {
    RunPass(quad, boxProgram, to, [&](TextureUnits& units) {
      boxProgram.SetInt(boxAt.radius, radius);
      units.Bind(boxProgram, boxAt.src, uniforms::kAlphaBoxFS::src.unit, from.Texture());
      boxProgram.SetVec2(boxAt.step, stepX, stepY);
    });
  };
  along(src, via, 1.0f / static_cast<float>(workW), 0.0f);
  along(via, dst, 0.0f, 1.0f / static_cast<float>(workH));
}

void MattePasses::RunWork(const MatteFrame& f, const ScreenQuad& quad) {
  if (!ready || workW == 0) return;
  // A box of about ratio x ratio pixels per working pixel, each bilinear sample averaging two by two of them.
  RunPass(quad, workProgram, work, [&](TextureUnits& units) {
    units.Bind(workProgram, workAt.src, uniforms::kAlphaWorkFS::src.unit, f.input);
    workProgram.SetVec2(workAt.maxUV, f.maxU, f.maxV);
    workProgram.SetVec2(workAt.texel, 1.0f / static_cast<float>(workW), 1.0f / static_cast<float>(workH));
    // The ratio is rounded up and the larger axis wins. For 1920 x 1080 into 320 x 180 it is 6,
    // giving (6 + 1) / 2 = 3 taps of two pixels. The cap of 8 taps is reached at a ratio of 15, so
    // beyond 16 the box no longer covers the whole step.
    const int ratio = std::max((f.pictureW + workW - 1) / workW, (f.pictureH + workH - 1) / workH);
    workProgram.SetInt(workAt.taps, std::clamp((ratio + 1) / 2, 1, 8));
  });
}

void MattePasses::Blend(const RenderTarget& current, const RenderTarget& previous, float keep, const RenderTarget& dst,
                        const ScreenQuad& quad) {
  RunPass(quad, blendProgram, dst, [&](TextureUnits& units) {
    units.Bind(blendProgram, blendAt.current, uniforms::kAlphaBlendFS::current.unit, current.Texture());
    units.Bind(blendProgram, blendAt.previous, uniforms::kAlphaBlendFS::previous.unit, previous.Texture());
    blendProgram.SetFloat(blendAt.keep, keep);
  });
}

// Needs RunWork first, because it samples the work target, and leaves guide and spread for
// RunFilter.
void MattePasses::RunGuide(const MatteFrame& f, const ScreenQuad& quad) {
  if (!ready || workW == 0) return;

  // The plate: taken when asked, or from the first frame the method sees.
  if (f.method == Method::kPlate && (f.learnPlate || !plateLearnt)) {
    // With a keep of 0 and the same texture on both inputs, the blend serves as a plain copy of
    // the working picture.
    Blend(work, work, 0.0f, plate, quad);
    plateLearnt = true;
  }

  // How likely each pixel is the person.
  const RenderTarget& model = f.method == Method::kPlate ? plate : background[backgroundCurrent];
  RunPass(quad, guideProgram, guideOutputs, [&](TextureUnits& units) {
    units.Bind(guideProgram, guideAt.work, uniforms::kAlphaGuideFS::work.unit, work.Texture());
    // Without a probability texture the work texture stands in, so the sampler still has a real
    // texture bound.
    units.Bind(guideProgram, guideAt.probability, uniforms::kAlphaGuideFS::probability.unit,
               f.probability != 0 ? f.probability : work.Texture());
    guideProgram.SetVec2(guideAt.probabilitySize, static_cast<float>(f.probabilityW),
                         static_cast<float>(f.probabilityH));
    units.Bind(guideProgram, guideAt.background, uniforms::kAlphaGuideFS::background.unit, model.Texture());
    guideProgram.SetInt(guideAt.method, static_cast<int>(f.method));
    // Tells the shader whether the background holds anything yet; on the first motion frame it is
    // still blank.
    guideProgram.SetInt(guideAt.learnt, framesLearnt > 0 ? 1 : 0);
  });

  if (f.method == Method::kMotion) {
    // The two background targets take turns, as the pass reads the old model while writing the new
    // one. It runs after the guide pass because it samples that result, so a frame is judged
    // against the model from before it.
    const int next = 1 - backgroundCurrent;
    RunPass(quad, backgroundProgram, background[next], [&](TextureUnits& units) {
      units.Bind(backgroundProgram, backgroundAt.work, uniforms::kAlphaBackgroundFS::work.unit, work.Texture());
      units.Bind(backgroundProgram, backgroundAt.previous, uniforms::kAlphaBackgroundFS::previous.unit,
                 background[backgroundCurrent].Texture());
      units.Bind(backgroundProgram, backgroundAt.guide, uniforms::kAlphaBackgroundFS::guide.unit, guide.Texture());
      // These are the rates of a running mean: 1 for the first frame, which replaces the blank
      // model, then 1/2, 1/3 and so on to 1/30. From the 31st frame the rate is 0 and only the
      // person rate is left.
      const float learn = framesLearnt < kLearnFrames ? 1.0f / static_cast<float>(framesLearnt + 1) : 0.0f;
      backgroundProgram.SetFloat(backgroundAt.learnRate, learn);
      backgroundProgram.SetFloat(backgroundAt.personRate, kPersonRate);
    });
    backgroundCurrent = next;
    framesLearnt = std::min(framesLearnt + 1, kLearnFrames);
  }
}

// Turns the guide and spread of the latest RunGuide into smoothed line coefficients, kept in
// history[current].
void MattePasses::RunFilter(const MatteFrame& f, const ScreenQuad& quad) {
  if (!ready || workW == 0) return;

  // The guided filter: box means of the moments, the local line, its box mean.
  Box(guide, scratch, moments, quad);
  Box(spread, scratch, spreadMoments, quad);
  RunPass(quad, coeffProgram, coeffs, [&](TextureUnits& units) {
    units.Bind(coeffProgram, coeffAt.moments, uniforms::kAlphaCoeffsFS::moments.unit, moments.Texture());
    units.Bind(coeffProgram, coeffAt.spread, uniforms::kAlphaCoeffsFS::spread.unit, spreadMoments.Texture());
    coeffProgram.SetFloat(coeffAt.epsilon, kEpsilon);
    // With evenOutDoubt off, both extra terms are 0 and epsilon alone regularises the filter.
    coeffProgram.SetFloat(coeffAt.doubt, evenOutDoubt ? kDoubt : 0.0f);
    coeffProgram.SetFloat(coeffAt.copying, evenOutDoubt ? kCopying : 0.0f);
  });
  // The moments target is reused for the result: its box means were consumed by the coefficient
  // pass just above.
  Box(coeffs, scratch, moments, quad);

  // Steadiness over time.
  const int next = 1 - current;
  // Smoothing acts on the coefficients. The factor keeps the share of the past below 1: full
  // smoothing gives 0.92, so a new frame still counts and the matte cannot freeze. Until warm is
  // set the keep is 0, so blank history does not bleed in.
  Blend(moments, history[current], warm ? std::clamp(f.smooth, 0.0f, 1.0f) * 0.92f : 0.0f, history[next], quad);
  current = next;
  warm = true;
}

}  // namespace alpha
