// The sticker pass: every sticker that shows drawn once, from its cell, into the layers behind and in front of the
// people, which the main pass then lays under and over the picture.
#pragma once

#include <string>

#include "frame/shader_program.h"
#include "fx/fx_base.h"
#include "frame/output_set.h"
#include "frame/render_target.h"

class StickerPass {
 public:
  StickerPass() = default;
  StickerPass(const StickerPass&) = delete;
  StickerPass& operator=(const StickerPass&) = delete;

  // The program's vertex and fragment texts: the effect's parameters, the shared library and `code`, the effect's
  // text before its main (the sticker functions the pass calls), then the pass's own mains.
  static std::string VertexText(const ffglqs::Plugin& effect, const std::string& code);
  static std::string FragmentText(const ffglqs::Plugin& effect, const std::string& code);

  // The program and the parameters the pass reads each frame ("Size" and "Drift", which the effect declares).
  bool Create(const ffglqs::Plugin& effect, const std::string& code, const ffglqs::RangeHandle& size,
              const ffglqs::RangeHandle& drift);
  // Clears the layers at the main pass's size and draws into them every sticker that shows this frame. False when
  // nothing could be drawn (no program, no layers): the layers are then left empty or missing.
  bool Draw(FXBase& effect, const FrameContext& f, const MainPassArea& area);
  // Points the main program's layer samplers at the layers; Unbind after its draw.
  void Bind(ShaderProgram& mainProgram) const;
  void Unbind() const;
  void Release();

  const RenderTarget& Behind() const { return layers[0]; }
  const RenderTarget& Front() const { return layers[1]; }
  bool Ready() const { return program.IsReady(); }

 private:
  bool EnsureLayers(int w, int h);

  ShaderProgram program;
  RenderTarget layers[2];
  RenderTarget empty;  // transparent: what the main pass reads while the layers are missing
  OutputSet outputs;
  ffglqs::RangeHandle size;
  ffglqs::RangeHandle drift;
};
