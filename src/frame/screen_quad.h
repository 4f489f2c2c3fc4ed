// The full-screen quad every pass draws: six vertices, attribute 0 vPosition, attribute 1 vUV.
#pragma once

#include "frame/gl.h"

class ScreenQuad {
 public:
  ScreenQuad() = default;
  ScreenQuad(const ScreenQuad&) = delete;
  ScreenQuad& operator=(const ScreenQuad&) = delete;

  bool Create();
  void Draw() const;
  // Deletes the buffer, then the array; names back to 0.
  void Release();

  GLuint vertexArray = 0;
  GLuint vertexBuffer = 0;
};
