// Timed actions for fxhost live (--script FILE): what a user does in the window, replayed at given frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// One line "FRAME VERB ARGUMENT", run just before frame FRAME (counted from 0) is rendered:
//   set NAME=VALUE      through the panel's own setter, as a slider or combo does
//   key KEY             a key press through the window's key handler (the names of kLiveShortcuts)
//   drag NAME FRACTION  a mouse click on NAME's slider at FRACTION (0 .. 1) of its width, released a frame later
//   expect NAME=VALUE   the run fails unless the plugin reports this value
//   screenshot FILE     the window as a PNG after this frame
struct ScriptAction {
  int64_t frame = 0;
  std::string verb;
  std::string argument;
  int line = 0;
};

// Parses a script; '#' starts a comment. False with "line N: why" on the first bad line.
bool ParseScript(const std::string& text, std::vector<ScriptAction>* actions, std::string* error);
bool LoadScript(const std::string& path, std::vector<ScriptAction>* actions, std::string* error);

}  // namespace fxhost
