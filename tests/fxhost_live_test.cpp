// fxhost live end to end under Xvfb: the window's picture, the panel, scripted controls and the recording.
#include <gtest/gtest.h>

#ifndef QEL_NO_LIVE_WINDOW
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>
#ifndef QEL_NO_OSC
#include <lo/lo.h>
#endif

#include <nlohmann/json.hpp>

#include "demo_figure.h"
#include "live/live_decoder.h"
#include "live/live_monitors.h"
#include "media/video_input.h"
#include "png_io.h"

namespace fs = std::filesystem;

namespace {

const std::string kFxhost = QEL_BINARY_DIR "/fxhost";
// Small window, render size exactly half its width (and even, as H.264 wants): the output fills 480 x 272
// between bars of kBar pixels.
constexpr int kWinW = 480, kWinH = 300, kOutW = 240, kOutH = 136, kBar = (kWinH - 2 * kOutH) / 2;

struct RunResult {
  int status = -1;
  std::string err;
};

// fxhost with `args` in `dir`, under a fresh Xvfb unless `display` is false (then without any display).
// Under Xvfb fxhost's own exit status is written to a file: xvfb-run's status is its own when its clean-up
// fails after the command has ended (it then exits 5), which says nothing of fxhost.
RunResult Fxhost(const std::vector<std::string>& args, const fs::path& dir, bool display = true) {
  std::error_code ec;
  fs::remove(dir / "status.txt", ec);
  std::string cmd = "cd '" + dir.string() + "' && ";
  cmd += display ? "xvfb-run -a -s '-screen 0 640x480x24' sh -c '\"$0\" \"$@\"; echo $? > status.txt' '" + kFxhost + "'"
                 : "env -u DISPLAY -u WAYLAND_DISPLAY '" + kFxhost + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " > /dev/null 2> stderr.txt";
  const int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (std::ifstream status(dir / "status.txt"); display && status) status >> r.status;
  std::ifstream in(dir / "stderr.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  return r;
}

// Without OSC unless a test asks for a port: live tests run side by side, and one that found the default port taken
// would say so on its status line, over the picture the test counts.
std::vector<std::string> Live(std::vector<std::string> more) {
  std::vector<std::string> args = {"live", "--window", std::to_string(kWinW) + "x" + std::to_string(kWinH), "--size",
                                   std::to_string(kOutW) + "x" + std::to_string(kOutH)};
  if (std::find(more.begin(), more.end(), "--osc-port") == more.end()) args.insert(args.end(), {"--osc-port", "0"});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(QEL_BINARY_DIR) / "fxhost_live_test_tmp" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A PNG read back with rows top-down, as one looks at it.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;  // bottom-up as read
  const uint8_t* At(int x, int yFromTop) const { return &rgba[(static_cast<size_t>(h - 1 - yFromTop) * w + x) * 4]; }
};

Picture Load(const fs::path& path) {
  Picture p;
  EXPECT_TRUE(hostkit::ReadPNG(path.string(), &p.rgba, &p.w, &p.h)) << path;
  return p;
}

// The output's pixel (x, y), counted top-down, as a window without the panel shows it: letterboxed at twice the
// size, so the mean of a 2 x 2 block.
double Shown(const Picture& window, int x, int y, int c) {
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) sum += window.At(2 * x + k % 2, kBar + 2 * y + k / 2)[c];
  return sum / 4.0;
}

bool Near(const uint8_t* px, int r, int g, int b, int tolerance) {
  return std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance && std::abs(px[2] - b) <= tolerance;
}

// The bounding box (top-down) of the pixels near a colour; w == 0 when there are none.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int W() const { return x1 < x0 ? 0 : x1 - x0 + 1; }
  int H() const { return y1 < y0 ? 0 : y1 - y0 + 1; }
};
Box Find(const Picture& p, int r, int g, int b) {
  Box box;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      if (Near(p.At(x, y), r, g, b, 6)) {
        box.x0 = std::min(box.x0, x), box.x1 = std::max(box.x1, x);
        box.y0 = std::min(box.y0, y), box.y1 = std::max(box.y1, y);
      }
  return box;
}

