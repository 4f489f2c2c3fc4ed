// The copy pass and the input pictures of fxhost bench, and the figures it prints them with.
#include "commands/bench_parts.h"

#include <algorithm>

#include "demo_figure.h"
#include "gl_helpers.h"

namespace fxhost::bench {

namespace {

// Vertex ids 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so the corners land at (-1,-1), (3,-1)
// and (-1,3). The triangle overhangs the viewport, and inside it uv runs from 0 to 1.
const char* const kBenchCopyVS = R"(#version 410 core
// Full-screen triangle from the vertex index; no buffers.
out vec2 uv;
void main()
{
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* const kBenchCopyFS = R"(#version 410 core
// Plain copy of the input texture: the benchmark's reference pass.
in vec2 uv;
out vec4 fragColor;
uniform sampler2D src;
void main()
{
    fragColor = texture(src, uv);
}
)";

}  // namespace

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. An
// even count averages the middle two: {4, 1, 3, 2} gives 2.5.
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool CopyPass::Create() {
  program = hostkit::CreateProgram(kBenchCopyVS, kBenchCopyFS);
  if (!program) return false;
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "src"), 0);
  glUseProgram(0);
  // A core profile draws nothing without a bound vertex array, even when the shader reads no
  // attributes.
  glGenVertexArrays(1, &vao);
  return true;
}

void CopyPass::Draw(GLuint texture, GLuint framebuffer, int w, int h) const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, w, h);
  glUseProgram(program);
  glBindVertexArray(vao);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
}

void CopyPass::Release() {
  if (vao) glDeleteVertexArrays(1, &vao);
  if (program) glDeleteProgram(program);
  // Zeroed names make a second Release do nothing.
  vao = program = 0;
}

void InputFrames::Create(int w, int h, int wanted) {
  const double bytes = 4.0 * w * h;
  // As many RGBA8 pictures as fit in 512 MiB, at most 16 or `wanted`: 7680x4320 takes about 133 MB
  // each, so 4. The inner max keeps the upper bound from dropping below 2, which std::clamp
  // requires.
  const int n = std::clamp(static_cast<int>(512.0 * 1024 * 1024 / bytes), 2, std::max(2, std::min(wanted, 16)));
  for (int k = 0; k < n; ++k) textures.push_back(hostkit::UploadTexture(hostkit::DrawFigure(w, h, k / 30.0), w, h));
  for (int k = 0; k < n; ++k) order.push_back(k);
  // Leaves out both end pictures: n = 4 plays 0 1 2 3 2 1, then wraps to 0 without showing any
  // picture twice running.
  for (int k = n - 2; k > 0; --k) order.push_back(k);
}

void InputFrames::Release() {
  if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
  textures.clear();
}

}  // namespace fxhost::bench
