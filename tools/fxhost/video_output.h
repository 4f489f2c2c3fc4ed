// Where fxhost's rendered frames go: MP4 (H.264), WebM (VP9 + alpha), MOV (ProRes 4444 + alpha), PNGs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fxhost {

enum class OutputKind { Mp4, WebM, Mov, PngSequence, Png, Folder };

// The kind chosen by the path: .mp4, .webm, .mov; a .png name with a printf pattern is a sequence,
// without one a single picture; anything else is a folder of frame_NNNN.png.
OutputKind OutputKindFor(const std::string& path);
bool OutputKeepsAlpha(OutputKind kind);

struct OutputRequest {
  std::string path;
  int width = 0;
  int height = 0;
  double fps = 30.0;
  // Opaque picture (premultiplied RGBA8, rows bottom-up, width x height) put behind every frame;
  // empty: formats with alpha keep it, the others get black.
  std::vector<uint8_t> background;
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
