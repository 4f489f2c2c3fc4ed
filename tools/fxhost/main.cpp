// fxhost: loads the plugin headless and shows, renders and inspects it without a VJ application.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"fxhost: run the Qel Glimmerdrift video effect headless"};
  app.require_subcommand(1);

  fxhost::InfoOptions info;
  CLI::App* infoCmd = app.add_subcommand("info", "Print the plugin's information record and its parameters");
  infoCmd->add_option("plugin", info.plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());

  fxhost::RenderOptions render;
  CLI::App* renderCmd = app.add_subcommand("render", "Render the built-in demo figure through the plugin into PNG files");
  renderCmd->add_option("plugin", render.plugin, "Path of the plugin library")->default_val(hostkit::DefaultPluginPath());
  renderCmd->add_option("--frames", render.frames, "Number of frames")->default_val(30)->check(CLI::Range(1, 100000));
  renderCmd->add_option("--size", render.size, "Output size WxH")->default_val("320x180");
  renderCmd->add_option("--fps", render.fps, "Frames per second of the host clock")->default_val(30.0)->check(CLI::Range(1.0, 1000.0));
  renderCmd->add_option("--out", render.outDir, "Output folder for frame_NNNN.png")->default_val("out");
  renderCmd->add_option("--set", render.sets, "Parameter value NAME=VALUE (name or display name; options also by label)");
  renderCmd->add_option("--contact-sheet", render.contactSheet, "Also write eight frames as one PNG grid");
  renderCmd->add_flag("--dump-fields", render.dumpFields, "Also write the analysis fields as pictures");

  CLI11_PARSE(app, argc, argv);
  if (*infoCmd) return fxhost::RunInfo(info);
  if (*renderCmd) return fxhost::RunRender(render);
  return 1;
}
