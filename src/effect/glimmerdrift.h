// The sticker swarm effect: stickers that cling to the people, gather on motion and ride the body.
#pragma once

#include "effect/sticker_pass.h"
#include "fx/fx_base.h"

class IMAG_Glimmerdrift : public FXBase {
 public:
  // `startUp` as FXBase takes it; a host's instances take the default.
  explicit IMAG_Glimmerdrift(startup::Options startUp = {});
  // The same effect drawn by another shader text with the same interface: comparisons of equivalent shaders.
  explicit IMAG_Glimmerdrift(const std::string& text, startup::Options startUp = {});
  ~IMAG_Glimmerdrift() override;

  // The effect's own fragment text: the image helpers, the sticker code, then the main that lays the sticker pass's
  // layers under and over the picture.
  static std::string EffectText();
  // The image helpers and the sticker code, without a main.
  static std::string StickerText();
  // The image helpers, the palette and the sticker shapes, without the code that places the stickers.
  static std::string StickerShapesText();
  // A main text with the same pictures that draws the stickers itself: every pixel looks at the cells around it.
  static std::string GatherText();
  // The gathering text with every pixel placing each sticker by the drag under the pixel, as the swarm was first
  // drawn: a sticker over movement that varies across it tears. For pictures and tests of the difference.
  static std::string PixelDragText();
  // The sticker code's compile-time choices (stickers.glsl), each a line to put in front of an effect text: every
  // sticker placed by the drag under the pixel (what PixelDragText puts in), every sticker flat in its cell's
  // colour, and no drag from the body's movement at all.
  static constexpr const char* kPixelDrag = "#define STICKERS_PIXEL_DRAG\n";
  static constexpr const char* kFlatStickers = "#define STICKERS_FLAT\n";
  static constexpr const char* kStillBody = "#define STICKERS_STILL\n";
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
  ffglqs::RangeHandle size, drift;  // the cell size and speed the sticker pass reads
};
