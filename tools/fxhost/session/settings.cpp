// The parameter settings and sizes every fxhost command reads from its command line.
#include <cstdio>
#include <cstdlib>

#include "session/settings.h"

namespace fxhost {

namespace {
// The largest texture the GL 4.1 drivers fxhost meets make (llvmpipe's and most GPUs'); the driver's own limit
// is checked again when the frame driver opens.
constexpr long kMaxSize = 16384;
// The most pixels a frame may have: the effect keeps a dozen full-size buffers of up to 8 bytes a pixel, so past
// this a frame alone takes gigabytes, and a software driver would render for hours.
constexpr long long kMaxPixels = 8192LL * 8192LL;
}  // namespace

bool ParseSize(const std::string& text, int* w, int* h, const char* option) {
  const size_t x = text.find_first_of("xX");
  char* end = nullptr;
  long ww = 0, hh = 0;
  bool ok = x != std::string::npos;
  if (ok) {
    ww = std::strtol(text.c_str(), &end, 10);
    ok = end == text.c_str() + x;
  }
  if (ok) {
    hh = std::strtol(text.c_str() + x + 1, &end, 10);
    ok = *end == '\0' && ww >= 1 && hh >= 1;
  }
  if (ok && (ww > kMaxSize || hh > kMaxSize)) {
    std::fprintf(stderr, "fxhost: %s %s is larger than %ldx%ld, the most fxhost renders (a GL driver may allow less)\n",
                 option, text.c_str(), kMaxSize, kMaxSize);
    return false;
  }
  if (ok && static_cast<long long>(ww) * hh > kMaxPixels) {
    std::fprintf(stderr,
                 "fxhost: %s %s has %lld pixels, more than the %lld (8192x8192) fxhost's memory budget allows\n",
                 option, text.c_str(), static_cast<long long>(ww) * hh, kMaxPixels);
    return false;
  }
  if (!ok) {
    std::fprintf(stderr, "fxhost: %s must be WxH with positive numbers, got '%s'\n", option, text.c_str());
    return false;
  }
  *w = static_cast<int>(ww);
  *h = static_cast<int>(hh);
  return true;
}

bool ApplySettings(const std::vector<hostkit::ParamDescription>& params, const std::vector<std::string>& sets,
                   const std::function<void(uint32_t, float)>& set) {
  for (const std::string& s : sets) {
    const size_t eq = s.find('=');
    const std::string name = eq == std::string::npos ? s : s.substr(0, eq);
    const std::string valueText = eq == std::string::npos ? "" : s.substr(eq + 1);
    const int index = hostkit::FindParamByName(params, name);
    if (index < 0 || eq == std::string::npos) {
      std::fprintf(stderr, "fxhost: %s '%s'. Parameters:", index < 0 ? "unknown parameter" : "missing =VALUE in",
                   Shown(s).c_str());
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
        std::fprintf(stderr, "fxhost: bad value '%s' for %s: expected", Shown(valueText).c_str(), p.name.c_str());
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

bool LoadPluginOrSay(hostkit::PluginHost* host, const std::string& path) {
  std::string error;
  if (host->Load(path, &error)) return true;
  std::fprintf(stderr, "fxhost: cannot load plugin %s: %s\n", path.c_str(), error.c_str());
  return false;
}

}  // namespace fxhost
