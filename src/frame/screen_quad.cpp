// Full-screen quad: two triangles with bottom-left texture origin.
#include "frame/screen_quad.h"

#include "frame/gl_names.h"

namespace {
// u, v, x, y, z per vertex.
constexpr float kQuadVertices[30] = {
    0, 1, -1, 1,  0,  //
    1, 1, 1,  1,  0,  //
    0, 0, -1, -1, 0,  //
    0, 0, -1, -1, 0,  //
    1, 1, 1,  1,  0,  //
    1, 0, 1,  -1, 0,  //
};
// 20 bytes from one vertex to the next: five 4-byte floats.
constexpr GLsizei kStride = 5 * sizeof(float);
}  // namespace

bool ScreenQuad::Create() {
  glGenVertexArrays(1, &vertexArray);
  glGenBuffers(1, &vertexBuffer);
  // One name may exist without the other; Release deletes whichever was made, so a failed Create
  // leaves both at 0 and Draw does nothing.
  if (vertexArray == 0 || vertexBuffer == 0) {
    Release();
    return false;
  }
  glBindVertexArray(vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuadVertices, kQuadVertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // Positions start 8 bytes in, after u and v; attribute 1 reads those two from offset 0.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(2 * sizeof(float)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kStride, nullptr);
  // The vertex array has already recorded this buffer for both attributes, so Draw binds only the
  // array.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  return true;
}

void ScreenQuad::Draw() const {
  if (vertexArray == 0 || vertexBuffer == 0) return;
  glBindVertexArray(vertexArray);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

void ScreenQuad::Release() {
  if (vertexBuffer) {
    // The name goes to 0 even when the delete is skipped, so a second Release does nothing.
    if (ffglex::DeletesAllowed()) glDeleteBuffers(1, &vertexBuffer);
    vertexBuffer = 0;
  }
  if (vertexArray) {
    if (ffglex::DeletesAllowed()) glDeleteVertexArrays(1, &vertexArray);
    vertexArray = 0;
  }
}
