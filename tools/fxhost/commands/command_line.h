// The command line: each command declares its own options (in its file) from the groups declared here once, and
// main only dispatches to the command given.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "session/options.h"

namespace fxhost {

// Refuses NaN and infinity in a float option (CLI::Range alone lets NaN through).
const CLI::Validator& FiniteNumber();

// False after a line on stderr when `option` was given an empty name (empty otherwise means none asked for).
bool FileNamed(const CLI::App& command, const std::string& option, const std::string& name);
// FileNamed for --contact-sheet.
bool ContactSheetNamed(const CLI::App& command, const std::string& contactSheet);

// A command on the command line and what runs it once the line is parsed.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};

Command AddInfoCommand(CLI::App& app);
Command AddRenderCommand(CLI::App& app);
Command AddMatteCommand(CLI::App& app);
Command AddBenchCommand(CLI::App& app);
Command AddPresetCommand(CLI::App& app);
Command AddSheetCommand(CLI::App& app);
Command AddLiveCommand(CLI::App& app);

// The option groups several commands share. Where one command words a help text its own way, it passes it.
// The plugin library, positional, with the linked-in default's path.
void AddPluginArgument(CLI::App* command, std::string* plugin);
// --chain: plugins in front of the positional one.
void AddChainOption(CLI::App* command, std::vector<std::string>* chain,
                    const std::string& help =
                        "A plugin library in front of the plugin, repeatable: each one's output "
                        "is the next one's input, as in a host's effect stack (settings: --set "
                        "\"PLUGIN NAME:NAME=VALUE\")");
// --input and --filter.
inline constexpr const char* kInputHelp = "demo, a video, a picture, a folder of PNGs or a %04d.png pattern";
void AddInputOptions(CLI::App* command, std::string* input, std::string* filter,
                     const std::string& inputHelp = kInputHelp,
                     const std::string& filterHelp = "FFmpeg filter graph applied to the input");
// --start: input frames skipped.
void AddStartOption(CLI::App* command, int* start,
                    const std::string& help = "First frame (input frames skipped; host time starts at START/fps)");
// --frames of an input: the whole clip unless given.
void AddFramesOption(CLI::App* command, int* frames,
                     const std::string& help =
                         "Number of frames (default: the whole clip; 48 for the demo or a "
                         "picture)");
// --size, with its default shown when `size` has one.
void AddSizeOption(CLI::App* command, std::string* size, const std::string& help);
// --fps of the host clock.
CLI::Option* AddFpsOption(CLI::App* command, double* fps, const std::string& help);
// --out and, when `contactSheet` is given, --contact-sheet.
void AddOutputOptions(CLI::App* command, std::string* out, const std::string& help, std::string* contactSheet);
// --set and, when `preset` is given, --preset.
void AddSettingsOptions(CLI::App* command, std::vector<std::string>* sets, std::string* preset,
                        const std::string& setHelp =
                            "Parameter value NAME=VALUE (name or display name; options also "
                            "by label)",
                        const std::string& presetHelp = "JSON preset applied before --set");
// --bpm.
void AddTempoOption(CLI::App* command, double* bpm, const std::string& help = "Tempo sent to the plugin");
// --matte and its tuning, the same for every command that reads an input.
void AddMatteOptions(CLI::App* command, MatteSettings* matte);

}  // namespace fxhost
