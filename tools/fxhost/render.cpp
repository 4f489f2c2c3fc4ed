// fxhost render: the demo figure through the plugin into a PNG sequence.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands.h"
#include "demo_figure.h"
#include "gl_helpers.h"
#include "headless_gl.h"
#include "png_io.h"

namespace fxhost {

bool ParseSize(const std::string& text, int* w, int* h) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  char* end = nullptr;
  const long ww = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + x) return false;
  const long hh = std::strtol(text.c_str() + x + 1, &end, 10);
  if (*end != '\0' || ww < 1 || hh < 1 || ww > 16384 || hh > 16384) return false;
  *w = static_cast<int>(ww);
  *h = static_cast<int>(hh);
  return true;
}

namespace {
int FindByName(const std::vector<hostkit::ParamDescription>& params, const std::string& name) {
  for (const auto& p : params) {
    std::string shown = p.name;
    for (char& c : shown)
      if (c == '_') c = ' ';
    if (p.name == name || shown == name || (!p.displayName.empty() && p.displayName == name))
      return static_cast<int>(p.index);
  }
  return -1;
}
}  // namespace

bool ApplySettings(const std::vector<hostkit::ParamDescription>& params, const std::vector<std::string>& sets,
                   const std::function<void(uint32_t, float)>& set) {
  for (const std::string& s : sets) {
    const size_t eq = s.find('=');
    const std::string name = eq == std::string::npos ? s : s.substr(0, eq);
    const std::string valueText = eq == std::string::npos ? "" : s.substr(eq + 1);
    const int index = FindByName(params, name);
    if (index < 0 || eq == std::string::npos) {
      std::fprintf(stderr, "fxhost: %s '%s'. Parameters:", index < 0 ? "unknown parameter" : "missing =VALUE in",
                   s.c_str());
      for (const auto& p : params) std::fprintf(stderr, " %s", p.name.c_str());
      std::fprintf(stderr, "\n");
      return false;
    }
    const auto& p = params[static_cast<size_t>(index)];
    float value = 0.0f;
    bool found = false;
    if (p.type == ffgl::kTypeOption) {
      for (size_t k = 0; k < p.options.size(); ++k)
        if (p.options[k] == valueText) value = static_cast<float>(k), found = true;
    }
    if (!found) {
      char* end = nullptr;
      value = std::strtof(valueText.c_str(), &end);
      const float lo = p.type == ffgl::kTypeOption ? 0.0f : p.minimum;
      const float hi = p.type == ffgl::kTypeOption ? static_cast<float>(p.options.size()) - 1.0f : p.maximum;
      if (valueText.empty() || *end != '\0' || !(value >= lo && value <= hi)) {
        std::fprintf(stderr, "fxhost: bad value '%s' for %s: expected", valueText.c_str(), p.name.c_str());
        if (p.type == ffgl::kTypeOption) {
          for (size_t k = 0; k < p.options.size(); ++k) std::fprintf(stderr, " %zu (%s)", k, p.options[k].c_str());
        } else {
          std::fprintf(stderr, " a number from %g to %g", static_cast<double>(lo), static_cast<double>(hi));
        }
        std::fprintf(stderr, "\n");
        return false;
      }
    }
    set(static_cast<uint32_t>(index), value);
  }
  return true;
}

bool WriteContactSheet(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w, int h,
                       int columns) {
  if (frames.empty()) return false;
  const int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
  const int gap = 4;
  const int sw = columns * w + (columns + 1) * gap, sh = rows * h + (rows + 1) * gap;
  std::vector<uint8_t> sheet(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4, 0);
  for (size_t i = 0; i < sheet.size(); i += 4) sheet[i] = sheet[i + 1] = sheet[i + 2] = 24, sheet[i + 3] = 255;
  for (size_t k = 0; k < frames.size(); ++k) {
    const int col = static_cast<int>(k) % columns;
    const int row = rows - 1 - static_cast<int>(k) / columns;  // first frame at the top left
    const int ox = gap + col * (w + gap), oy = gap + row * (h + gap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = &frames[k][(static_cast<size_t>(y) * w + x) * 4];
        uint8_t* d = &sheet[(static_cast<size_t>(oy + y) * sw + ox + x) * 4];
        const int bg = ((x / 12 + y / 12) % 2) ? 150 : 110;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::min(255, s[c] + bg * (255 - s[3]) / 255));
      }
  }
  return hostkit::WritePNG(path, sheet, sw, sh);
}

