// Where fxhost's input pictures come from: the demo figure, a video or still through FFmpeg, or PNG frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "demo_figure.h"

namespace fxhost {

struct InputRequest {
  std::string path;    // empty or "demo": the built-in figure; a file, a printf pattern or a folder of PNGs
  std::string filter;  // FFmpeg filter graph applied before scaling, e.g. "colorkey=0x00ff00:0.3"
  int width = 0;       // every frame is scaled to this size
  int height = 0;
  double fps = 30.0;  // the demo figure's clock
  int start = 0;      // frames skipped at the beginning
  // How the demo figure moves.
  hostkit::FigureOptions figure;
  // A demuxer chosen by name instead of probed ("video4linux2" for a camera), with its options as
  // "key=value:key=value" (a camera's "video_size=640x480:framerate=30").
  std::string format;
  std::string formatOptions;
};

// The request for `path` through `filter`, scaled to w x h, the demo figure clocked at `fps`, from frame `start`.
InputRequest SizedInput(const std::string& path, const std::string& filter, int w, int h, double fps, int start = 0);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame as premultiplied RGBA8 at the request's size, rows bottom-up. False at the end of the
  // input (error left empty) or on a failure (error set).
  virtual bool Next(std::vector<uint8_t>* rgba, std::string* error) = 0;
  // The input's own frame rate; 0 when it has none (demo, stills).
  virtual double FrameRate() const { return 0.0; }
  // Frames still to come when known; -1 for endless sources (the demo, a still picture) or unknown counts.
  virtual int64_t Remaining() const { return -1; }
  // True when the source repeats forever (demo figure, one still picture).
  virtual bool Endless() const = 0;
  // True for one still picture (repeated forever); the demo figure moves.
  virtual bool Still() const { return false; }
  // Something the user should know about how the input is read (a clip taken as a still), or empty.
  virtual std::string Notice() const { return ""; }
  // The size of the pictures as decoded, before scaling to the request's size.
  virtual void DecodedSize(int* w, int* h) const = 0;
};

// Opens the input; null with a one-line reason on failure.
std::unique_ptr<FrameSource> OpenSource(const InputRequest& request, std::string* error);

// Straight RGBA8 (top-down rows with a stride) to premultiplied RGBA8 with rows bottom-up.
void PremultiplyFlip(const uint8_t* rows, int stride, int w, int h, std::vector<uint8_t>* out);

}  // namespace fxhost
