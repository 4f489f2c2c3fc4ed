// What goes behind a rendered frame (--background): a colour or picture, the untouched input of the same
// frame, or a clip played frame for frame with the input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/video_input.h"

namespace fxhost {

class Background {
 public:
  Background();
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // `text`: empty (nothing behind), "input", a colour (#rrggbb, black, white, grey, checker) or a picture or
  // clip file, for frames of `input` (its size, and the frame it starts at) drawn at `fps`; `inputRate` is the
  // input's own rate (0 when it has none). A clip that cannot run frame for frame with the input is refused.
  bool Open(const std::string& text, const InputRequest& input, double fps, double inputRate, std::string* error);
  bool Empty() const { return kind == Kind::None; }
  // Puts the next frame's background behind `rgba` (premultiplied, made opaque); `untouched` is the input frame
  // of the same time before any matte. A clip that ends starts again.
  bool Composite(std::vector<uint8_t>* rgba, const std::vector<uint8_t>& untouched, std::string* error);
  // Skips `frames` frames of a clip (the frames before the one shown, for a sheet).
  bool Skip(int64_t frames, std::string* error);

 private:
  enum class Kind { None, Picture, Input, Clip };
  bool NextClipFrame(std::string* error);

  Kind kind = Kind::None;
  std::string path;
  InputRequest clipRequest;
  std::unique_ptr<FrameSource> clip;
  std::vector<uint8_t> picture;  // the picture, or the clip's current frame
};

}  // namespace fxhost
