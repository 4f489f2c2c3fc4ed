// fxhost's subcommands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace fxhost {

struct InfoOptions {
  std::string plugin;
};

struct RenderOptions {
  std::string plugin;
  int frames = 30;
  std::string size = "320x180";
  double fps = 30.0;
  std::string outDir = "out";
  std::vector<std::string> sets;
  bool dumpFields = false;
  std::string contactSheet;  // PNG of eight frames in a 4 x 2 grid, over a checkerboard
};

// Composes premultiplied RGBA8 frames (rows bottom-up) into a grid over a grey checkerboard and writes a PNG.
bool WriteContactSheet(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w, int h,
                       int columns);

int RunInfo(const InfoOptions& options);
int RunRender(const RenderOptions& options);

// "WxH" to two positive ints.
bool ParseSize(const std::string& text, int* w, int* h);
// Applies NAME=VALUE settings through `set`; on a bad one prints why (with what exists) and returns false.
bool ApplySettings(const std::vector<hostkit::ParamDescription>& params, const std::vector<std::string>& sets,
                   const std::function<void(uint32_t index, float value)>& set);

// Renders through the effect linked into fxhost (not the plugin library) and writes the analysis
// fields next to every frame.
int RunRenderWithFields(const RenderOptions& options, int w, int h);

}  // namespace fxhost
