// What each fxhost command is asked to do, as its command line gives it: what the commands hand to the session,
// the frame loop and the modules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "matte/matte_settings.h"

namespace fxhost {

struct InfoOptions {
  std::string plugin;
  bool json = false;  // one JSON object on stdout instead of the table
};

struct RenderOptions {
  std::string plugin;
  std::vector<std::string> chain;  // plugins in front of `plugin`, in order, each feeding the next
  int frames = 0;                  // 0: the whole clip, 48 for the demo or a picture
  std::string size;                // empty: the input's own size, 320x180 for the demo
  double fps = 30.0;
  std::string outDir = "out";
  std::vector<std::string> sets;
  bool dumpFields = false;
  std::string contactSheet;    // PNG of eight frames in a 4 x 2 grid, over a checkerboard
  std::string input = "demo";  // demo figure, video, still picture, PNG folder or printf pattern
  std::string filter;          // FFmpeg filter graph applied to the input
  int start = 0;               // first frame: input frames skipped, host time starts at start / fps
  std::string background;      // "input", a colour, a picture or a clip behind the premultiplied result
  std::string preset;          // JSON preset applied before --set
  double bpm = 120.0;
  bool wallClock = false;  // the effect clock runs on real time (renders no longer repeat exactly)
  bool fpsGiven = false;   // --fps was given (else a clip's own rate is used)
  bool overwrite = false;  // a folder or pattern output may hold an earlier render's frames (removed first)
  MatteSettings matte;
};

struct PresetOptions {
  std::string plugin;
  std::string out = "preset.json";
};

struct SheetOptions {
  std::string plugin;
  std::vector<std::string> chain;  // plugins in front of `plugin`, in order, each feeding the next
  std::vector<std::string> vary;   // NAME=v1,v2,...: the first gives the columns, the others the rows
  std::vector<std::string> sets;
  std::string preset;
  std::string input = "demo";
  std::string filter;
  std::string size = "192x108";
  double fps = 30.0;
  double bpm = 120.0;
  int frame = 24;  // the frame shown in every cell
  std::string out = "sheet.png";
  std::string look;  // "stickers" or "drag": cells drawn by the linked-in effect, not --vary over the plugin
  int columns = 0;   // cells per row; 0: the first --vary's values across (every --look cell in one row)
  std::string background =
      "checker";  // behind each cell's transparency: checker, a colour, a picture, "input" or a clip
  MatteSettings matte;
  bool showMatte = false;  // a cell with the matte itself in front of each row
  // Filled in by fxhost for --look: each cell's label and how to draw it (premultiplied RGBA8, rows bottom-up).
  struct Cell {
    std::string label;
    std::function<bool(int w, int h, std::vector<uint8_t>* rgba, std::string* error)> render;
  };
  std::vector<Cell> cells;
};

// fxhost matte: the matte alone, as grey frames aligned with the input's.
struct MatteOptions {
  std::string input = "demo";
  std::string filter;
  std::string size;  // empty: the input's own size, 320x180 for the demo
  double fps = 30.0;
  bool fpsGiven = false;
  double bpm = 120.0;  // the tempo sent to a --chain
  int start = 0;       // first frame: input frames skipped
  int frames = 0;      // 0: the whole clip, 48 for the demo or a picture
  std::string out = "matte";
  std::string contactSheet;
  MatteSettings matte;
  std::vector<std::string> chain;  // plugins whose output's alpha is the matte, in order (--chain)
  std::vector<std::string> sets;   // their settings (PLUGIN:NAME=VALUE for all but the last)
  bool chainDrawsMatte = false;    // --matte neural: the last plugin draws the matte itself ("View" "Matte")
  bool overwrite = false;          // as render's
};

struct LiveOptions {
  std::string plugin;
  std::vector<std::string> chain;  // plugins in front of `plugin`, in order, each feeding the next
  std::string input = "demo";      // as render's, or a camera: /dev/videoN
  std::string filter;
  int start = 0;
  double fps = 30.0;
  bool fpsGiven = false;
  double bpm = 120.0;
  std::string preset;
  std::vector<std::string> sets;
  std::string size = "640x360";     // the effect's render size
  std::string window = "1280x720";  // the window's size
  std::string inputFormat;          // demuxer by name; a /dev/video path means video4linux2
  std::string cameraSize = "640x480";
  double cameraFps = 30.0;
  int frames = 0;          // > 0: render this many frames in step with the input, then exit
  std::string screenshot;  // PNG of the window after the last frame
  bool noPanel = false;
  std::string script;                      // timed actions (see live_script.h)
  std::string record = "fxhost_live.mp4";  // where the record key writes (later takes get _2, _3, ...)
  int monitor = 0;                         // the monitor fullscreen goes to
  int outputMonitor = -1;                  // >= 0: the show window opens on this monitor at start
  std::string background;                  // "input", a colour or a picture behind the output
  int oscPort = 9000;                      // 0: no OSC
  std::string oscBind = "127.0.0.1";       // the local address OSC listens on
  std::vector<std::string> oscAllow;       // senders heard (addresses, networks, names); empty: all that reach it
  std::string presetDir;                   // /preset's folder; empty: --preset's, else the working folder
  bool fullscreen = false;
  bool passTimes = false;  // the plugin's section times on the panel (sets FX_PASS_TIMES)
  MatteSettings matte;
};

struct BenchOptions {
  std::string plugin;
  std::vector<std::string> chain;  // plugins in front of `plugin`, in order, each feeding the next
  std::string size = "320x180";
  int frames = 30;
  int warmup = 10;
  std::vector<std::string> sets;
  bool callgrind = false;  // valgrind instrumentation around the measured frames only
  bool switches = false;   // time new instances' first calls and the frames after live changes instead
};

}  // namespace fxhost
