// Where an output may go: its kind by name, the one rule for missing folders, and never over an input.
#pragma once

#include <string>
#include <vector>

namespace fxhost {

enum class OutputKind { Mp4, WebM, Mov, PngSequence, Png, Folder };

// The kind chosen by the path: .mp4, .webm, .mov; a .png name with a printf pattern is a sequence,
// without one a single picture; anything else is a folder of frame_NNNN.png.
OutputKind OutputKindFor(const std::string& path);
bool OutputKeepsAlpha(OutputKind kind);
// H.264 and VP9 in their 4:2:0 form need an even width and height.
bool OutputNeedsEvenSize(OutputKind kind);

// False with a one-line reason when writing `output` (a file, a %d pattern or a folder of frame_NNNN.png) could
// replace one of `inputs` (files, %d patterns, PNG folders; empty entries and "demo" are skipped). Paths are
// compared as they resolve: through symbolic links, "..", and relative to the working folder.
bool CheckOutputAgainstInputs(const std::string& output, const std::vector<std::string>& inputs, std::string* error);

// The folder an output's files go into, made when missing, for every kind of output alike; false with a
// one-line reason when it cannot be made.
bool MakeOutputFolder(const std::string& output, std::string* error);
// The same rule for one file of another kind (a preset, a sheet, a screenshot).
bool MakeParentFolder(const std::string& file, std::string* error);

}  // namespace fxhost
