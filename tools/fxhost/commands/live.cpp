// fxhost live: the window lives in its own module, which a build without GLFW or Dear ImGui lacks.
#include <cstdio>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "live/live_keys.h"
#include "modules/media.h"
#include "modules/module_entry.h"
#include "session/chain.h"

namespace fxhost {

// Returns 2 when the matte cannot be resolved, 1 when the module or its entry cannot be had, and
// otherwise whatever exit code the module's run gives.
int RunLive(const LiveOptions& options) {
#ifdef FXHOST_LIVE_MODULE
  // Resolving takes pointers into the matte, chain and sets, so it works on a copy and the parsed
  // options stay as they were. It comes before the module is loaded, so a failure here ends the
  // command with no window opened.
  LiveOptions resolved = options;
  if (!ResolveNeuralMatte(resolved.plugin, &resolved.matte, &resolved.chain, &resolved.sets)) return 2;
  // The cast is unchecked: the function exported under kLiveEntry must have exactly the LiveEntry
  // signature.
  const auto live = reinterpret_cast<LiveEntry>(ModuleEntry(FXHOST_LIVE_MODULE, kLiveEntry));
  return live ? live(&resolved) : 1;
#else
  (void)options;
  std::fprintf(stderr, "fxhost: this fxhost was built without the live window (GLFW or Dear ImGui was missing)\n");
  return 1;
#endif
}

// CLI11 keeps raw pointers to the option fields and fills them at parse time, after this function
// has returned. The returned callback holds the shared options, so the Command must be kept until
// parsing is done or those pointers dangle.
Command AddLiveCommand(CLI::App& app) {
  auto options = std::make_shared<LiveOptions>();
  CLI::App* command =
      app.add_subcommand("live", "The effect in a window, in real time, with every parameter on a panel");
  AddPluginArgument(command, &options->plugin);
  AddChainOption(command, &options->chain);
  AddInputOptions(command, &options->input, &options->filter,
                  "demo, a video or picture (looped), a folder of PNGs, a %04d.png pattern or a camera /dev/videoN");
  AddStartOption(command, &options->start);
  AddFpsOption(command, &options->fps, "Frames per second (default: the clip's, else 30)");
  AddTempoOption(command, &options->bpm, "Tempo sent to the plugin (the panel taps a new one)");
  AddSettingsOptions(command, &options->sets, &options->preset);
  AddSizeOption(command, &options->size, "The effect's render size WxH");
  command->add_option("--window", options->window, "Window size WxH")->default_val("1280x720");
  // Any format given here makes the run treat the input as a camera, whatever its path: the camera
  // size and rate apply, and a motion matte learns as it goes.
  command->add_option("--input-format", options->inputFormat,
                      "FFmpeg demuxer by name (a /dev/video input means video4linux2)");
  // Size and rate are joined into the demuxer's options; the defaults give
  // video_size=640x480:framerate=30.000000.
  command->add_option("--camera-size", options->cameraSize, "Size asked of a camera")->default_val("640x480");
  command->add_option("--camera-fps", options->cameraFps, "Frame rate asked of a camera")
      ->default_val(30.0)
      ->check(FiniteNumber())
      ->check(CLI::Range(1.0, 240.0));
  // Counts window frames, including those drawn while paused. With 48, the loop ends after the
  // 48th, and vsync is off.
  AddFramesOption(command, &options->frames, "Render this many frames in step with the input, then exit");
  command->add_option("--screenshot", options->screenshot, "PNG of the whole window after the last frame");
  command->add_flag("--no-panel", options->noPanel, "Start with the panel hidden");
  command->add_option("--script", options->script,
                      "Timed actions: lines of FRAME set NAME=V | key K | drag NAME F | expect NAME=V | screenshot "
                      "FILE | save FILE | load FILE");
  command
      ->add_option("--record", options->record, "File the record key writes (.mp4 H.264, .webm VP9 with alpha, .mov)")
      ->default_val("fxhost_live.mp4");
  command->add_option("--monitor", options->monitor, "Monitor for fullscreen (0: the primary)")
      ->default_val(0)
      ->check(CLI::Range(0, 16));
  command->add_flag("--fullscreen", options->fullscreen, "Start fullscreen");
  // No default is set because 0 is a real monitor: the run opens the show window for any value
  // from 0 up, and that value then replaces --monitor for the fullscreen key too.
  command
      ->add_option("--output-monitor", options->outputMonitor,
                   "Open the show window (the picture alone, borderless, fullscreen) on this monitor; the panel window "
                   "stays where it is")
      ->check(CLI::Range(0, 16));
  command->add_option("--background", options->background,
                      "Behind the output: input (the untouched input frame), a colour (#rrggbb, black, white, grey, "
                      "checker) or a picture");
  command->add_option("--osc-port", options->oscPort, "UDP port for OSC control (0: none)")
      ->default_val(9000)
      ->check(CLI::Range(0, 65535));
  command
      ->add_option("--osc-bind", options->oscBind,
                   "Local address OSC listens on (default 127.0.0.1: this machine only; 0.0.0.0: every network, "
                   "where anyone may send)")
      ->default_val("127.0.0.1");
  command
      ->add_option("--osc-allow", options->oscAllow,
                   "Hosts or networks heard over OSC (192.168.1.20, 10.0.0.0/24, a name); others are dropped")
      ->delimiter(',');
  command->add_option("--preset-dir", options->presetDir,
                      "The folder OSC /preset NAME loads from (default: --preset's folder, else the working folder)");
  // The flag is passed on through the environment, set before the session loads the plugin, which
  // reads it at load.
  command->add_flag("--pass-times", options->passTimes,
                    "The plugin's pass timing on, its section times on the panel (as FX_PASS_TIMES does)");
  AddMatteOptions(command, &options->matte);
  command->footer(LiveShortcutsText() +
                  "\nMIDI: live opens a virtual input port \"fxhost live\" and listens to every other input port. "
                  "MIDI learn: click a parameter's M button on the panel, then move a control to bind it; the "
                  "bindings are saved in presets.\n"
                  "OSC (UDP --osc-port, on --osc-bind): /param/NAME f (a value in its range; an option also by its "
                  "label), /tap, /pause, /preset NAME (a preset in --preset-dir); a refused message is answered with "
                  "/fxhost/error s.\n");
  return {command, [options, command] {
            // The value alone cannot tell a typed rate from the default. For a 24 fps clip, --fps
            // 30 runs at 30, while leaving it out runs at 24.
            options->fpsGiven = command->count("--fps") > 0;
            if (!FileNamed(*command, "--screenshot", options->screenshot)) return 2;
            return RunLive(*options);
          }};
}

}  // namespace fxhost
