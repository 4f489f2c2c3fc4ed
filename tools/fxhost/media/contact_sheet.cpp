// Contact sheets: frames in a grid (over a grey checkerboard where they are transparent), as render and matte write
// them beside a video.
#include <algorithm>

#include "media/contact_sheet.h"
#include "media/output_path.h"
#include "png_io.h"

namespace fxhost {

bool WriteContactSheet(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int w, int h,
                       int columns, std::string* error) {
  if (frames.empty()) {
    *error = "no frame for the contact sheet " + path;
    return false;
  }
  // Rounds up so a part-filled last row still counts: 7 frames in 3 columns give (7 + 2) / 3 = 3
  // rows. `columns` must be at least 1.
  const int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
  const int gap = 4;
  const int sw = columns * w + (columns + 1) * gap, sh = rows * h + (rows + 1) * gap;
  std::vector<uint8_t> sheet(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4, 0);
  for (size_t i = 0; i < sheet.size(); i += 4) sheet[i] = sheet[i + 1] = sheet[i + 2] = 24, sheet[i + 3] = 255;
  for (size_t k = 0; k < frames.size(); ++k) {
    const int col = static_cast<int>(k) % columns;
    // Pixel rows run bottom-up, so grid row 0 is the lowest: with 3 rows, frame 0 goes to row 2.
    const int row = rows - 1 - static_cast<int>(k) / columns;  // first frame at the top left
    const int ox = gap + col * (w + gap), oy = gap + row * (h + gap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = &frames[k][(static_cast<size_t>(y) * w + x) * 4];
        uint8_t* d = &sheet[(static_cast<size_t>(oy + y) * sw + ox + x) * 4];
        const int bg = ((x / 12 + y / 12) % 2) ? 150 : 110;
        // The colour is premultiplied, so it is added unscaled and only the checkerboard is
        // weighted: colour 100 at alpha 128 over 150 gives 100 + 150 * 127 / 255 = 174. The clamp
        // catches colour brighter than its alpha allows. Alpha stays 255 from the fill.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(std::min(255, s[c] + bg * (255 - s[3]) / 255));
      }
  }
  return WriteThroughTemporary(
      path, [&](const std::string& temp, std::string* why) { return hostkit::WritePNG(temp, sheet, sw, sh, why); },
      error);
}

}  // namespace fxhost
