// The host's leftover GL state, row by row.
#include "hostile_state.h"

#include <string>

#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace testgl {

// Keeps a table of named functions that set GL state, together with the GL objects some of them
// bind. Create makes those objects and has to succeed before a row that uses them is applied;
// Release deletes them. A row only sets state and does not undo it. DefaultState puts its list of
// switches and bindings back without needing the objects. ApplyAll runs the rows in table order,
// so a later row overrides an earlier one where both write the same state. All of it acts on the
// current context.
void HostObjects::Create() {
  glGenBuffers(1, &unpackBuffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);  // far too small for any texture of ours
  // Left bound, it would turn the null data pointers below into offset 0 of this buffer, and the
  // textures would be filled from it.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glGenBuffers(1, &arrayBuffer);
  glGenBuffers(1, &uniformBuffer);
  glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer);
  // Large enough for the range a row binds: 512 bytes from offset 256 end at 768.
  glBufferData(GL_UNIFORM_BUFFER, 1024, nullptr, GL_STATIC_DRAW);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glGenVertexArrays(1, &vertexArray);
  std::string log;
  program = testgl::LinkProgram("#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                                "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", &log);
  // A failed check returns from Create only, leaving the later names at 0, which the glDelete
  // calls in Release ignore.
  ASSERT_NE(program, 0u) << log;
  glGenTextures(hostkit::GLStateSnapshot::kUnits, textures);
  for (GLuint t : textures) {
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glGenTextures(1, &readTexture);
  glBindTexture(GL_TEXTURE_2D, readTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &readFramebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, readTexture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The names are not reset to 0, so a second call could delete objects that have since been given
// the same names.
void HostObjects::Release() {
  glDeleteBuffers(1, &unpackBuffer);
  glDeleteBuffers(1, &arrayBuffer);
  glDeleteBuffers(1, &uniformBuffer);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteProgram(program);
  glDeleteTextures(hostkit::GLStateSnapshot::kUnits, textures);
  glDeleteSamplers(1, &sampler);
  glDeleteFramebuffers(1, &readFramebuffer);
  glDeleteTextures(1, &readTexture);
}

// Back to GL's defaults for everything the rows below change.
void DefaultState() {
  for (GLenum cap : {GL_BLEND, GL_SCISSOR_TEST, GL_CULL_FACE, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_RASTERIZER_DISCARD,
                     GL_COLOR_LOGIC_OP})
    glDisable(cap);
  glBlendFunc(GL_ONE, GL_ZERO);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_TRUE);
  glStencilFunc(GL_ALWAYS, 0, 0xFF);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (int u = 0; u < hostkit::GLStateSnapshot::kUnits; ++u) {
    // glBindTexture acts on the active unit, so each unit is selected in turn; glBindSampler takes
    // the unit's number directly.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindSampler(static_cast<GLuint>(u), 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  for (GLuint b = 0; b < 2; ++b) glBindBufferBase(GL_UNIFORM_BUFFER, b, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

const std::vector<HostileState>& HostileStates() {
  static const std::vector<HostileState> rows = {
      {"blending on, adding",
       [](const HostObjects&) {
         glEnable(GL_BLEND);
         glBlendFunc(GL_ONE, GL_ONE);
       }},
      {"blending off, its function and equations set apart for alpha",
       [](const HostObjects&) {
         // The row itself does not switch blending off, so after the row above it stays on. Colour
         // and alpha differ in both calls, so code that puts back one function and one equation
         // for all channels loses half.
         glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_DST_ALPHA);
         glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_MAX);
       }},
      {"scissor box in a corner",
       [](const HostObjects&) {
         glEnable(GL_SCISSOR_TEST);
         glScissor(0, 0, 20, 12);
       }},
      // The quad is wound clockwise: culling back faces drops it.
      {"back faces culled", [](const HostObjects&) { glEnable(GL_CULL_FACE); }},
      {"front faces culled, clockwise front",
       [](const HostObjects&) {
         glEnable(GL_CULL_FACE);
         glCullFace(GL_FRONT);
         // With clockwise as the front, the clockwise quad counts as a front face and is dropped
         // here too.
         glFrontFace(GL_CW);
       }},
      {"depth test that never passes, depth writes off",
       [](const HostObjects&) {
         glEnable(GL_DEPTH_TEST);
         // Takes effect only where the framebuffer has a depth buffer; without one, GL lets every
         // fragment pass.
         glDepthFunc(GL_NEVER);
         glDepthMask(GL_FALSE);
       }},
      {"stencil test that never passes",
       [](const HostObjects&) {
         glEnable(GL_STENCIL_TEST);
         glStencilFunc(GL_NEVER, 1, 0xFF);
       }},
      {"colour writes off", [](const HostObjects&) { glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); }},
      {"lines instead of fills", [](const HostObjects&) { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }},
      {"rasterizer discard", [](const HostObjects&) { glEnable(GL_RASTERIZER_DISCARD); }},
      // A host streaming video through pixel buffers: every allocation without data would read from this one.
      {"pixel-unpack buffer bound, odd pixel store",
       [](const HostObjects& o) {
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, o.unpackBuffer);
         glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
         // With these two, an upload of RGBA8 rows 4 pixels wide would step 7 * 4 = 28 bytes,
         // rounded up to 32, from row to row instead of 16.
         glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
       }},
      {"host VAO, buffer, program and textures on every unit, unit 5 active",
       [](const HostObjects& o) {
         for (int u = 0; u < hostkit::GLStateSnapshot::kUnits; ++u) {
           glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
           glBindTexture(GL_TEXTURE_2D, o.textures[u]);
         }
         // A glBindTexture without a glActiveTexture before it now lands on unit 5.
         glActiveTexture(GL_TEXTURE5);
         glUseProgram(o.program);
         glBindVertexArray(o.vertexArray);
         glBindBuffer(GL_ARRAY_BUFFER, o.arrayBuffer);
       }},
      {"nearest, repeating sampler objects on every unit",
       [](const HostObjects& o) {
         // A bound sampler object overrides the filter and wrap settings of the texture itself.
         for (int u = 0; u < hostkit::GLStateSnapshot::kUnits; ++u) glBindSampler(static_cast<GLuint>(u), o.sampler);
       }},
      {"a red clear colour", [](const HostObjects&) { glClearColor(1.0f, 0.0f, 0.0f, 1.0f); }},
      {"the host's uniform buffer on points 0 (a range) and 1 and as the generic binding",
       [](const HostObjects& o) {
         // Point 0 sees bytes 256 to 767 only, so putting it back takes the offset and size as
         // well as the buffer's name.
         glBindBufferRange(GL_UNIFORM_BUFFER, 0, o.uniformBuffer, 256, 512);
         glBindBufferBase(GL_UNIFORM_BUFFER, 1, o.uniformBuffer);
         glBindBuffer(GL_UNIFORM_BUFFER, o.uniformBuffer);
       }},
      // Applied with the host's draw framebuffer bound: a host that reads back from another one than it draws into.
      {"a read framebuffer other than the draw one",
       [](const HostObjects& o) { glBindFramebuffer(GL_READ_FRAMEBUFFER, o.readFramebuffer); }},
  };
  return rows;
}

void ApplyAll(const HostObjects& o) {
  for (const HostileState& row : HostileStates()) row.apply(o);
}

}  // namespace testgl
