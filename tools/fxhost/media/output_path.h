// Where an output may go: its kind by name, the one rule for missing folders, and never over an input.
#pragma once

#include <functional>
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

// The files a command reads that no output may replace: the plugin, its chain's libraries and `others` (an input,
// a preset, a script...).
std::vector<std::string> ReadFiles(const std::string& plugin, const std::vector<std::string>& chain,
                                   std::vector<std::string> others);

// The one rule for every output (frames, a video, a sheet, a contact sheet, a preset, a screenshot, a recording):
// false with a one-line reason naming `option` when `output` is empty; is a device, a fifo, a socket or a link to
// nothing; is a folder where a file is written (or a file where a folder of frames is); or is one of `inputs`, by
// name (as CheckOutputAgainstInputs) or by identity (device and inode, so a hard link counts). A symbolic link to a
// file is followed: its target is replaced, the link stays. `oneFile`: the output is one file whatever its name
// (a sheet, a preset), not a kind chosen by the name.
bool CheckOutput(const std::string& option, const std::string& output, const std::vector<std::string>& inputs,
                 std::string* error, bool oneFile = false);

// Every file is written under a temporary name beside its target (beside a symbolic link's target) and renamed over
// it once complete: `write` fills the temporary file, which is made afresh first (never through a link planted under
// its name). Nothing is left behind when either fails; false with a one-line reason.
using TemporaryWriter = std::function<bool(const std::string& temp, std::string* why)>;
bool WriteThroughTemporary(const std::string& path, const TemporaryWriter& write, std::string* error);
// The name a file is written under before it replaces `path`.
std::string TemporaryName(const std::string& path);
// The same in two steps, for a file written over time (a video): the temporary name, made afresh...
bool ReserveTemporary(const std::string& path, std::string* temp, std::string* error);
// ...and moved over the target once complete (removed when that fails).
bool CommitTemporary(const std::string& temp, const std::string& path, std::string* error);
// True when a file can be written at `path` now (the folder made, a temporary file created and removed), so that a
// failure shows before the work rather than after it.
bool ProbeWritable(const std::string& option, const std::string& path, std::string* error);

// The frames already in a folder or pattern output (frame_NNNN.png, or the files the pattern names), sorted; none for
// an output of one file.
std::vector<std::string> ExistingFrames(const std::string& output);

// The folder an output's files go into, made when missing, for every kind of output alike; false with a
// one-line reason when it cannot be made.
bool MakeOutputFolder(const std::string& output, std::string* error);
// The same rule for one file of another kind (a preset, a sheet, a screenshot).
bool MakeParentFolder(const std::string& file, std::string* error);

}  // namespace fxhost
