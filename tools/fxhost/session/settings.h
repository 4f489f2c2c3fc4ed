// The parameter settings and sizes every fxhost command reads from its command line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace fxhost {

// Loads the plugin at `path` into `host`; on failure prints why and returns false.
bool LoadPluginOrSay(hostkit::PluginHost* host, const std::string& path);
// "WxH" to two positive ints; on a bad size prints why (naming `option` and the limit) and returns false.
bool ParseSize(const std::string& text, int* w, int* h, const char* option = "--size");
// Applies NAME=VALUE settings through `set`; on a bad one prints why (with what exists) and returns false.
bool ApplySettings(const std::vector<hostkit::ParamDescription>& params, const std::vector<std::string>& sets,
                   const std::function<void(uint32_t index, float value)>& set);

// A float as the shortest decimal that reads back to it (0.04 rather than 0.0399999991).
double Tidy(float v);
// Text from a file or the network as it may appear in a one-line message: control characters (a newline in a
// name) escaped as JSON writes them, bytes that are not UTF-8 replaced.
std::string Shown(const std::string& text);

}  // namespace fxhost
