// fxhost render --dump-fields: render's frame loop with the effect linked in-process, whose mask, motion and
// physics fields are written as pictures beside each frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "commands/commands.h"
#include "effect/glimmerdrift.h"
#include "frame_driver.h"
#include "media/output_path.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "png_io.h"
#include "session/effect_stage.h"
#include "session/render_session.h"

namespace fxhost {

namespace {
uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Reads a float field and maps it to RGBA8 with `map(texel) -> rgb`; written under a temporary name, then renamed.
template <typename Map>
bool WriteField(const RenderTarget& t, const std::filesystem::path& path, Map map, std::string* error) {
  if (t.Framebuffer() == 0) return true;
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
  const std::filesystem::path temp = path.parent_path() / ("." + path.filename().string() + ".part");
  std::error_code ec;
  if (hostkit::WritePNG(temp.string(), out, t.Width(), t.Height(), error)) {
    std::filesystem::rename(temp, path, ec);
    if (!ec) return true;
  }
  std::filesystem::remove(temp, ec);
  *error = "cannot write " + path.string();
  return false;
}

// The fields of frame `index` of the output, named like it and in its folder: mask_, motion_ and phys_NNNN.png.
bool WriteFields(const IMAG_Glimmerdrift& effect, const std::filesystem::path& folder, int64_t index,
                 std::string* error) {
  const auto name = [&](const char* field) {
    char file[64];
    std::snprintf(file, sizeof file, "%s_%04lld.png", field, static_cast<long long>(index));
    return folder / file;
  };
  const auto colour = [](const float* p, float* c) { c[0] = p[0], c[1] = p[1], c[2] = p[2]; };
  // Velocity around mid-grey (0.25 per uv/s), displacement in blue (0.08 uv = full swing).
  const auto physics = [](const float* p, float* c) {
    c[0] = 0.5f + p[0] * 0.25f, c[1] = 0.5f + p[1] * 0.25f;
    c[2] = 0.5f + std::sqrt(p[2] * p[2] + p[3] * p[3]) / 0.16f;
  };
  return WriteField(effect.MaskFieldTarget(), name("mask"), colour, error) &&
         WriteField(effect.MotionFieldTarget(), name("motion"), colour, error) &&
         WriteField(effect.PhysFieldTarget(), name("phys"), physics, error);
}

}  // namespace

int RunRenderWithFields(const RenderOptions& options, int w, int h) {
  FollowHostTime(options.wallClock);
  IMAG_Glimmerdrift effect;
  if (!ApplySettings(DescribeEffect(effect), options.sets, [&](uint32_t i, float v) { effect.SetParameterFloat(i, v); }))
    return 2;
  const auto steps = reinterpret_cast<MediaRenderStepsEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaRenderStepsEntry));
  if (!steps) return 1;
  // The fields go where the frames go: the output's folder, or the folder of its pattern or file.
  const std::filesystem::path folder = OutputKindFor(options.outDir) == OutputKind::Folder
                                           ? std::filesystem::path(options.outDir)
                                           : std::filesystem::path(options.outDir).parent_path();
  hostkit::FrameDriver driver;
  EffectStage stage(effect);
  const FramePrepare prepare = [&](double fps, int width, int height, std::string* error) {
    if (!driver.Create(width, height, error) || !stage.Create(width, height, error) ||
        !driver.SetChain({&stage}, error))
      return 1;
    driver.Clock() = SessionClock(fps, options.bpm);
    return 0;
  };
  int64_t written = 0;  // the output numbers its frames from 0, whatever the first frame's number on the clock
  const FrameStep step = [&](std::vector<uint8_t>* frame, int64_t number, std::string* error) {
    if (!driver.Frame(number, *frame, error)) return false;
    *frame = driver.ReadOutput();
    return WriteFields(effect, folder, written++, error);
  };
  const int status = steps(&options, w, h, &prepare, &step);
  stage.Release();
  driver.Release();
  return status;
}

}  // namespace fxhost
