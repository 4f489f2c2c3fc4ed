// fxhost: loads the plugin headless and shows, renders and inspects it without a VJ application.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "live/live_keys.h"

namespace {

// CLI11's ranges let NaN through (every comparison with it is false): a float option is a finite number first.
const CLI::Validator kFinite(
    [](std::string& text) {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      return end != text.c_str() && *end == '\0' && std::isfinite(v) ? std::string() : "must be a finite number";
    },
    "FINITE");

// --matte and its tuning, the same for every command that reads an input.
// --chain: plugins in front of the positional one.
void AddChainOption(CLI::App* command, std::vector<std::string>* chain) {
  command->add_option("--chain", *chain,
                      "A plugin library in front of the plugin, repeatable: each one's output is the next one's input, "
                      "as in a host's effect stack (settings: --set \"PLUGIN NAME:NAME=VALUE\")");
}

void AddMatteOptions(CLI::App* command, fxhost::MatteSettings* matte) {
  command->add_option("--matte", matte->kind,
                      "Where the input's alpha comes from: alpha (its own), key (the --filter graph), motion (what moves "
                      "against a static camera's background), plate:PICTURE (difference against the empty scene) or "
                      "neural (the alpha plugin Qel Alpha in front, which finds the people on the GPU)")
      ->default_val("alpha");
  command->add_option("--matte-plugin", matte->plugin,
                      "neural: the alpha plugin's library (default: QelAlpha beside the plugin's)");
  command->add_option("--matte-from", matte->from, "A matte clip or PNG frames (e.g. from fxhost matte) whose luma becomes the alpha, frame for frame");
  command
      ->add_option("--matte-threshold", matte->threshold,
                   "motion and plate: colour distance (0-1) from the background that counts as the figure")
      ->default_val(0.08)
      ->check(kFinite);
  command->add_option("--matte-soften", matte->soften, "motion and plate: width of the soft edge in pixels")
      ->default_val(1.5)
      ->check(kFinite);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"fxhost: run the Qel Glimmerdrift video effect headless"};
  app.require_subcommand(1);

  fxhost::InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", "Print the plugin's information record and its parameters");
  infoCmd->add_option("plugin", info.plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());
  infoCmd->add_flag("--json", info.json, "One JSON object: the information record and a parameters array");

  fxhost::RenderOptions render;
  CLI::App* renderCmd = app.add_subcommand("render", "Render the demo figure, a clip, a picture or PNG frames through the plugin");
  renderCmd->add_option("plugin", render.plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());
  AddChainOption(renderCmd, &render.chain);
  renderCmd->add_option("--frames", render.frames, "Number of frames (default: the whole clip; 48 for the demo or a picture)")->check(CLI::Range(1, 1000000));
  renderCmd->add_option("--size", render.size, "Output size WxH (default: the input's; 320x180 for the demo)");
  renderCmd
      ->add_option("--fps", render.fps,
                   "Frames per second of the host clock and the output (default: the clip's, else 30)")
      ->check(kFinite)
      ->check(CLI::Range(1.0, 1000.0));
  renderCmd->add_option("--out", render.outDir, "Output: NAME.mp4, NAME.webm, NAME.mov, NAME_%04d.png, NAME.png or a folder")->default_val("out");
  renderCmd->add_option("--input,-i", render.input, "demo, a video, a picture, a folder of PNGs or a %04d.png pattern")->default_val("demo");
  renderCmd->add_option("--filter", render.filter, "FFmpeg filter graph applied to the input, e.g. \"chromakey=0x30a040:0.12\"");
  renderCmd->add_option("--start", render.start, "First frame (input frames skipped; host time starts at START/fps)")->default_val(0)->check(CLI::Range(0, 1000000));
  renderCmd->add_option("--background", render.background, "Behind the result: input (the untouched input frame), a colour (#rrggbb, black, white, grey, "
                       "checker), a picture, or a clip played frame for frame with the input");
  renderCmd->add_option("--preset", render.preset, "JSON preset applied before --set");
  renderCmd->add_option("--bpm", render.bpm, "Tempo sent to the plugin")
      ->default_val(120.0)
      ->check(kFinite)
      ->check(CLI::Range(1.0, 999.0));
  renderCmd->add_flag("--wall-clock", render.wallClock, "Effect clock on real time instead of host time (renders no longer repeat)");
  renderCmd->add_option("--set", render.sets, "Parameter value NAME=VALUE (name or display name; options also by label)");
  renderCmd->add_option("--contact-sheet", render.contactSheet, "Also write eight frames as one PNG grid");
  renderCmd->add_flag("--dump-fields", render.dumpFields, "Also write the analysis fields as pictures");
  renderCmd->add_flag("--overwrite", render.overwrite,
                      "Replace the frames of an earlier render in a folder or pattern output");
  AddMatteOptions(renderCmd, &render.matte);

