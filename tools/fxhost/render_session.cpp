// The render session: a headless or the caller's context, loaded plugin, one instance, its input texture and target.
#include "render_session.h"

#include <cmath>
#include <cstdlib>

#include "commands.h"

namespace fxhost {

RenderSession::~RenderSession() { Close(); }

bool RenderSession::Open(const std::string& plugin, int w, int h, bool wallClock, std::string* error) {
  if (!gl.Create(error)) {
    *error = "no OpenGL context: " + *error;
    return false;
  }
  return OpenInCurrentContext(plugin, w, h, wallClock, error);
}

bool RenderSession::OpenInCurrentContext(const std::string& plugin, int w, int h, bool wallClock, std::string* error) {
  width = w;
  height = h;
  if (wallClock) unsetenv("FX_DEMO_CLOCK");
  else setenv("FX_DEMO_CLOCK", "1", 1);
  if (!host.Load(plugin, error)) {
    *error = "cannot load plugin " + plugin + ": " + *error;
    return false;
  }
  if (!target.Create(w, h)) {
    *error = "cannot create a " + std::to_string(w) + "x" + std::to_string(h) + " framebuffer";
    return false;
  }
  input = hostkit::UploadTexture({}, w, h);
  return true;
}

bool RenderSession::Instantiate(std::string* error) {
  Deinstantiate();
  instance = host.Instantiate(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  startUpLeft = hostkit::kPluginStartUpFrames;
  if (!instance) {
    *error = "the plugin failed to instantiate (its shader compiler log, if any, is printed above)";
    return false;
  }
  return true;
}

void RenderSession::Deinstantiate() {
  if (instance) host.Deinstantiate(instance);
  instance = nullptr;
}

bool RenderSession::Apply(const std::vector<std::string>& sets) {
  return ApplySettings(host.Params(instance), sets, [&](uint32_t i, float v) { host.SetParam(instance, i, v); });
}

bool RenderSession::Render(const std::vector<uint8_t>& in, double t, float bpm, std::vector<uint8_t>* out,
                           std::string* error) {
  if (!Draw(in, t, bpm, 0.0, error)) return false;
  *out = hostkit::ReadPixels(target.framebuffer, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

bool RenderSession::Draw(const std::vector<uint8_t>& in, double t, float bpm, double barStart, std::string* error) {
  hostkit::UpdateTexture(input, in, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  host.SetTime(instance, t);
  if (bpm > 0.0f) {
    // Four beats to the bar, a bar starting at `barStart`.
    const double bars = (t - barStart) * static_cast<double>(bpm) / 240.0;
    host.SetBeat(instance, bpm, static_cast<float>(bars - std::floor(bars)));
  }
  const ffgl::HostTexture tex{static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(width),
                              static_cast<uint32_t>(height), input};
  // The instance's start-up frames, on the first frame; the output starts with the frame drawn after them.
  bool ok = true;
  for (; startUpLeft > 0 && ok; --startUpLeft) ok = host.ProcessFrame(instance, tex, target.framebuffer) == ffgl::kSuccess;
  if (ok) glClear(GL_COLOR_BUFFER_BIT);
  if (!ok || host.ProcessFrame(instance, tex, target.framebuffer) != ffgl::kSuccess) {
    *error = "the plugin failed to process a frame";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

void RenderSession::Close() {
  Deinstantiate();
  if (input) glDeleteTextures(1, &input);
  input = 0;
  target.Release();
  if (host.Loaded()) host.Call(ffgl::kDeinitialise);
  host.Unload();
  gl.Destroy();
}

}  // namespace fxhost
