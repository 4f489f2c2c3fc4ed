// fxhost preset: every parameter's default written as a JSON preset that render, sheet and live read back.
#include <cstdio>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "session/render_session.h"

namespace fxhost {

// Reads the defaults from the parameter descriptions of the loaded plugin, without drawing a
// frame. Returns 1 when the plugin doesn't load or the preset can't be written, else 0.
int RunPreset(const PresetOptions& options) {
  hostkit::PluginHost host;
  if (!LoadPluginOrSay(&host, options.plugin)) return 1;
  const auto params = host.Params();
  // Filled in the order of params, so values[i] belongs to params[i]; WritePreset gets the two
  // lists side by side, and skipping an entry here would shift the rest.
  std::vector<float> values;
  for (const auto& p : params) values.push_back(p.defaultValue);
  std::string error;
  if (!WritePreset(options.out, host.Name(), host.UniqueId(), params, values, {}, "--out", {options.plugin}, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "fxhost: wrote the defaults of %zu parameters to %s\n", params.size(), options.out.c_str());
  return 0;
}

Command AddPresetCommand(CLI::App& app) {
  auto options = std::make_shared<PresetOptions>();
  CLI::App* command = app.add_subcommand("preset", "Write the plugin's default parameter values as a JSON preset");
  AddPluginArgument(command, &options->plugin);
  // Without --out the preset goes to preset.json in the working directory.
  command->add_option("--out", options->out, "Preset file")->default_val("preset.json");
  return {command, [options] { return RunPreset(*options); }};
}

}  // namespace fxhost
