// fxhost info: the information record and every parameter, as a table or as JSON.
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "headless_gl.h"

namespace fxhost {

namespace {

// Loads one plugin and prints its identity and parameters, as an aligned table or as a single JSON
// object. The run function checks both information records before either output reads them. The
// two outputs walk the same parameter list and share the type wording, in which any type value
// without a case of its own comes out as "colour".
const char* TypeName(uint32_t type) {
  switch (type) {
    case ffgl::kTypeBoolean: return "bool";
    case ffgl::kTypeEvent: return "event";
    case ffgl::kTypeStandard: return "range";
    case ffgl::kTypeOption: return "option";
    case ffgl::kTypeBuffer: return "buffer";
    case ffgl::kTypeInteger: return "integer";
    case ffgl::kTypeFile: return "file";
    case ffgl::kTypeText: return "text";
    default: return "colour";
  }
}
// Both record pointers are dereferenced unchecked, so the caller must have found them non-null, as
// RunInfo does. The ordered JSON type prints keys in the order they are added here.
void PrintJson(const hostkit::PluginHost& host) {
  const auto* info = host.Info();
  const auto* ext = host.ExtendedInfo();
  nlohmann::ordered_json doc;
  doc["name"] = host.Name();
  doc["uniqueId"] = host.UniqueId();
  doc["apiMajor"] = info->apiMajor;
  doc["apiMinor"] = info->apiMinor;
  doc["type"] = info->type == 0 ? "effect" : "source";
  doc["pluginMajor"] = ext->pluginMajor;
  doc["pluginMinor"] = ext->pluginMinor;
  doc["glDriver"] = hostkit::ProbeDriver();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : host.Params()) {
    std::string shown = p.name;
    for (char& c : shown)
      if (c == '_') c = ' ';
    nlohmann::ordered_json j;
    j["index"] = p.index;
    j["name"] = p.name;
    // The plugin's display name is used only when it is set and differs from the name; otherwise
    // "Glow_Size" becomes "Glow Size".
    j["displayName"] = (p.displayName.empty() || p.displayName == p.name) ? shown : p.displayName;
    j["type"] = TypeName(p.type);
    j["default"] = Tidy(p.defaultValue);
    // An option's range is that of its index: three labels give [0, 2]. The empty case comes first
    // because size() - 1 would wrap round to a huge unsigned number.
    j["range"] = p.type == ffgl::kTypeOption
                     ? nlohmann::ordered_json::array({0, p.options.empty() ? 0 : p.options.size() - 1})
                     : nlohmann::ordered_json::array({Tidy(p.minimum), Tidy(p.maximum)});
    j["options"] = p.options;
    list.push_back(j);
  }
  doc["parameters"] = list;
  std::printf("%s\n", doc.dump(2).c_str());
}
}  // namespace

int RunInfo(const InfoOptions& options) {
  hostkit::PluginHost host;
  if (!LoadPluginOrSay(&host, options.plugin)) return 1;
  const auto* info = host.Info();
  const auto* ext = host.ExtendedInfo();
  if (!info || !ext) {
    std::fprintf(stderr, "fxhost: %s returned no information record\n", options.plugin.c_str());
    return 1;
  }
  if (options.json) {
    PrintJson(host);
    return 0;
  }
  std::printf("Name:        %s\n", host.Name().c_str());
  std::printf("Identifier:  %s\n", host.UniqueId().c_str());
  std::printf("API:         %u.%u\n", info->apiMajor, info->apiMinor);
  std::printf("Type:        %s\n", info->type == 0 ? "effect" : "source");
  std::printf("Version:     %u.%u\n", ext->pluginMajor, ext->pluginMinor);
  std::printf("GL driver:   %s\n", hostkit::ProbeDriver().c_str());
  const auto params = host.Params();
  std::printf("Parameters:  %zu\n\n", params.size());
  std::printf("%-3s  %-14s  %-14s  %-6s  %-8s  %s\n", "#", "name", "display name", "type", "default", "range or options");
  for (const auto& p : params) {
    std::string shown = p.name;
    for (char& c : shown)
      if (c == '_') c = ' ';
    std::string range;
    char def[32];
    if (p.type == ffgl::kTypeOption) {
      // The comma goes in from the second label on: Off and On give "0 Off, 1 On".
      for (size_t k = 0; k < p.options.size(); ++k) range += (k ? ", " : "") + std::to_string(k) + " " + p.options[k];
      // An option's default is an index into its labels; one past the end prints "?" instead of
      // reading outside the list. A long label is cut to the 31 characters def can hold.
      const size_t d = static_cast<size_t>(p.defaultValue);
      std::snprintf(def, sizeof def, "%s", d < p.options.size() ? p.options[d].c_str() : "?");
    } else {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g .. %g", static_cast<double>(p.minimum), static_cast<double>(p.maximum));
      range = buf;
      std::snprintf(def, sizeof def, "%g", static_cast<double>(p.defaultValue));
    }
    std::printf("%-3u  %-14s  %-14s  %-6s  %-8s  %s\n", p.index, p.name.c_str(), shown.c_str(), TypeName(p.type), def,
                range.c_str());
  }
  return 0;
}

Command AddInfoCommand(CLI::App& app) {
  // CLI11 writes into these fields while parsing, after this function has returned. The lambda
  // shares their ownership, so the Command has to be kept until parsing and the run are over.
  auto options = std::make_shared<InfoOptions>();
  CLI::App* command = app.add_subcommand("info", "Print the plugin's information record and its parameters");
  AddPluginArgument(command, &options->plugin);
  command->add_flag("--json", options->json, "One JSON object: the information record and a parameters array");
  return {command, [options] { return RunInfo(*options); }};
}

}  // namespace fxhost
