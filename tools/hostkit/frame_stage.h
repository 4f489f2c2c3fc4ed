// One link of an effect chain: an instance that draws its input texture into a framebuffer, as a VJ host's effect
// stack holds them. The frame driver runs the links in order, each one's output feeding the next.
#pragma once

#include <string>

#include <GL/glew.h>

#include "host/ffgl_records.h"
#include "host_clock.h"

namespace hostkit {

class FrameStage {
 public:
  virtual ~FrameStage() = default;

  // Makes the instance for a width x height output, with the GL context current; false with a reason.
  virtual bool Create(int width, int height, std::string* error) = 0;
  // Sends the frame's clock: host time, and tempo and bar phase when the frame carries a beat.
  virtual void SendClock(const HostFrame& frame) = 0;
  // Draws `input` into `framebuffer` (bound, viewport set); false when the instance fails the frame.
  virtual bool Run(const ffgl::HostTexture& input, GLuint framebuffer) = 0;
  // True while a new instance still shows its input as it builds its programs (see kPluginStartUpFrames).
  virtual bool StartingUp() const = 0;
  // Runs every start-up frame still due on this input, so that the next Run draws the effect.
  virtual bool StartUp(const ffgl::HostTexture& input, GLuint framebuffer) {
    while (StartingUp())
      if (!Run(input, framebuffer)) return false;
    return true;
  }
  // Releases the instance, with the context it was made in current. Safe to call twice.
  virtual void Release() = 0;
};

}  // namespace hostkit
