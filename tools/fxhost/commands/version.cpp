// fxhost --version: fxhost's version, and each default plugin's as a host would show it (major.minor).
#include "commands/version.h"

#include <filesystem>

#include "plugin_host.h"
#include "qel_version.h"
#include "session/chain.h"

namespace fxhost {

namespace {

std::string PluginLine(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return path + ": not found";
  hostkit::PluginHost host;
  std::string error;
  if (!host.Load(path, &error)) return path + ": cannot load: " + error;
  const auto* ext = host.ExtendedInfo();
  if (!host.Info() || !ext) return path + ": no information record";
  return host.Name() + " " + std::to_string(ext->pluginMajor) + "." + std::to_string(ext->pluginMinor) + "  " + path;
}

}  // namespace

std::string VersionText() {
  const std::string effect = hostkit::DefaultPluginPath();
  return "fxhost " QEL_VERSION_STRING "\n" + PluginLine(effect) + "\n" + PluginLine(AlphaPluginBeside(effect));
}

}  // namespace fxhost
