// The built-in demo performer: a procedurally drawn dancing figure with an alpha matte.
#pragma once

#include <cstdint>
#include <vector>

namespace hostkit {

struct FigureOptions {
  float speed = 1.0f;       // animation speed; 0 holds the pose
  float travel = 0.0f;      // sideways travel in picture widths per second
  bool opaqueBackground = false;  // a dark backdrop instead of a transparent one
};

// Premultiplied RGBA8, rows bottom-up, w x h, at time t seconds. Deterministic.
std::vector<uint8_t> DrawFigure(int w, int h, double t, const FigureOptions& options = {});

}  // namespace hostkit
