// fxhost render --dump-fields: the effect linked in-process, with its mask, motion and physics fields as pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "gl_helpers.h"
#include "headless_gl.h"
#include "png_io.h"

namespace fxhost {

namespace {
// Renders the demo figure through an effect instance in this process and writes, for each frame,
// the output picture plus three PNGs of the effect's internal fields. RunRenderWithFields drives
// it: DescribeEffect gives the parameter list the settings are checked against, ProcessEffectFrame
// draws one frame, and WriteField reads a float target back and turns it into bytes. Settings go
// in before SetupGL, and everything runs on the one headless context made at the start.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Reads a float field and maps it to RGBA8 with `map(texel) -> rgb`.
template <typename Map>
bool WriteField(const RenderTarget& t, const std::string& path, Map map) {
  // A field whose target has no framebuffer gets no picture, and nothing is read.
  if (t.Framebuffer() == 0) return false;
  const auto px = hostkit::ReadPixelsFloat(t.Framebuffer(), t.Width(), t.Height());
  std::vector<uint8_t> out(static_cast<size_t>(t.Width()) * static_cast<size_t>(t.Height()) * 4);
  // Both buffers hold four values a pixel, so i is the offset of the same pixel in each; map sees
  // all four floats but fills only three colours.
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

std::vector<hostkit::ParamDescription> DescribeEffect(const FXBase& effect) {
  std::vector<hostkit::ParamDescription> out;
  for (const ParameterInfo& info : effect.paramInfos) {
    hostkit::ParamDescription d;
    d.index = info.index;
    d.name = info.name;
    d.displayName = info.displayName;
    d.type = info.type;
    d.defaultValue = info.defaultValue;
    d.minimum = info.minimum;
    d.maximum = info.maximum;
    // Only options carry labels; for other types the list stays empty.
    if (info.type == ffgl::kTypeOption)
      for (const auto& e : info.elements) d.options.push_back(e.name);
    out.push_back(std::move(d));
  }
  return out;
}

// Draws one frame at time t into target and returns false as soon as one pass fails. The time is
// set once, so any start-up passes and the pass that counts share it.
bool ProcessEffectFrame(FXBase& effect, GLuint input, const hostkit::HostTarget& target, double t) {
  const auto w = static_cast<uint32_t>(target.width), h = static_cast<uint32_t>(target.height);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, target.width, target.height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  effect.SetHostTime(t);
  ffgl::HostTexture tex{w, h, w, h, input};
  ffgl::HostTexture* inputs[1] = {&tex};
  ffgl::ProcessRequest request{1, inputs, target.framebuffer};
  // A new instance's start-up frames show the input while it builds: run them on this frame first.
  while (effect.StartingUp())
    if (effect.ProcessFrame(request) != ffgl::kSuccess) return false;
  // Start-up passes are given this same target, so it is cleared again before the pass whose
  // picture is kept.
  glClear(GL_COLOR_BUFFER_BIT);
  return effect.ProcessFrame(request) == ffgl::kSuccess;
}

int RunRenderWithFields(const RenderOptions& options, int w, int h) {
  // Declared first so that it is destroyed last, after the effect and the target that hold GL
  // objects.
  hostkit::HeadlessGL gl;
  std::string error;
  if (!gl.Create(&error)) {
    std::fprintf(stderr, "fxhost: no OpenGL context: %s\n", error.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(options.outDir, ec);
  IMAG_Glimmerdrift effect;
  // A refused setting returns 2, before any of the effect's GL work; GL failures return 1.
  if (!ApplySettings(DescribeEffect(effect), options.sets, [&](uint32_t i, float v) { effect.SetParameterFloat(i, v); }))
    return 2;
  if (effect.SetupGL({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) != ffgl::kSuccess) {
    std::fprintf(stderr, "fxhost: the effect could not set up its GL resources\n");
    return 1;
  }
  hostkit::HostTarget target;
  target.Create(w, h);
  // Created without pixels; each pass of the loop fills it before the effect reads it.
  const GLuint input = hostkit::UploadTexture({}, w, h);
  int status = 0;
  for (int f = 0; f < options.frames && status == 0; ++f) {
    // Taken from the frame number rather than summed, so rounding errors do not pile up over a
    // long run.
    const double t = f / options.fps;
    hostkit::UpdateTexture(input, hostkit::DrawFigure(w, h, t), w, h);
    if (!ProcessEffectFrame(effect, input, target, t)) {
      std::fprintf(stderr, "fxhost: frame %d failed\n", f);
      status = 1;
      break;
    }
    char name[64];
    const auto dir = std::filesystem::path(options.outDir);
    // The four pictures of a frame share its number: frame 7 gives frame_0007.png, mask_0007.png
    // and so on.
    std::snprintf(name, sizeof name, "frame_%04d.png", f);
    hostkit::WritePNG((dir / name).string(), hostkit::ReadPixels(target.framebuffer, w, h), w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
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
    // Stillness gives 0.5, byte 128. A velocity of 1 gives 0.75, byte 191, and beyond 2 either way
    // Byte clamps. A displacement of 0.08 adds 0.08 / 0.16 = 0.5 and so reaches full blue.
    WriteField(effect.PhysFieldTarget(), (dir / name).string(), [](const float* p, float* c) {
      c[0] = 0.5f + p[0] * 0.25f, c[1] = 0.5f + p[1] * 0.25f;
      c[2] = 0.5f + std::sqrt(p[2] * p[2] + p[3] * p[3]) / 0.16f;
    });
    std::fprintf(stderr, "\rfxhost: frame %d/%d", f + 1, options.frames);
  }
  if (status == 0) std::fprintf(stderr, "\nfxhost: wrote %d frames with mask_, motion_ and phys_ fields to %s\n", options.frames, options.outDir.c_str());
  glDeleteTextures(1, &input);
  target.Release();
  effect.ReleaseGL();
  return status;
}

}  // namespace fxhost
