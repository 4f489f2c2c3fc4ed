// PNG files through libpng: RGBA8 pictures with rows stored bottom-up, as GL reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

// Writes rows bottom-up pixels (GL order) as a top-down PNG.
bool WritePNG(const std::string& path, const std::vector<uint8_t>& rgbaBottomUp, int w, int h, std::string* error = nullptr);
// Reads a PNG as RGBA8, rows bottom-up (straight alpha as stored in the file).
bool ReadPNG(const std::string& path, std::vector<uint8_t>* rgbaBottomUp, int* w, int* h, std::string* error = nullptr);

}  // namespace hostkit
