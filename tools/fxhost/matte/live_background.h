// fxhost live's --background: the last link of the frame driver's chain puts a picture behind the plugin's output,
// the untouched input of the same frame or a fixed colour or picture, so that the window, the show window and a
// recording all show the composite.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_stage.h"

namespace fxhost {

class BackgroundStage final : public hostkit::FrameStage {
 public:
  bool Create(int width, int height, std::string* error) override;
  void SendClock(const hostkit::HostFrame&) override {}
  // Draws the background, then the plugin's premultiplied output over it.
  bool Run(const ffgl::HostTexture& input, GLuint framebuffer) override;
  bool StartingUp() const override { return false; }
  void Release() override;
  // The background of the next frame (premultiplied RGBA8, rows bottom-up, the output's size).
  void SetPicture(const std::vector<uint8_t>& rgba);

 private:
  GLuint program = 0, vao = 0, texture = 0;
  GLint inputScale = -1;
  int width = 0, height = 0;
};

}  // namespace fxhost
