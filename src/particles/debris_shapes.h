// The final drawing is built once per piece shape, so that each program carries only its own shape's code:
// the pieces' loop runs that code for every piece a tile visits.
#pragma once

#include <string>

// Shapes 0 to 7 as the materials number them; every other number draws the square pixel, shape 8.
inline constexpr int kDebrisShapes = 9;
constexpr int DebrisShapeVariant(int shape) { return shape >= 0 && shape <= 7 ? shape : 8; }

// The final drawing's fragment text for one shape variant (0 to 8).
std::string DebrisRenderText(int variant);
