// The plugin loaded in one GL context (a headless one, or a window's), with the instance that renders input
// frames through fxhost's frame driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/midi_map.h"
#include "frame_driver.h"
#include "plugin_host.h"
#include "plugin_stage.h"

namespace fxhost {

// What a preset file holds for the plugin it was made for.
struct Preset {
  std::vector<std::string> sets;  // NAME=VALUE, applied before the command line's --set
  std::vector<MidiMapping> midi;  // live's MIDI bindings
  bool hasMidi = false;           // the preset has a "midi" list (a preset without one leaves the bindings as they are)
};
// Reads a preset's text (`path` names it in messages); refused (with both plugins named) when it was made for another
// plugin, and with the key at fault when a member has the wrong type. Never throws.
bool ParsePreset(const std::string& text, const std::string& path, const std::string& pluginName,
                 const std::string& pluginId, Preset* preset, std::string* error);
// Reads a preset file (a regular file of at most kTextFileLimit bytes) through ParsePreset.
bool LoadPreset(const std::string& path, const std::string& pluginName, const std::string& pluginId, Preset* preset,
                std::string* error);
// Writes every parameter's current value of `params` as a preset, with the MIDI bindings, by the output rule
// (CheckOutput, through a temporary name): never over one of `inputs`; `option` names the output in messages.
bool WritePreset(const std::string& path, const std::string& pluginName, const std::string& pluginId,
                 const std::vector<hostkit::ParamDescription>& params, const std::vector<float>& values,
                 const std::vector<MidiMapping>& midi, const std::string& option,
                 const std::vector<std::string>& inputs, std::string* error);

// A plugin drawn in this process rather than loaded from a library (the effect linked into fxhost, drawn with a
// text of its own): the chain link that draws it, its name and id for routed settings and presets, its parameters.
struct LinkedPlugin {
  std::string name;
  std::string id;
  hostkit::FrameStage* stage = nullptr;
  std::vector<hostkit::ParamDescription> params;
  std::function<void(uint32_t index, float value)> set;
  std::function<float(uint32_t index)> get;
};

class RenderSession {
 public:
  RenderSession() = default;
  ~RenderSession();
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // Creates the context and loads the plugin, after the plugins of `chain` (in front of it, in order, each one's
  // output the next one's input, as a host's effect stack). Unless `wallClock`, the effect clock is made to
  // follow the host time (set before the libraries load, which is when a plugin reads it), so renders repeat.
  bool Open(const std::string& plugin, int w, int h, bool wallClock, std::string* error,
            const std::vector<std::string>& chain = {});
  // The same in the GL context current on this thread (a window's, made by the caller), which must stay
  // current for every later call, Close included.
  bool OpenInCurrentContext(const std::string& plugin, int w, int h, bool wallClock, std::string* error,
                            const std::vector<std::string>& chain = {});
  // Draws `linked` in place of a plugin library (before Open; it outlives the session). Host() is then unloaded.
  void UseLinked(const LinkedPlugin* plugin) { linked = plugin; }
  // Adds `link` after the plugin in the driver's chain (created by its owner, who releases it before Close).
  bool AddLink(hostkit::FrameStage* link, std::string* error);
  // A fresh instance of every plugin of the chain with its defaults; false when a plugin refuses (its compiler log
  // is on stdout).
  bool Instantiate(std::string* error);
  void Deinstantiate();
  // Releases the plugin's own instance only: the chain's stay, for instances drawn behind them (bench's).
  void ReleasePluginInstance() { Drawn().Release(); }
  // The plugin's instance, and how long making it took (GL work queued before it finished first), which bench
  // reports as the first instance's set-up.
  void* PluginInstance() const { return stage.Instance(); }
  double PluginSetUpMs() const { return pluginSetUpMs; }
  // The stages in front of the plugin, in order, and the driver that draws them, for a caller that puts a stage
  // of its own behind them (bench's timed instances); RestoreChain puts the plugin back.
  std::vector<hostkit::FrameStage*> FrontStages() const;
  hostkit::FrameDriver& Driver() { return driver; }
  bool RestoreChain(std::string* error) { return SetChain(nullptr, error); }
  // The settings of `sets` that go to the plugin itself, as Apply routes them; false after a line on stderr.
  bool PluginSettings(const std::vector<std::string>& sets, std::vector<std::string>* mine) const;
  // Applies NAME=VALUE settings to the plugin, and PLUGIN:NAME=VALUE to the chain's plugin of that name; false
  // after a line on stderr for a setting that does not apply.
  bool Apply(const std::vector<std::string>& sets);
  // The same check without an instance and without applying anything.
  bool Check(const std::vector<std::string>& sets) const;
  // The plugins in front of the positional one, in order: their names, parameters and values.
  size_t ChainLength() const { return front.size(); }
  const hostkit::PluginHost& ChainHost(size_t k) const { return front[k]->host; }
  std::vector<hostkit::ParamDescription> ChainParams(size_t k) const {
    return front[k]->host.Params(front[k]->stage.Instance());
  }
  void SetChainParam(size_t k, uint32_t index, float value) {
    front[k]->host.SetParam(front[k]->stage.Instance(), index, value);
  }
  float GetChainParam(size_t k, uint32_t index) const {
    return front[k]->host.GetParam(front[k]->stage.Instance(), index);
  }
  // The host clock the frames are drawn at (rate, tempo and the bar's start).
  hostkit::HostClock& Clock() { return driver.Clock(); }
  // Frame `frame` of the clock: uploads `input` (premultiplied RGBA8, rows bottom-up) and reads back the result.
  bool Render(const std::vector<uint8_t>& input, int64_t frame, std::vector<uint8_t>* out, std::string* error);
  // The same frame left in the output target (OutputTexture, OutputFramebuffer) instead of read back.
  bool Draw(const std::vector<uint8_t>& input, int64_t frame, std::string* error);
  // The clock's values of the frame drawn last.
  const hostkit::HostFrame& LastFrame() const { return driver.LastFrame(); }
  // The input texture as the plugin last received it (premultiplied, the output's size).
  GLuint InputTexture() const { return driver.InputTexture(); }
  GLuint OutputTexture() const { return driver.OutputTexture(); }
  GLuint OutputFramebuffer() const { return driver.OutputFramebuffer(); }
  int Width() const { return driver.Width(); }
  int Height() const { return driver.Height(); }
  void SetParam(uint32_t index, float value) {
    if (linked)
      linked->set(index, value);
    else
      host.SetParam(stage.Instance(), index, value);
  }
  float GetParam(uint32_t index) const { return linked ? linked->get(index) : host.GetParam(stage.Instance(), index); }
  void Close();

