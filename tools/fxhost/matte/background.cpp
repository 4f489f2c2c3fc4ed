// Backgrounds: a fixed picture, the untouched input, or a clip read in step with the input and looped.
#include "matte/background.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "media/video_output.h"

namespace fxhost {

// Puts a fixed picture, the untouched input or a looping clip behind rendered frames. Open settles
// the kind from its text, and Composite acts on that kind for each frame. With a clip, each
// composited or skipped frame takes one frame from the source through NextClipFrame, so calls must
// keep step with the input's frames.
Background::Background() = default;
Background::~Background() = default;

bool Background::Open(const std::string& text, const InputRequest& input, double fps, double inputRate,
                      std::string* error) {
  // A clip refused further down leaves the kind at None.
  kind = Kind::None;
  if (text.empty()) return true;
  if (text == "input") {
    kind = Kind::Input;
    return true;
  }
  std::error_code ec;
  // A name with '%' goes to the clip reader although no file of exactly that name need exist.
  const bool file = std::filesystem::is_regular_file(text, ec) || std::filesystem::is_directory(text, ec) ||
                    text.find('%') != std::string::npos;
  if (!file) {
    kind = Kind::Picture;
    return MakeBackground(text, input.width, input.height, &picture, error);
  }
  clipRequest = SizedInput(text, "", input.width, input.height, fps, 0);
  std::string why;
  clip = OpenSource(clipRequest, &why);
  if (!clip) {
    *error = "cannot use " + text + " as background: " + why;
    return false;
  }
  path = text;
  if (clip->Still()) {
    kind = Kind::Picture;
    clip.reset();
    return MakeBackground(text, input.width, input.height, &picture, error);
  }
  // A clip pairs its frames with the input's by number; at another rate the two would drift apart.
  const double rate = clip->FrameRate();
  // An input without a rate of its own is measured by `fps`. The tolerance is 1 percent: against
  // 30, a clip at 29.97 passes and one at 25 is refused. A clip that reports no rate is not
  // checked.
  const double reference = inputRate > 0.0 ? inputRate : fps;
  if (rate > 0.0 && std::fabs(rate - reference) > 0.01 * reference) {
    char text2[200];
    std::snprintf(text2, sizeof text2, "runs at %.3g fps and the input at %.3g fps", rate, reference);
    *error =
        "the background clip " + text + " " + text2 + ": frame for frame they would drift apart (re-time one of them)";
    return false;
  }
  // Set before Skip, which does nothing for other kinds.
  kind = Kind::Clip;
  return Skip(input.start, error);
}

bool Background::NextClipFrame(std::string* error) {
  if (clip->Next(&picture, error)) return true;
  // An empty error marks the clip's end, a filled one a failure, so `error` has to be empty on
  // entry for the clip to loop.
  if (!error->empty()) return false;
  // Shorter than the input: it loops.
  clip = OpenSource(clipRequest, error);
  // Tried once only, so a clip without frames ends in an error instead of reopening forever.
  if (!clip || !clip->Next(&picture, error)) {
    if (error->empty()) *error = "the background clip " + path + " gave no frame after looping";
    return false;
  }
  return true;
}

bool Background::Skip(int64_t frames, std::string* error) {
  if (kind != Kind::Clip) return true;
  for (int64_t i = 0; i < frames; ++i)
    if (!NextClipFrame(error)) return false;
  return true;
}

bool Background::Composite(std::vector<uint8_t>* rgba, const std::vector<uint8_t>& untouched, std::string* error) {
  switch (kind) {
    case Kind::None: return true;
    case Kind::Picture: CompositeOver(rgba, picture); return true;
    case Kind::Input: CompositeOver(rgba, untouched); return true;
    case Kind::Clip:
      if (!NextClipFrame(error)) return false;
      CompositeOver(rgba, picture);
      return true;
  }
  return true;
}

}  // namespace fxhost
