// The sticker swarm effect: stickers that cling to the people, gather on motion and ride the body.
#pragma once

#include "effect/sticker_pass.h"
#include "fx/fx_base.h"

class IMAG_Glimmerdrift : public FXBase {
 public:
  IMAG_Glimmerdrift();
  // The same effect drawn by another shader text with the same interface: comparisons of equivalent shaders.
  explicit IMAG_Glimmerdrift(const std::string& text);
  ~IMAG_Glimmerdrift() override;

  // The effect's own fragment text: the image helpers, the sticker code, then the main that lays the sticker pass's
  // layers under and over the picture.
  static std::string EffectText();
  // The image helpers and the sticker code, without a main.
  static std::string StickerText();
  // A main text with the same pictures that draws the stickers itself: every pixel looks at the cells around it.
  static std::string GatherText();
  // The gathering text with every pixel placing each sticker by the drag under the pixel, as the swarm was first
  // drawn: a sticker over movement that varies across it tears. For pictures and tests of the difference; empty
  // when the sticker code no longer has the per-sticker drag it replaces.
  static std::string PixelDragText();
  // The effect's text with a main that draws each sticker kind once, side by side on a dark ground, with the
  // shapes as shipped (documentation pictures and look checks; the input should be the demo figure).
  static std::string StickerGalleryText();

  uint64_t OnSetup() override;
  void OnRelease() override;
  void BeforeMainPass(const FrameContext& f, const MainPassArea& area) override;
  void BeforeMainDraw(ShaderProgram& program) override;
  void AfterMainDraw(ShaderProgram& program) override;

  const StickerPass& Stickers() const { return stickers; }

 private:
  // The effect text before its main when that main reads the sticker layers (the shipped text's does; texts that
  // draw the stickers themselves leave this empty and have no sticker pass).
  std::string stickerCode;
  StickerPass stickers;
};
