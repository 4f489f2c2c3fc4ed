// fxhost render: the size checked, then the frames drawn by the plugin in the media module, or by the linked-in
// effect for the fields dump.
#include "commands/command_line.h"
#include "commands/commands.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/chain.h"

namespace fxhost {

// Picks one of two routes after the size check: RunRenderWithFields for --dump-fields, or the
// media module's entry for everything else. Returns 2 for a size or neural matte that is refused
// and 1 when the entry can't be had; otherwise the result comes from the route taken.
int RunRender(const RenderOptions& options) {
  // Both stay 0 unless --size is given; 640x360 gives w = 640 and h = 360.
  int w = 0, h = 0;
  // No --size: 0 x 0, the input's own size once it is open.
  if (!options.size.empty() && !ParseSize(options.size, &w, &h)) return 2;
  // The fields dump draws through the linked-in effect, in render's frame loop.
  if (options.dumpFields) {
    RenderOptions resolved = options;
    // This route needs a definite count, so zero or less becomes 30 while --frames 12 stays 12.
    // The other route passes the count on unchanged.
    if (resolved.frames <= 0) resolved.frames = 30;
    return RunRenderWithFields(resolved, w, h);
  }
  RenderOptions resolved = options;
  // Works directly on the copy's chain and settings, unlike RunMatte, which keeps them apart to
  // refuse a mix with --chain. It has to come before the entry is called, because the module sees
  // only this copy.
  if (!ResolveNeuralMatte(resolved.plugin, &resolved.matte, &resolved.chain, &resolved.sets)) return 2;
  const auto render = reinterpret_cast<MediaRenderEntry>(ModuleEntry(FXHOST_MEDIA_MODULE, kMediaRenderEntry));
  // The module gets a pointer to a local, which is valid only until this call returns.
  return render ? render(&resolved, w, h) : 1;
}

Command AddRenderCommand(CLI::App& app) {
  // The option fields are bound by address and filled during parsing, after this function has
  // returned. The shared pointer held by the callback keeps them alive until then.
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command =
      app.add_subcommand("render", "Render the demo figure, a clip, a picture or PNG frames through the plugin");
  AddPluginArgument(command, &options->plugin);
  AddChainOption(command, &options->chain);
  AddFramesOption(command, &options->frames);
  AddSizeOption(command, &options->size, "Output size WxH (default: the input's; 320x180 for the demo)");
  AddFpsOption(command, &options->fps,
               "Frames per second of the host clock and the output (default: the clip's, else 30)");
  AddOutputOptions(command, &options->outDir,
                   "Output: NAME.mp4, NAME.webm, NAME.mov, NAME_%04d.png, NAME.png or a folder",
                   &options->contactSheet);
  AddInputOptions(command, &options->input, &options->filter, kInputHelp,
                  "FFmpeg filter graph applied to the input, e.g. \"chromakey=0x30a040:0.12\"");
  AddStartOption(command, &options->start);
  command->add_option("--background", options->background,
                      "Behind the result: input (the untouched input frame), a colour (#rrggbb, black, white, grey, "
                      "checker), a picture, or a clip played frame for frame with the input");
  AddSettingsOptions(command, &options->sets, &options->preset);
  AddTempoOption(command, &options->bpm);
  command->add_flag("--wall-clock", options->wallClock,
                    "Effect clock on real time instead of host time (renders no longer repeat)");
  command->add_flag("--dump-fields", options->dumpFields, "Also write the analysis fields as pictures");
  command->add_flag("--overwrite", options->overwrite,
                    "Replace the frames of an earlier render in a folder or pattern output");
  AddMatteOptions(command, &options->matte);
  return {command, [options, command] {
            // Frame rate and contact sheet are checked here because both need the parsed command
            // line: count is above 0 only if --fps was typed.
            options->fpsGiven = command->count("--fps") > 0;
            if (!ContactSheetNamed(*command, options->contactSheet)) return 2;
            return RunRender(*options);
          }};
}

}  // namespace fxhost
