// Test support: one framework instance driven through the real frame pipeline, a host framebuffer of the instance
// size and one input texture; the targets read back as float pictures.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "float_image.h"
#include "frame/render_target.h"
#include "gl_fixture.h"
#include "gl_helpers.h"

namespace testgl {

// The float pixels of a render target, rows bottom-up; a target without a framebuffer fails the test.
inline Image ReadTarget(const RenderTarget& target) {
  Image f{target.Width(), target.Height(), {}};
  if (target.Framebuffer() == 0) {
    ADD_FAILURE() << "target has no framebuffer";
    return f;
  }
  f.px = hostkit::ReadPixelsFloat(target.Framebuffer(), f.w, f.h);
  return f;
}

// One instance of `Effect` (made with `effectArgs`). The host viewport (vw x vh) may be set larger than the
// framebuffer: the pipeline sizes its work from the viewport, the draw is clipped.
template <class Effect>
class Pipeline {
 public:
  template <class... EffectArgs>
  Pipeline(int instanceW, int instanceH, int pictureW, int pictureH, EffectArgs&&... effectArgs)
      : fx(std::forward<EffectArgs>(effectArgs)...),
        w(instanceW), h(instanceH), vw(instanceW), vh(instanceH), pw(pictureW), ph(pictureH) {
    ready = fx.SetupGL({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) == ffgl::kSuccess &&
            host.Create(w, h);
    input = hostkit::UploadTexture(std::vector<uint8_t>(static_cast<size_t>(pw) * ph * 4, 0), pw, ph);
    EXPECT_TRUE(ready) << "pipeline set-up failed";
  }
  ~Pipeline() {
    fx.ReleaseGL();
    host.Release();
    if (input) glDeleteTextures(1, &input);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // One frame at host time t of `picture` (premultiplied RGBA8, rows bottom-up, pw x ph); fails the test on a
  // failure code or a GL error.
  void Frame(double t, const std::vector<uint8_t>& picture) {
    hostkit::UpdateTexture(input, picture, pw, ph);
    DrawPipelineFrame(fx, input, pw, ph, host.framebuffer, vw, vh, t);
  }

  Effect fx;
  hostkit::HostTarget host;
  GLuint input = 0;
  int w, h, vw, vh, pw, ph;
  bool ready = false;
};

}  // namespace testgl