  const hostkit::PluginHost& Host() const { return host; }
  // The preset at `path` for this plugin.
  bool LoadPreset(const std::string& path, Preset* preset, std::string* error) const {
    return linked ? fxhost::LoadPreset(path, linked->name, linked->id, preset, error)
                  : fxhost::LoadPreset(path, host.Name(), host.UniqueId(), preset, error);
  }
  std::vector<hostkit::ParamDescription> Params() const {
    return linked ? linked->params : host.Params(stage.Instance());
  }

 private:
  bool LoadPlugin(const std::string& plugin, bool wallClock, const std::vector<std::string>& chain, std::string* error);
  // Splits settings among the plugins (the chain's, then the plugin's); false after a line on stderr.
  bool Route(const std::vector<std::string>& sets, std::vector<std::vector<std::string>>* perLink) const;
  // The driver's chain: the plugins in front, the plugin, then `extra` when given.
  bool SetChain(hostkit::FrameStage* extra, std::string* error);

  struct Link {
    hostkit::PluginHost host;
    hostkit::PluginStage stage{host};
  };
  // The link that draws the plugin: its instance from the library, or the linked-in one.
  hostkit::FrameStage& Drawn() { return linked ? *linked->stage : stage; }

  std::vector<std::unique_ptr<Link>> front;
  hostkit::PluginHost host;
  hostkit::PluginStage stage{host};
  const LinkedPlugin* linked = nullptr;
  hostkit::FrameDriver driver;
  double pluginSetUpMs = 0.0;
};

// The effect clock follows the host time the frames are sent with, so that renders repeat bit for bit, unless
// `wallClock`. Set before a plugin library loads or the linked-in effect draws its first frame, which is when the
// effect reads it: every command's session goes through here.
void FollowHostTime(bool wallClock);
// The host clock of a session at `fps` frames per second and `bpm`, its bar starting at host time 0.
hostkit::HostClock SessionClock(double fps, double bpm);

// What a command's session is made of: the plugin after the plugins of its chain, the clock, and the preset's
// settings then the command line's, each routed to the plugin it names.
struct SessionPlan {
  std::string plugin;
  std::vector<std::string> chain;
  double fps = 30.0;
  double bpm = 120.0;
  bool wallClock = false;
  std::string preset;
  std::vector<std::string> sets;
  bool currentContext = false;  // in the GL context current on this thread (a window's) rather than a headless one
  const LinkedPlugin* linked = nullptr;  // drawn in place of `plugin` when set
};
// The plan of a command's options that name the plugin, its chain, the tempo, a preset and settings, at `fps`.
template <typename Options>
SessionPlan PlanOf(const Options& options, double fps) {
  return {.plugin = options.plugin,
          .chain = options.chain,
          .fps = fps,
          .bpm = options.bpm,
          .preset = options.preset,
          .sets = options.sets};
}
// Opens `session` at w x h with `plan`'s plugins and clock and reads the preset; `sets` receives the preset's
// settings followed by the plan's. False with the reason in `error`.
bool OpenSession(const SessionPlan& plan, int w, int h, RenderSession* session, std::vector<std::string>* sets,
                 std::string* error);
// OpenSession, then a fresh instance of every plugin with the settings applied. 0; 1 with the reason in `error`;
// 2 after a line on stderr for a setting that does not apply.
int SetUpSession(const SessionPlan& plan, int w, int h, RenderSession* session, std::string* error);

}  // namespace fxhost
