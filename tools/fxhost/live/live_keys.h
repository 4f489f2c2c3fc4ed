// fxhost live's keyboard shortcuts, one table for the window, the in-window help and `fxhost live --help`.
#pragma once

#include <string>

namespace fxhost {

// Ties each command to a key name and a line of help. The enum says what can be asked for,
// kLiveShortcuts gives each command one row, and LiveShortcutsText prints the rows in table order,
// so a new row shows up in the help without further work.
enum class LiveCommand {
  TogglePanel,
  ToggleMix,
  Pause,
  Step,
  Record,
  Screenshot,
  Fullscreen,
  NextMonitor,
  ShowWindow,
  Alpha,
  TapTempo,
  ResetAll,
  RelearnMatte,
  Help,
  Quit
};

struct LiveShortcut {
  LiveCommand command;
  // Must be a name KeyCode knows, or it resolves to GLFW_KEY_UNKNOWN.
  const char* key;  // the key's name, as written in a --script file
  const char* action;
};

inline constexpr LiveShortcut kLiveShortcuts[] = {
    {LiveCommand::TogglePanel, "tab", "hide or show the panel"},
    {LiveCommand::ToggleMix, "m", "Mix 0/1: the untouched input against the effect"},
    {LiveCommand::Pause, "space", "pause or play"},
    {LiveCommand::Step, "period", "one frame on while paused"},
    {LiveCommand::Record, "r", "start or stop recording the output (--record FILE)"},
    {LiveCommand::Screenshot, "s", "write the window as fxhost_live_NNN.png"},
    {LiveCommand::Fullscreen, "f", "fullscreen on the chosen monitor, or back to the window"},
    {LiveCommand::NextMonitor, "n", "choose the next monitor for fullscreen and the show window"},
    {LiveCommand::ShowWindow, "o",
     "open or close the show window: the picture alone, borderless on the chosen monitor"},
    {LiveCommand::Alpha, "a", "show the input's alpha (the matte the plugin sees) over the output"},
    {LiveCommand::TapTempo, "t", "tap tempo"},
    {LiveCommand::ResetAll, "backspace", "every parameter back to its default"},
    {LiveCommand::RelearnMatte, "b", "motion or plate matte: learn the background now (step out of the picture first)"},
    {LiveCommand::Help, "h", "show or hide this help in the window"},
    {LiveCommand::Quit, "escape", "quit (also q)"},
};

// The shortcuts as lines of text, for --help.
inline std::string LiveShortcutsText() {
  std::string text = "Keys in the window:\n";
  for (const LiveShortcut& s : kLiveShortcuts) {
    std::string key = s.key;
    // Pads the name so the actions line up: "tab" gets nine spaces, "backspace" three. A name
    // longer than 12 characters would be cut.
    key.resize(12, ' ');
    text += "  " + key + s.action + "\n";
  }
  return text;
}

}  // namespace fxhost
