// The render session: the plugin loaded, one instance of it as the frame driver's chain.
#include "render_session.h"

#include <cstdlib>

#include "commands.h"

namespace fxhost {

// Runs after a failed Open or an explicit Close too, so every step of Close has to cope with
// having nothing left to release.
RenderSession::~RenderSession() { Close(); }

bool RenderSession::Open(const std::string& plugin, int w, int h, bool wallClock, std::string* error) {
  // The context comes first, as the plugin loads into it. A failed load leaves it open until
  // Close.
  return driver.Open(w, h, error) && LoadPlugin(plugin, wallClock, error);
}

bool RenderSession::OpenInCurrentContext(const std::string& plugin, int w, int h, bool wallClock, std::string* error) {
  return driver.OpenInCurrentContext(w, h, error) && LoadPlugin(plugin, wallClock, error);
}

bool RenderSession::LoadPlugin(const std::string& plugin, bool wallClock, std::string* error) {
  // The variable belongs to the whole process: it is cleared as well as set, so that neither the
  // shell nor an earlier session decides the clock.
  if (wallClock) unsetenv("FX_DEMO_CLOCK");
  else setenv("FX_DEMO_CLOCK", "1", 1);
  if (!host.Load(plugin, error)) {
    *error = "cannot load plugin " + plugin + ": " + *error;
    return false;
  }
  return driver.SetChain({&stage}, error);
}

bool RenderSession::Instantiate(std::string* error) {
  return stage.SetUp(driver.Width(), driver.Height(), error);
}

void RenderSession::Deinstantiate() { stage.Release(); }

bool RenderSession::Apply(const std::vector<std::string>& sets) {
  return ApplySettings(Params(), sets, [&](uint32_t i, float v) { SetParam(i, v); });
}

bool RenderSession::Render(const std::vector<uint8_t>& in, int64_t frame, std::vector<uint8_t>* out,
                           std::string* error) {
  // A failed draw leaves `out` as it was.
  if (!Draw(in, frame, error)) return false;
  *out = driver.ReadOutput();
  return true;
}

bool RenderSession::Draw(const std::vector<uint8_t>& in, int64_t frame, std::string* error) {
  return driver.Frame(frame, in, error);
}

void RenderSession::Close() {
  // Opening in reverse: the instance goes while the library's code is still loaded, and the
  // context closes last so that GL objects can still be freed in it.
  stage.Release();
  if (host.Loaded()) host.Call(ffgl::kDeinitialise);
  host.Unload();
  driver.Close();
}

}  // namespace fxhost
