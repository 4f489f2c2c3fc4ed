// Where fxhost's rendered frames go: MP4 (H.264), WebM (VP9 + alpha), MOV (ProRes 4444 + alpha), PNGs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/output_path.h"

namespace fxhost {

struct OutputRequest {
  std::string path;
  int width = 0;
  int height = 0;
  double fps = 30.0;  // formats with alpha keep it; the others show the frames over black
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // One premultiplied RGBA8 frame, rows bottom-up.
  virtual bool Write(const std::vector<uint8_t>& rgba, std::string* error) = 0;
  // Completes the file under its final name.
  virtual bool Finish(std::string* error) = 0;
  // Removes whatever was written so far; nothing is left under the final name.
  virtual void Abort() = 0;
};

std::unique_ptr<FrameSink> OpenSink(const OutputRequest& request, std::string* error);

// "#rrggbb", "rrggbb", "black", "white", "grey"/"gray", "checker", or a picture file (scaled to the size)
// to an opaque premultiplied background; false with a one-line reason.
bool MakeBackground(const std::string& text, int w, int h, std::vector<uint8_t>* out, std::string* error);

// Premultiplied `over` an opaque background, in place.
void CompositeOver(std::vector<uint8_t>* rgba, const std::vector<uint8_t>& background);

// Writes premultiplied RGBA8 (rows bottom-up) as a straight-alpha PNG through a temporary name.
bool WriteStraightPNG(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h, std::string* error);

}  // namespace fxhost
