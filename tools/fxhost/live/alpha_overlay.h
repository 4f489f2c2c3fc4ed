// live's alpha key: the input's alpha, tinted, drawn over the output, the matte the plugin sees.
#pragma once

#include <GL/glew.h>

#include "live/live_window.h"

namespace fxhost {

// Draws the input's alpha, tinted, over the output: the matte the plugin sees.
struct AlphaOverlay {
  GLuint program = 0;
  GLuint vao = 0;

  bool Create();
  void Draw(GLuint texture, const Rect& where) const;
  void Release();
};

}  // namespace fxhost
