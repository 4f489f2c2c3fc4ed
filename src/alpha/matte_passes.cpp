// The matte's passes at the working size.
#include "alpha/matte_passes.h"

#include <algorithm>
#include <cmath>

#include "frame/pass_draw.h"
#include "shader_sources.h"

namespace alpha {

namespace {

constexpr int kWorkLongSide = 320;
constexpr int kLearnFrames = 30;        // frames a new background is averaged over before it only adapts
constexpr float kPersonRate = 0.0005f;  // about a minute at 30 fps before someone standing still fades
constexpr float kEpsilon = 0.002f;      // the guided filter's regulariser: lower follows fainter edges

void Bind(GLuint unit, GLint location, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  glUniform1i(location, static_cast<GLint>(unit));
}

void Target(const RenderTarget& target) {
  glBindFramebuffer(GL_FRAMEBUFFER, target.Framebuffer());
  glViewport(0, 0, target.Width(), target.Height());
}

}  // namespace

bool MattePasses::Build() {
  Release();
  if (!CompilePass(workProgram, kAlphaWorkFS) || !CompilePass(guideProgram, kAlphaGuideFS) ||
      !CompilePass(boxProgram, kAlphaBoxFS) || !CompilePass(coeffProgram, kAlphaCoeffsFS) ||
      !CompilePass(blendProgram, kAlphaBlendFS) || !CompilePass(backgroundProgram, kAlphaBackgroundFS)) {
    Release();
    return false;
  }
  workAt = {workProgram.Location("src"), workProgram.Location("maxUV"), workProgram.Location("texel"),
            workProgram.Location("taps")};
  guideAt = {guideProgram.Location("work"),       guideProgram.Location("probability"),
             guideProgram.Location("probabilitySize"), guideProgram.Location("background"),
             guideProgram.Location("method"),     guideProgram.Location("learnt")};
  boxAt = {boxProgram.Location("src"), boxProgram.Location("step"), boxProgram.Location("radius")};
  coeffAt = {coeffProgram.Location("moments"), coeffProgram.Location("epsilon")};
  blendAt = {blendProgram.Location("current"), blendProgram.Location("previous"), blendProgram.Location("keep")};
  backgroundAt = {backgroundProgram.Location("work"), backgroundProgram.Location("previous"),
                  backgroundProgram.Location("guide"), backgroundProgram.Location("learnRate"),
                  backgroundProgram.Location("personRate")};
  ready = true;
  return true;
}

void MattePasses::ReleaseTargets() {
  for (RenderTarget* t : {&work, &guide, &scratch, &moments, &coeffs, &plate, &background[0], &background[1],
                          &history[0], &history[1]})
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

bool MattePasses::EnsureSize(int pictureW, int pictureH) {
  const int longSide = std::max(pictureW, pictureH);
  const double scale = longSide > kWorkLongSide ? static_cast<double>(kWorkLongSide) / longSide : 1.0;
  const int w = std::max(1, static_cast<int>(std::lround(pictureW * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(pictureH * scale)));
  if (w == workW && h == workH) return true;
  ReleaseTargets();
  bool made = true;
  for (RenderTarget* t : {&work, &guide, &scratch, &moments, &coeffs, &plate, &background[0], &background[1],
                          &history[0], &history[1]})
    made = made && t->Create(w, h, GL_RGBA32F);
  if (!made) {
    ReleaseTargets();
    return false;
  }
  for (RenderTarget* t : {&plate, &background[0], &background[1], &history[0], &history[1]}) t->Clear();
  workW = w;
  workH = h;
  Restart();
  return true;
}

void MattePasses::Box(const RenderTarget& src, const RenderTarget& via, const RenderTarget& dst,
                      const ScreenQuad& quad) {
  const int radius = std::max(1, static_cast<int>(std::lround(std::max(workW, workH) / 100.0)));
  glUseProgram(boxProgram.Handle());
  glUniform1i(boxAt.radius, radius);
  Target(via);
  Bind(0, boxAt.src, src.Texture());
  glUniform2f(boxAt.step, 1.0f / static_cast<float>(workW), 0.0f);
  quad.Draw();
  Target(dst);
  Bind(0, boxAt.src, via.Texture());
  glUniform2f(boxAt.step, 0.0f, 1.0f / static_cast<float>(workH));
  quad.Draw();
}

void MattePasses::RunWork(const MatteFrame& f, const ScreenQuad& quad) {
  if (!ready || workW == 0) return;
  // A box of about ratio x ratio pixels per working pixel, each bilinear sample averaging two by two of them.
  Target(work);
  glUseProgram(workProgram.Handle());
  Bind(0, workAt.src, f.input);
  glUniform2f(workAt.maxUV, f.maxU, f.maxV);
  glUniform2f(workAt.texel, 1.0f / static_cast<float>(workW), 1.0f / static_cast<float>(workH));
  const int ratio = std::max((f.pictureW + workW - 1) / workW, (f.pictureH + workH - 1) / workH);
  glUniform1i(workAt.taps, std::clamp((ratio + 1) / 2, 1, 8));
  quad.Draw();
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

void MattePasses::RunGuide(const MatteFrame& f, const ScreenQuad& quad) {
  if (!ready || workW == 0) return;

  // The plate: taken when asked, or from the first frame the method sees.
  if (f.method == Method::kPlate && (f.learnPlate || !plateLearnt)) {
    Target(plate);
    glUseProgram(blendProgram.Handle());
    Bind(0, blendAt.current, work.Texture());
    Bind(1, blendAt.previous, work.Texture());
    glUniform1f(blendAt.keep, 0.0f);
    quad.Draw();
    plateLearnt = true;
  }

  // How likely each pixel is the person.
  const RenderTarget& model = f.method == Method::kPlate ? plate : background[backgroundCurrent];
  Target(guide);
  glUseProgram(guideProgram.Handle());
  Bind(0, guideAt.work, work.Texture());
  Bind(1, guideAt.probability, f.probability != 0 ? f.probability : work.Texture());
  glUniform2f(guideAt.probabilitySize, static_cast<float>(f.probabilityW), static_cast<float>(f.probabilityH));
  Bind(2, guideAt.background, model.Texture());
  glUniform1i(guideAt.method, static_cast<int>(f.method));
  glUniform1i(guideAt.learnt, framesLearnt > 0 ? 1 : 0);
  quad.Draw();

  if (f.method == Method::kMotion) {
    const int next = 1 - backgroundCurrent;
    Target(background[next]);
    glUseProgram(backgroundProgram.Handle());
    Bind(0, backgroundAt.work, work.Texture());
    Bind(1, backgroundAt.previous, background[backgroundCurrent].Texture());
    Bind(2, backgroundAt.guide, guide.Texture());
    const float learn = framesLearnt < kLearnFrames ? 1.0f / static_cast<float>(framesLearnt + 1) : 0.0f;
    glUniform1f(backgroundAt.learnRate, learn);
    glUniform1f(backgroundAt.personRate, kPersonRate);
    quad.Draw();
    backgroundCurrent = next;
    framesLearnt = std::min(framesLearnt + 1, kLearnFrames);
  }
  for (GLuint unit : {2u, 1u, 0u}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glUseProgram(0);
}

void MattePasses::RunFilter(const MatteFrame& f, const ScreenQuad& quad) {
  if (!ready || workW == 0) return;

  // The guided filter: box means of the moments, the local line, its box mean.
  Box(guide, scratch, moments, quad);
  Target(coeffs);
  glUseProgram(coeffProgram.Handle());
  Bind(0, coeffAt.moments, moments.Texture());
  glUniform1f(coeffAt.epsilon, kEpsilon);
  quad.Draw();
  Box(coeffs, scratch, moments, quad);

  // Steadiness over time.
  const int next = 1 - current;
  Target(history[next]);
  glUseProgram(blendProgram.Handle());
  Bind(0, blendAt.current, moments.Texture());
  Bind(1, blendAt.previous, history[current].Texture());
  glUniform1f(blendAt.keep, warm ? std::clamp(f.smooth, 0.0f, 1.0f) * 0.92f : 0.0f);
  quad.Draw();
  current = next;
  warm = true;

  for (GLuint unit : {1u, 0u}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glUseProgram(0);
}

}  // namespace alpha
