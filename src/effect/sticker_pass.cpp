// The sticker pass: one instanced quad per cell of each layer's grid, culled in its vertex stage unless its sticker
// shows, blended premultiplied over into two half-float layers.
#include "effect/sticker_pass.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "frame/scoped_bindings.h"
#include "frame/pass_draw.h"
#include "fx/main_pass_units.h"
#include "fx/shader_assembly.h"
#include "shader_sources.h"

namespace {

// Fastest body the physics reports, per axis, in picture heights per second: its measurement is clamped to it and
// everything after only mixes such values.
constexpr float kMaxBodySpeed = 4.0f;
// More instances than this in one layer (a viewport hundreds of times wider than high) are not drawn: the cells
// beyond are left out rather than stalling the host.
constexpr double kMaxInstances = 4.0 * 1024.0 * 1024.0;


std::string Replaced(std::string text, std::string_view what, std::string_view with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// The effect's uniforms and the shared library before the sticker code and a main of the pass's own.
std::string PassText(const ffglqs::Plugin& effect, const std::string& code, const char* main) {
  const std::string body = RewriteSafeMath(std::string(kCommonLib) + code + main);
  return Replaced(effect.ComposeFragment(std::string(kSafeMathLib) + body), "in vec2 i_uv;\n", "");
}

// The cells of one layer that can hold a sticker seen in the picture: the cells the picture covers in the layer's
// moving grid, widened by the farthest drag and by three cells (a sticker reaches less than two cells from its own
// cell's corner; one more for rounding).
struct CellRange {
  int loX = 0, loY = 0, across = 0, count = 0;
};

CellRange LayerCells(int layer, float cell, float t, float aspect) {
  const float cl = layer == 0 ? cell : cell * 0.62f;
  const float k = layer == 0 ? 1.0f : 1.6f;
  const float ox = t * 0.01f * static_cast<float>(layer + 1);
  const float oy = t * 0.006f * static_cast<float>(layer + 1);
  const double dragY = kMaxBodySpeed * 1.6 * 0.06 * k;
  const double dragX = dragY * aspect;
  const double loX = std::floor((ox - dragX) / cl) - 3.0, hiX = std::floor((aspect + ox + dragX) / cl) + 3.0;
  const double loY = std::floor((oy - dragY) / cl) - 3.0, hiY = std::floor((1.0 + oy + dragY) / cl) + 3.0;
  CellRange r;
  const double across = hiX - loX + 1.0, rows = hiY - loY + 1.0;
  // Cells past a float's exact integers cannot be told apart by the shader anyway.
  if (!(std::abs(loX) < 1.6e7 && std::abs(loY) < 1.6e7 && across * rows <= kMaxInstances)) return r;
  r.loX = static_cast<int>(loX);
  r.loY = static_cast<int>(loY);
  r.across = static_cast<int>(across);
  r.count = static_cast<int>(across * rows);
  return r;
}

}  // namespace

std::string StickerPass::VertexText(const ffglqs::Plugin& effect, const std::string& code) {
  std::string text = Replaced(PassText(effect, code, kStickerScatterVS), "out vec4 fragColor;\n", "");
  // A vertex has no fragment position; the helpers that read it (film grain) are never called here.
  for (size_t at = text.find("gl_FragCoord"); at != std::string::npos; at = text.find("gl_FragCoord", at))
    text.replace(at, 12, "vec4( 0.0 )");
  return text;
}

std::string StickerPass::FragmentText(const ffglqs::Plugin& effect, const std::string& code) {
  return Replaced(PassText(effect, code, kStickerScatterFS), "out vec4 fragColor;\n",
                  "layout( location = 0 ) out vec4 fragColor;\nlayout( location = 1 ) out vec4 frontColor;\n");
}

bool StickerPass::Create(const ffglqs::Plugin& effect, const std::string& code, const ffglqs::RangeHandle& sizeParam,
                         const ffglqs::RangeHandle& driftParam) {
  if (!sizeParam.Declared() || !driftParam.Declared()) return false;
  size = sizeParam;
  drift = driftParam;
  if (!program.IsReady() && !program.Create(VertexText(effect, code), FragmentText(effect, code))) return false;
  // Three pixels: the layers' sides are no powers of two either, and the driver builds other machine code for
  // textures whose sides are.
  if (empty.Framebuffer() == 0 && (!empty.Create(3, 3, GL_RGBA16F))) return false;
  const ScopedViewport restore;
  empty.Clear();
  return true;
}

bool StickerPass::EnsureLayers(int w, int h) {
  if (layers[0].Framebuffer() != 0 && layers[0].Width() == w && layers[0].Height() == h &&
      layers[1].Framebuffer() != 0)
    return true;
  outputs.Release();
  for (RenderTarget& layer : layers) {
    layer.Release();
    // Half floats: the blending of overlapping stickers keeps more than the 8 bits the picture ends in.
    if (!layer.Create(w, h, GL_RGBA16F)) {
      for (RenderTarget& made : layers) made.Release();
      return false;
    }
  }
  return true;
}

bool StickerPass::Draw(FXBase& effect, const FrameContext& f, const MainPassArea& area) {
  if (!program.IsReady() || !EnsureLayers(std::max(1, area.width), std::max(1, area.height))) return false;
  const RenderTarget* targets[2] = {&layers[0], &layers[1]};
  // Both layers in one draw; a driver that refuses the pair gets one draw per layer, each writing its own.
  const bool together = outputs.Attach(targets, 2);
  ScopedProgram use(program.Handle());
  effect.UploadDefaultUniforms(program);
  effect.UploadParameterUniforms(program);
  // The pass's texts are assembled: each uniform is named as the file that declares it spells it, and the common
  // library's samplers are on the main pass's units.
  namespace common = uniforms::kCommonLib;
  namespace vertex = uniforms::kStickerScatterVS;
  namespace fragment = uniforms::kStickerScatterFS;
  program.SetVec2("resolution", area.resolutionX, area.resolutionY);
  program.SetVec2(fragment::stickerArea.name, static_cast<float>(layers[0].Width()),
                  static_cast<float>(layers[0].Height()));
  program.SetVec2(common::maxUV.name, f.maxU, f.maxV);
  TextureUnits units;
  units.Bind(program, ffglqs::kInputTexture, mainunits::kInput, f.currentInput);
  units.Bind(program, common::maskField.name, mainunits::kMask, effect.MaskFieldTarget().Texture());
  units.Bind(program, common::motionField.name, mainunits::kMotion, effect.MotionFieldTarget().Texture());
  units.Bind(program, common::physField.name, mainunits::kPhys, effect.PhysFieldTarget().Texture());
  const float cell = size.Value() * 1.6f;
  const float t = effect.time * drift.Value();
  const float aspect = area.resolutionX / std::max(area.resolutionY, 1.0f);
  const CellRange cells[2] = {LayerCells(0, cell, t, aspect), LayerCells(1, cell, t, aspect)};

  for (int pass = together ? -1 : 0; pass < (together ? 0 : 2); ++pass) {
    ScopedFramebuffer fbo(together ? outputs.Framebuffer() : layers[pass].Framebuffer(), true);
    glViewport(0, 0, layers[0].Width(), layers[0].Height());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    program.SetInt(fragment::stickerOneLayer.name, pass);
    ScopedPremultipliedBlend blend;
    glBindVertexArray(effect.quad.vertexArray);
    // Layer 0, then layer 1 over it; in each the instances go row by row from the bottom left, and blending
    // keeps the order in which they are drawn.
    for (int layer = 0; layer < 2; ++layer) {
      if (cells[layer].count == 0) continue;
      program.SetInt(vertex::stickerLayer.name, layer);
      program.SetIVec2(vertex::stickerCellLo.name, cells[layer].loX, cells[layer].loY);
      program.SetInt(vertex::stickerCellsAcross.name, cells[layer].across);
      glDrawArraysInstanced(GL_TRIANGLES, 0, 6, cells[layer].count);
    }
    glBindVertexArray(0);
  }
  return true;
}

void StickerPass::Bind(ShaderProgram& mainProgram) const {
  const bool made = layers[0].Texture() != 0 && layers[1].Texture() != 0;
  glActiveTexture(GL_TEXTURE0 + mainunits::kStickersBehind);
  glBindTexture(GL_TEXTURE_2D, made ? layers[0].Texture() : empty.Texture());
  glActiveTexture(GL_TEXTURE0 + mainunits::kStickersFront);
  glBindTexture(GL_TEXTURE_2D, made ? layers[1].Texture() : empty.Texture());
  glActiveTexture(GL_TEXTURE0);
  // The layers are declared by the effect's own text.
  mainProgram.SetInt(uniforms::kGlimmerdriftFS::stickersBehind.name, static_cast<int>(mainunits::kStickersBehind));
  mainProgram.SetInt(uniforms::kGlimmerdriftFS::stickersFront.name, static_cast<int>(mainunits::kStickersFront));
}

void StickerPass::Unbind() const {
  for (GLuint unit : {mainunits::kStickersBehind, mainunits::kStickersFront}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

void StickerPass::Release() {
  outputs.Release();
  for (RenderTarget& layer : layers) layer.Release();
  empty.Release();
  program.Release();
}
