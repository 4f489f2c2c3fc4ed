// fxhost's subcommands.
#pragma once

#include <vector>

#include "gl_helpers.h"
#include "plugin_host.h"
#include "session/options.h"
#include "session/settings.h"

namespace fxhost {

int RunInfo(const InfoOptions& options);
int RunPreset(const PresetOptions& options);
int RunRender(const RenderOptions& options);

int RunSheet(const SheetOptions& options);
// The cells of `options.look`, drawn by the linked-in effect; false after a line on stderr for an unknown look.
bool LookCells(const SheetOptions& options, std::vector<SheetOptions::Cell>* cells);

int RunMatte(const MatteOptions& options);

// Opens the live window through the live module; a one-line error when fxhost was built without it.
int RunLive(const LiveOptions& options);

int RunBench(const BenchOptions& options);

// Renders through the effect linked into fxhost (not the plugin library) and writes the analysis
// fields next to every frame.
int RunRenderWithFields(const RenderOptions& options, int w, int h);

}  // namespace fxhost
