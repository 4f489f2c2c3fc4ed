// The render scale ("Render_Scale" with its automatic rule), the field-size targets and the frame interval.
#include <algorithm>
#include <cmath>

#include "fx/fx_base.h"

float FXBase::ComputeRenderScale(int viewportW, int viewportH) const {
  const float value = valueSource.renderScale.Value();
  const long index = std::isfinite(value) ? std::lround(value) : 0;
  if (index == 1) return 1.0f;
  if (index == 2) return 0.75f;
  if (index == 3) return 0.5f;
  const double area = static_cast<double>(viewportW) * static_cast<double>(viewportH);
  if (area > 1.0) {
    const double s = std::sqrt(8294400.0 / area);
    if (s < 0.92) return static_cast<float>(s);
  }
  return 1.0f;
}

bool FXBase::EnsureFieldTargets(int w, int h) {
  if (w == fieldW && h == fieldH && fields.Allocated()) return true;
  // Any failure forgets the stored size, so that the next frame rebuilds every field target instead
  // of finding the mask targets complete and skipping the motion and physics targets it lacks.
  const bool ok = AllocateFieldTargets(w, h);
  if (!ok) fieldW = fieldH = 0;
  return ok;
}

bool FXBase::AllocateFieldTargets(int w, int h) {
  const ScopedViewport restore;
  if (!fields.Allocate(w, h)) return false;
  fieldW = w;
  fieldH = h;
  if (!physics.Allocate(w, h, genericInertia)) return false;
  physClock = -1.0;
  return true;
}

void FXBase::UpdateFrameInterval(double now) {
  double dt = 1.0 / 60.0;
  // A clock that never ran, stands still or runs backwards gives no usable difference.
  if (physClock >= 0.0 && physClock < now) dt = std::clamp(now - physClock, 1.0 / 240.0, 1.0 / 15.0);
  frameInterval = static_cast<float>(dt);
  physClock = now;
}
