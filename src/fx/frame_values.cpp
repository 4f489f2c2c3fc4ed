// Each field of FrameValues read from the handle of its parameter.
#include "fx/frame_values.h"

// Takes one snapshot of the fifteen handles, returned by value, so passes sharing the result agree
// even if a parameter moves mid-frame. Nothing is cached: a second call reads the handles again
// and may differ.
FrameValues FrameValueSource::Read() const {
  FrameValues values;
  values.inertia = inertia.Value();
  values.edgeSmooth = edgeSmooth.Value();
  values.scope = scope.Value();
  values.maskSource = maskSource.Value();
  values.lumaKey = lumaKey.Value();
  values.motionSens = motionSens.Value();
  values.motionDecay = motionDecay.Value();
  values.motionMode = motionMode.Value();
  values.motion = motion.Value();
  values.studio3D = studio3D.Value();
  values.debris = debris.Value();
  values.collide = collide.Value();
  values.ground = ground.Value();
  values.material = material.Value();
  values.renderScale = renderScale.Value();
  return values;
}