  fxhost::MatteOptions matte;
  CLI::App* matteCmd = app.add_subcommand("matte", "Write the matte alone as grey frames, frame for frame aligned with the input");
  matteCmd->add_option("--input,-i", matte.input, "demo, a video, a picture, a folder of PNGs or a %04d.png pattern")->default_val("demo");
  matteCmd->add_option("--filter", matte.filter, "FFmpeg filter graph applied to the input (the keyer of --matte key)");
  matteCmd->add_option("--frames", matte.frames, "Number of frames (default: the whole clip; 48 for the demo or a picture)")->check(CLI::Range(1, 1000000));
  matteCmd->add_option("--size", matte.size, "Output size WxH (default: the input's; 320x180 for the demo)");
  matteCmd->add_option("--start", matte.start, "First frame (input frames skipped)")->default_val(0)->check(CLI::Range(0, 1000000));
  matteCmd->add_option("--fps", matte.fps, "Frames per second of the output (default: the clip's, else 30)")
      ->check(kFinite)
      ->check(CLI::Range(1.0, 1000.0));
  matteCmd->add_option("--out", matte.out, "Output: NAME.mp4, NAME.webm, NAME.mov, NAME_%04d.png, NAME.png or a folder")->default_val("matte");
  matteCmd->add_option("--chain", matte.chain,
                       "A plugin library, repeatable: the matte is the alpha of the last one's output, each feeding the "
                       "next (settings: --set \"PLUGIN NAME:NAME=VALUE\", the last plugin's without its name)");
  matteCmd->add_option("--set", matte.sets, "A setting of a --chain plugin");
  matteCmd->add_option("--contact-sheet", matte.contactSheet, "Also write eight frames as one PNG grid");
  matteCmd->add_flag("--overwrite", matte.overwrite,
                     "Replace the frames of an earlier matte in a folder or pattern output");
  AddMatteOptions(matteCmd, &matte.matte);

  fxhost::BenchOptions bench;
  CLI::App* benchCmd = app.add_subcommand("bench", "Time the plugin against a plain copy pass of the same size");
  benchCmd->add_option("plugin", bench.plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());
  AddChainOption(benchCmd, &bench.chain);
  benchCmd->add_option("--size", bench.size, "Output size WxH")->default_val("320x180");
  benchCmd->add_option("--frames", bench.frames, "Measured frames")->default_val(30)->check(CLI::Range(1, 100000));
  benchCmd->add_option("--warmup", bench.warmup, "Warm-up frames")->default_val(10)->check(CLI::Range(0, 100000));
  benchCmd->add_option("--set", bench.sets, "Parameter value NAME=VALUE (name or display name; options also by label)");
  benchCmd->add_flag("--switch", bench.switches,
                     "Time a new instance's instantiation and first frames, a second instance, and the frame after "
                     "each live change, each as a ratio to a warm frame");
  benchCmd->add_flag("--callgrind", bench.callgrind, "Instrument only the measured frames (run under valgrind --tool=callgrind --instr-atstart=no)");

  fxhost::PresetOptions preset;
  CLI::App* presetCmd = app.add_subcommand("preset", "Write the plugin's default parameter values as a JSON preset");
  presetCmd->add_option("plugin", preset.plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());
  presetCmd->add_option("--out", preset.out, "Preset file")->default_val("preset.json");

