// What one frame of the pipeline computes up front and hands to its passes and parts.
#pragma once

#include "frame/gl.h"

struct FrameContext {
  GLuint hostInput = 0;          // the host's input texture
  int pictureW = 0, pictureH = 0;
  int inputW = 1, inputH = 1;    // allocated (hardware) size of the input texture, each at least 1
  float maxU = 1.0f, maxV = 1.0f;
  int vx = 0, vy = 0, vw = 0, vh = 0;  // host viewport
  float scale = 1.0f;
  int rw = 16, rh = 16;          // render size
  int fieldW = 480, fieldH = 16; // field size
  bool inertiaPre = false;       // the inertia prefilter runs this frame
  GLuint currentInput = 0;       // host input or the newest stabilised input
  double now = 0.0;              // host time, seconds
};

// Where the main pass draws this frame: its size in pixels and the resolution its shaders see (the target's size
// when it draws off-screen, the instance's viewport when it draws into the host's framebuffer).
struct MainPassArea {
  int width = 1, height = 1;
  float resolutionX = 1.0f, resolutionY = 1.0f;
};
