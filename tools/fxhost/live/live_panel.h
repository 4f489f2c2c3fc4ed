// fxhost live's Dear ImGui panel: every parameter, presets, tempo, transport, timing and the in-window help.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "control/midi_map.h"
#include "live/live_keys.h"
#include "matte/matte.h"
#include "session/render_session.h"

namespace fxhost {

// What the window loop knows and the panel shows; the panel changes bpm and asks for commands.
struct LiveStatus {
  bool paused = false;
  bool recording = false;
  std::string recordingPath;
  int64_t recordedFrames = 0;
  int64_t frame = 0;         // effect frames rendered
  int64_t windowFrames = 0;  // frames of the window drawn; a script's clock
  int64_t dropped = 0;
  size_t queued = 0;
  float bpm = 120.0f;
  float barPhase = 0.0f;
  double barStart = 0.0;  // host time at which a bar starts (the tap key's first tap)
  float fps = 0.0f;
  std::array<float, 120> effectMs{};  // the effect's frame time, a ring
  int effectMsHead = 0;
  bool passTimes = false;            // the plugin's pass timing is on (--pass-times)
  std::array<float, 8> sectionMs{};  // its last figures, per section
  int sectionLines = 0;              // pass-timing lines seen so far
  bool alpha = false;
  bool help = false;
  int monitor = 0;
  int monitorCount = 1;
  bool showWindow = false;  // the show window is open
  std::string message;      // the status line: what last went wrong (or right), shown until the next
  bool messageIsError = false;
  std::string softwareRenderer;  // the GL renderer's name when it is a software one
  std::string controls;          // which outside controls listen (OSC port, MIDI ports)
};

class LivePanel {
 public:
  // `run` carries out a command as its key would; `say` puts a line on the status line (and standard error).
  LivePanel(RenderSession& session, std::function<void(LiveCommand)> run,
            std::function<void(const std::string&, bool error)> say);
  // The matte the panel tunes (threshold, soft edge, learning the background now), or null for none.
  void SetMatte(Matte* m) { matte = m; }
  // The files the run reads (input, plugins, script...): a preset is never saved over one of them.
  void SetReadFiles(std::vector<std::string> files) { readFiles = std::move(files); }
  // A raw MIDI message: moves the parameters bound to its control, or binds it while learning.
  void HandleMidi(const std::vector<uint8_t>& bytes);
  MidiMap& Midi() { return midi; }

  // The panel as a column `width` wide on the window's left.
  void Draw(LiveStatus& status, float width, float height);
  // The help window, centred.
  void DrawHelp(bool* open, float windowW, float windowH);
  // The one way a parameter changes, whether from a slider, a combo, a reset or a script.
  void SetParam(uint32_t index, float value);
  void ResetAll();
  // True once after any SetParam: a paused window draws the frame again to show the change.
  bool TakeChanged() { return std::exchange(changed, false); }
  // The preset buttons: every parameter's value to or from `path` (fxhost preset's JSON); what happened,
  // as the panel shows it.
  bool SavePreset(const std::string& path, std::string* message);
  bool LoadPreset(const std::string& path, std::string* message);
  // Window position (ImGui's, origin top left) of NAME's slider at `fraction` of its width, as last drawn;
  // false when no slider of that name was drawn.
  bool SliderSpot(const std::string& name, float fraction, ImVec2* spot) const;
  const std::vector<hostkit::ParamDescription>& Params() const { return params; }

 private:
  std::vector<std::string> readFiles;
  void DrawParameter(const hostkit::ParamDescription& p, float labelWidth, bool labelAbove);
  void DrawSections(const LiveStatus& status);
  void DrawMatte();
  void DrawChain();

  RenderSession& session;
  std::function<void(LiveCommand)> run;
  std::function<void(const std::string&, bool)> say;
  Matte* matte = nullptr;
  MidiMap midi;
  std::vector<hostkit::ParamDescription> params;
  std::vector<std::vector<hostkit::ParamDescription>> chainParams;  // each plugin's in front, in order
  std::vector<std::array<ImVec2, 2>> sliderRects;                   // per parameter, empty (0, 0) until drawn
  std::string presetPath = "preset.json";
  std::string presetMessage;
  bool changed = false;
};

}  // namespace fxhost
