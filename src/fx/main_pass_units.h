// The texture units of the main pass, and of the passes that read the same inputs beside it (the pre and state
// passes, the sticker pass): one map, so that no two samplers of one program meet on a unit.
#pragma once

#include "frame/gl.h"

namespace mainunits {

inline constexpr GLuint kInput = 0;
inline constexpr GLuint kMask = 1;
inline constexpr GLuint kMotion = 3;
inline constexpr GLuint kPre = 4;
inline constexpr GLuint kPhys = 5;
inline constexpr GLuint kReveal = 6;
inline constexpr GLuint kState = 8;
inline constexpr GLuint kEcho = 9;  // the echoes on 9 to 12
inline constexpr GLuint kStickersBehind = 13;
inline constexpr GLuint kStickersFront = 14;
inline constexpr GLuint kInertia = 15;

static_assert(kEcho + 3 < kStickersBehind, "the four echoes stay below the sticker layers");

}  // namespace mainunits
