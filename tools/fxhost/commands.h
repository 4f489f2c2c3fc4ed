// fxhost's subcommands.
#pragma once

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
};

int RunInfo(const InfoOptions& options);
int RunRender(const RenderOptions& options);

// "WxH" to two positive ints.
bool ParseSize(const std::string& text, int* w, int* h);
// Applies NAME=VALUE settings; on a bad one prints why (with what exists) and returns false.
bool ApplySettings(const hostkit::PluginHost& host, void* instance, const std::vector<std::string>& sets);

}  // namespace fxhost
