// fxhost render --dump-fields: the effect linked in-process, with its mask, motion and physics fields as pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "commands/commands.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "frame_driver.h"
#include "png_io.h"
#include "session/effect_stage.h"

namespace fxhost {

namespace {
uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Reads a float field and maps it to RGBA8 with `map(texel) -> rgb`.
template <typename Map>
bool WriteField(const RenderTarget& t, const std::string& path, Map map) {
  if (t.Framebuffer() == 0) return false;
  const auto px = hostkit::ReadPixelsFloat(t.Framebuffer(), t.Width(), t.Height());
  std::vector<uint8_t> out(static_cast<size_t>(t.Width()) * static_cast<size_t>(t.Height()) * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    float rgb[3];
    map(&px[i], rgb);
    out[i] = Byte(rgb[0]);
    out[i + 1] = Byte(rgb[1]);
    out[i + 2] = Byte(rgb[2]);
    out[i + 3] = 255;
  }
  return hostkit::WritePNG(path, out, t.Width(), t.Height());
}

}  // namespace

int RunRenderWithFields(const RenderOptions& options, int w, int h) {
  hostkit::FrameDriver driver;
  std::string error;
  if (!driver.Open(w, h, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(options.outDir, ec);
  IMAG_Glimmerdrift effect;
  if (!ApplySettings(DescribeEffect(effect), options.sets, [&](uint32_t i, float v) { effect.SetParameterFloat(i, v); }))
    return 2;
  EffectStage stage(effect);
  if (!stage.SetUp(w, h, &error) || !driver.SetChain({&stage}, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  driver.Clock().fps = options.fps;
  int status = 0;
  for (int f = 0; f < options.frames && status == 0; ++f) {
    if (!driver.Frame(f, hostkit::DrawFigure(w, h, driver.Clock().At(f).time), &error)) {
      std::fprintf(stderr, "fxhost: frame %d failed\n", f);
      status = 1;
      break;
    }
    char name[64];
    const auto dir = std::filesystem::path(options.outDir);
    std::snprintf(name, sizeof name, "frame_%04d.png", f);
    hostkit::WritePNG((dir / name).string(), driver.ReadOutput(), w, h);
    std::snprintf(name, sizeof name, "mask_%04d.png", f);
    WriteField(effect.MaskFieldTarget(), (dir / name).string(), [](const float* p, float* c) {
      c[0] = p[0], c[1] = p[1], c[2] = p[2];
    });
    std::snprintf(name, sizeof name, "motion_%04d.png", f);
    WriteField(effect.MotionFieldTarget(), (dir / name).string(), [](const float* p, float* c) {
      c[0] = p[0], c[1] = p[1], c[2] = p[2];
    });
    // Velocity around mid-grey (0.25 per uv/s), displacement in blue (0.08 uv = full swing).
    std::snprintf(name, sizeof name, "phys_%04d.png", f);
    WriteField(effect.PhysFieldTarget(), (dir / name).string(), [](const float* p, float* c) {
      c[0] = 0.5f + p[0] * 0.25f, c[1] = 0.5f + p[1] * 0.25f;
      c[2] = 0.5f + std::sqrt(p[2] * p[2] + p[3] * p[3]) / 0.16f;
    });
    std::fprintf(stderr, "\rfxhost: frame %d/%d", f + 1, options.frames);
  }
  if (status == 0) std::fprintf(stderr, "\nfxhost: wrote %d frames with mask_, motion_ and phys_ fields to %s\n", options.frames, options.outDir.c_str());
  stage.Release();
  driver.Close();
  return status;
}

}  // namespace fxhost
