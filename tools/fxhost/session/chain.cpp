// Chains: the alpha plugin for --matte neural, and settings addressed by plugin.
#include "session/chain.h"

#include <cstdio>
#include <filesystem>

#include "plugin_host.h"

namespace fxhost {

namespace fs = std::filesystem;

std::string AlphaPluginBeside(const std::string& plugin) {
  const fs::path effect(plugin);
  // The effect's extension is kept: /fx/Glow.so gives /fx/QelAlpha.so. A bare Glow.so has no
  // parent path and gives QelAlpha.so, relative to the working folder.
  return (effect.parent_path() / ("QelAlpha" + effect.extension().string())).string();
}

bool ResolveNeuralMatte(const std::string& plugin, MatteSettings* matte, std::vector<std::string>* chain,
                        std::vector<std::string>* sets) {
  if (matte->kind != "neural") {
    if (matte->plugin.empty()) return true;
    std::fprintf(stderr, "fxhost: --matte-plugin goes with --matte neural\n");
    return false;
  }
  const std::string alpha = matte->plugin.empty() ? AlphaPluginBeside(plugin) : matte->plugin;
  std::error_code ec;
  // With `ec` a path that cannot be examined counts as absent instead of throwing; a folder is
  // refused as well.
  if (!fs::is_regular_file(alpha, ec)) {
    std::fprintf(stderr,
                 "fxhost: --matte neural needs the alpha plugin Qel Alpha, which is not at %s (give its library with "
                 "--matte-plugin PATH)\n",
                 alpha.c_str());
    return false;
  }
  // Loaded once here so that a library that is no plugin is reported as the option given, not as a --chain link.
  hostkit::PluginHost probe;
  std::string why;
  if (!matte->plugin.empty() && !probe.Load(alpha, &why)) {
    std::fprintf(stderr, "fxhost: --matte-plugin %s cannot be loaded: %s\n", alpha.c_str(), why.c_str());
    return false;
  }
  // Both go in at the front: the effects behind it receive its alpha, and the caller's own
  // settings for Qel Alpha stay later in the list than this one.
  chain->insert(chain->begin(), alpha);
  sets->insert(sets->begin(), "Qel Alpha:Method=Neural");
  matte->kind = "alpha";
  return true;
}

bool RouteSettings(const std::vector<std::string>& names, const std::vector<std::string>& sets,
                   std::vector<std::vector<std::string>>* perLink, std::string* error) {
  // Each link gets a list, empty when nothing is addressed to it, so `perLink` can be indexed like
  // `names`.
  perLink->assign(names.size(), {});
  if (names.empty()) return true;
  for (const std::string& set : sets) {
    const size_t equals = set.find('=');
    const size_t colon = set.find(':');
    size_t link = names.size() - 1;
    std::string setting = set;
    // Only a colon before the equals sign names a plugin; a later one belongs to the value. In
    // "Qel Alpha:Threshold=0.4" the colon is at 9 and the equals sign at 19, so "Threshold=0.4"
    // goes to Qel Alpha. Without an equals sign any colon counts, since npos is the largest
    // size_t.
    if (colon != std::string::npos && colon < equals) {
      const std::string plugin = set.substr(0, colon);
      // The first match wins: when a plugin is in the chain twice, the later one cannot be
      // addressed by name unless it is last, where unprefixed settings go.
      size_t k = 0;
      while (k < names.size() && names[k] != plugin) ++k;
      if (k == names.size()) {
        std::string known;
        for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
        *error = "--set " + set + ": no plugin '" + plugin + "' in the chain (" + known + ")";
        return false;
      }
      link = k;
      setting = set.substr(colon + 1);
    }
    (*perLink)[link].push_back(setting);
  }
  return true;
}

}  // namespace fxhost