int RunRender(const RenderOptions& options) {
  int w = 0, h = 0;
  if (!ParseSize(options.size, &w, &h)) {
    std::fprintf(stderr, "fxhost: --size must be WxH with positive numbers, got '%s'\n", options.size.c_str());
    return 2;
  }
  if (options.dumpFields) return RunRenderWithFields(options, w, h);
  hostkit::HeadlessGL gl;
  std::string error;
  if (!gl.Create(&error)) {
    std::fprintf(stderr, "fxhost: no OpenGL context: %s\n", error.c_str());
    return 1;
  }
  hostkit::PluginHost host;
  if (!host.Load(options.plugin, &error)) {
    std::fprintf(stderr, "fxhost: cannot load %s: %s\n", options.plugin.c_str(), error.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(options.outDir, ec);
  if (ec) {
    std::fprintf(stderr, "fxhost: cannot create %s: %s\n", options.outDir.c_str(), ec.message().c_str());
    return 1;
  }

  void* instance = host.Instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  if (!instance) {
    std::fprintf(stderr, "fxhost: the plugin refused to instantiate (see its log above)\n");
    return 1;
  }
  int status = 0;
  const auto set = [&](uint32_t i, float v) { host.SetParam(instance, i, v); };
  if (!ApplySettings(host.Params(instance), options.sets, set)) status = 2;

  hostkit::HostTarget target;
  const GLuint input = status == 0 ? hostkit::UploadTexture({}, w, h) : 0;
  if (status == 0 && !target.Create(w, h)) {
    std::fprintf(stderr, "fxhost: cannot create a %dx%d framebuffer\n", w, h);
    status = 1;
  }
  std::vector<std::vector<uint8_t>> sheetFrames;
  const int sheetStep = std::max(1, options.frames / 8);
  for (int f = 0; status == 0 && f < options.frames; ++f) {
    const double t = f / options.fps;
    hostkit::UpdateTexture(input, hostkit::DrawFigure(w, h, t), w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    host.SetTime(instance, t);
    const ffgl::HostTexture tex{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w),
                                static_cast<uint32_t>(h), input};
    if (host.ProcessFrame(instance, tex, target.framebuffer) != ffgl::kSuccess) {
      std::fprintf(stderr, "fxhost: frame %d failed\n", f);
      status = 1;
      break;
    }
    const auto pixels = hostkit::ReadPixels(target.framebuffer, w, h);
    if (!options.contactSheet.empty() && f % sheetStep == sheetStep - 1 && sheetFrames.size() < 8)
      sheetFrames.push_back(pixels);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    char name[64];
    std::snprintf(name, sizeof name, "frame_%04d.png", f);
    const std::string path = (std::filesystem::path(options.outDir) / name).string();
    if (!hostkit::WritePNG(path, pixels, w, h, &error)) {
      std::fprintf(stderr, "fxhost: cannot write %s: %s\n", path.c_str(), error.c_str());
      status = 1;
      break;
    }
    std::fprintf(stderr, "\rfxhost: frame %d/%d", f + 1, options.frames);
  }
  if (status == 0 && !options.contactSheet.empty() && !WriteContactSheet(options.contactSheet, sheetFrames, w, h, 4)) {
    std::fprintf(stderr, "fxhost: cannot write the contact sheet %s\n", options.contactSheet.c_str());
    status = 1;
  }
  if (options.frames > 0 && status == 0) std::fprintf(stderr, "\nfxhost: wrote %d frames to %s\n", options.frames, options.outDir.c_str());
  if (input) glDeleteTextures(1, &input);
  target.Release();
  host.Deinstantiate(instance);
  host.Call(ffgl::kDeinitialise);
  return status;
}

}  // namespace fxhost
