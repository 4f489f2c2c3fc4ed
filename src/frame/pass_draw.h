// Full-screen passes into render targets: building their programs, scoped framebuffer, program and texture units.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame/host_state.h"
#include "frame/render_target.h"
#include "frame/scoped_bindings.h"
#include "frame/screen_quad.h"
#include "frame/shader_program.h"

struct ShaderUniform;  // the uniform constants the shader embedding writes (shader_sources.h)

// Creates a full-screen pass: the pass vertex stage with `fragment`.
bool CreatePass(ShaderProgram& program, const char* fragment);

// A pass text with lines put right after its first line (the #version line).
std::string AfterVersionLine(std::string_view text, std::string_view lines);

// Binds 2D textures to units for one draw; the destructor unbinds every unit it bound and leaves unit 0 active.
class TextureUnits {
 public:
  TextureUnits() = default;
  TextureUnits(const TextureUnits&) = delete;
  TextureUnits& operator=(const TextureUnits&) = delete;
  ~TextureUnits() {
    for (GLuint unit = 0; unit < 32; ++unit) {
      if ((used & (1u << unit)) == 0) continue;
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
  }

  void Bind(GLuint unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    used |= 1u << unit;
  }
  // Binds and points the sampler uniform at the unit.
  void Bind(ShaderProgram& program, const char* sampler, GLuint unit, GLuint texture) {
    Bind(unit, texture);
    program.SetInt(sampler, static_cast<int>(unit));
  }
  void Bind(ShaderProgram& program, GLint sampler, GLuint unit, GLuint texture) {
    Bind(unit, texture);
    program.SetInt(sampler, static_cast<int>(unit));
  }
  // A sampler of a pass drawn from one text, on the unit its text gives it.
  void Bind(ShaderProgram& program, const ShaderUniform& sampler, GLuint texture);

 private:
  uint32_t used = 0;
};

// Draws the quad with `program` into `target` (a RenderTarget, or an OutputSet for several colour outputs) at
// viewport (0, 0, its size). `setUp(units)` runs with the program current and the target bound. The framebuffer
// bindings found are restored afterwards (within a host call, as known since the guard read them: no pass asks GL);
// the viewport is left for the caller to restore at the end of its section. False when nothing was drawn (no
// framebuffer or no program): the caller keeps its ping-pong index.
template <typename Target, typename SetUp>
bool RunPass(const ScreenQuad& quad, ShaderProgram& program, const Target& target, SetUp&& setUp) {
  // Framebuffer 0 would be the host's default framebuffer: never draw a pass there.
  if (target.Framebuffer() == 0 || !program.IsReady()) return false;
  ScopedFramebuffer fbo(target.Framebuffer(), true);
  if constexpr (requires { target.x; })
    glViewport(target.x, target.y, target.Width(), target.Height());
  else
    glViewport(0, 0, target.Width(), target.Height());
  ScopedProgram use(program.Handle());
  TextureUnits units;
  setUp(units);
  quad.Draw();
  return true;
}

// A width x height part of a target (from its lower left, or from texel (x, y)), for a pass that writes only that
// part of it.
struct TargetArea {
  const RenderTarget& target;
  int width = 0, height = 0;
  int x = 0, y = 0;
  GLuint Framebuffer() const { return target.Framebuffer(); }
  int Width() const { return width; }
  int Height() const { return height; }
};

// The host's framebuffer and viewport, read once a frame: where a plugin draws its output.
struct HostTarget {
  GLuint framebuffer = 0;
  GLint viewport[4] = {};

  // As the host-state guard of the running call read it; asked of GL only outside a host call.
  static HostTarget Current() {
    HostTarget host;
    if (const ffglex::ScopedHostState* call = ffglex::ScopedHostState::Innermost()) {
      host.framebuffer = call->DrawFramebuffer();
      std::copy(call->Viewport(), call->Viewport() + 4, host.viewport);
      return host;
    }
    GLint draw = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    host.framebuffer = static_cast<GLuint>(draw);
    glGetIntegerv(GL_VIEWPORT, host.viewport);
    return host;
  }
};

// Draws the quad with `program` into the host's framebuffer at its viewport, as RunPass draws into a target. Only
// the draw binding changes (the host may read from another framebuffer); the host-state guard of the call hands
// the host's bindings and viewport back.
template <typename SetUp>
bool RunPass(const ScreenQuad& quad, ShaderProgram& program, const HostTarget& host, SetUp&& setUp) {
  if (!program.IsReady()) return false;
  BindDrawFramebuffer(host.framebuffer);
  glViewport(host.viewport[0], host.viewport[1], host.viewport[2], host.viewport[3]);
  ScopedProgram use(program.Handle());
  TextureUnits units;
  setUp(units);
  quad.Draw();
  return true;
}
