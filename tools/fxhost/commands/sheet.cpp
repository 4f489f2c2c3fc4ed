// fxhost sheet: the --look cells drawn by the effect linked into fxhost, the sheet itself in the media module.
#include "commands/command_line.h"
#include "commands/commands.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/chain.h"

namespace fxhost {

// With --look the cells are made here as callbacks, and nothing is drawn until the module calls
// them. The size isn't parsed here, unlike in RunRender; it travels as text. Returns 2 for a
// refused look or neural matte and 1 without a module entry.
int RunSheet(const SheetOptions& options) {
  SheetOptions resolved = options;
  // The cells keep a reference to the options passed in, not to resolved, so those must live until
  // the sheet call returns. Drawing thus uses the settings as typed, without additions from the
  // neural matte. 'stickers' appends 8 cells, 'drag' 2.
  if (!options.look.empty() && !LookCells(options, &resolved.cells)) return 2;
  if (!ResolveNeuralMatte(resolved.plugin, &resolved.matte, &resolved.chain, &resolved.sets)) return 2;
  const auto sheet = reinterpret_cast<MediaSheetEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaSheetEntry));
  return sheet ? sheet(&resolved) : 1;
}

Command AddSheetCommand(CLI::App& app) {
  auto options = std::make_shared<SheetOptions>();
  CLI::App* command = app.add_subcommand("sheet", "A labelled contact sheet of renders across parameter values");
  AddPluginArgument(command, &options->plugin);
  AddChainOption(command, &options->chain);
  command->add_option("--vary", options->vary, "NAME=v1,v2,... (first: columns; more: rows)");
  command->add_option("--look", options->look,
                      "Instead of --vary: 'stickers' (each sticker kind up close) or 'drag' (stickers on a swinging "
                      "arm, dragged per pixel as first drawn and per sticker)");
  // The range applies only to a value that is typed, so --columns 0 is refused.
  command->add_option("--columns", options->columns, "Cells per row (default: the first --vary across)")
      ->check(CLI::Range(1, 64));
  command
      ->add_option("--background", options->background,
                   "Behind transparency: input (the untouched input frame), checker, black, white, grey, #RRGGBB, "
                   "a picture or a clip played frame for frame with the input")
      ->default_val("checker");
  AddSettingsOptions(command, &options->sets, &options->preset, "Parameter value NAME=VALUE for every cell",
                     "JSON preset for every cell");
  AddInputOptions(command, &options->input, &options->filter);
  AddSizeOption(command, &options->size, "Cell size WxH");
  // A fixed default, so no fpsGiven is needed as in render and matte.
  AddFpsOption(command, &options->fps, "Frames per second of the host clock")->default_val(30.0);
  AddTempoOption(command, &options->bpm);
  // Counted from 0: a 'drag' cell draws frames 0 to 24 by default, 25 in all, and shows the last.
  // The 'stickers' gallery is drawn at frame 0 whatever is given here.
  command->add_option("--frame", options->frame, "The frame shown in each cell")
      ->default_val(24)
      ->check(CLI::Range(0, 100000));
  AddOutputOptions(command, &options->out, "PNG file", nullptr);
  AddMatteOptions(command, &options->matte);
  command->add_flag("--show-matte", options->showMatte, "A cell with the matte itself in front of each row");
  return {command, [options] { return RunSheet(*options); }};
}

}  // namespace fxhost
