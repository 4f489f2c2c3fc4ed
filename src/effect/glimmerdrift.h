// The sticker swarm effect: stickers that cling to the people, gather on motion and ride the body.
#pragma once

#include "fx/fx_base.h"

class IMAG_Glimmerdrift : public FXBase {
 public:
  IMAG_Glimmerdrift();
  // The same effect drawn by another shader text with the same interface: comparisons of equivalent shaders.
  explicit IMAG_Glimmerdrift(const std::string& text);
  ~IMAG_Glimmerdrift() override;

  // The effect's own fragment text: the image helpers, then the sticker code.
  static std::string EffectText();
  // The effect's text with every pixel placing each sticker by the drag under the pixel, as the swarm was first
  // drawn: a sticker over movement that varies across it tears. For pictures and tests of the difference; empty
  // when the effect's text no longer has the per-sticker drag it replaces.
  static std::string PixelDragText();
  // The effect's text with a main that draws each sticker kind once, side by side on a dark ground, with the
  // shapes as shipped (documentation pictures and look checks; the input should be the demo figure).
  static std::string StickerGalleryText();
};