// An opaque picture of one colour: with Mix 0 the plugin hands it back, so its place in the window is the output's.
constexpr int kR = 210, kG = 90, kB = 40;
fs::path SolidPicture(const fs::path& dir) {
  std::vector<uint8_t> px(static_cast<size_t>(kOutW) * kOutH * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = kR, px[i + 1] = kG, px[i + 2] = kB, px[i + 3] = 255;
  const fs::path path = dir / "solid.png";
  EXPECT_TRUE(hostkit::WritePNG(path.string(), px, kOutW, kOutH));
  return path;
}

TEST(FxhostLive, OutputIsLetterboxedIntoTheWindowAndBesideThePanel) {
  const fs::path dir = Scratch("placement");
  const std::string picture = SolidPicture(dir).string();
  struct Case {
    bool panel;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.panel ? "panel" : "no panel");
    std::vector<std::string> args = Live({"-i", picture, "--set", "Mix=0", "--frames", "3", "--screenshot", "shot.png"});
    if (!c.panel) args.push_back("--no-panel");
    const RunResult r = Fxhost(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture shot = Load(dir / "shot.png");
    ASSERT_EQ(shot.w, kWinW);
    ASSERT_EQ(shot.h, kWinH);
    const Box out = Find(shot, kR, kG, kB);
    ASSERT_GT(out.W(), 0) << "the picture is nowhere in the window";
    // 16:9 in the space left, touching the right edge, centred vertically, black bars above and below.
    EXPECT_EQ(out.x1, kWinW - 1);
    EXPECT_NEAR(static_cast<double>(out.W()) / out.H(), static_cast<double>(kOutW) / kOutH, 0.03);
    EXPECT_NEAR(out.y0, kWinH - 1 - out.y1, 1);
    EXPECT_TRUE(Near(shot.At(kWinW - 1, 0), 0, 0, 0, 2));
    EXPECT_TRUE(Near(shot.At(kWinW - 1, kWinH - 1), 0, 0, 0, 2));
    // Every pixel of the box is the picture: nothing else is drawn over the output.
    int off = 0;
    for (int y = out.y0 + 1; y < out.y1; ++y)
      for (int x = out.x0 + 1; x < out.x1; ++x) off += !Near(shot.At(x, y), kR, kG, kB, 6);
    EXPECT_EQ(off, 0);
    if (!c.panel) {
      EXPECT_EQ(out.x0, 0);
      EXPECT_EQ(out.y0, kBar);
      EXPECT_EQ(out.H(), 2 * kOutH);
      continue;
    }
    // The panel takes the left of the window: lit pixels there, and the output starts to its right.
    EXPECT_GT(out.x0, kWinW / 4);
    int lit = 0;
    for (int y = 0; y < kWinH; ++y)
      for (int x = 0; x < out.x0; ++x) lit += shot.At(x, y)[0] + shot.At(x, y)[1] + shot.At(x, y)[2] > 90;
    EXPECT_GT(lit, out.x0 * kWinH / 10) << "no panel drawn";
  }
}

// The live window shows what `render` writes for the same frame: one host path, letterboxed at twice the size.
TEST(FxhostLive, ShowsTheFrameRenderWrites) {
  const fs::path dir = Scratch("same_frame");
  ASSERT_EQ(Fxhost(Live({"--frames", "6", "--screenshot", "live.png", "--no-panel"}), dir).status, 0);
  const RunResult r = Fxhost({"render", "--size", "240x136", "--frames", "6", "--out", "frame_%04d.png"}, dir, false);
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture live = Load(dir / "live.png");
  const Picture rendered = Load(dir / "frame_0005.png");
  ASSERT_EQ(rendered.w, kOutW);
  double diff = 0.0, content = 0.0;
  for (int y = 0; y < kOutH; ++y)
    for (int x = 0; x < kOutW; ++x)
      for (int c = 0; c < 3; ++c) {
        // render's PNG is straight alpha; over the black window the premultiplied colour shows.
        const uint8_t* s = rendered.At(x, y);
        const double expected = s[c] * s[3] / 255.0;
        diff += std::fabs(Shown(live, x, y, c) - expected);
        content += expected;
      }
  const double n = 3.0 * kOutW * kOutH;
  EXPECT_GT(content / n, 5.0) << "the rendered frame is empty";
  EXPECT_LT(diff / n, 3.0);
}

// Panel pixels of the slider grab colour (ImGui's dark style) in the rows of the parameter list.
std::vector<std::pair<int, int>> GrabPixels(const Picture& p, int panelRight) {
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < panelRight; ++x)
      if (Near(p.At(x, y), 61, 133, 224, 12)) out.emplace_back(x, y);
  return out;
}

