// The render session: the plugin loaded, one instance of it as the frame driver's chain.
#include "session/render_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "session/chain.h"
#include "session/settings.h"

namespace fxhost {

// Opens a chain of plugins on the frame driver, applies settings to each link, draws frames and
// takes everything down again. SetUpSession shows the order the calls need: open and load, then
// Instantiate, then Apply, after which Render or Draw can run per frame. The front links come
// before the drawn stage, which is either the loaded plugin or an effect linked into the program.
// Route splits one list of settings among them, for Apply, Check and PluginSettings alike.
void FollowHostTime(bool wallClock) {
  if (wallClock)
    unsetenv("FX_DEMO_CLOCK");
  else
    setenv("FX_DEMO_CLOCK", "1", 1);
}

hostkit::HostClock SessionClock(double fps, double bpm) {
  return {.fps = fps, .bpm = static_cast<float>(bpm), .barStart = 0.0};
}

bool OpenSession(const SessionPlan& plan, int w, int h, RenderSession* session, std::vector<std::string>* sets,
                 std::string* error) {
  // Has to precede opening, because LoadPlugin loads the plugin's library only when no linked
  // effect is set.
  session->UseLinked(plan.linked);
  const bool opened = plan.currentContext
                          ? session->OpenInCurrentContext(plan.plugin, w, h, plan.wallClock, error, plan.chain)
                          : session->Open(plan.plugin, w, h, plan.wallClock, error, plan.chain);
  if (!opened) return false;
  session->Clock() = SessionClock(plan.fps, plan.bpm);
  Preset preset;
  if (!plan.preset.empty() && !session->LoadPreset(plan.preset, &preset, error)) return false;
  *sets = std::move(preset.sets);
  // The plan's settings go after the preset's: with A=0.2 in the preset and A=0.7 in the plan,
  // Apply gets both, 0.7 last.
  sets->insert(sets->end(), plan.sets.begin(), plan.sets.end());
  return true;
}

// Status 1 comes with its reason in `error`; status 2 means Apply refused a setting, and Apply
// does not fill `error`.
int SetUpSession(const SessionPlan& plan, int w, int h, RenderSession* session, std::string* error) {
  std::vector<std::string> sets;
  if (!OpenSession(plan, w, h, session, &sets, error) || !session->Instantiate(error)) return 1;
  return session->Apply(sets) ? 0 : 2;
}

RenderSession::~RenderSession() { Close(); }

bool RenderSession::Open(const std::string& plugin, int w, int h, bool wallClock, std::string* error,
                         const std::vector<std::string>& chain) {
  return driver.Create(w, h, error) && LoadPlugin(plugin, wallClock, chain, error);
}

bool RenderSession::OpenInCurrentContext(const std::string& plugin, int w, int h, bool wallClock, std::string* error,
                                         const std::vector<std::string>& chain) {
  return driver.CreateInCurrentContext(w, h, error) && LoadPlugin(plugin, wallClock, chain, error);
}

bool RenderSession::LoadPlugin(const std::string& plugin, bool wallClock, const std::vector<std::string>& chain,
                               std::string* error) {
  // Set before the first library is loaded, so the variable is already in place for any plugin
  // code that reads it.
  FollowHostTime(wallClock);
  for (const std::string& path : chain) {
    // The link joins `front` before its library loads, so a failed load leaves an unloaded link
    // there; Close therefore asks Loaded() before it calls into one.
    front.push_back(std::make_unique<Link>());
    if (!front.back()->host.Load(path, error)) {
      *error = "cannot load plugin " + path + " (--chain): " + *error;
      return false;
    }
  }
  if (!linked && !host.Load(plugin, error)) {
    *error = "cannot load plugin " + plugin + ": " + *error;
    return false;
  }
  return SetChain(nullptr, error);
}

bool RenderSession::SetChain(hostkit::FrameStage* extra, std::string* error) {
  std::vector<hostkit::FrameStage*> stages = FrontStages();
  // Drawing order: two front plugins, the drawn one and an extra make four stages. The list is
  // built anew on each call, so an extra from an earlier call is not in it.
  stages.push_back(&Drawn());
  if (extra) stages.push_back(extra);
  return driver.SetChain(stages, error);
}

bool RenderSession::AddLink(hostkit::FrameStage* link, std::string* error) { return SetChain(link, error); }

bool RenderSession::Instantiate(std::string* error) {
  for (const auto& link : front)
    if (!link->stage.Create(driver.Width(), driver.Height(), error)) return false;
  // Waits for the GL work queued by the front links, so that it is not counted in the drawn
  // plugin's set-up time.
  glFinish();
  const auto start = std::chrono::steady_clock::now();
  const bool made = Drawn().Create(driver.Width(), driver.Height(), error);
  pluginSetUpMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return made;
}

std::vector<hostkit::FrameStage*> RenderSession::FrontStages() const {
  std::vector<hostkit::FrameStage*> stages;
  for (const auto& link : front) stages.push_back(&link->stage);
  return stages;
}

bool RenderSession::PluginSettings(const std::vector<std::string>& sets, std::vector<std::string>* mine) const {
  std::vector<std::vector<std::string>> perLink;
  if (!Route(sets, &perLink)) return false;
  *mine = std::move(perLink.back());
  return true;
}

void RenderSession::Deinstantiate() {
  Drawn().Release();
  for (auto it = front.rbegin(); it != front.rend(); ++it) (*it)->stage.Release();
}

bool RenderSession::Route(const std::vector<std::string>& sets, std::vector<std::vector<std::string>>* perLink) const {
  std::vector<std::string> names;
  for (const auto& link : front) names.push_back(link->host.Name());
  // The drawn plugin's name goes last, even with no front links, so perLink.back() holds its
  // settings. With two front plugins, perLink[0] and perLink[1] are theirs and perLink[2] is its
  // own.
  names.push_back(linked ? linked->name : host.Name());
  std::string error;
  if (RouteSettings(names, sets, perLink, &error)) return true;
  std::fprintf(stderr, "fxhost: %s\n", error.c_str());
  return false;
}

// A routing error is found before any value is set. A setting refused later leaves the links
// before it already changed.
bool RenderSession::Apply(const std::vector<std::string>& sets) {
  std::vector<std::vector<std::string>> perLink;
  if (!Route(sets, &perLink)) return false;
  for (size_t k = 0; k < front.size(); ++k)
    if (!ApplySettings(ChainParams(k), perLink[k], [&](uint32_t i, float v) { SetChainParam(k, i, v); })) return false;
  return ApplySettings(Params(), perLink.back(), [&](uint32_t i, float v) { SetParam(i, v); });
}

bool RenderSession::Check(const std::vector<std::string>& sets) const {
  std::vector<std::vector<std::string>> perLink;
  if (!Route(sets, &perLink)) return false;
  // The same checks as Apply with a setter that does nothing, so settings can be tested against
  // the loaded parameter tables without changing an instance.
  const auto ignore = [](uint32_t, float) {};
  for (size_t k = 0; k < front.size(); ++k)
    if (!ApplySettings(front[k]->host.Params(), perLink[k], ignore)) return false;
  return ApplySettings(linked ? linked->params : host.Params(), perLink.back(), ignore);
}

bool RenderSession::Render(const std::vector<uint8_t>& in, int64_t frame, std::vector<uint8_t>* out,
                           std::string* error) {
  if (!Draw(in, frame, error)) return false;
  *out = driver.ReadOutput();
  return true;
}

bool RenderSession::Draw(const std::vector<uint8_t>& in, int64_t frame, std::string* error) {
  return driver.Frame(frame, in, error);
}

void RenderSession::Close() {
  // Instances go first, while the code that releases them is still loaded, then each library is
  // deinitialised and unloaded, and the driver is released last. With a linked effect `host` was
  // not loaded, so its deinitialise call is skipped.
  Deinstantiate();
  if (host.Loaded()) host.Call(ffgl::kDeinitialise);
  host.Unload();
  for (auto it = front.rbegin(); it != front.rend(); ++it) {
    if ((*it)->host.Loaded()) (*it)->host.Call(ffgl::kDeinitialise);
    (*it)->host.Unload();
  }
  front.clear();
  driver.Release();
}

}  // namespace fxhost
