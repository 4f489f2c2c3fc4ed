// The render scale ("Render_Scale" with its automatic rule) and the field-size targets.
#include <cmath>

#include "fx/fx_base.h"

float FXBase::ComputeRenderScale(int viewportW, int viewportH) const {
  const float value = valueSource.Get(&FrameValues::renderScale);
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
  if (w == fieldW && h == fieldH && maskWork.Framebuffer() && blurTemp.Framebuffer()) return true;
  // Any failure forgets the stored size, so that the next frame rebuilds every field target instead
  // of finding the mask targets complete and skipping the motion and physics targets it lacks.
  const bool ok = AllocateFieldTargets(w, h);
  if (!ok) fieldW = fieldH = 0;
  return ok;
}

bool FXBase::AllocateFieldTargets(int w, int h) {
  // The merged mask draws' framebuffers hold the targets released below.
  for (OutputSet& o : maskOutputs) o.Release();
  GLint saved[4] = {};
  glGetIntegerv(GL_VIEWPORT, saved);
  struct RestoreViewport {
    GLint* v;
    ~RestoreViewport() { glViewport(v[0], v[1], v[2], v[3]); }
  } restore{saved};

  for (RenderTarget* t : {&maskWork, &blurTemp, &maskField[0], &maskField[1]}) {
    t->Release();
    if (!t->Create(w, h, GL_RGBA16F)) return false;
  }
  // The warm-up sets last frame's mask aside, but the older copy is still read (and kept by a memory scan) until
  // the second frame writes it: it starts empty, as the other field histories do.
  maskField[0].Clear();
  maskField[1].Clear();
  fieldW = w;
  fieldH = h;
  fieldWarm = 2;

  if (motionWanted) {
    for (RenderTarget& t : motionField) {
      t.Release();
      if (!t.Create(w, h, GL_RGBA16F)) return false;
      t.Clear();
    }
    motionWarm = 2;
  }
  if (!physics.Allocate(w, h, genericInertia)) return false;
  physClock = -1.0;
  return true;
}