TEST(FxhostLive, ValueSetOnTheCommandLineShowsOnItsSlider) {
  const fs::path dir = Scratch("slider");
  std::vector<std::vector<std::pair<int, int>>> grabs;
  for (const char* value : {"Amount=0", "Amount=1"}) {
    ASSERT_EQ(Fxhost(Live({"--set", value, "--frames", "2", "--screenshot", "shot.png"}), dir).status, 0);
    grabs.push_back(GrabPixels(Load(dir / "shot.png"), kWinW / 2));
  }
  // What differs between the two pictures is the one slider's grab: at its left end for 0, at its right for 1.
  auto only = [](const auto& a, const auto& b) {
    std::vector<std::pair<int, int>> out;
    for (const auto& p : a)
      if (std::find(b.begin(), b.end(), p) == b.end()) out.push_back(p);
    return out;
  };
  const auto atZero = only(grabs[0], grabs[1]), atOne = only(grabs[1], grabs[0]);
  ASSERT_FALSE(atZero.empty());
  ASSERT_FALSE(atOne.empty());
  auto meanX = [](const auto& v) {
    double s = 0;
    for (const auto& p : v) s += p.first;
    return s / static_cast<double>(v.size());
  };
  auto rows = [](const auto& v) {
    int lo = 1 << 30, hi = -1;
    for (const auto& p : v) lo = std::min(lo, p.second), hi = std::max(hi, p.second);
    return std::make_pair(lo, hi);
  };
  EXPECT_GT(meanX(atOne) - meanX(atZero), 50.0);
  EXPECT_EQ(rows(atZero), rows(atOne)) << "the grabs that moved are not on one slider";
  EXPECT_LT(rows(atOne).second - rows(atOne).first, 20);
}

// Mean difference of a decoded frame (premultiplied, rows bottom-up) from the demo figure at time t.
double FromFigure(const std::vector<uint8_t>& frame, double t) {
  const std::vector<uint8_t> figure = hostkit::DrawFigure(kOutW, kOutH, t);
  double d = 0.0;
  for (size_t i = 0; i < figure.size(); i += 4)
    for (int c = 0; c < 3; ++c) d += std::fabs(static_cast<double>(frame[i + c]) - figure[i + c]);
  return d / (3.0 * kOutW * kOutH);
}

// A script plays the panel's controls: the recording shows where Mix was 0, and the plugin reports each value.
TEST(FxhostLive, ScriptedControlsChangeTheParametersAndRecord) {
  const fs::path dir = Scratch("script");
  std::ofstream(dir / "actions.txt") << "# frame action\n"
                                        "0 key r\n"
                                        "3 key m\n"
                                        "4 expect Mix=0\n"
                                        "6 key m\n"
                                        "7 expect Mix=1\n"
                                        "8 drag Amount 0\n"
                                        "10 expect Amount=0\n"
                                        "10 set Drift=1.5\n"
                                        "11 expect Drift=1.5\n"
                                        "13 key r\n";
  const RunResult r = Fxhost(Live({"--frames", "15", "--script", "actions.txt", "--record", "take.mp4"}), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("wrote 13 frames to take.mp4"), std::string::npos) << r.err;

  std::string error;
  auto clip = fxhost::OpenSource(fxhost::SizedInput((dir / "take.mp4").string(), "", kOutW, kOutH, 30.0), &error);
  ASSERT_TRUE(clip) << error;
  std::vector<std::vector<uint8_t>> frames(1);
  while (clip->Next(&frames.back(), &error)) frames.emplace_back();
  frames.pop_back();
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(frames.size(), 13u);
  for (size_t k = 0; k < frames.size(); ++k) {
    const double d = FromFigure(frames[k], static_cast<double>(k) / 30.0);
    SCOPED_TRACE("frame " + std::to_string(k) + ", difference from the input " + std::to_string(d));
    // Mix 0 (frames 3 to 5) hands the input through, and so does Amount 0 once the drag is in (from frame 9);
    // the stickers of the effect are far from it (H.264 alone keeps about 2 levels from the input).
    if ((k >= 3 && k <= 5) || k >= 9) EXPECT_LT(d, 2.5);
    else EXPECT_GT(d, 3.0);
  }
}

