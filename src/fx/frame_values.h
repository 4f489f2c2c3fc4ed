// The framework's settings as the passes of one frame read them: one typed struct, filled once per frame from the
// parameters, so that no pass looks a parameter up by its name.
#pragma once

#include "host/params.h"

// Each parameter's shader value: clamped to its declared range, an option as the index of the entry its label shows.
struct FrameValues {
  float inertia = 0.0f;      // "Inertia"
  float edgeSmooth = 0.0f;   // "Edge_Smooth"
  float scope = 0.0f;        // "Scope": 0 the full frame, 1 the person
  float maskSource = 0.0f;   // "Mask_Source": 0 the input's alpha, 1 the luma key
  float lumaKey = 0.0f;      // "Luma_Key"
  float motionSens = 0.0f;   // "Motion_Sens"
  float motionDecay = 0.0f;  // "Motion_Decay", per 1/60 s
  float motionMode = 0.0f;   // "Motion_Mode": 1 the motion reveal (effects without motion of their own)
  float motion = 0.0f;       // "Motion"
  float studio3D = 0.0f;     // "Studio_3D"
  float debris = 0.0f;       // "Debris"
  float collide = 0.0f;      // "Collide"
  float ground = 0.0f;       // "Ground"
  float material = 0.0f;     // "Material"
  float renderScale = 0.0f;  // "Render_Scale": 0 automatic, then full, 75% and 50%
};

// The parameters behind the fields, as their declarations returned them: the framework's own, and the motion
// parameters of an effect with a motion field of its own (FXBase::UseOwnMotion). A parameter the instance does not
// declare (the relief of an effect without it, the reveal's switches where the effect has motion of its own) reads
// 0, off.
struct FrameValueSource {
  ffglqs::RangeHandle inertia, edgeSmooth, lumaKey, motionSens, motionDecay, motion, studio3D, debris, collide, ground;
  ffglqs::OptionHandle scope, maskSource, motionMode, material, renderScale;

  FrameValues Read() const;
};
