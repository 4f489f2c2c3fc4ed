// One GL context with the plugin loaded (a headless one, or a window's), and the instance that renders input
// frames through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gl_helpers.h"
#include "headless_gl.h"
#include "plugin_host.h"

namespace fxhost {

class RenderSession {
 public:
  RenderSession() = default;
  ~RenderSession();
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // Creates the context and loads the plugin. Unless `wallClock`, the effect clock is made to follow the
  // host time (set before the library loads, which is when the plugin reads it), so renders repeat exactly.
  bool Open(const std::string& plugin, int w, int h, bool wallClock, std::string* error);
  // The same in the GL context current on this thread (a window's, made by the caller), which must stay
  // current for every later call, Close included.
  bool OpenInCurrentContext(const std::string& plugin, int w, int h, bool wallClock, std::string* error);
  // A fresh instance with its defaults; false when the plugin refuses (its compiler log is on stdout).
  bool Instantiate(std::string* error);
  void Deinstantiate();
  // Applies NAME=VALUE settings (already validated or reported by ApplySettings).
  bool Apply(const std::vector<std::string>& sets);
  // One frame at host time `t`: uploads `input` (premultiplied RGBA8, rows bottom-up) and reads back the result.
  bool Render(const std::vector<uint8_t>& input, double t, float bpm, std::vector<uint8_t>* out, std::string* error);
  // The same frame left in the output target (OutputTexture, OutputFramebuffer) instead of read back; the bars
  // of four beats start at host time `barStart` (Render's at 0).
  bool Draw(const std::vector<uint8_t>& input, double t, float bpm, double barStart, std::string* error);
  // The input texture as the plugin last received it (premultiplied, the output's size).
  GLuint InputTexture() const { return input; }
  GLuint OutputTexture() const { return target.texture; }
  GLuint OutputFramebuffer() const { return target.framebuffer; }
  int Width() const { return width; }
  int Height() const { return height; }
  void SetParam(uint32_t index, float value) { host.SetParam(instance, index, value); }
  float GetParam(uint32_t index) const { return host.GetParam(instance, index); }
  void Close();

  const hostkit::PluginHost& Host() const { return host; }
  std::vector<hostkit::ParamDescription> Params() const { return host.Params(instance); }

 private:
  hostkit::HeadlessGL gl;
  hostkit::PluginHost host;
  hostkit::HostTarget target;
  GLuint input = 0;
  void* instance = nullptr;
  int startUpLeft = 0;  // start-up frames the instance has still to run (see hostkit::kPluginStartUpFrames)
  int width = 0, height = 0;
};

// Loads a preset file into NAME=VALUE settings (applied before the command line's --set).
bool LoadPreset(const std::string& path, std::vector<std::string>* sets, std::string* error);
// Writes every parameter's current value of `params` as a preset, through a temporary name.
bool WritePreset(const std::string& path, const std::string& pluginName, const std::string& pluginId,
                 const std::vector<hostkit::ParamDescription>& params, const std::vector<float>& values,
                 std::string* error);

}  // namespace fxhost
