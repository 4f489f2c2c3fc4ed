// fxhost matte: the size checked, the mattes themselves made in the media module (OpenCV and FFmpeg).
#include <cstdio>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/chain.h"

namespace fxhost {

// Returns 2 for options that can't be used, 1 when the media module gives no entry, and otherwise
// the entry's own result. The parsed options stay untouched: a neural matte rewrites the chain and
// settings of a copy.
int RunMatte(const MatteOptions& options) {
  int w = 0, h = 0;
  // No --size: 0 x 0, the input's own size once it is open.
  if (!options.size.empty() && !ParseSize(options.size, &w, &h)) return 2;
  // --matte neural: the alpha plugin draws the matte ("View" "Matte") after whatever --chain gives.
  MatteOptions resolved = options;
  // Collected apart from the user's own chain and settings, so that a --chain given along with a
  // neural matte can still be told from the plugins the matte brings.
  std::vector<std::string> neural;
  std::vector<std::string> neuralSets;
  if (!ResolveNeuralMatte(hostkit::DefaultPluginPath(), &resolved.matte, &neural, &neuralSets)) return 2;
  if (!neural.empty()) {
    if (!resolved.chain.empty()) {
      std::fprintf(stderr, "fxhost: matte takes --matte neural or --chain, not both\n");
      return 2;
    }
    resolved.chain = neural;
    // The order in the list is the matte's settings, then the user's, then the view. With --set
    // A=1 it ends as: neuralSets, A=1, Qel Alpha:View=Matte.
    resolved.sets.insert(resolved.sets.begin(), neuralSets.begin(), neuralSets.end());
    resolved.sets.push_back("Qel Alpha:View=Matte");
    // Tells MatteWithMedia to take the chain's picture as it is. Without the flag it would run
    // MatteAsGrey over a frame that already shows the matte.
    resolved.chainDrawsMatte = true;
  }
  // The cast is unchecked, so MediaMatteEntry has to match the function exported under this name,
  // and both sides need the same layout of MatteOptions.
  const auto matte = reinterpret_cast<MediaMatteEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaMatteEntry));
  return matte ? matte(&resolved, w, h) : 1;
}

Command AddMatteCommand(CLI::App& app) {
  auto options = std::make_shared<MatteOptions>();
  CLI::App* command =
      app.add_subcommand("matte", "Write the matte alone as grey frames, frame for frame aligned with the input");
  AddInputOptions(command, &options->input, &options->filter, kInputHelp,
                  "FFmpeg filter graph applied to the input (the keyer of --matte key)");
  AddFramesOption(command, &options->frames);
  AddSizeOption(command, &options->size, "Output size WxH (default: the input's; 320x180 for the demo)");
  AddStartOption(command, &options->start, "First frame (input frames skipped)");
  AddFpsOption(command, &options->fps, "Frames per second of the output (default: the clip's, else 30)");
  AddTempoOption(command, &options->bpm, "Tempo sent to the --chain plugins");
  AddOutputOptions(command, &options->out, "Output: NAME.mp4, NAME.webm, NAME.mov, NAME_%04d.png, NAME.png or a folder",
                   &options->contactSheet);
  AddChainOption(command, &options->chain,
                 "A plugin library, repeatable: the matte is the alpha of the last one's output, each feeding the "
                 "next (settings: --set \"PLUGIN NAME:NAME=VALUE\", the last plugin's without its name)");
  AddSettingsOptions(command, &options->sets, nullptr, "A setting of a --chain plugin");
  command->add_flag("--overwrite", options->overwrite,
                    "Replace the frames of an earlier matte in a folder or pattern output");
  AddMatteOptions(command, &options->matte);
  return {command, [options, command] {
            // Can only be asked after parsing, which is why it sits in the callback: it tells a
            // rate typed by the user from the field's initial value.
            options->fpsGiven = command->count("--fps") > 0;
            if (!ContactSheetNamed(*command, options->contactSheet)) return 2;
            return RunMatte(*options);
          }};
}

}  // namespace fxhost
