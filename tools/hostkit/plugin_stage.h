// A chain link that is an instance of a loaded plugin library, spoken to through its function codes.
#pragma once

#include "frame_stage.h"
#include "plugin_host.h"

namespace hostkit {

class PluginStage final : public FrameStage {
 public:
  // `host` stays loaded for as long as the stage lives.
  explicit PluginStage(const PluginHost& host) : host(host) {}
  PluginStage(const PluginStage&) = delete;
  PluginStage& operator=(const PluginStage&) = delete;

  bool Create(int width, int height, std::string* error) override;
  void SendClock(const HostFrame& frame) override;
  bool Run(const ffgl::HostTexture& input, GLuint framebuffer) override;
  // A host cannot ask the plugin, so it counts the frames the plugin declares for its start-up.
  bool StartingUp() const override { return startUpLeft > 0; }
  void Release() override;

  void* Instance() const { return instance; }
  const PluginHost& Host() const { return host; }

 private:
  const PluginHost& host;
  void* instance = nullptr;
  int startUpLeft = 0;
};

}  // namespace hostkit