TEST(FxhostLive, ScriptExpectationThatFailsEndsTheRun) {
  const fs::path dir = Scratch("expect");
  std::ofstream(dir / "actions.txt") << "1 expect Amount=0.2\n";
  const RunResult r = Fxhost(Live({"--frames", "3", "--script", "actions.txt"}), dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Amount is 0.75"), std::string::npos) << r.err;
}

// Paused, the window takes no new input, yet a changed parameter shows at once; the step key moves one frame on.
TEST(FxhostLive, PausedWindowShowsAChangeAtOnce) {
  const fs::path dir = Scratch("paused");
  std::ofstream(dir / "actions.txt") << "3 key space\n"
                                        "4 screenshot effect.png\n"
                                        "5 set Mix=0\n"
                                        "6 screenshot mix0.png\n"
                                        "8 expect frame=3\n"
                                        "9 key period\n"
                                        "10 expect frame=4\n";
  const RunResult r = Fxhost(Live({"--frames", "12", "--script", "actions.txt", "--no-panel"}), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Both pictures show input frame 2; with Mix 0 it is the figure as it came in, without the stickers.
  const Picture effect = Load(dir / "effect.png"), mix0 = Load(dir / "mix0.png");
  const std::vector<uint8_t> figure = hostkit::DrawFigure(kOutW, kOutH, 2.0 / 30.0);
  double fromEffect = 0.0, fromMix0 = 0.0;
  for (int y = 0; y < kOutH; ++y)
    for (int x = 0; x < kOutW; ++x)
      for (int c = 0; c < 3; ++c) {
        const double in = figure[(static_cast<size_t>(kOutH - 1 - y) * kOutW + x) * 4 + c];
        fromEffect += std::fabs(Shown(effect, x, y, c) - in);
        fromMix0 += std::fabs(Shown(mix0, x, y, c) - in);
      }
  const double n = 3.0 * kOutW * kOutH;
  EXPECT_LT(fromMix0 / n, 1.5) << "Mix 0 set while paused does not show";
  EXPECT_GT(fromEffect / n, 3.0) << "the paused frame before the change shows no effect";
}

// The host's own controls through the scripted window: each script ends with expectations the run checks.
TEST(FxhostLive, TempoPresetsAndSectionTimes) {
  const fs::path dir = Scratch("controls");
  struct Case {
    const char* what;
    const char* script;
    std::vector<std::string> more;
  };
  const Case cases[] = {
      // At 120 bpm and 30 fps a bar is 60 frames: without a tap, frame 5 is 5/60 into its bar.
      {"the first tap starts a bar with the next frame",
       "6 expect bar=0.083333\n7 key t\n8 expect bar=0\n9 expect bar=0.016667\n", {}},
      {"the panel's preset buttons write and read fxhost preset's JSON",
       "1 set Amount=0.3\n1 set Material=Sparks\n2 save p.json\n3 set Amount=0.9\n3 set Material=None\n"
       "4 load p.json\n5 expect Amount=0.3\n5 expect Material=Sparks\n", {}},
      // The plugin averages its section times over 30 frames and prints them; the panel picks them up.
      {"the plugin's section times reach the panel", "29 expect sections=0\n33 expect sections=1\n", {"--pass-times"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "actions.txt") << c.script;
    std::vector<std::string> args = Live({"--frames", "35", "--script", "actions.txt", "--no-panel"});
    args.insert(args.end(), c.more.begin(), c.more.end());
    const RunResult r = Fxhost(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The saved preset is one render takes, and the pass-timing lines still reach standard error.
  EXPECT_EQ(Fxhost({"render", "--preset", "p.json", "--size", "160x90", "--frames", "1", "--out", "p_%04d.png"}, dir,
                   false).status, 0);
  const RunResult timed = Fxhost(Live({"--frames", "31", "--no-panel", "--pass-times"}), dir);
  EXPECT_NE(timed.err.find("passes ms: stab "), std::string::npos) << timed.err;
}

// Fullscreen takes the monitor's whole size and gives the window back; the help and the alpha overlay draw
// over the output; the screenshot key numbers its pictures.
TEST(FxhostLive, FullscreenHelpAlphaOverlayAndScreenshotKey) {
  const fs::path dir = Scratch("window");
  const std::string picture = SolidPicture(dir).string();
  std::ofstream(dir / "actions.txt") << "1 key f\n3 screenshot full.png\n4 key f\n6 screenshot back.png\n"
                                        "7 key a\n8 screenshot alpha.png\n9 key a\n9 key h\n10 screenshot help.png\n"
                                        "10 key s\n10 key s\n11 key h\n12 screenshot plain.png\n";
  const RunResult r = Fxhost(Live({"-i", picture, "--set", "Mix=0", "--frames", "13", "--script", "actions.txt",
                                   "--no-panel"}), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture full = Load(dir / "full.png"), back = Load(dir / "back.png");
  EXPECT_EQ(full.w, 640);  // Xvfb's screen
  EXPECT_EQ(full.h, 480);
  EXPECT_EQ(back.w, kWinW);
  EXPECT_EQ(back.h, kWinH);
  EXPECT_GT(Find(full, kR, kG, kB).W(), 600) << "the output does not fill the monitor";
  // The opaque input's alpha, tinted green at 55 %, over the picture (premultiplied over).
  const Picture alpha = Load(dir / "alpha.png");
  const uint8_t* mid = alpha.At(kWinW / 2, kWinH / 2);
  EXPECT_TRUE(Near(mid, static_cast<int>(0.2 * 0.55 * 255 + kR * 0.45), static_cast<int>(0.55 * 255 + kG * 0.45),
                   static_cast<int>(0.4 * 0.55 * 255 + kB * 0.45), 4))
      << int(mid[0]) << " " << int(mid[1]) << " " << int(mid[2]);
  // The help window covers the middle of the window, over the output.
  const Picture help = Load(dir / "help.png");
  int covered = 0, total = 0;
  for (int y = kWinH / 3; y < 2 * kWinH / 3; ++y)
    for (int x = kWinW / 3; x < 2 * kWinW / 3; ++x, ++total) covered += !Near(help.At(x, y), kR, kG, kB, 6);
  EXPECT_GT(covered, total * 3 / 4) << "no help drawn";
  // Both off again: the output as it was.
  const Picture plain = Load(dir / "plain.png");
  EXPECT_TRUE(Near(plain.At(kWinW / 2, kWinH / 2), kR, kG, kB, 6)) << "the alpha overlay or the help is still on";
  // Two presses in the frame of a scripted picture: three pictures of the same window, the keys' numbered.
  for (const char* name : {"fxhost_live_001.png", "fxhost_live_002.png"}) {
    const Picture shot = Load(dir / name);
    EXPECT_EQ(shot.rgba, help.rgba) << name;
  }
}

// A clip read through the camera's path: the demuxer named as a camera's is, options a camera takes.
TEST(FxhostLive, CameraPathReadsAClipStandingInForTheDevice) {
  const fs::path dir = Scratch("camera");
  ASSERT_EQ(Fxhost({"render", "--size", "240x136", "--frames", "8", "--out", "clip.mp4"}, dir, false).status, 0);
  const RunResult r = Fxhost(Live({"-i", "clip.mp4", "--input-format", "mp4", "--camera-size", "240x136", "--set", "Mix=0",
                             "--frames", "4", "--screenshot", "cam.png", "--no-panel"}),
                       dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture shot = Load(dir / "cam.png");
  int lit = 0;
  for (int y = kBar; y < kWinH - kBar; ++y)
    for (int x = 0; x < kWinW; ++x) lit += shot.At(x, y)[0] + shot.At(x, y)[1] + shot.At(x, y)[2] > 60;
  EXPECT_GT(lit, 2000) << "the clip's frames do not show";
}

// --matte reaches the decoded frames: a plate of the very picture shown leaves nothing of it (Mix 0 shows the input
// with the alpha it got, over the black window), where the input's own alpha shows all of it; the learn key runs in
// the middle of it (and takes a plate anew); --background input shows the whole picture again behind the cut-out.
TEST(FxhostLive, MatteGoesIntoTheDecodedFrames) {
  const fs::path dir = Scratch("matte");
  const std::string picture = SolidPicture(dir).string();
  std::ofstream(dir / "actions.txt") << "1 key b\n";
  struct Case {
    std::string matte;
    bool shows;
    std::string background = "";
  };
  // A plate of another scene leaves all of the picture as the figure, until the key takes the plate anew from the
  // picture itself (the frames decoded ahead of the key still carry the old matte, so that run is longer).
  std::vector<uint8_t> black(static_cast<size_t>(kOutW) * kOutH * 4, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  ASSERT_TRUE(hostkit::WritePNG((dir / "black.png").string(), black, kOutW, kOutH));
  // --background input puts the untouched picture back behind what the matte cut out.
  for (const Case& c : {Case{"alpha", true}, Case{"plate:" + picture, false}, Case{"plate:" + (dir / "black.png").string(), false},
                        Case{"plate:" + picture, true, "input"}}) {
    SCOPED_TRACE(c.matte + " " + c.background);
    const bool learns = c.matte.find("black") != std::string::npos;
    std::vector<std::string> args = {"-i", picture, "--matte", c.matte, "--set", "Mix=0", "--frames", learns ? "8" : "3",
                                     "--script", "actions.txt", "--screenshot", "shot.png", "--no-panel"};
    if (!c.background.empty()) args.insert(args.end(), {"--background", c.background});
    const RunResult r = Fxhost(Live(args), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture shot = Load(dir / "shot.png");
    int lit = 0;
    for (int y = 0; y < kWinH; ++y)
      for (int x = 0; x < kWinW; ++x) lit += shot.At(x, y)[0] + shot.At(x, y)[1] + shot.At(x, y)[2] > 30;
    if (c.shows) EXPECT_EQ(lit, 2 * kOutW * 2 * kOutH);
    else EXPECT_EQ(lit, 0);
  }
}

// --output-monitor: a second, borderless window fills the monitor with the picture alone (letterboxed, nothing drawn
// over it) from the same GL objects, while the panel window keeps its size and panel; each window's screenshot.
TEST(FxhostLive, ShowWindowFillsItsMonitorWithThePictureAlone) {
  const fs::path dir = Scratch("show");
  const std::string picture = SolidPicture(dir).string();
  const RunResult r = Fxhost(Live({"-i", picture, "--set", "Mix=0", "--output-monitor", "0", "--frames", "3",
                                   "--screenshot", "shot.png"}), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture panel = Load(dir / "shot.png"), show = Load(dir / "shot_show.png");
  EXPECT_EQ(panel.w, kWinW);
  EXPECT_EQ(panel.h, kWinH);
  EXPECT_GT(Find(panel, kR, kG, kB).x0, kWinW / 4) << "the panel window lost its panel";
  ASSERT_EQ(show.w, 640);  // Xvfb's one monitor
  ASSERT_EQ(show.h, 480);
  const Box out = Find(show, kR, kG, kB);
  EXPECT_EQ(out.x0, 0);
  EXPECT_EQ(out.x1, 639);
  EXPECT_NEAR(out.H(), 640 * kOutH / kOutW, 1);
  // The picture and black bars, nothing else: no panel, no text.
  int other = 0;
  for (int y = 0; y < show.h; ++y)
    for (int x = 0; x < show.w; ++x) other += !Near(show.At(x, y), kR, kG, kB, 6) && !Near(show.At(x, y), 0, 0, 0, 2);
  EXPECT_LE(other, 2 * 640) << "something besides the picture in the show window";
}

// The status line: a record path that cannot be written is found as the window opens and shows in the window (along
// its bottom when the panel is hidden), in red, while the show goes on; a good path shows nothing.
TEST(FxhostLive, RecordPathCheckedAtOpenShowsOnTheStatusLine) {
  const fs::path dir = Scratch("status");
  struct Case {
    std::string record;
    bool error;
  };
  for (const Case& c : {Case{"/proc/nowhere/take.mp4", true}, Case{"takes/take.mp4", false}}) {
    SCOPED_TRACE(c.record);
    const RunResult r = Fxhost(Live({"--record", c.record, "--frames", "3", "--screenshot", "shot.png", "--no-panel"}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("--record: cannot create the folder /proc/nowhere") != std::string::npos, c.error) << r.err;
    const Picture shot = Load(dir / "shot.png");
    int red = 0;
    for (int y = kWinH - 24; y < kWinH; ++y)
      for (int x = 0; x < kWinW; ++x) red += Near(shot.At(x, y), 255, 110, 90, 40);
    if (c.error) EXPECT_GT(red, 30) << "no status line";
    else EXPECT_EQ(red, 0);
  }
}

#ifndef QEL_NO_OSC
// OSC over the loopback address into a running window: /param/Mix 0 shows in the frames that follow (the output is
// the input again), and an unknown address gets a reply. The messages repeat until the window has opened its port.
TEST(FxhostLive, OscOverLoopbackReachesTheWindow) {
  const fs::path dir = Scratch("osc");
  const std::string picture = SolidPicture(dir).string();
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  std::ofstream(dir / "actions.txt") << "40 expect Mix=0\n";
  RunResult r;
  std::atomic<bool> done{false};
  std::thread window([&] {
    r = Fxhost(Live({"-i", picture, "--osc-port", std::to_string(port), "--frames", "41", "--script", "actions.txt",
                     "--screenshot", "shot.png", "--no-panel"}), dir);
    done = true;
  });
  lo_server replies = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
  std::string reply;
  lo_server_add_method(replies, "/fxhost/error", "s", [](const char*, const char*, lo_arg** argv, int, lo_message, void* out) {
    *static_cast<std::string*>(out) = &argv[0]->s;
    return 0;
  }, &reply);
  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  while (!done) {
    lo_send_from(to, replies, LO_TT_IMMEDIATE, "/param/Mix", "f", 0.0f);
    if (reply.empty()) lo_send_from(to, replies, LO_TT_IMMEDIATE, "/volume", "f", 0.5f);
    lo_server_recv_noblock(replies, 50);
  }
  window.join();
  lo_address_free(to);
  lo_server_free(replies);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reply, "unknown address /volume");
  const Picture shot = Load(dir / "shot.png");
  const Box out = Find(shot, kR, kG, kB);
  EXPECT_EQ(out.W(), 2 * kOutW) << "Mix 0 does not show";
  // Said once where no ALSA sequencer exists; nothing said where one does.
  EXPECT_EQ(r.err.find("MIDI") == std::string::npos, fs::exists("/dev/snd/seq")) << r.err;
}
#endif

#ifndef QEL_NO_OSC
// Hostile presets sent as /preset while the window runs: a folder, a fifo, wrong types, a path out of the preset
// folder. Each is answered and said on the status line; the window goes on drawing, and a good preset sent after
// them still loads.
TEST(FxhostLive, HostilePresetsOverOscLeaveTheShowRunning) {
  const fs::path dir = Scratch("osc_presets");
  const std::string picture = SolidPicture(dir).string();
  fs::create_directories(dir / "folder.json");
  ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  std::ofstream(dir / "types.json") << R"({"plugin": 5, "parameters": {"Mix": 0}})";
  std::ofstream(dir / "mix0.json") << R"({"parameters": {"Mix": 0}})";
  const int port = 20000 + static_cast<int>((getpid() + 7919) % 20000);
  std::ofstream(dir / "actions.txt") << "59 expect Mix=0\n";
  RunResult r;
  std::atomic<bool> done{false};
  std::thread window([&] {
    r = Fxhost(Live({"-i", picture, "--osc-port", std::to_string(port), "--frames", "60", "--script", "actions.txt",
                     "--screenshot", "shot.png", "--no-panel"}),
               dir);
    done = true;
  });
  lo_server replies = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
  std::vector<std::string> received;
  lo_server_add_method(
      replies, "/fxhost/error", "s",
      [](const char*, const char*, lo_arg** argv, int, lo_message, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(&argv[0]->s);
        return 0;
      },
      &received);
  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  while (!done) {
    for (const char* name : {"folder.json", "fifo.json", "types.json", "../osc/solid.png", "mix0.json"})
      lo_send_from(to, replies, LO_TT_IMMEDIATE, "/preset", "s", name);
    lo_server_recv_noblock(replies, 50);
  }
  window.join();
  lo_address_free(to);
  lo_server_free(replies);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto answered = [&](const std::string& text) {
    return std::find(received.begin(), received.end(), text) != received.end();
  };
  EXPECT_TRUE(answered("cannot read preset folder.json"));
  EXPECT_TRUE(answered("cannot read preset fifo.json"));
  EXPECT_TRUE(answered("cannot read preset types.json"));
  EXPECT_TRUE(answered("/preset takes a preset's name in the preset folder, not a path"));
  EXPECT_NE(r.err.find("fifo.json: it is a fifo"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"plugin\" must be a string"), std::string::npos) << r.err;
  const Picture shot = Load(dir / "shot.png");
  EXPECT_EQ(Find(shot, kR, kG, kB).W(), 2 * kOutW) << "the good preset after the hostile ones did not load";
}
#endif

// MIDI learn on the panel with recorded messages (the window's own path, sequencer or not): a learnt controller moves
// its parameter, the binding is saved in the preset and comes back when it is loaded; a preset with an empty "midi"
// list clears it.
TEST(FxhostLive, MidiBindingSavedInAPresetLoadsWithIt) {
  const fs::path dir = Scratch("midi");
  std::ofstream(dir / "cleared.json") << R"({"parameters": {"Amount": 0.5}, "midi": []})";
  std::ofstream(dir / "actions.txt") << "1 learn Amount\n2 midi b0 07 7f\n3 midi b0 07 7f\n4 expect Amount=1\n"
                                        "5 save show.json\n6 load cleared.json\n7 midi b0 07 00\n8 expect Amount=0.5\n"
                                        "9 load show.json\n10 expect Amount=1\n11 midi b0 07 00\n12 expect Amount=0\n";
  const RunResult r = Fxhost(Live({"--frames", "13", "--script", "actions.txt", "--no-panel"}), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json preset = nlohmann::json::parse(std::ifstream(dir / "show.json"));
  ASSERT_EQ(preset["midi"].size(), 1u);
  EXPECT_EQ(preset["midi"][0]["cc"], 7);
  EXPECT_EQ(preset["midi"][0]["channel"], 1);
  EXPECT_EQ(preset["midi"][0]["parameter"], "Amount");
}

TEST(FxhostLive, FailuresAreOneLine) {
  const fs::path dir = Scratch("failures");
  const std::string picture = SolidPicture(dir).string();
  struct Case {
    std::vector<std::string> args;
    bool display;
    std::string says;
  };
  const Case cases[] = {
      {Live({"--frames", "2"}), false, "xvfb-run"},
      {Live({"-i", "/dev/video97", "--frames", "2"}), true, "camera: cannot open video4linux2 input /dev/video97"},
      {Live({"-i", "missing.mp4", "--frames", "2"}), true, "input missing.mp4 does not exist"},
      {Live({"--script", "missing.txt", "--frames", "2"}), true, "cannot read the script missing.txt"},
      {Live({"-i", picture, "--matte", "motion", "--frames", "2"}), true, "is a single picture"},
  };
  for (const Case& c : cases) {
    const RunResult r = Fxhost(c.args, dir, c.display);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// How the show window's monitor is chosen from the monitors GLFW reports (Xvfb reports one, so the rest is a table).
TEST(LiveMonitors, ShowWindowMonitorChosenFromTheReportedList) {
  const std::vector<fxhost::MonitorArea> laptopAndProjector = {{"eDP-1", 0, 0, 1920, 1200}, {"HDMI-1", 1920, 0, 1280, 720}};
  struct Case {
    std::vector<fxhost::MonitorArea> monitors;
    int requested;
    bool ok;
    std::string expected;  // the chosen monitor's name, or what the refusal says
  };
  const Case cases[] = {
      {laptopAndProjector, 1, true, "HDMI-1"},
      {laptopAndProjector, 0, true, "eDP-1"},
      {laptopAndProjector, 2, false, "no monitor 2 for the show window; there are 2: 0 eDP-1 1920x1200 at 0,0, 1 HDMI-1 1280x720 at 1920,0"},
      {{{"screen", 0, 0, 640, 480}}, 1, false, "there is 1: 0 screen 640x480"},
      {{}, 0, false, "no monitor 0 for the show window; there are 0"},
      {{{"off", 0, 0, 0, 0}}, 0, false, "no monitor 0"},  // a monitor without a mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    fxhost::MonitorArea chosen;
    std::string error;
    ASSERT_EQ(fxhost::ChooseMonitor(c.monitors, c.requested, &chosen, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(chosen.name, c.expected);
      EXPECT_EQ(chosen.x, c.monitors[static_cast<size_t>(c.requested)].x);
      EXPECT_EQ(chosen.w, c.monitors[static_cast<size_t>(c.requested)].w);
    } else {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
}

// A source whose frames carry their number, each taking `delay` to decode; it fails after `failAfter` frames.
class CountingSource : public fxhost::FrameSource {
 public:
  CountingSource(std::chrono::milliseconds d, int fail = -1) : delay(d), failAfter(fail) {}
  bool Next(std::vector<uint8_t>* rgba, std::string* error) override {
    std::this_thread::sleep_for(delay);
    if (count == failAfter) {
      *error = "the device went away";
      return false;
    }
    rgba->assign(4, static_cast<uint8_t>(count++));
    return true;
  }
  bool Endless() const override { return true; }
  void DecodedSize(int* w, int* h) const override { *w = *h = 1; }

 private:
  std::chrono::milliseconds delay;
  int failAfter;
  int count = 0;
};

std::unique_ptr<fxhost::FrameSource> Counting(int delayMs, int failAfter = -1) {
  return std::make_unique<CountingSource>(std::chrono::milliseconds(delayMs), failAfter);
}

TEST(LiveDecoder, SlowDecodeNeverStallsTheWindow) {
  fxhost::DecodeThread decoder(Counting(300), {}, 3, true);
  std::vector<uint8_t> frame;
  std::string error;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(decoder.Pop(&frame, false, &error));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
  EXPECT_TRUE(error.empty());
  decoder.CountLate();
  EXPECT_EQ(decoder.Dropped(), 1);
  ASSERT_TRUE(decoder.Pop(&frame, true, &error)) << error;
  EXPECT_EQ(frame[0], 0);
}

// A file waits for room and loses nothing; a camera, which cannot wait, drops its oldest frames.
TEST(LiveDecoder, FilesWaitForRoomAndCamerasDropTheOldest) {
  for (const bool waitForRoom : {true, false}) {
    SCOPED_TRACE(waitForRoom ? "file" : "camera");
    fxhost::DecodeThread decoder(Counting(2), {}, 3, waitForRoom);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(decoder.Queued(), 3u);
    std::vector<uint8_t> frame;
    std::string error;
    std::vector<int> seen;
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(decoder.Pop(&frame, true, &error)) << error;
      seen.push_back(frame[0]);
    }
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    if (waitForRoom) {
      EXPECT_EQ(decoder.Dropped(), 0);
      EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    } else {
      EXPECT_GT(decoder.Dropped(), 10);
      EXPECT_GT(seen.front(), 10) << "the queue kept old frames";
    }
  }
}

TEST(LiveDecoder, FailureReachesTheWindowAfterTheFramesBeforeIt) {
  fxhost::DecodeThread decoder(Counting(1, 2), {}, 3, true);
  std::vector<uint8_t> frame;
  std::string error;
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(decoder.Pop(&frame, true, &error)) << error;
    EXPECT_EQ(frame[0], k);
  }
  EXPECT_FALSE(decoder.Pop(&frame, true, &error));
  EXPECT_EQ(error, "the device went away");
}

}  // namespace

#endif  // QEL_NO_LIVE_WINDOW
