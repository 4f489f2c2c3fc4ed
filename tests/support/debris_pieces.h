// The debris pieces as their four state stages hold them, for tests that seed pieces and read them back.
#pragma once

#include <array>

#include "fx/fx_base.h"

inline constexpr int kDebrisPieces = 96;

struct DebrisPiece {
  float x = 0, y = 0, vx = 0, vy = 0;              // stage 0
  float life = 0, grav = 0, ang = 0, spin = 0;     // stage 1
  float size = 0, sd = 0, spawned = 0, lifeS = 0;  // stage 2
  float z = 0, vz = 0, tilt = 0, tspd = 0;         // stage 3
};
using DebrisPieces = std::array<DebrisPiece, kDebrisPieces>;

// Seeds the effect's current state copies, as if an earlier frame had left these pieces.
void WriteDebrisPieces(const FXBase& fx, const DebrisPieces& pieces);
// The effect's current state copies.
DebrisPieces ReadDebrisPieces(const FXBase& fx);
