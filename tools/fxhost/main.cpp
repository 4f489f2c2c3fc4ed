// fxhost: loads the plugin headless and shows, renders and inspects it without a VJ application.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <vector>

#include "commands/command_line.h"
#include "commands/version.h"

int main(int argc, char** argv) {
  CLI::App app{"fxhost: run the Qel Glimmerdrift video effect headless"};
  app.require_subcommand(1);
  app.set_version_flag("--version", fxhost::VersionText,
                       "Print fxhost's version and the plugins it finds by default with theirs, then exit");
  const std::vector<fxhost::Command> commands = {fxhost::AddInfoCommand(app),   fxhost::AddRenderCommand(app),
                                                 fxhost::AddMatteCommand(app),  fxhost::AddBenchCommand(app),
                                                 fxhost::AddPresetCommand(app), fxhost::AddSheetCommand(app),
                                                 fxhost::AddLiveCommand(app)};
  CLI11_PARSE(app, argc, argv);
  // The last guard: whatever a command throws ends it with one line and a non-zero exit, never an abort.
  try {
    for (const fxhost::Command& command : commands)
      if (*command.app) return command.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxhost: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "fxhost: an unexpected failure\n");
  }
  return 1;
}
