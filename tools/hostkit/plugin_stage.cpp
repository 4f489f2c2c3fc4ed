// The plugin instance as a chain link: instantiate, time and beat, frames, deinstantiate.
#include "plugin_stage.h"

namespace hostkit {

// Releases any earlier instance first, so the stage can be made again at a new size. Each new
// instance gets the full start-up count.
bool PluginStage::Create(int width, int height, std::string* error) {
  Release();
  instance = host.Instantiate(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  startUpLeft = kPluginStartUpFrames;
  if (!instance) {
    if (error) *error = "the plugin failed to instantiate (its shader compiler log, if any, is printed above)";
    return false;
  }
  return true;
}

void PluginStage::SendClock(const HostFrame& frame) {
  host.SetTime(instance, frame.time);
  if (frame.beat) host.SetBeat(instance, frame.bpm, frame.barPhase);
}

bool PluginStage::Run(const ffgl::HostTexture& input, GLuint framebuffer) {
  // Counts the frame whether or not the plugin accepts it. With n frames left, StartUp therefore
  // calls Run at most n times.
  if (startUpLeft > 0) --startUpLeft;
  return host.ProcessFrame(instance, input, framebuffer) == ffgl::kSuccess;
}

void PluginStage::Release() {
  if (instance) host.Deinstantiate(instance);
  instance = nullptr;
  startUpLeft = 0;
}

}  // namespace hostkit
