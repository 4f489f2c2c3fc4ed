// The commands that decode and encode through FFmpeg (render, sheet), built as a module beside fxhost.
#pragma once

#include "commands.h"

namespace fxhost {

// fxhost opens the module only when one of these commands runs, so info, preset and bench never map
// FFmpeg's libraries (some of them run CPU probes at load time that valgrind cannot decode).

// Inside the module: `render` once its size is known and it is not a --dump-fields run; `sheet` whole.
int RenderWithMedia(const RenderOptions& options, int w, int h);
int SheetWithMedia(const SheetOptions& options);

// The live window's module (GLFW and Dear ImGui besides FFmpeg) exports one more.
int LiveWithMedia(const LiveOptions& options);

// The modules' exported entry points. Both sides come from one build with one compiler, so the option
// structs cross as they are.
using MediaRenderEntry = int (*)(const RenderOptions* options, int w, int h);
using MediaSheetEntry = int (*)(const SheetOptions* options);
inline constexpr const char* kMediaRenderEntry = "FxhostMediaRender";
inline constexpr const char* kMediaSheetEntry = "FxhostMediaSheet";
using LiveEntry = int (*)(const LiveOptions* options);
inline constexpr const char* kLiveEntry = "FxhostLive";

}  // namespace fxhost