  fxhost::SheetOptions sheet;
  CLI::App* sheetCmd = app.add_subcommand("sheet", "A labelled contact sheet of renders across parameter values");
  sheetCmd->add_option("plugin", sheet.plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());
  AddChainOption(sheetCmd, &sheet.chain);
  sheetCmd->add_option("--vary", sheet.vary, "NAME=v1,v2,... (first: columns; more: rows)");
  sheetCmd->add_option("--look", sheet.look, "Instead of --vary: 'stickers' (each sticker kind up close) or 'drag' "
                       "(stickers on a swinging arm, dragged per pixel as first drawn and per sticker)");
  sheetCmd->add_option("--columns", sheet.columns, "Cells per row (default: the first --vary across)")->check(CLI::Range(1, 64));
  sheetCmd->add_option("--background", sheet.background, "Behind transparency: input (the untouched input frame), checker, black, white, grey, #RRGGBB, "
                      "a picture or a clip played frame for frame with the input")
      ->default_val("checker");
  sheetCmd->add_option("--set", sheet.sets, "Parameter value NAME=VALUE for every cell");
  sheetCmd->add_option("--preset", sheet.preset, "JSON preset for every cell");
  sheetCmd->add_option("--input,-i", sheet.input, "demo, a video, a picture, a folder of PNGs or a %04d.png pattern")->default_val("demo");
  sheetCmd->add_option("--filter", sheet.filter, "FFmpeg filter graph applied to the input");
  sheetCmd->add_option("--size", sheet.size, "Cell size WxH")->default_val("192x108");
  sheetCmd->add_option("--fps", sheet.fps, "Frames per second of the host clock")
      ->default_val(30.0)
      ->check(kFinite)
      ->check(CLI::Range(1.0, 1000.0));
  sheetCmd->add_option("--frame", sheet.frame, "The frame shown in each cell")->default_val(24)->check(CLI::Range(0, 100000));
  sheetCmd->add_option("--out", sheet.out, "PNG file")->default_val("sheet.png");
  AddMatteOptions(sheetCmd, &sheet.matte);
  sheetCmd->add_flag("--show-matte", sheet.showMatte, "A cell with the matte itself in front of each row");

