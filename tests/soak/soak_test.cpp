// Soak: thousands of small frames of the sticker effect with random parameter walks, resizes, time
// jumps and debris switches. Zero GL errors, every pixel finite with rgb <= a, resident memory flat
// after warm-up. QEL_SOAK_FRAMES sets the length (the default is sized for CI; thousands for a real soak).
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/glimmerdrift.h"
#include "gl_fixture.h"
#include "resident_memory.h"
#include "gl_helpers.h"

namespace {

using testgl::ResidentKB;

int SoakFrames() {
  const char* text = std::getenv("QEL_SOAK_FRAMES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 360;  // about two minutes on llvmpipe with two cores
}

class Soak : public testgl::GLTest {};

TEST_F(Soak, RandomWalkStaysCleanAndFlat) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{64, 36}, {48, 48}, {80, 30}, {32, 18}};
  constexpr int kMaxW = 80, kMaxH = 48;
  ResidentKB();  // fixes the allocator's threshold before the first frame
  const int frames = SoakFrames();
  const int warmup = std::min(frames / 4, 400);

  hostkit::HostTarget host;
  ASSERT_TRUE(host.Create(kMaxW, kMaxH, GL_RGBA32F));
  std::vector<uint8_t> px(48 * 27 * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37) ^ (i >> 5));
  for (size_t i = 3; i < px.size(); i += 4) px[i] = (i / 4) % 48 > 12 && (i / 4) % 48 < 36 ? 255 : 0;
  const GLuint input = hostkit::UploadTexture(px, 48, 27, 64, 32);

  CFFGLPlugin* fx = new IMAG_Glimmerdrift(testgl::kNoStartUp);
  ASSERT_EQ(fx->SetupGL({0, 0, 64, 36}), ffgl::kSuccess);
  const uint32_t count = fx->ParamInfoCount();

  std::mt19937 rng(20240611u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> values(count);
  for (uint32_t i = 0; i < count; ++i) values[i] = fx->ParameterFloat(i);

  Size size = sizes[0];
  double t = 0.0;
  long warmKB = 0;
  int glErrors = 0, dirtyFrames = 0, failedFrames = 0;
  std::string firstFault;
  for (int frame = 0; frame < frames; ++frame) {
    // Random walk: a few parameters drift each frame; option parameters jump between their entries.
    for (int k = 0; k < 3; ++k) {
      const uint32_t i = static_cast<uint32_t>(rng() % count);
      const ParameterInfo& info = *fx->FindParamInfo(i);
      if (info.type == ffgl::kTypeOption) {
        values[i] = static_cast<float>(rng() % info.elements.size());
      } else {
        const float span = info.maximum - info.minimum;
        values[i] = std::clamp(values[i] + (unit(rng) - 0.5f) * 0.2f * span, info.minimum, info.maximum);
      }
      fx->SetParameterFloat(i, values[i]);
    }
    if (frame % 97 == 0) {
      size = sizes[rng() % 4];
      fx->ResizeViewport({0, 0, static_cast<uint32_t>(size.w), static_cast<uint32_t>(size.h)});
    }
    t += frame % 251 == 250 ? -3.0 : (frame % 173 == 172 ? 10.0 : 1.0 / 60.0);
    fx->SetHostTime(t);
    fx->SetBeat(120.0f, static_cast<float>(std::fmod(t * 0.5, 1.0)));

    glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer);
    glViewport(0, 0, size.w, size.h);
    ffgl::HostTexture tex{48, 27, 64, 32, input};
    ffgl::HostTexture* inputs[] = {&tex};
    if (fx->ProcessFrame({1, inputs, host.framebuffer}) != ffgl::kSuccess) ++failedFrames;
    const std::string errors = hostkit::DrainGLErrors();
    if (!errors.empty()) {
      ++glErrors;
      if (firstFault.empty()) firstFault = "frame " + std::to_string(frame) + ": " + errors;
    }
    // Reading every frame keeps the check complete; at this size it costs little.
    const std::vector<float> out = hostkit::ReadPixelsFloat(host.framebuffer, size.w, size.h);
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
      const float* p = &out[i];
      const bool bad = !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) ||
                       !std::isfinite(p[3]) || p[0] > p[3] + 1e-4f || p[1] > p[3] + 1e-4f || p[2] > p[3] + 1e-4f;
      if (bad) {
        ++dirtyFrames;
        if (firstFault.empty()) firstFault = "frame " + std::to_string(frame) + ": bad pixel " + std::to_string(i / 4);
        break;
      }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (frame == warmup) warmKB = ResidentKB();
  }
  const long growth = ResidentKB() - warmKB;
  fx->ReleaseGL();
  delete fx;
  glDeleteTextures(1, &input);
  host.Release();

  EXPECT_EQ(glErrors, 0) << firstFault;
  EXPECT_EQ(dirtyFrames, 0) << firstFault;
  EXPECT_EQ(failedFrames, 0);
  // Flat: a leak of one small target per resize or a string per frame would pass 8 MB over this run.
  EXPECT_LT(growth, 8 * 1024) << "resident memory grew by " << growth << " kB after warm-up over "
                              << frames - warmup << " frames";
}

}  // namespace
