// Timed actions for fxhost live (--script FILE): what a user does in the window, replayed at given frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

// One line "FRAME VERB ARGUMENT", run at the start of the window's frame FRAME (counted from 0; with --frames
// each window frame renders one effect frame, none while paused):
//   set NAME=VALUE      through the panel's own setter, as a slider or combo does
//   key KEY             a key press through the window's key handler (the names of kLiveShortcuts)
//   drag NAME FRACTION  a mouse click on NAME's slider at FRACTION (0 .. 1) of its width, released a frame later
//   expect NAME=VALUE   the run fails unless the plugin reports this value; also the host's own "frame"
//                       (effect frames rendered), "bar" (bar phase), "bpm" and "sections" (1 once the panel
//                       shows the plugin's section times)
//   screenshot FILE     the window as a PNG after this frame
//   save FILE, load FILE  the panel's preset buttons with FILE as the preset's name
//   learn NAME          NAME's MIDI learn button: the next control moved is bound to it
//   midi B1 B2 B3       a MIDI message (bytes in hex) as if it came from a controller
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