  fxhost::LiveOptions live;
  CLI::App* liveCmd = app.add_subcommand("live", "The effect in a window, in real time, with every parameter on a panel");
  liveCmd->add_option("plugin", live.plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());
  AddChainOption(liveCmd, &live.chain);
  liveCmd->add_option("--input,-i", live.input, "demo, a video or picture (looped), a folder of PNGs, a %04d.png pattern or a camera /dev/videoN")->default_val("demo");
  liveCmd->add_option("--filter", live.filter, "FFmpeg filter graph applied to the input");
  liveCmd->add_option("--start", live.start, "First frame (input frames skipped; host time starts at START/fps)")->default_val(0)->check(CLI::Range(0, 1000000));
  liveCmd->add_option("--fps", live.fps, "Frames per second (default: the clip's, else 30)")
      ->check(kFinite)
      ->check(CLI::Range(1.0, 1000.0));
  liveCmd->add_option("--bpm", live.bpm, "Tempo sent to the plugin (the panel taps a new one)")
      ->default_val(120.0)
      ->check(kFinite)
      ->check(CLI::Range(1.0, 999.0));
  liveCmd->add_option("--preset", live.preset, "JSON preset applied before --set");
  liveCmd->add_option("--set", live.sets, "Parameter value NAME=VALUE (name or display name; options also by label)");
  liveCmd->add_option("--size", live.size, "The effect's render size WxH")->default_val("640x360");
  liveCmd->add_option("--window", live.window, "Window size WxH")->default_val("1280x720");
  liveCmd->add_option("--input-format", live.inputFormat, "FFmpeg demuxer by name (a /dev/video input means video4linux2)");
  liveCmd->add_option("--camera-size", live.cameraSize, "Size asked of a camera")->default_val("640x480");
  liveCmd->add_option("--camera-fps", live.cameraFps, "Frame rate asked of a camera")
      ->default_val(30.0)
      ->check(kFinite)
      ->check(CLI::Range(1.0, 240.0));
  liveCmd->add_option("--frames", live.frames, "Render this many frames in step with the input, then exit")->check(CLI::Range(1, 1000000));
  liveCmd->add_option("--screenshot", live.screenshot, "PNG of the whole window after the last frame");
  liveCmd->add_flag("--no-panel", live.noPanel, "Start with the panel hidden");
  liveCmd->add_option("--script", live.script, "Timed actions: lines of FRAME set NAME=V | key K | drag NAME F | expect NAME=V | screenshot FILE | save FILE | load FILE");
  liveCmd->add_option("--record", live.record, "File the record key writes (.mp4 H.264, .webm VP9 with alpha, .mov)")->default_val("fxhost_live.mp4");
  liveCmd->add_option("--monitor", live.monitor, "Monitor for fullscreen (0: the primary)")->default_val(0)->check(CLI::Range(0, 16));
  liveCmd->add_flag("--fullscreen", live.fullscreen, "Start fullscreen");
  liveCmd->add_option("--output-monitor", live.outputMonitor,
                      "Open the show window (the picture alone, borderless, fullscreen) on this monitor; the panel window "
                      "stays where it is")->check(CLI::Range(0, 16));
  liveCmd->add_option("--background", live.background,
                      "Behind the output: input (the untouched input frame), a colour (#rrggbb, black, white, grey, "
                      "checker) or a picture");
  liveCmd->add_option("--osc-port", live.oscPort, "UDP port for OSC control (0: none)")->default_val(9000)->check(CLI::Range(0, 65535));
  liveCmd
      ->add_option("--osc-bind", live.oscBind,
                   "Local address OSC listens on (default 127.0.0.1: this machine only; 0.0.0.0: every network, "
                   "where anyone may send)")
      ->default_val("127.0.0.1");
  liveCmd
      ->add_option("--osc-allow", live.oscAllow,
                   "Hosts or networks heard over OSC (192.168.1.20, 10.0.0.0/24, a name); others are dropped")
      ->delimiter(',');
  liveCmd->add_option("--preset-dir", live.presetDir,
                      "The folder OSC /preset NAME loads from (default: --preset's folder, else the working folder)");
  liveCmd->add_flag("--pass-times", live.passTimes, "The plugin's pass timing on, its section times on the panel (as FX_PASS_TIMES does)");
  AddMatteOptions(liveCmd, &live.matte);
  liveCmd->footer(fxhost::LiveShortcutsText() +
                  "\nMIDI: live opens a virtual input port \"fxhost live\" and listens to every other input port. "
                  "MIDI learn: click a parameter's M button on the panel, then move a control to bind it; the "
                  "bindings are saved in presets.\n"
                  "OSC (UDP --osc-port, on --osc-bind): /param/NAME f (a value in its range; an option also by its "
                  "label), /tap, /pause, /preset NAME (a preset in --preset-dir); a refused message is answered with "
                  "/fxhost/error s.\n");

  CLI11_PARSE(app, argc, argv);
  live.fpsGiven = liveCmd->count("--fps") > 0;
  render.fpsGiven = renderCmd->count("--fps") > 0;
  matte.fpsGiven = matteCmd->count("--fps") > 0;
  for (CLI::App* command : {renderCmd, matteCmd}) {
    if (command->count("--contact-sheet") > 0 &&
        (command == renderCmd ? render.contactSheet : matte.contactSheet).empty()) {
      std::fprintf(stderr, "fxhost: --contact-sheet needs a file name; it was given an empty one\n");
      return 2;
    }
  }
  // The last guard: whatever a command throws ends it with one line and a non-zero exit, never an abort.
  try {
    if (*presetCmd) return fxhost::RunPreset(preset);
    if (*sheetCmd) return fxhost::RunSheet(sheet);
    if (*benchCmd) return fxhost::RunBench(bench);
    if (*infoCmd) return fxhost::RunInfo(info);
    if (*renderCmd) return fxhost::RunRender(render);
    if (*liveCmd) return fxhost::RunLive(live);
    if (*matteCmd) return fxhost::RunMatte(matte);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxhost: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "fxhost: an unexpected failure\n");
  }
  return 1;
}
