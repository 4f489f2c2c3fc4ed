// Test support: one sticker effect instance, built from a shader text, drawing host frames into a float target.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "effect/glimmerdrift.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "param_setter.h"

namespace testgl {

class EffectRun {
 public:
  // `settings` are parameter values by name, stored as given unless `write` says otherwise; a name the effect lacks
  // fails the test. The instance draws from its first frame unless `startUp` gives it start-up frames.
  EffectRun(const std::string& text, const std::map<std::string, float>& settings, int w, int h,
            startup::Options startUp = kNoStartUp, ParamWrite write = ParamWrite::kAsGiven);
  ~EffectRun();
  EffectRun(const EffectRun&) = delete;
  EffectRun& operator=(const EffectRun&) = delete;

  // One host frame at time t of `picture` (premultiplied RGBA8, rows bottom-up); RGBA floats, rows bottom-up.
  // A failed frame or a GL error fails the test.
  std::vector<float> Frame(double t, const std::vector<uint8_t>& picture);

  IMAG_Glimmerdrift effect;

 private:
  hostkit::HostTarget target_;
  GLuint input_ = 0;
  int w_ = 0, h_ = 0;
};

}  // namespace testgl
