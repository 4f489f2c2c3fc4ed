// winhost_compare: renders the demo figure through the Linux build of either plugin, with hostkit's frame driver,
// in exactly the frame protocol of winhost.exe (host time f / fps, the figure drawn at that time, the target
// cleared to transparent black, no beat info, the start-up frames before frame 0) and measures how close the
// Windows DLL's raw frames are.
// Exit 0 when every frame is within the limits, 1 when not, 2 on bad input or a failed render.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "demo_figure.h"
#include "frame_driver.h"
#include "plugin_host.h"
#include "plugin_stage.h"

namespace {
int Usage() {
  std::fprintf(stderr,
               "usage: winhost_compare PLUGIN.so WINDOWS_RGBA_DIR --size WxH --frames N --fps F\n"
               "                       --max-mean D --max-bad-percent P --bad-diff B [--set NAME=VALUE]...\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string pluginPath = argv[1], windowsDir = argv[2];
  int w = 160, h = 90, frames = 8, badDiff = 8;
  double fps = 30.0, maxMean = 0.0, maxBadPercent = 0.0;
  std::vector<std::pair<std::string, float>> sets;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = argv[i + 1];
    if (arg == "--size") {
      if (std::sscanf(value, "%dx%d", &w, &h) != 2 || w < 1 || h < 1) return Usage();
    } else if (arg == "--frames") {
      frames = std::atoi(value);
    } else if (arg == "--fps") {
      fps = std::atof(value);
    } else if (arg == "--max-mean") {
      maxMean = std::atof(value);
    } else if (arg == "--max-bad-percent") {
      maxBadPercent = std::atof(value);
    } else if (arg == "--bad-diff") {
      badDiff = std::atoi(value);
    } else if (arg == "--set") {
      const char* eq = std::strchr(value, '=');
      if (!eq) return Usage();
      sets.emplace_back(std::string(value, eq), static_cast<float>(std::atof(eq + 1)));
    } else {
      return Usage();
    }
  }
  if ((argc - 3) % 2 != 0 || frames < 1 || fps <= 0.0) return Usage();

  hostkit::FrameDriver driver;
  hostkit::PluginHost host;
  std::string error;
  if (!driver.Create(w, h, &error) || !host.Load(pluginPath, &error)) {
    std::fprintf(stderr, "winhost_compare: %s\n", error.c_str());
    return 2;
  }
  hostkit::PluginStage stage(host);
  if (!stage.Create(w, h, &error)) {
    std::fprintf(stderr, "winhost_compare: the plugin refused to instantiate\n");
    return 2;
  }
  int status = 0;
  for (const auto& [name, value] : sets) {
    const int index = host.FindParam(name, stage.Instance());
    if (index < 0 || !host.SetParam(stage.Instance(), static_cast<uint32_t>(index), value)) {
      std::fprintf(stderr, "winhost_compare: cannot set %s\n", name.c_str());
      status = 2;
    }
  }
  if (!driver.SetChain({&stage}, &error)) status = 2;
  driver.Clock().fps = fps;
  // The plugin's start-up frames run first, on the first input and not compared, as winhost renders them.
  for (int f = 0; status != 2 && f < frames; ++f) {
    if (!driver.Frame(f, hostkit::DrawFigure(w, h, driver.Clock().At(f).time), &error)) {
      std::fprintf(stderr, "winhost_compare: frame %d failed\n", f);
      status = 2;
      break;
    }
    const std::vector<uint8_t> expected = driver.ReadOutput();
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%04d.rgba", f);
    std::ifstream in(windowsDir + name, std::ios::binary);
    const std::vector<uint8_t> actual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (actual.size() != expected.size()) {
      std::fprintf(stderr, "winhost_compare: %s%s has %zu bytes, expected %zu\n", windowsDir.c_str(), name,
                   actual.size(), expected.size());
      status = 2;
      break;
    }
    int maxDiff = 0;
    double sum = 0.0;
    size_t bad = 0, differing = 0, covered = 0;
    const size_t pixels = expected.size() / 4;
    for (size_t p = 0; p < pixels; ++p) {
      int pixelMax = 0;
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(int(expected[p * 4 + c]) - int(actual[p * 4 + c]));
        sum += d;
        pixelMax = std::max(pixelMax, d);
      }
      maxDiff = std::max(maxDiff, pixelMax);
      if (pixelMax > 0) ++differing;
      if (pixelMax > badDiff) ++bad;
      if (expected[p * 4 + 3] > 0) ++covered;
    }
    const double mean = sum / double(expected.size());
    const double badPercent = 100.0 * double(bad) / double(pixels);
    // An empty frame on both sides would match trivially and prove nothing.
    const bool drawn = covered > pixels / 100;
    const bool ok = drawn && mean <= maxMean && badPercent <= maxBadPercent;
    if (!ok) status = 1;
    std::printf("frame %d: %dx%d, covered %.1f%%, max diff %d, mean diff %.4f, pixels differing %.2f%%, over %d: %.2f%% %s\n",
                f, w, h, 100.0 * double(covered) / double(pixels), maxDiff, mean,
                100.0 * double(differing) / double(pixels), badDiff, badPercent, ok ? "ok" : "TOO FAR");
  }
  stage.Release();
  host.Call(ffgl::kDeinitialise);
  return status;
}
