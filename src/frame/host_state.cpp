// Saving, cleaning and restoring the host's GL state around a host call.
#include "frame/host_state.h"

namespace ffglex {

namespace {
// Switched off for the plugin's passes: each would change what a full-screen quad writes (culling drops it,
// being wound clockwise; the scissor, depth and stencil tests clip it; blending and logic ops mix it).
constexpr GLenum kCapNames[] = {GL_BLEND,        GL_SCISSOR_TEST,        GL_CULL_FACE,          GL_DEPTH_TEST,
                                GL_STENCIL_TEST, GL_RASTERIZER_DISCARD, GL_COLOR_LOGIC_OP, GL_SAMPLE_ALPHA_TO_COVERAGE};

constexpr GLenum kUnpackNames[] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH,   GL_UNPACK_SKIP_PIXELS,
                                   GL_UNPACK_SKIP_ROWS, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES};
constexpr GLint kUnpackDefaults[] = {4, 0, 0, 0, 0, 0};

constexpr GLenum kBlendNames[] = {GL_BLEND_SRC_RGB,       GL_BLEND_DST_RGB, GL_BLEND_SRC_ALPHA,
                                  GL_BLEND_DST_ALPHA,     GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA};

thread_local const ScopedHostState* innermost = nullptr;
}  // namespace

const ScopedHostState* ScopedHostState::Innermost() { return innermost; }

ScopedHostState::ScopedHostState() {
  static_assert(sizeof kCapNames / sizeof kCapNames[0] == kCaps);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport);
  outer = innermost;
  innermost = this;
  outerBound = KnownFramebuffers::OfThread();
  KnownFramebuffers::OfThread() = {true, static_cast<GLuint>(drawFramebuffer), static_cast<GLuint>(readFramebuffer)};
  for (int k = 0; k < kCaps; ++k) {
    caps[k] = glIsEnabled(kCapNames[k]);
    if (caps[k]) glDisable(kCapNames[k]);
  }
  glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
  // The passes that blend set their own function and equation.
  for (int k = 0; k < 6; ++k) glGetIntegerv(kBlendNames[k], &blend[k]);

  // A pixel-unpack buffer left bound would turn every texture allocation without data into a read from it.
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  if (unpackBuffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int k = 0; k < 6; ++k) {
    glGetIntegerv(kUnpackNames[k], &unpack[k]);
    if (unpack[k] != kUnpackDefaults[k]) glPixelStorei(kUnpackNames[k], kUnpackDefaults[k]);
  }

  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
  for (int unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures[unit]);
    // A sampler object on a unit overrides the filtering and wrapping of our textures.
    glGetIntegerv(GL_SAMPLER_BINDING, &samplers[unit]);
    if (samplers[unit] != 0) glBindSampler(static_cast<GLuint>(unit), 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

ScopedHostState::~ScopedHostState() {
  for (int k = 0; k < kCaps; ++k)
    if (caps[k]) glEnable(kCapNames[k]);
  glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
  glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode[0]));
  glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
  glBlendFuncSeparate(static_cast<GLenum>(blend[0]), static_cast<GLenum>(blend[1]), static_cast<GLenum>(blend[2]),
                      static_cast<GLenum>(blend[3]));
  glBlendEquationSeparate(static_cast<GLenum>(blend[4]), static_cast<GLenum>(blend[5]));

  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  for (int k = 0; k < 6; ++k)
    if (unpack[k] != kUnpackDefaults[k]) glPixelStorei(kUnpackNames[k], unpack[k]);

  for (int unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures[unit]));
    if (samplers[unit] != 0) glBindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(samplers[unit]));
  }
  glActiveTexture(static_cast<GLenum>(activeUnit));
  glUseProgram(static_cast<GLuint>(program));
  glBindVertexArray(static_cast<GLuint>(vertexArray));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  KnownFramebuffers::OfThread() = outerBound;
  innermost = outer;
}

}  // namespace ffglex
