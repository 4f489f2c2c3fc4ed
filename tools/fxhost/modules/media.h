// The commands that decode and encode through FFmpeg (render, sheet, matte), built as a module beside fxhost.
#pragma once

#include "session/frame_loop.h"
#include "session/options.h"

namespace fxhost {

// fxhost opens the module only when one of these commands runs, so info, preset and bench never map
// FFmpeg's libraries (some of them run CPU probes at load time that valgrind cannot decode).

// Inside the module: `render` once its size is known and it is not a --dump-fields run; `sheet` whole; `matte`
// once its size is known.
int RenderWithMedia(const RenderOptions& options, int w, int h);
// render --dump-fields: render's frame loop (input, matte, output, progress), with the frames drawn by `step` in
// fxhost itself, where the linked-in effect whose fields it writes lives.
int RenderStepsWithMedia(const RenderOptions& options, int w, int h, const FramePrepare& prepare,
                         const FrameStep& step);
int SheetWithMedia(const SheetOptions& options);
int MatteWithMedia(const MatteOptions& options, int w, int h);

// The live window's module (GLFW and Dear ImGui besides FFmpeg) exports one more.
int LiveWithMedia(const LiveOptions& options);

// The modules' exported entry points. Both sides come from one build with one compiler, so the option
// structs cross as they are.
using MediaRenderEntry = int (*)(const RenderOptions* options, int w, int h);
using MediaRenderStepsEntry = int (*)(const RenderOptions* options, int w, int h, const FramePrepare* prepare,
                                      const FrameStep* step);
using MediaSheetEntry = int (*)(const SheetOptions* options);
// RunFramesToMemory, for pictures drawn in fxhost itself (the --look cells, by the linked-in effect).
using MediaFramesEntry = int (*)(const FrameRun* run, const FramePrepare* prepare, const FrameStep* step,
                                 std::vector<uint8_t>* last, std::string* error);
using MediaMatteEntry = int (*)(const MatteOptions* options, int w, int h);
inline constexpr const char* kMediaRenderEntry = "FxhostMediaRender";
inline constexpr const char* kMediaRenderStepsEntry = "FxhostMediaRenderSteps";
inline constexpr const char* kMediaSheetEntry = "FxhostMediaSheet";
inline constexpr const char* kMediaFramesEntry = "FxhostMediaFrames";
inline constexpr const char* kMediaMatteEntry = "FxhostMediaMatte";
using LiveEntry = int (*)(const LiveOptions* options);
inline constexpr const char* kLiveEntry = "FxhostLive";

}  // namespace fxhost
