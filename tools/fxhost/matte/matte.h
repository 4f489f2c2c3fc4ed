// Mattes for input without alpha: background subtraction, a clean plate or a prepared matte clip put into the
// input frames' alpha before the plugin sees them, as a host's keyer would deliver them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "matte/matte_settings.h"
#include "media/video_input.h"

namespace fxhost {

enum class MatteKind { Alpha, Key, Motion, Plate, From };

// The kind of `settings` (and the plate's path for plate:PICTURE); false with a one-line reason.
bool ParseMatte(const MatteSettings& settings, const std::string& filter, MatteKind* kind, std::string* plate,
                std::string* error);

// How a motion matte learns its background.
enum class MatteLearning {
  FromClip,  // from frames sampled across the whole clip before the first frame (a camera or the demo: as it goes)
  AsItGoes,  // from the frames as they come, as live does
};

class Matte {
 public:
  Matte();
  ~Matte();
  Matte(const Matte&) = delete;
  Matte& operator=(const Matte&) = delete;

  // Prepares the matte for the frames of `source`, opened from `input` (a camera is not opened twice): reads the
  // plate, opens the matte clip, learns a clip's background. False with a one-line reason.
  bool Open(const MatteSettings& settings, const InputRequest& input, const FrameSource& source, MatteLearning learning,
            std::string* error);
  // Puts the matte of the next input frame into `rgba`'s alpha (premultiplied RGBA8, rows bottom-up, the
  // request's size) and scales its colour by it. Frames of alpha and key mattes pass untouched.
  bool Apply(std::vector<uint8_t>* rgba, std::string* error);
  // The input starts again from its first frame (live loops clips): a matte clip starts again with it.
  bool Rewind(std::string* error);
  // A motion matte forgets its background and learns it anew from the next frames.
  void Relearn();
  // The background now: a motion matte learns anew, a plate matte takes the next frame as its plate.
  void LearnNow();
  // The threshold and soft edge (as --matte-threshold and --matte-soften), taken from the next frame on; safe to
  // call while another thread applies the matte.
  void SetTuning(double threshold, double soften);
  double Threshold() const;
  double Soften() const;
  MatteKind Kind() const { return kind; }

 private:
  struct State;
  MatteKind kind = MatteKind::Alpha;
  std::unique_ptr<State> state;
};

// The alpha of premultiplied RGBA8 `rgba` as an opaque grey picture (what `fxhost matte` writes).
std::vector<uint8_t> MatteAsGrey(const std::vector<uint8_t>& rgba);

}  // namespace fxhost
