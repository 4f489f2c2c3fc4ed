// Contact sheets: frames in a grid (over a grey checkerboard where they are transparent), as render and matte write
// them beside a video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// Composes premultiplied RGBA8 frames (rows bottom-up) into a grid over a grey checkerboard and writes a PNG by the
// output rule; false with a one-line reason.
bool WriteContactSheet(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w, int h,
                       int columns, std::string* error);

}  // namespace fxhost
