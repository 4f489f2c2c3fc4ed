// Debris material presets and the rules that pick one from the "Material" and "Debris" values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One material: how its pieces move (read by the simulation pass) and how they look
// (read by the drawing pass). Each field reaches the passes as the uniform of its own name.
struct DebrisPreset {
    float mG;         // gravity; [0, 0.5) means light floating pieces, negative rises
    float mTau;       // drag time constant of a middle-sized piece, seconds
    float mInherit;   // share of the body's surface velocity taken at birth
    float mPop;       // outward kick at birth, also scales the depth kick
    float mSpin;      // spin and tumble given at birth
    float mFlutA;     // sideways sway amplitude of the drawn piece
    float mFlutW;     // sway angular frequency, radians per second of age
    float mStretch;   // stretch along the direction of travel per unit of speed
    float mExpand;    // drawn size grows by 1 + mExpand * (1 - life)
    float mTwinkle;   // brightness flicker depth of light and spark shapes
    float mAdditive;  // share of the gas shape drawn as glow
    float mLife;      // life time in seconds before the per-piece factor
    float mSizeMin;   // smallest typical half-width, frame heights
    float mSizeMax;   // largest typical half-width, frame heights
    float mSpawn;     // birth-rate factor
    float mDrip;      // above 0: slow downward-facing outline parts drip
    float mQuant;     // above 0.5: pieces snap to a grid of their own size
    float mTurb;      // random velocity jitter
    std::int32_t mShape;  // shape number drawn, 0 to 8
    float mSizeBy;    // violence makes pieces bigger (+) or smaller (-)
    float mRest;      // restitution
    float mFric;      // friction
    float mCollide;   // collision factor, multiplied by "Collide"
};

static_assert(sizeof(float) == 4);
static_assert(sizeof(DebrisPreset) == 92);
static_assert(offsetof(DebrisPreset, mG) == 0);
static_assert(offsetof(DebrisPreset, mTau) == 4);
static_assert(offsetof(DebrisPreset, mInherit) == 8);
static_assert(offsetof(DebrisPreset, mPop) == 12);
static_assert(offsetof(DebrisPreset, mSpin) == 16);
static_assert(offsetof(DebrisPreset, mFlutA) == 20);
static_assert(offsetof(DebrisPreset, mFlutW) == 24);
static_assert(offsetof(DebrisPreset, mStretch) == 28);
static_assert(offsetof(DebrisPreset, mExpand) == 32);
static_assert(offsetof(DebrisPreset, mTwinkle) == 36);
static_assert(offsetof(DebrisPreset, mAdditive) == 40);
static_assert(offsetof(DebrisPreset, mLife) == 44);
static_assert(offsetof(DebrisPreset, mSizeMin) == 48);
static_assert(offsetof(DebrisPreset, mSizeMax) == 52);
static_assert(offsetof(DebrisPreset, mSpawn) == 56);
static_assert(offsetof(DebrisPreset, mDrip) == 60);
static_assert(offsetof(DebrisPreset, mQuant) == 64);
static_assert(offsetof(DebrisPreset, mTurb) == 68);
static_assert(offsetof(DebrisPreset, mShape) == 72);
static_assert(offsetof(DebrisPreset, mSizeBy) == 76);
static_assert(offsetof(DebrisPreset, mRest) == 80);
static_assert(offsetof(DebrisPreset, mFric) == 84);
static_assert(offsetof(DebrisPreset, mCollide) == 88);

inline constexpr int kDebrisMaterialCount = 10;

// Rows in "Material" option order after "None" and "Auto": Fragment, Solid, Leaf Paper,
// Water, Viscous, Gas Fire, Light, Sparks, Sand Dust, Digital.
extern const std::array<DebrisPreset, kDebrisMaterialCount> kDebrisPresets;

// The "Material" option index as the host's label shows it: truncated toward zero, as the option selects;
// NaN reads as 0 (off).
int MaterialIndex(float value);

// Preset row for a "Material" index: the labelled rows from index 2 on, the
// effect's automatic material for "Auto" (and anything below it); always 0..9.
int SelectDebrisRow(int materialIndex, int automaticMaterial);

// True when the parameters ask for debris on this frame: a material other than "None" and
// "Debris" above 0.001. Whether the GPU resources exist is checked separately.
bool DebrisSwitchedOn(float materialValue, float debrisValue);
