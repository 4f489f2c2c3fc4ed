// The ten debris material presets and the "Material"/"Debris" selection rules.
#include "materials.h"

#include <algorithm>
#include <cmath>

// Designated initialisers keep every value tied to its field name, so a value cannot slide
// into its neighbour's place unnoticed.
const std::array<DebrisPreset, kDebrisMaterialCount> kDebrisPresets = {{
    // Fragment: torn, nearly weightless pieces of the picture, carried hard and spinning.
    {.mG = 0.03f, .mTau = 0.3f, .mInherit = 2.0f, .mPop = 0.13f, .mSpin = 3.5f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.0f, .mExpand = 0.0f, .mTwinkle = 0.0f,
     .mAdditive = 0.0f, .mLife = 1.8f, .mSizeMin = 0.012f, .mSizeMax = 0.034f, .mSpawn = 1.0f,
     .mDrip = 0.0f, .mQuant = 0.0f, .mTurb = 0.0f, .mShape = 0, .mSizeBy = 0.3f,
     .mRest = 0.25f, .mFric = 0.4f, .mCollide = 1.0f},
    // Solid: heavy shiny shards that keep their speed and bounce.
    {.mG = 4.9f, .mTau = 2.5f, .mInherit = 1.2f, .mPop = 0.35f, .mSpin = 6.0f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.0f, .mExpand = 0.0f, .mTwinkle = 0.0f,
     .mAdditive = 0.0f, .mLife = 2.2f, .mSizeMin = 0.012f, .mSizeMax = 0.03f, .mSpawn = 1.0f,
     .mDrip = 0.0f, .mQuant = 0.0f, .mTurb = 0.0f, .mShape = 1, .mSizeBy = 1.0f,
     .mRest = 0.45f, .mFric = 0.3f, .mCollide = 1.0f},
    // Leaf Paper: slow-falling leaves that sway and flutter.
    {.mG = 4.9f, .mTau = 0.09f, .mInherit = 1.4f, .mPop = 0.2f, .mSpin = 1.5f,
     .mFlutA = 0.28f, .mFlutW = 5.0f, .mStretch = 0.0f, .mExpand = 0.0f, .mTwinkle = 0.0f,
     .mAdditive = 0.0f, .mLife = 3.0f, .mSizeMin = 0.016f, .mSizeMax = 0.032f, .mSpawn = 1.0f,
     .mDrip = 0.0f, .mQuant = 0.0f, .mTurb = 0.0f, .mShape = 2, .mSizeBy = 0.5f,
     .mRest = 0.1f, .mFric = 0.6f, .mCollide = 1.0f},
    // Water: small drops that drip from still parts and shrink with violence.
    {.mG = 4.9f, .mTau = 1.5f, .mInherit = 1.3f, .mPop = 0.45f, .mSpin = 0.0f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.12f, .mExpand = 0.0f, .mTwinkle = 0.0f,
     .mAdditive = 0.0f, .mLife = 1.4f, .mSizeMin = 0.004f, .mSizeMax = 0.012f, .mSpawn = 2.2f,
     .mDrip = 1.0f, .mQuant = 0.0f, .mTurb = 0.0f, .mShape = 3, .mSizeBy = -1.0f,
     .mRest = 0.05f, .mFric = 0.25f, .mCollide = 1.0f},
    // Viscous: stickier drops, no bounce, more stretch.
    {.mG = 4.9f, .mTau = 0.9f, .mInherit = 0.9f, .mPop = 0.15f, .mSpin = 0.0f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.25f, .mExpand = 0.0f, .mTwinkle = 0.0f,
     .mAdditive = 0.0f, .mLife = 1.6f, .mSizeMin = 0.008f, .mSizeMax = 0.022f, .mSpawn = 1.0f,
     .mDrip = 1.0f, .mQuant = 0.0f, .mTurb = 0.0f, .mShape = 3, .mSizeBy = -0.5f,
     .mRest = 0.0f, .mFric = 0.9f, .mCollide = 1.0f},
    // Gas Fire: rising turbulent clouds that grow and glow half additively.
    {.mG = -0.9f, .mTau = 0.45f, .mInherit = 0.8f, .mPop = 0.1f, .mSpin = 0.8f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.0f, .mExpand = 2.2f, .mTwinkle = 0.0f,
     .mAdditive = 0.5f, .mLife = 2.0f, .mSizeMin = 0.02f, .mSizeMax = 0.045f, .mSpawn = 1.2f,
     .mDrip = 0.0f, .mQuant = 0.0f, .mTurb = 0.25f, .mShape = 4, .mSizeBy = 1.0f,
     .mRest = 0.0f, .mFric = 0.05f, .mCollide = 1.0f},
    // Light: twinkling glowing points that ignore the body, the floor and the walls.
    {.mG = 0.0f, .mTau = 0.35f, .mInherit = 0.7f, .mPop = 0.08f, .mSpin = 0.0f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.0f, .mExpand = 0.0f, .mTwinkle = 1.0f,
     .mAdditive = 1.0f, .mLife = 1.0f, .mSizeMin = 0.006f, .mSizeMax = 0.016f, .mSpawn = 1.6f,
     .mDrip = 0.0f, .mQuant = 0.0f, .mTurb = 0.05f, .mShape = 5, .mSizeBy = 0.0f,
     .mRest = 0.0f, .mFric = 0.0f, .mCollide = 0.0f},
    // Sparks: short glowing streaks that fall, bounce and cool.
    {.mG = 2.2f, .mTau = 0.7f, .mInherit = 1.6f, .mPop = 0.3f, .mSpin = 0.0f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.35f, .mExpand = 0.0f, .mTwinkle = 0.3f,
     .mAdditive = 1.0f, .mLife = 0.9f, .mSizeMin = 0.004f, .mSizeMax = 0.01f, .mSpawn = 2.0f,
     .mDrip = 0.0f, .mQuant = 0.0f, .mTurb = 0.0f, .mShape = 6, .mSizeBy = -0.3f,
     .mRest = 0.5f, .mFric = 0.2f, .mCollide = 1.0f},
    // Sand Dust: many tiny grains with a little drift.
    {.mG = 4.9f, .mTau = 0.22f, .mInherit = 1.1f, .mPop = 0.15f, .mSpin = 0.0f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.05f, .mExpand = 0.0f, .mTwinkle = 0.0f,
     .mAdditive = 0.0f, .mLife = 1.6f, .mSizeMin = 0.003f, .mSizeMax = 0.007f, .mSpawn = 3.0f,
     .mDrip = 0.0f, .mQuant = 0.0f, .mTurb = 0.02f, .mShape = 7, .mSizeBy = 0.0f,
     .mRest = 0.2f, .mFric = 0.5f, .mCollide = 1.0f},
    // Digital: square grid-snapped pixels that flicker.
    {.mG = 3.0f, .mTau = 0.6f, .mInherit = 1.0f, .mPop = 0.12f, .mSpin = 0.0f,
     .mFlutA = 0.0f, .mFlutW = 0.0f, .mStretch = 0.0f, .mExpand = 0.0f, .mTwinkle = 0.0f,
     .mAdditive = 0.0f, .mLife = 1.2f, .mSizeMin = 0.008f, .mSizeMax = 0.02f, .mSpawn = 1.2f,
     .mDrip = 0.0f, .mQuant = 1.0f, .mTurb = 0.0f, .mShape = 8, .mSizeBy = 0.5f,
     .mRest = 0.3f, .mFric = 0.3f, .mCollide = 1.0f},
}};

int MaterialIndex(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    // Keep the conversion to int defined for huge or infinite values; anything this far out
    // already selects the last row or the automatic material.
    const float limited = std::clamp(value, -1.0e6f, 1.0e6f);
    return static_cast<int>(std::trunc(limited));
}

int SelectDebrisRow(int materialIndex, int automaticMaterial)
{
    const int row = materialIndex > 1 ? materialIndex - 2 : automaticMaterial;
    return std::clamp(row, 0, kDebrisMaterialCount - 1);
}

bool DebrisSwitchedOn(float materialValue, float debrisValue)
{
    return MaterialIndex(materialValue) != 0 && debrisValue > 0.001f;
}
