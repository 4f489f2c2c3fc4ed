// fxhost end to end: runs the built binary on tiny renders and decodes what it wrote with FFmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo_figure.h"
#include "frame_driver.h"
#include "plugin_host.h"
#include "plugin_stage.h"
#include "png_io.h"
#include "qel_version.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace {

const std::string kFxhost = QEL_BINARY_DIR "/fxhost";

struct RunResult {
  int status = -1;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A shell command that runs fxhost ("$0" "$@") under a fresh Xvfb (for live). xvfb-run's status is its own when its
// clean-up fails, so fxhost's is written to status.txt.
const std::string kUnderXvfb = "xvfb-run -a -s '-screen 0 640x480x24' sh -c '\"$0\" \"$@\"; echo $? > status.txt'";

// fxhost with `args` in `dir`, run by the shell command `around` when given (which writes fxhost's status to
// status.txt, as kUnderXvfb does).
RunResult RunFxhost(const std::vector<std::string>& args, const fs::path& dir, const std::string& around = "") {
  std::error_code ec;
  fs::remove(dir / "status.txt", ec);
  std::string cmd = "cd " + Quote(dir.string()) + " && ";
  cmd += around.empty() ? Quote(kFxhost) : around + " " + Quote(kFxhost);
  for (const auto& a : args) cmd += " " + Quote(a);
  const fs::path errFile = dir / "stderr.txt";
  cmd += " > /dev/null 2> " + Quote(errFile.string());
  const int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (std::ifstream status(dir / "status.txt"); !around.empty() && status) status >> r.status;
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  return r;
}

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(QEL_BINARY_DIR) / "fxhost_test_tmp" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Decoded frames as straight RGBA8, top row first.
struct Decoded {
  int width = 0, height = 0;
  bool alphaFormat = false;  // the stream's pixel format carries alpha
  std::vector<std::vector<uint8_t>> frames;
  std::string error;
};

Decoded DecodeFile(const std::string& path) {
  Decoded d;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    d.error = "cannot open " + path;
    return d;
  }
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> fmtOwner(fmt, [](AVFormatContext* f) { avformat_close_input(&f); });
  avformat_find_stream_info(fmt, nullptr);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (si < 0) {
    d.error = "no video stream";
    return d;
  }
  const AVCodecParameters* par = fmt->streams[si]->codecpar;
  // The libvpx decoder is the one that returns VP9's alpha plane.
  const AVCodec* codec = par->codec_id == AV_CODEC_ID_VP9 ? avcodec_find_decoder_by_name("libvpx-vp9") : avcodec_find_decoder(par->codec_id);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec),
                                                                 [](AVCodecContext* c) { avcodec_free_context(&c); });
  avcodec_parameters_to_context(ctx.get(), par);
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    d.error = "cannot open decoder";
    return d;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&]() {
    while (avcodec_receive_frame(ctx.get(), frame) >= 0) {
      d.width = frame->width;
      d.height = frame->height;
      const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
      d.alphaFormat = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
      SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
      std::vector<uint8_t> rgba(static_cast<size_t>(frame->width) * frame->height * 4);
      uint8_t* dst[4] = {rgba.data(), nullptr, nullptr, nullptr};
      int stride[4] = {frame->width * 4, 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      sws_freeContext(sws);
      d.frames.push_back(std::move(rgba));
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == si && avcodec_send_packet(ctx.get(), pkt) >= 0) drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx.get(), nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  return d;
}

uint8_t Alpha(const Decoded& d, size_t frame, int x, int y) {
  return d.frames[frame][(static_cast<size_t>(y) * d.width + x) * 4 + 3];
}

std::vector<fs::path> ListPng(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".png") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// How often `part` occurs in `text`.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool HasPartFiles(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().string().find(".part") != std::string::npos) return true;
  return false;
}

}  // namespace

// Every output format decodes back with its size, frame count and (where the format keeps it) the matte.
TEST(FxhostOutput, EveryFormatDecodesBack) {
  struct Case {
    std::string out;
    int frames;
    bool alpha;
  };
  const Case cases[] = {
      {"clip.mp4", 4, false}, {"clip.webm", 4, true}, {"clip.mov", 4, true}, {"seq/f_%03d.png", 4, true}, {"one.png", 1, true},
  };
  const fs::path dir = Scratch("formats");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const RunResult r = RunFxhost({"render", "--size", "96x54", "--frames", "4", "--out", c.out}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    if (c.out.find('%') != std::string::npos)
      for (const auto& p : ListPng(dir / "seq")) files.push_back(p.string());
    else
      files.push_back((dir / c.out).string());
    std::vector<Decoded> decoded;
    size_t frames = 0;
    for (const auto& f : files) {
      decoded.push_back(DecodeFile(f));
      ASSERT_TRUE(decoded.back().error.empty()) << decoded.back().error;
      frames += decoded.back().frames.size();
    }
    EXPECT_EQ(frames, static_cast<size_t>(c.frames));
    const Decoded& d = decoded.back();
    ASSERT_FALSE(d.frames.empty());
    EXPECT_EQ(d.width, 96);
    EXPECT_EQ(d.height, 54);
    EXPECT_EQ(d.alphaFormat, c.alpha);
    // The demo figure stands in the middle on a transparent stage.
    const size_t last = d.frames.size() - 1;
    if (c.alpha) {
      EXPECT_LE(Alpha(d, last, 2, 2), 8);
      EXPECT_LE(Alpha(d, last, 93, 51), 8);
      uint8_t most = 0;
      for (int y = 10; y < 44; ++y) most = std::max(most, Alpha(d, last, 48, y));
      EXPECT_GE(most, 240);
    } else {
      EXPECT_EQ(Alpha(d, last, 2, 2), 255);
    }
    EXPECT_FALSE(HasPartFiles(dir));
  }
}

namespace {

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A picture of `w` x `h` filled by `colour(x, y)` (straight RGBA, y from the top), written as a PNG.
void WritePicture(const fs::path& path, int w, int h, const std::function<std::array<uint8_t, 4>(int, int)>& colour) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = colour(x, y);
      std::copy(c.begin(), c.end(), px.begin() + (static_cast<ptrdiff_t>(h - 1 - y) * w + x) * 4);
    }
  ASSERT_TRUE(hostkit::WritePNG(path.string(), px, w, h));
}

}  // namespace

// Output paths: an output that resolves to an input (by name, through a link or "..", as a pattern or folder that
// holds it) is refused before anything is opened, and the input stays as it was; a missing folder is made for
// every kind of output; without --size the output takes the input's size (even where the codec needs it).
TEST(FxhostOutput, PathsNeverReachAnInputAndFoldersAreMadeAlike) {
  const fs::path dir = Scratch("paths");
  ASSERT_EQ(RunFxhost({"render", "--size", "64x36", "--frames", "3", "--out", "clip.webm"}, dir).status, 0);
  ASSERT_EQ(RunFxhost({"render", "--size", "64x36", "--frames", "2", "--out", "frames/f_%02d.png"}, dir).status, 0);
  WritePicture(dir / "odd.png", 63, 35, [](int x, int y) { return std::array<uint8_t, 4>{uint8_t(x * 4), uint8_t(y * 7), 90, 255}; });
  fs::create_symlink("clip.webm", dir / "link.webm");
  fs::create_directories(dir / "sub");
  const std::vector<std::string> inputs = {"clip.webm", "frames/f_00.png", "frames/f_01.png", "odd.png"};
  std::vector<std::string> before;
  for (const auto& f : inputs) before.push_back(FileBytes(dir / f));

  struct Case {
    std::vector<std::string> args;
    std::string written;  // empty: refused
    int w = 0, h = 0;     // the size written, where checked
  };
  const std::string absolute = (dir / "clip.webm").string();
  const Case cases[] = {
      {{"render", "-i", "clip.webm", "--out", "clip.webm"}, ""},
      {{"render", "-i", "link.webm", "--out", "sub/../clip.webm"}, ""},
      {{"render", "-i", absolute, "--out", "link.webm"}, ""},
      {{"matte", "-i", "clip.webm", "--out", "clip.webm"}, ""},
      {{"render", "-i", "clip.webm", "--out", "x.mp4", "--contact-sheet", "link.webm"}, ""},
      {{"render", "-i", "frames/f_%02d.png", "--out", "frames/f_%02d.png"}, ""},
      {{"render", "-i", "frames/f_01.png", "--out", "frames/f_%02d.png"}, ""},
      {{"render", "-i", "frames", "--out", "frames/last.png"}, ""},
      {{"render", "--background", "odd.png", "--out", "odd.png"}, ""},
      {{"sheet", "-i", "clip.webm", "--vary", "Amount=1", "--frame", "1", "--out", "clip.webm"}, ""},
      {{"render", "-i", "clip.webm", "--frames", "2", "--out", "new/a.mp4"}, "new/a.mp4", 64, 36},
      {{"render", "-i", "odd.png", "--frames", "2", "--out", "new/odd.mp4"}, "new/odd.mp4", 62, 34},
      {{"render", "-i", "odd.png", "--frames", "1", "--out", "new/odd.mov"}, "new/odd.mov", 63, 35},
      {{"render", "-i", "clip.webm", "--frames", "1", "--out", "new2/f_%02d.png"}, "new2/f_00.png", 64, 36},
      {{"render", "-i", "clip.webm", "--frames", "1", "--out", "new3/deep"}, "new3/deep/frame_0000.png", 64, 36},
      {{"render", "--frames", "1", "--out", "new4/demo.png"}, "new4/demo.png", 320, 180},
      {{"matte", "-i", "clip.webm", "--frames", "1", "--out", "new5/m.webm"}, "new5/m.webm", 64, 36},
      {{"render", "-i", "clip.webm", "--frames", "1", "--out", "a.png", "--contact-sheet", "new6/s.png"}, "new6/s.png"},
      {{"sheet", "--vary", "Amount=1", "--size", "32x18", "--frame", "1", "--out", "new7/s.png"}, "new7/s.png"},
      {{"preset", "--out", "new8/p.json"}, "new8/p.json"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const RunResult r = RunFxhost(c.args, dir);
    if (c.written.empty()) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("would write over the input"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(dir / c.written));
      if (c.w > 0) {
        const Decoded d = DecodeFile((dir / c.written).string());
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
      }
    }
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(FileBytes(dir / inputs[i]), before[i]) << inputs[i];
    EXPECT_FALSE(HasPartFiles(dir));
  }
}

// --background: the untouched input of the same frame behind the result (with Mix 0 the picture is the input
// again, the whole scene and not the cut-out), a clip played frame for frame and looped when shorter, contact
// sheets drawn as the video is, the sheet's cells over the frame they show, and a clip at another rate refused.
TEST(FxhostOutput, BackgroundsFollowTheInputFrameForFrame) {
  const fs::path dir = Scratch("backgrounds");
  constexpr int w = 64, h = 36, frames = 6;
  fs::create_directories(dir / "scene");
  fs::create_directories(dir / "clear");
  fs::create_directories(dir / "bg");
  // A textured street with a block walking across it; a transparent input; a three-frame background clip.
  const auto scene = [](int frame) {
    return [frame](int x, int y) {
      const bool block = x >= 8 + 7 * frame && x < 20 + 7 * frame && y >= 10 && y < 28;
      return block ? std::array<uint8_t, 4>{240, 40, 40, 255}
                   : std::array<uint8_t, 4>{uint8_t(40 + x * 2), uint8_t(60 + y * 3), uint8_t((x * 5 + y * 9) % 200), 255};
    };
  };
  const std::array<uint8_t, 4> loop[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  char name[64];
  for (int f = 0; f < frames; ++f) {
    std::snprintf(name, sizeof name, "s_%02d.png", f);
    WritePicture(dir / "scene" / name, w, h, scene(f));
    std::snprintf(name, sizeof name, "c_%02d.png", f);
    WritePicture(dir / "clear" / name, w, h, [](int, int) { return std::array<uint8_t, 4>{0, 0, 0, 0}; });
    std::snprintf(name, sizeof name, "b_%02d.png", f);
    if (f < 3) WritePicture(dir / "bg" / name, w, h, [&](int, int) { return loop[f]; });
  }
  const auto near = [](const uint8_t* a, const std::array<uint8_t, 4>& b, int tolerance) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(a[c]) - int(b[static_cast<size_t>(c)])) > tolerance) return false;
    return true;
  };

  // The scene behind the effect: with Mix 0 the whole input comes back; with the effect, most of the street.
  for (const char* mix : {"0", "1"}) {
    SCOPED_TRACE(std::string("Mix=") + mix);
    const RunResult r = RunFxhost({"render", "-i", "scene/s_%02d.png", "--matte", "motion", "--background", "input",
                                   "--set", std::string("Mix=") + mix, "--out", "out_" + std::string(mix) + "/f_%02d.png"},
                                  dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 0; f < frames; ++f) {
      std::vector<uint8_t> px;
      int pw = 0, ph = 0;
      std::snprintf(name, sizeof name, "f_%02d.png", f);
      ASSERT_TRUE(hostkit::ReadPNG((dir / ("out_" + std::string(mix)) / name).string(), &px, &pw, &ph));
      int same = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) same += near(&px[(static_cast<size_t>(h - 1 - y) * w + x) * 4], scene(f)(x, y), 3);
      if (mix[0] == '0') EXPECT_EQ(same, w * h) << "frame " << f;
      else EXPECT_GT(same, w * h * 6 / 10) << "frame " << f;
    }
  }

  // A clip behind a transparent input, frame for frame and looped, in the video and in its contact sheet.
  RunResult r = RunFxhost({"render", "-i", "clear/c_%02d.png", "--background", "bg/b_%02d.png", "--set", "Mix=0",
                           "--out", "looped/f_%02d.png", "--contact-sheet", "looped_sheet.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> sheet;
  int sw = 0, sh = 0;
  ASSERT_TRUE(hostkit::ReadPNG((dir / "looped_sheet.png").string(), &sheet, &sw, &sh));
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    std::vector<uint8_t> px;
    int pw = 0, ph = 0;
    std::snprintf(name, sizeof name, "f_%02d.png", f);
    ASSERT_TRUE(hostkit::ReadPNG((dir / "looped" / name).string(), &px, &pw, &ph));
    EXPECT_TRUE(near(&px[(static_cast<size_t>(h / 2) * w + w / 2) * 4], loop[f % 3], 2));
    // Four cells to a row with 4-pixel gaps, the first at the top left.
    const int cx = 4 + (f % 4) * (w + 4) + w / 2, cyTop = 4 + (f / 4) * (h + 4) + h / 2;
    EXPECT_TRUE(near(&sheet[(static_cast<size_t>(sh - 1 - cyTop) * sw + cx) * 4], loop[f % 3], 2));
  }

  // The sheet's cell over the frame it shows: Mix 0 over the input is the input's frame 3.
  r = RunFxhost({"sheet", "-i", "scene/s_%02d.png", "--matte", "motion", "--background", "input", "--vary", "Mix=0",
                 "--frame", "3", "--size", "64x36", "--out", "sheet.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(hostkit::ReadPNG((dir / "sheet.png").string(), &sheet, &sw, &sh));
  const int top = sh - 6 - h;  // the cell's top row from the top: the sheet's bottom gap, then the cell
  int same = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) same += near(&sheet[(static_cast<size_t>(sh - 1 - (top + y)) * sw + 6 + x) * 4], scene(3)(x, y), 3);
  EXPECT_EQ(same, w * h);

  // A clip at another rate would drift: refused, with the two rates named.
  ASSERT_EQ(RunFxhost({"render", "--size", "64x36", "--frames", "3", "--fps", "25", "--out", "b25.mp4"}, dir).status, 0);
  ASSERT_EQ(RunFxhost({"render", "--size", "64x36", "--frames", "3", "--fps", "30", "--out", "i30.mp4"}, dir).status, 0);
  r = RunFxhost({"render", "-i", "i30.mp4", "--background", "b25.mp4", "--out", "drift.mp4"}, dir);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("25 fps"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "drift.mp4"));
}

// Host time drives the effect clock by default, so the same command gives the same frames; and the
// frames do change over time (a frozen render would pass the first check too).
TEST(FxhostOutput, SameCommandGivesIdenticalFrames) {
  const fs::path dir = Scratch("repeat");
  for (const char* out : {"a", "b"}) {
    const RunResult r = RunFxhost({"render", "--size", "96x54", "--frames", "5", "--out", out}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const auto a = ListPng(dir / "a"), b = ListPng(dir / "b");
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  std::vector<std::vector<uint8_t>> pa(5), pb(5);
  for (size_t i = 0; i < 5; ++i) {
    int w = 0, h = 0;
    ASSERT_TRUE(hostkit::ReadPNG(a[i].string(), &pa[i], &w, &h));
    ASSERT_TRUE(hostkit::ReadPNG(b[i].string(), &pb[i], &w, &h));
    EXPECT_EQ(pa[i], pb[i]) << "frame " << i;
  }
  EXPECT_NE(pa[0], pa[4]);
}

// --bpm reaches the plugin in every command that draws through a session: a probe plugin draws the bar's phase, so
// two runs at one tempo write the same picture and a run at another tempo a different one. At 30 fps, frame 5 is
// 5/30 s into the bar: a phase of 1/16 at 90 bpm, 5/48 at 150.
TEST(FxhostTempo, BpmReachesThePluginInEveryCommand) {
  const fs::path dir = Scratch("tempo");
  const std::string probe = QEL_TEMPO_PROBE;
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the tempo and "--out OUT" follow
    const char* picture;            // in OUT
    int channel;                    // where a pixel holds the phase (-1: nowhere, the cells lie over a checker)
  };
  const Case cases[] = {
      {"render", {"render", probe, "--size", "32x18", "--frames", "6"}, "frame_0005.png", 3},
      {"matte --chain", {"matte", "--chain", probe, "--size", "32x18", "--frames", "6"}, "frame_0005.png", 0},
      {"sheet", {"sheet", probe, "--vary", "Level=0.5,1", "--size", "32x18", "--frame", "5"}, "sheet.png", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pictures[3];
    const char* tempos[3] = {"90", "90", "150"};
    for (int k = 0; k < 3; ++k) {
      const std::string out = std::string(c.args[0]) + "_" + std::to_string(k);
      const bool sheet = c.args[0] == "sheet";
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--bpm", tempos[k], "--out", sheet ? out + "/" + c.picture : out + "/"});
      const RunResult r = RunFxhost(args, dir);
      ASSERT_EQ(r.status, 0) << r.err;
      int w = 0, h = 0;
      ASSERT_TRUE(hostkit::ReadPNG((dir / out / c.picture).string(), &pictures[k], &w, &h));
    }
    EXPECT_EQ(pictures[0], pictures[1]) << "one tempo, two pictures";
    EXPECT_NE(pictures[0], pictures[2]) << "the tempo does not reach the plugin";
    if (c.channel >= 0) {
      EXPECT_NEAR(pictures[0][static_cast<size_t>(c.channel)], 255.0 / 16.0, 1.0);
      EXPECT_NEAR(pictures[2][static_cast<size_t>(c.channel)], 255.0 * 5.0 / 48.0, 1.0);
    }
  }
}

// The fields dump draws through render's loop: two runs write the same frames and fields bit for bit (the effect
// clock follows the host time), the frames named by --out's pattern and the fields beside them, with progress on
// lines of its own.
TEST(FxhostOutput, FieldsDumpRepeatsAndNamesFramesAsOutSays) {
  const fs::path dir = Scratch("fields");
  for (const char* run : {"a", "b"}) {
    const RunResult r = RunFxhost(
        {"render", "--dump-fields", "--size", "96x54", "--frames", "4", "--out", std::string(run) + "/f_%04d.png"},
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / run / "f_%04d.png"));
  }
  for (const char* kind : {"f", "mask", "motion", "phys"}) {
    for (int f = 0; f < 4; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "%s_%04d.png", kind, f);
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::is_regular_file(dir / "a" / name));
      EXPECT_EQ(FileBytes(dir / "a" / name), FileBytes(dir / "b" / name));
    }
    EXPECT_FALSE(fs::exists(dir / "a" / (std::string(kind) + "_0004.png")));
  }
  EXPECT_NE(FileBytes(dir / "a" / "f_0000.png"), FileBytes(dir / "a" / "f_0003.png"));
}

// Settings by name, by display name and option label are accepted; each misspelt twin is refused, and
// a setting reaches the plugin (Mix 0 hands the input through, Mix 1 does not).
TEST(FxhostSettings, NamesDisplayNamesAndLabels) {
  const fs::path dir = Scratch("settings");
  struct Case {
    std::string set;
    bool ok;
  };
  const Case cases[] = {
      {"Motion_Sens=0.8", true}, {"Motion Sens=0.8", true}, {"Material=Sparks", true}, {"Material=3", true},
      {"Motion_Senz=0.8", false}, {"Material=Glitter", false}, {"Amount=1.5", false}, {"Amount=abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // Several settings in one run fail on the first bad one; one run per case keeps the cause clear.
    const RunResult r = RunFxhost({"render", "--size", "64x36", "--frames", "1", "--set", c.set, "--out", "s.png"}, dir);
    if (c.ok) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find("fxhost: "), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir / "s2.png"));
    }
  }
}

// A preset written by `fxhost preset` reads back; Mix 0 from a preset makes the output the input.
TEST(FxhostSettings, PresetRoundTripAndMixZero) {
  const fs::path dir = Scratch("preset");
  RunResult r = RunFxhost({"preset", "--out", "defaults.json"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json doc = nlohmann::json::parse(std::ifstream(dir / "defaults.json"));
  ASSERT_TRUE(doc["parameters"].is_object());
  EXPECT_EQ(doc["parameters"].size(), 21u);
  EXPECT_TRUE(doc["parameters"]["Material"].is_string());
  doc["parameters"]["Mix"] = 0.0;
  std::ofstream(dir / "mix0.json") << doc.dump();
  r = RunFxhost({"render", "--size", "96x54", "--frames", "3", "--preset", "mix0.json", "--out", "mix0.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> out;
  int w = 0, h = 0;
  ASSERT_TRUE(hostkit::ReadPNG((dir / "mix0.png").string(), &out, &w, &h));
  ASSERT_EQ(w, 96);
  const auto figure = hostkit::DrawFigure(96, 54, 2.0 / 30.0);
  // The PNG holds straight colour; where the figure is solid it equals the premultiplied input.
  int worstAlpha = 0, worstColour = 0, off = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    const int da = std::abs(out[i + 3] - figure[i + 3]);
    worstAlpha = std::max(worstAlpha, da);
    if (figure[i + 3] == 255)
      for (int c = 0; c < 3; ++c) worstColour = std::max(worstColour, std::abs(out[i + c] - figure[i + c]));
    if (da > 3) ++off;
  }
  // The plugin steadies the input's alpha over time, so a moving figure's edge may lag a little.
  EXPECT_LT(off, 96 * 54 / 20) << "worst alpha difference " << worstAlpha;
  EXPECT_LE(worstColour, 3);
}

// Standard error without the lines the GL driver itself prints when an option is set from the environment
// (Mesa: "ATTENTION: default value of option force_gl_names_reuse overridden by environment."): not fxhost's.
std::string WithoutDriverNotices(const std::string& err) {
  std::string out;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("ATTENTION: default value of option ", 0) != 0) out += line + "\n";
  return out;
}

// Failures: one line on stderr beginning "fxhost:", a non-zero exit, and no output left behind.
TEST(FxhostErrors, OneLineAndNonZeroExit) {
  const fs::path dir = Scratch("errors");
  std::ofstream(dir / "notes.txt") << "not a picture\n";
  ASSERT_TRUE(hostkit::WritePNG((dir / "still.png").string(), std::vector<uint8_t>(64 * 36 * 4, 200), 64, 36));
  ASSERT_TRUE(hostkit::WritePNG((dir / "small.png").string(), std::vector<uint8_t>(32 * 32 * 4, 200), 32, 32));
  // Wider than any GL driver draws (desktop drivers stop at 16384 or 32768), within the memory budget.
  ASSERT_TRUE(hostkit::WritePNG((dir / "wide.png").string(), std::vector<uint8_t>(70000 * 2 * 4, 200), 70000, 2));
  const std::string lib = "/lib/x86_64-linux-gnu/libz.so.1";
  std::ofstream(dir / "huge.json") << R"({"plugin": "Qel Glimmerdrift", "parameters": {"Amount": 1e400}})";
  std::ofstream(dir / "other.json") << R"({"plugin": "Other Plugin", "id": "OTHR", "parameters": {"Amount": 0.5}})";
  // A name from the file breaks no line of the message.
  std::ofstream(dir / "other_lines.json") << R"({"plugin": "Other\nPlugin", "parameters": {"Amount": 0.5}})";
  // Names that are no files: a fifo would hold the command until a writer came, a link loop has no end.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.json");
  fs::create_symlink("loop_b.mp4", dir / "loop_a.mp4");
  fs::create_symlink("loop_a.mp4", dir / "loop_b.mp4");
  struct Case {
    std::vector<std::string> args;
    std::string output;  // must not exist afterwards
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {{"info", "/nonexistent/plugin.so"}, "", "cannot load plugin"},
      {{"render", lib, "--out", "x.mp4"}, "x.mp4", "plugMain"},
      {{"render", "-i", "missing.mov", "--out", "x.mp4"}, "x.mp4", "missing.mov"},
      {{"render", "-i", "notes.txt", "--out", "x.mp4"}, "x.mp4", "notes.txt"},
      {{"render", "--filter", "nosuchfilter=1", "--frames", "1", "--out", "x.png"}, "x.png", "filter"},
      {{"render", "--out", "/proc/forbidden/x.mp4", "--frames", "1"}, "", "/proc/forbidden"},
      {{"render", "--out", "x.avi", "--frames", "1"}, "x.avi", "unsupported output"},
      {{"render", "--out", "x.mp4", "--size", "95x54", "--frames", "1"}, "x.mp4", "even"},
      {{"render", "--preset", "notes.txt", "--out", "x.png"}, "x.png", "notes.txt"},
      // A picture for a preset, refused on one line.
      {{"render", "--preset", "still.png", "--out", "x.png"}, "x.png", "still.png cannot be read as JSON"},
      {{"render", "--background", "nocolour", "--out", "x.png"}, "x.png", "--background"},
      {{"render", "-i", "still.png", "--matte", "motion", "--out", "x.png"}, "x.png", "single picture"},
      {{"matte", "-i", "still.png", "--matte", "plate:small.png", "--out", "x.png"},
       "x.png",
       "the plate small.png is 32x32, the input 64x36"},
      {{"render", "-i", "still.png", "--matte", "plate:notes.txt", "--out", "x.png"},
       "x.png",
       "cannot read the plate notes.txt"},
      {{"render", "--matte", "chroma", "--out", "x.png"}, "x.png", "--matte must be"},
      {{"matte", "--matte", "key", "--out", "x.png"}, "x.png", "--filter"},
      {{"sheet", "--vary", "Amount=1", "--matte", "motion", "--matte-from", "x_%02d.png", "--out", "x.png"},
       "x.png",
       "not both"},
      {{"render", "--matte-from", "missing_%02d.png", "--out", "x.png"}, "x.png", "--matte-from"},
      {{"render", "--matte", "motion", "--matte-threshold", "1.5", "--out", "x.png"}, "x.png", "--matte-threshold"},
      {{"render", "--size", "20000x90", "--out", "x.png"}, "x.png", "16384"},
      {{"render", "--preset", "huge.json", "--out", "x.png"}, "x.png", "number overflow"},
      {{"render", "--preset", "other.json", "--out", "x.png"},
       "x.png",
       "made for Other Plugin (OTHR), not for Qel Glimmerdrift (QG29)"},
      {{"sheet", "--vary", "Amount=1", "--preset", "other.json", "--out", "x.png"}, "x.png", "made for Other Plugin"},
      {{"render", "--preset", "other_lines.json", "--out", "x.png"}, "x.png", "made for Other\\nPlugin, not for"},
      {{"render", "-i", "fifo", "--out", "x.png"}, "x.png", "input fifo is a fifo, not a file"},
      {{"render", "fifo", "--out", "x.png"}, "x.png", "fifo is a fifo, a device or a socket, not a library"},
      {{"render", "--preset", "fifo", "--out", "x.png"}, "x.png", "cannot read preset fifo: it is a fifo"},
      {{"render", "--preset", "folder.json", "--out", "x.png"},
       "x.png",
       "cannot read preset folder.json: it is a folder"},
      {{"render", "-i", "still.png", "--matte", "plate:fifo", "--out", "x.png"}, "x.png", "fifo is a fifo"},
      {{"render", "--matte-from", "fifo", "--out", "x.png"}, "x.png", "fifo is a fifo"},
      {{"render", "-i", "loop_a.mp4", "--out", "x.png"}, "x.png", "symbolic links"},
      {{"render", "--matte", "neural", "--matte-plugin", "notes.txt", "--out", "x.png"},
       "x.png",
       "--matte-plugin notes.txt"},
      {{"render", "--size", "9000x9000", "--out", "x.png"}, "x.png", "memory budget"},
      // An input's own size past the driver's limit is refused with the limit named, before any work on it: the
      // plate it would be matted with is not read.
      {{"render", "-i", "wide.png", "--out", "x.png"}, "x.png", "70000x2 is larger than this GL driver draws: at most"},
      {{"matte", "-i", "wide.png", "--matte", "plate:notes.txt", "--out", "x.png"},
       "x.png",
       "is larger than this GL driver draws"},
      {{"live", "--window", "0x0"}, "", "--window must be WxH"},
      {{"render", "--out", ""}, "", "--out needs a file name"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    RunResult r = RunFxhost(c.args, dir);
    r.err = WithoutDriverNotices(r.err);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("fxhost: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    if (!c.output.empty()) {
      EXPECT_FALSE(fs::exists(dir / c.output));
    }
    EXPECT_FALSE(HasPartFiles(dir));
  }
}

// The one output rule, writer by writer (live's included): a hard link of an input, the plugin or a --chain library,
// live's script, a fifo, a device, a link to nothing, a folder where a file goes and an empty name are refused before
// anything is written, and every input is byte for byte as it was; a symbolic link to a file is written through (its
// target replaced, the link kept).
TEST(FxhostOutput, HostileOutputsAreRefusedPerWriter) {
  const fs::path dir = Scratch("hostile_outputs");
  WritePicture(dir / "in.png", 32, 18, [](int x, int y) {
    return std::array<uint8_t, 4>{uint8_t(x * 8), uint8_t(y * 9), 60, 255};
  });
  fs::create_hard_link(dir / "in.png", dir / "hard.png");
  fs::copy_file(QEL_BINARY_DIR "/plugin/QelGlimmerdrift.so", dir / "effect.so");
  fs::copy_file(QEL_BINARY_DIR "/plugin/QelGlimmerdrift.so", dir / "front.so");
  fs::create_hard_link(dir / "front.so", dir / "front_link.so");
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink("nowhere/x.png", dir / "dangling.png");
  fs::create_directories(dir / "folder.png");
  const std::vector<std::string> inputs = {"in.png", "effect.so", "front.so"};
  std::vector<std::string> before;
  for (const auto& f : inputs) before.push_back(FileBytes(dir / f));

  // Each writer with the output to try in place of OUT (in its arguments, or in the live script it runs).
  struct Writer {
    std::string name;
    std::vector<std::string> args;
    std::string script;  // live's actions.txt
  };
  const std::vector<std::string> live = {"live",       "effect.so", "--chain",    "front.so", "-i",
                                         "in.png",     "--window",  "64x64",      "--size",   "32x18",
                                         "--osc-port", "0",         "--no-panel", "--frames", "3"};
  const auto withLive = [&](std::vector<std::string> more) {
    more.insert(more.begin(), live.begin(), live.end());
    return more;
  };
  std::vector<Writer> writers = {
      {"render", {"render", "effect.so", "--chain", "front.so", "-i", "in.png", "--frames", "1", "--out", "OUT"}, ""},
      {"contact sheet",
       {"render", "effect.so", "--chain", "front.so", "-i", "in.png", "--frames", "1", "--out", "r.png",
        "--contact-sheet", "OUT"},
       ""},
      {"matte", {"matte", "-i", "in.png", "--chain", "front.so", "--frames", "1", "--out", "OUT"}, ""},
      {"sheet",
       {"sheet", "effect.so", "--chain", "front.so", "-i", "in.png", "--vary", "Amount=1", "--size", "32x18", "--frame",
        "1", "--out", "OUT"},
       ""},
      {"preset", {"preset", "effect.so", "--out", "OUT"}, ""},
  };
#ifndef QEL_NO_LIVE_WINDOW
  // Live's writers: the last frame's screenshot, checked before the window opens, and the script's screenshot and
  // saved preset, refused on the status line (the show goes on) with the run failing at its end.
  writers.push_back({"live --screenshot", withLive({"--script", "actions.txt", "--screenshot", "OUT"}), "# none\n"});
  writers.push_back({"live script screenshot", withLive({"--script", "actions.txt"}), "1 screenshot OUT\n"});
  writers.push_back({"live script save", withLive({"--script", "actions.txt"}), "1 save OUT\n"});
#endif
  struct Target {
    std::string out;
    std::string mentions;
  };
  const Target targets[] = {
      {"hard.png", "would write over the input in.png"},
      {"effect.so", "would write over the input effect.so"},
      {"front_link.so", "would write over the input front.so"},
      {"fifo.png", "is a fifo"},
      {"/dev/null", "is a device"},
      {"dangling.png", "symbolic link to nothing"},
      {"folder.png", "is a folder"},
      {"", "needs a file name"},
      {"actions.txt", "would write over the input actions.txt"},
  };
  for (const auto& [writer, args, script] : writers) {
    const bool isLive = writer.starts_with("live");
    for (const Target& t : targets) {
      // A video or frames cannot be named .so at all (refused as an unknown kind), and a preset reads neither the
      // input nor a chain: those rows do not apply.
      const bool library = t.out.ends_with(".so");
      if ((library && (writer == "render" || writer == "matte")) ||
          (writer == "preset" && (t.out == "hard.png" || t.out == "front_link.so")) ||
          (writer == "contact sheet" && t.out.empty()) || (!isLive && t.out == "actions.txt") ||
          (!script.empty() && t.out.empty()))  // a script line without its file is refused as the script is read
        continue;
      std::vector<std::string> run = args;
      std::replace(run.begin(), run.end(), std::string("OUT"), t.out);
      std::string actions = script;
      if (const size_t at = actions.find("OUT"); at != std::string::npos) actions.replace(at, 3, t.out);
      std::ofstream(dir / "actions.txt") << actions;
      const std::string scriptBefore = FileBytes(dir / "actions.txt");
      SCOPED_TRACE(writer + " -> '" + t.out + "'");
      RunResult r = RunFxhost(run, dir, isLive ? kUnderXvfb : "");
      r.err = WithoutDriverNotices(r.err);
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.err.find(t.mentions), std::string::npos) << r.err;
      // Live says what it opens (MIDI, OSC) besides; what it refused is said once.
      if (isLive)
        EXPECT_EQ(Count(r.err, t.mentions), 1u) << r.err;
      else
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(FileBytes(dir / "actions.txt"), scriptBefore);
      EXPECT_FALSE(fs::exists(dir / "r.png")) << "the render ran before its contact sheet was checked";
      for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(FileBytes(dir / inputs[i]), before[i]) << inputs[i];
      EXPECT_TRUE(fs::is_fifo(dir / "fifo.png"));
      EXPECT_TRUE(fs::is_character_file("/dev/null"));
      EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
      EXPECT_FALSE(HasPartFiles(dir));
    }
  }

#ifndef QEL_NO_LIVE_WINDOW
  // Live's background picture is an input too: its screenshot may not replace it, under any name.
  fs::copy_file(dir / "in.png", dir / "backdrop.png");
  fs::create_hard_link(dir / "backdrop.png", dir / "backdrop_link.png");
  const std::string backdrop = FileBytes(dir / "backdrop.png");
  RunResult shot =
      RunFxhost(withLive({"--background", "backdrop.png", "--screenshot", "backdrop_link.png"}), dir, kUnderXvfb);
  EXPECT_NE(shot.status, 0);
  EXPECT_NE(shot.err.find("would write over the input backdrop.png"), std::string::npos) << shot.err;
  EXPECT_EQ(FileBytes(dir / "backdrop.png"), backdrop);
#endif

  // A link to a file: the file is replaced, the link stays a link.
  std::ofstream(dir / "old.json") << "{}";
  fs::create_symlink("old.json", dir / "link.json");
  RunResult r = RunFxhost({"preset", "effect.so", "--out", "link.json"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_NE(FileBytes(dir / "old.json").find("\"parameters\""), std::string::npos);
  // A contact sheet whose folder cannot be written fails before the render, with the reason.
  r = RunFxhost(
      {"render", "effect.so", "-i", "in.png", "--frames", "1", "--out", "r.png", "--contact-sheet", "/proc/sheet.png"},
      dir);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("--contact-sheet"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "r.png"));
#ifndef QEL_NO_LIVE_WINDOW
  // Live's screenshot key numbers on after the highest picture present, whatever that is: a fifo or a link to nothing
  // under a number of its own is passed over, never written through.
  ASSERT_EQ(mkfifo((dir / "fxhost_live_001.png").c_str(), 0600), 0);
  fs::create_symlink("nowhere/y.png", dir / "fxhost_live_002.png");
  std::ofstream(dir / "actions.txt") << "1 key s\n";
  r = RunFxhost(withLive({"--script", "actions.txt"}), dir, kUnderXvfb);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_fifo(dir / "fxhost_live_001.png"));
  EXPECT_TRUE(fs::is_symlink(dir / "fxhost_live_002.png"));
  EXPECT_TRUE(fs::is_regular_file(dir / "fxhost_live_003.png"));
#endif
}

// A full disk and a read-only one, each a small tmpfs mounted in a mount namespace of the run's own (so nothing is
// left mounted whatever happens): a preset, a contact sheet and a sheet written there fail with the system's reason,
// and leave nothing on the disk but what was there. Skipped where mounting is not permitted (neither root nor user
// namespaces).
TEST(FxhostOutput, FullAndReadOnlyDisksGiveTheirReason) {
  const fs::path dir = Scratch("disks");
  std::string unshare;
  for (const char* tried : {"unshare -m", "unshare -rm"})
    if (std::system(("cd " + Quote(dir.string()) + " && mkdir -p probe && " + tried +
                     " sh -c 'mount -t tmpfs -o size=16k tmpfs probe' 2>/dev/null")
                        .c_str()) == 0) {
      unshare = tried;
      break;
    }
  if (unshare.empty()) GTEST_SKIP() << "mounting a tmpfs is not permitted here (needs root or user namespaces)";
  // full/ is filled to its last block before fxhost runs; ro/ is mounted read-only. What each holds afterwards is
  // listed, since the mounts end with the namespace.
  const std::string disks = unshare +
                            " sh -c 'mkdir -p full ro && mount -t tmpfs -o size=16k tmpfs full && "
                            "mount -t tmpfs -o ro tmpfs ro && { dd if=/dev/zero of=full/fill bs=4k 2>/dev/null; "
                            "\"$0\" \"$@\"; echo $? > status.txt; ls -A full ro > listing.txt; }'";
  struct Case {
    const char* writer;
    std::vector<std::string> args;  // the output follows
  };
  const Case cases[] = {
      {"preset", {"preset", "--out"}},
      {"contact sheet", {"render", "--size", "32x18", "--frames", "2", "--out", "frames/", "--contact-sheet"}},
      {"sheet", {"sheet", "--vary", "Amount=0.5", "--size", "32x18", "--frame", "1", "--out"}},
  };
  const std::pair<const char*, const char*> targets[] = {{"full/out.png", "No space left on device"},
                                                         {"ro/out.png", "Read-only file system"}};
  for (const Case& c : cases)
    for (const auto& [out, reason] : targets) {
      SCOPED_TRACE(std::string(c.writer) + " -> " + out);
      std::error_code ec;
      fs::remove_all(dir / "frames", ec);
      fs::remove(dir / "listing.txt", ec);
      std::vector<std::string> args = c.args;
      args.push_back(out);
      const RunResult r = RunFxhost(args, dir, disks);
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
      EXPECT_EQ(FileBytes(dir / "listing.txt"), "full:\nfill\n\nro:\n");
    }
}

// Float options refuse NaN and infinity (CLI11's ranges alone let NaN by), and a plugin named without a folder is the
// file in the working folder, not one on the system's library path.
TEST(FxhostErrors, NonFiniteNumbersAndPluginsByBareName) {
  const fs::path dir = Scratch("numbers");
  const std::vector<std::vector<std::string>> refused = {
      {"render", "--fps", "nan", "--frames", "2", "--out", "x.png"},
      {"render", "--bpm", "inf", "--frames", "2", "--out", "x.png"},
      {"render", "--matte", "motion", "--matte-threshold", "nan", "--out", "x.png"},
      {"render", "--matte", "motion", "--matte-soften", "-inf", "--out", "x.png"},
      {"matte", "--fps", "NaN", "--out", "x.png"},
      {"sheet", "--vary", "Amount=1", "--fps", "nan", "--out", "x.png"},
      {"sheet", "--vary", "Amount=1", "--bpm", "inf", "--out", "x.png"},
      {"matte", "--bpm", "nan", "--out", "x.png"},
      {"live", "--bpm", "nan"},
      {"live", "--camera-fps", "inf"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    const RunResult r = RunFxhost(args, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("finite"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "x.png"));
  }
  fs::copy_file(QEL_BINARY_DIR "/plugin/QelGlimmerdrift.so", dir / "QelGlimmerdrift.so");
  const RunResult r = RunFxhost({"info", "QelGlimmerdrift.so"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
}

// A clip with alpha keeps its matte through decoding and the plugin: left half transparent, right half
// opaque, carried through a VP9 WebM (the libvpx decoder keeps the alpha plane) and rendered with Mix 0.
TEST(FxhostInput, AlphaClipKeepsItsMatte) {
  const fs::path dir = Scratch("matte");
  fs::create_directories(dir / "frames");
  const int w = 96, h = 54;
  for (int f = 0; f < 4; ++f) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
      for (int x = w / 2; x < w; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = static_cast<uint8_t>(40 + 4 * f + x);
        p[1] = static_cast<uint8_t>(200 - y);
        p[2] = 90;
        p[3] = 255;
      }
    char name[32];
    std::snprintf(name, sizeof name, "frames/m_%02d.png", f);
    ASSERT_TRUE(hostkit::WritePNG((dir / name).string(), px, w, h));
  }
  RunResult r = RunFxhost({"render", "-i", "frames", "--size", "96x54", "--set", "Mix=0", "--out", "matte.webm"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunFxhost({"render", "-i", "matte.webm", "--size", "96x54", "--set", "Mix=0", "--out", "back/f_%02d.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frames = ListPng(dir / "back");
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& file : frames) {
    std::vector<uint8_t> px;
    int fw = 0, fh = 0;
    ASSERT_TRUE(hostkit::ReadPNG(file.string(), &px, &fw, &fh));
    ASSERT_EQ(fw, w);
    int leftMax = 0, rightMin = 255;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int a = px[(static_cast<size_t>(y) * w + x) * 4 + 3];
        if (x < w / 2 - 3) leftMax = std::max(leftMax, a);
        if (x > w / 2 + 3) rightMin = std::min(rightMin, a);
      }
    EXPECT_LE(leftMax, 4) << file;
    EXPECT_GE(rightMin, 250) << file;
  }
}

// `info --json` is one object with the record and every parameter; `sheet` writes a labelled grid.
TEST(FxhostInfo, JsonAndLabelledSheet) {
  const fs::path dir = Scratch("info");
  const std::string cmd = Quote(kFxhost) + " info --json > " + Quote((dir / "info.json").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const nlohmann::json doc = nlohmann::json::parse(std::ifstream(dir / "info.json"));
  EXPECT_EQ(doc["name"], "Qel Glimmerdrift");
  EXPECT_EQ(doc["uniqueId"], "QG29");
  ASSERT_EQ(doc["parameters"].size(), 21u);
  EXPECT_EQ(doc["parameters"][6]["name"], "Motion_Sens");
  EXPECT_EQ(doc["parameters"][6]["displayName"], "Motion Sens");
  const auto& material = doc["parameters"][14];
  EXPECT_EQ(material["type"], "option");
  EXPECT_NE(std::find(material["options"].begin(), material["options"].end(), "Sparks"), material["options"].end());

  const RunResult r = RunFxhost({"sheet", "--vary", "Amount=0,1", "--size", "64x36", "--frame", "2", "--out", "sheet.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(hostkit::ReadPNG((dir / "sheet.png").string(), &px, &w, &h));
  EXPECT_EQ(w, 2 * 64 + 3 * 6);
  EXPECT_GT(h, 36);
  // White label text sits in the strip above each cell; the rest of the strip is the dark sheet.
  int bright = 0;
  for (int y = h - 1 - 6; y > h - 1 - (h - 36 - 12); --y)
    for (int x = 6; x < 6 + 64; ++x)
      if (px[(static_cast<size_t>(y) * w + x) * 4] > 200) ++bright;
  EXPECT_GT(bright, 10);
}

// What fxhost prints on standard output for `args`, run in `dir` with `env` in front (e.g. "QEL_PLUGIN_PATH=..."),
// and its exit status.
std::pair<int, std::string> StdoutOf(const std::vector<std::string>& args, const fs::path& dir,
                                     const std::string& env = "") {
  std::string cmd = "cd " + Quote(dir.string()) + " && " + env + " " + Quote(kFxhost);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " > stdout.txt 2> /dev/null";
  const int raw = std::system(cmd.c_str());
  std::stringstream text;
  text << std::ifstream(dir / "stdout.txt").rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
}

// `--version` names fxhost's version and each plugin it finds by default (the effect, Qel Alpha beside it) with
// the project's major.minor, the version `info` shows for each; a plugin that is not there is named as missing
// rather than dropped or taken from elsewhere.
TEST(FxhostVersion, NamesFxhostAndEachPluginAsInfoDoes) {
  const fs::path dir = Scratch("version");
  const std::string pluginVersion = std::to_string(QEL_VERSION_MAJOR) + "." + std::to_string(QEL_VERSION_MINOR);
  const std::string plugins = std::string(QEL_BINARY_DIR) + "/plugin/";
  const auto [status, text] = StdoutOf({"--version"}, dir, "env -u QEL_PLUGIN_PATH");
  ASSERT_EQ(status, 0) << text;
  EXPECT_EQ(text, "fxhost " QEL_VERSION_STRING "\nQel Glimmerdrift " + pluginVersion + "  " + plugins +
                      "QelGlimmerdrift.so\nQel Alpha " + pluginVersion + "  " + plugins + "QelAlpha.so\n");

  for (const char* plugin : {"QelGlimmerdrift.so", "QelAlpha.so"}) {
    const auto [infoStatus, info] = StdoutOf({"info", plugins + plugin}, dir);
    ASSERT_EQ(infoStatus, 0) << plugin;
    EXPECT_NE(info.find("\nVersion:     " + pluginVersion + "\n"), std::string::npos) << plugin << "\n" << info;
    const auto [jsonStatus, json] = StdoutOf({"info", "--json", plugins + plugin}, dir);
    ASSERT_EQ(jsonStatus, 0) << plugin;
    const nlohmann::json doc = nlohmann::json::parse(json);
    EXPECT_EQ(doc["pluginMajor"], QEL_VERSION_MAJOR) << plugin;
    EXPECT_EQ(doc["pluginMinor"], QEL_VERSION_MINOR) << plugin;
  }

  // The effect alone in a folder of its own: --version follows QEL_PLUGIN_PATH and says Qel Alpha is not beside it.
  fs::create_directories(dir / "alone");
  fs::copy_file(plugins + "QelGlimmerdrift.so", dir / "alone" / "QelGlimmerdrift.so");
  const std::string alone = (dir / "alone").string();
  const auto [aloneStatus, aloneText] =
      StdoutOf({"--version"}, dir, "QEL_PLUGIN_PATH=" + Quote(alone + "/QelGlimmerdrift.so"));
  EXPECT_EQ(aloneStatus, 0);
  EXPECT_EQ(aloneText, "fxhost " QEL_VERSION_STRING "\nQel Glimmerdrift " + pluginVersion + "  " + alone +
                           "/QelGlimmerdrift.so\n" + alone + "/QelAlpha.so: not found\n");
}

// The documentation sheets: cells drawn by the linked-in effect (--look), wrapped into rows (--columns), over a
// chosen background.
TEST(FxhostSheet, LookSheetsWrapIntoRowsOverTheirBackground) {
  const fs::path dir = Scratch("looks");
  struct Look {
    std::vector<std::string> args;
    int columns, rows, w, h;
  };
  const Look looks[] = {
      {{"--look", "stickers", "--columns", "4", "--size", "48x48"}, 4, 2, 48, 48},
      {{"--look", "drag", "--size", "96x54", "--frame", "3"}, 2, 1, 96, 54},
      {{"--vary", "Amount=0,0.5,1", "--columns", "2", "--size", "64x36", "--frame", "1"}, 2, 2, 64, 36},
  };
  for (const Look& look : looks) {
    std::vector<std::string> args{"sheet", "--background", "#2040ff", "--out", "look.png"};
    args.insert(args.end(), look.args.begin(), look.args.end());
    const RunResult r = RunFxhost(args, dir);
    ASSERT_EQ(r.status, 0) << look.args[1] << "\n" << r.err;
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(hostkit::ReadPNG((dir / "look.png").string(), &px, &w, &h));
    EXPECT_EQ(w, look.columns * look.w + (look.columns + 1) * 6) << look.args[1];
    const int strip = (h - (look.rows + 1) * 6) / look.rows - look.h;
    EXPECT_GE(strip, 16) << look.args[1];
    // The background shows through the transparent parts of the effect's cells; the sticker gallery draws its
    // own dark ground over all of its cells.
    int background = 0;
    for (size_t i = 0; i < px.size(); i += 4) background += px[i] == 0x20 && px[i + 1] == 0x40 && px[i + 2] == 0xff;
    if (look.args[1] == "stickers")
      EXPECT_EQ(background, 0);
    else
      EXPECT_GT(background, look.columns * look.rows * look.w * look.h / 2) << look.args[1];
  }
}

namespace {

// A matte picture (PNG, any channel layout) as a mask: true where its grey level is above half.
bool ReadMask(const fs::path& path, std::vector<bool>* mask, int* w, int* h) {
  std::vector<uint8_t> px;
  if (!hostkit::ReadPNG(path.string(), &px, w, h)) return false;
  mask->resize(px.size() / 4);
  for (size_t i = 0; i < mask->size(); ++i) (*mask)[i] = px[i * 4] > 127;
  return true;
}

struct Overlap {
  double iou = 0.0;            // intersection over union
  double falsePositive = 0.0;  // share of the reference's background marked as figure
};

Overlap Compare(const std::vector<bool>& matte, const std::vector<bool>& reference) {
  size_t both = 0, either = 0, wrong = 0, background = 0;
  for (size_t i = 0; i < matte.size(); ++i) {
    both += matte[i] && reference[i];
    either += matte[i] || reference[i];
    wrong += matte[i] && !reference[i];
    background += !reference[i];
  }
  return {either ? static_cast<double>(both) / static_cast<double>(either) : 0.0,
          background ? static_cast<double>(wrong) / static_cast<double>(background) : 0.0};
}

// A static camera's scene: a textured green and grey background, and a magenta block with a texture of its own
// that moves 8 pixels a frame to the right (any one pixel is covered in at most two frames). Frames in `dir`/frames, the empty scene as `dir`/plate.png.
constexpr int kSceneW = 96, kSceneH = 64, kSceneFrames = 8;
int BlockLeft(int frame) { return 10 + 8 * frame; }
bool InBlock(int frame, int x, int y) { return x >= BlockLeft(frame) && x < BlockLeft(frame) + 16 && y >= 18 && y < 50; }

void WriteScene(const fs::path& dir) {
  fs::create_directories(dir / "frames");
  for (int f = -1; f < kSceneFrames; ++f) {
    std::vector<uint8_t> px(static_cast<size_t>(kSceneW) * kSceneH * 4);
    for (int y = 0; y < kSceneH; ++y)
      for (int x = 0; x < kSceneW; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * kSceneW + x) * 4];
        const bool block = f >= 0 && InBlock(f, x, kSceneH - 1 - y);  // rows are stored bottom-up
        const int grain = ((x * 7 + y * 13) % 11) * 3;
        p[0] = static_cast<uint8_t>(block ? 200 + grain : 40 + grain);
        p[1] = static_cast<uint8_t>(block ? 40 + grain : 120 + x / 2);
        p[2] = static_cast<uint8_t>(block ? 190 : 60 + y);
        p[3] = 255;
      }
    char name[32];
    std::snprintf(name, sizeof name, "frames/s_%02d.png", f);
    hostkit::WritePNG((dir / (f < 0 ? std::string("plate.png") : std::string(name))).string(), px, kSceneW, kSceneH);
  }
}

}  // namespace

// Each matte kind finds the moving block in every frame of the scene, the first included (a clip's background is
// learnt before the first frame), and writes one grey matte frame per input frame.
TEST(FxhostMatte, EveryKindFindsTheBlockFromTheFirstFrame) {
  const fs::path dir = Scratch("matte_kinds");
  WriteScene(dir);
  struct Case {
    std::vector<std::string> matte;
    double minIou;
  };
  const Case cases[] = {
      {{"--matte", "motion"}, 0.85},
      {{"--matte", "plate:plate.png"}, 0.9},
      // The keyer of old: green and grey out, what is left is the block.
      {{"--matte", "key", "--filter", "colorkey=0x4c9c6c:0.35:0.05"}, 0.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.matte[1]);
    fs::remove_all(dir / "m");
    std::vector<std::string> args{"matte", "-i", "frames", "--size", "96x64", "--out", "m/f_%02d.png"};
    args.insert(args.end(), c.matte.begin(), c.matte.end());
    const RunResult r = RunFxhost(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = ListPng(dir / "m");
    ASSERT_EQ(files.size(), static_cast<size_t>(kSceneFrames));
    for (int f = 0; f < kSceneFrames; ++f) {
      std::vector<uint8_t> px;
      int w = 0, h = 0;
      ASSERT_TRUE(hostkit::ReadPNG(files[static_cast<size_t>(f)].string(), &px, &w, &h));
      ASSERT_EQ(w, kSceneW);
      std::vector<bool> matte(px.size() / 4), block(px.size() / 4);
      bool grey = true;
      for (size_t i = 0; i < matte.size(); ++i) {
        matte[i] = px[i * 4] > 127;
        block[i] = InBlock(f, static_cast<int>(i) % w, h - 1 - static_cast<int>(i) / w);
        grey = grey && px[i * 4] == px[i * 4 + 1] && px[i * 4] == px[i * 4 + 2] && px[i * 4 + 3] == 255;
      }
      EXPECT_TRUE(grey) << "frame " << f;
      EXPECT_GE(Compare(matte, block).iou, c.minIou) << "frame " << f;
    }
  }
}

// `sheet --show-matte` puts the matte itself, grey, in front of the row: white on the block, black elsewhere.
TEST(FxhostMatte, SheetShowsTheMatteInFrontOfTheRow) {
  const fs::path dir = Scratch("matte_sheet");
  WriteScene(dir);
  const RunResult r = RunFxhost({"sheet", "-i", "frames", "--matte", "plate:plate.png", "--show-matte", "--vary", "Mix=1",
                                 "--size", "96x64", "--frame", "3", "--out", "sheet.png"},
                                dir);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(hostkit::ReadPNG((dir / "sheet.png").string(), &px, &w, &h));
  ASSERT_EQ(w, 2 * kSceneW + 3 * 6);
  // One row: the cell sits below its label strip, 6 pixels from the sheet's left and bottom edges.
  const auto cell = [&](int x, int y) { return &px[(static_cast<size_t>(h - 1 - (h - 6 - kSceneH + y)) * w + 6 + x) * 4]; };
  // Away from the soft edge (3 pixels either side of the block's outline): white inside, black outside, grey all.
  int wrong = 0, inside = 0;
  for (int y = 0; y < kSceneH; ++y)
    for (int x = 0; x < kSceneW; ++x) {
      const uint8_t* p = cell(x, y);
      const bool deepIn = InBlock(3, x - 3, y - 3) && InBlock(3, x + 3, y + 3);
      const bool farOut = !InBlock(3, x - 3, y - 3) && !InBlock(3, x + 3, y + 3) && !InBlock(3, x - 3, y + 3) &&
                          !InBlock(3, x + 3, y - 3) && !InBlock(3, x, y);
      inside += deepIn;
      if (p[0] != p[1] || p[0] != p[2] || (deepIn && p[0] < 250) || (farOut && p[0] > 5)) ++wrong;
    }
  EXPECT_EQ(inside, 10 * 26);
  EXPECT_EQ(wrong, 0) << "the first cell is not the block's matte";
}

// A matte written by `fxhost matte` comes back through `render --matte-from` frame for frame: with Mix 0 the
// output's alpha is the matte, so the block's centre is opaque and the background clear in every frame.
TEST(FxhostMatte, MatteFromTakesAPreparedMatteBack) {
  const fs::path dir = Scratch("matte_from");
  WriteScene(dir);
  RunResult r = RunFxhost({"matte", "-i", "frames", "--size", "96x64", "--matte", "plate:plate.png", "--out", "m/f_%02d.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunFxhost({"render", "-i", "frames", "--size", "96x64", "--matte-from", "m/f_%02d.png", "--set", "Mix=0", "--out",
                 "back/f_%02d.png"},
                dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto frames = ListPng(dir / "back");
  ASSERT_EQ(frames.size(), static_cast<size_t>(kSceneFrames));
  for (int f = 0; f < kSceneFrames; ++f) {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(hostkit::ReadPNG(frames[static_cast<size_t>(f)].string(), &px, &w, &h));
    const auto alpha = [&](int x, int y) { return px[(static_cast<size_t>(h - 1 - y) * w + x) * 4 + 3]; };
    EXPECT_GE(alpha(BlockLeft(f) + 8, 34), 240) << "frame " << f;
    EXPECT_LE(alpha(3, 3), 8) << "frame " << f;
    EXPECT_LE(alpha(BlockLeft(f) + 8, 58), 8) << "frame " << f;
  }
}

// Real footage: the cyclist clip (out/footage/g1.avi, unpacked by scripts/install-deps.sh) through
// `--matte motion` at 320x240 with the default tuning, against hand-checked masks of four frames in
// tests/fixtures/cyclist_matte (frames 1, 5, 9 and 13, counted from 0).
//
// How the masks were made, once: the clip scaled to 320x240 (bicubic); a clean plate as the per-pixel median of
// all 16 frames (the cyclist covers any one pixel in few of them); the pixels further than 14 levels in any
// channel from the plate; by hand, everything outside a box drawn around the cyclist and his bicycle in each frame
// removed (the goal net's wire, the tape noise along the bottom rows), the box of frame 1 ending at the tyres so
// the ground under them stays out; stray dots under 60 pixels dropped, holes under 300 pixels filled (the jacket
// against the dark trees) while the wheels' insides stay background; then each mask looked at over its frame. The
// standing people are part of the background: they do not move.
TEST(FxhostMatte, CyclistMotionMatteMatchesHandCheckedMasks) {
  const fs::path clip = fs::path(QEL_SOURCE_DIR) / "out" / "footage" / "g1.avi";
  if (!fs::exists(clip)) GTEST_SKIP() << "no " << clip << ": scripts/install-deps.sh unpacks it";
  const fs::path dir = Scratch("matte_cyclist");
  const RunResult r = RunFxhost({"matte", "-i", clip.string(), "--matte", "motion", "--size", "320x240", "--out", "m/f_%02d.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListPng(dir / "m").size(), 16u);  // frame for frame
  for (int frame : {1, 5, 9, 13}) {
    SCOPED_TRACE(frame);
    char name[32];
    std::snprintf(name, sizeof name, "reference_%02d.png", frame);
    std::vector<bool> reference, matte;
    int rw = 0, rh = 0, mw = 0, mh = 0;
    ASSERT_TRUE(ReadMask(fs::path(QEL_SOURCE_DIR) / "tests" / "fixtures" / "cyclist_matte" / name, &reference, &rw, &rh));
    std::snprintf(name, sizeof name, "m/f_%02d.png", frame);
    ASSERT_TRUE(ReadMask(dir / name, &matte, &mw, &mh));
    ASSERT_EQ(mw, rw);
    ASSERT_EQ(mh, rh);
    const Overlap o = Compare(matte, reference);
    EXPECT_GE(o.iou, 0.6);
    EXPECT_LE(o.falsePositive, 0.03);
  }
}

// The frame driver that every fxhost command draws through: its clock, its start-up rules and its chain.
namespace {

// The plugin loaded with the effect clock on host time, so that two instances draw the same frames.
std::unique_ptr<hostkit::PluginHost> LoadPlugin() {
  setenv("FX_DEMO_CLOCK", "1", 1);
  auto host = std::make_unique<hostkit::PluginHost>();
  std::string error;
  EXPECT_TRUE(host->Load(hostkit::DefaultPluginPath(), &error)) << error;
  return host;
}

void SetByName(const hostkit::PluginStage& stage, const std::string& name, float value) {
  const int index = stage.Host().FindParam(name, stage.Instance());
  ASSERT_GE(index, 0) << name;
  ASSERT_TRUE(stage.Host().SetParam(stage.Instance(), static_cast<uint32_t>(index), value));
}

// An instance at full render scale: "Auto" follows the measured frame time, which a longer chain changes.
void SetUpAtFullScale(hostkit::PluginStage& stage, int w, int h) {
  std::string error;
  ASSERT_TRUE(stage.Create(w, h, &error)) << error;
  SetByName(stage, "Render_Scale", 1.0f);  // "Full"
}

// `inputs` through `chain` as frames 0, 1, ..., each frame's output read back.
std::vector<std::vector<uint8_t>> DriveFrames(hostkit::FrameDriver& driver, std::vector<hostkit::FrameStage*> chain,
                                              const std::vector<std::vector<uint8_t>>& inputs) {
  std::string error;
  EXPECT_TRUE(driver.SetChain(std::move(chain), &error)) << error;
  std::vector<std::vector<uint8_t>> out;
  for (size_t f = 0; f < inputs.size(); ++f) {
    EXPECT_TRUE(driver.Frame(static_cast<int64_t>(f), inputs[f], &error)) << error;
    EXPECT_EQ(hostkit::DrainGLErrors(), "") << "frame " << f;
    out.push_back(driver.ReadOutput());
  }
  return out;
}

// Frames 0 to count - 1 of the demo figure at the driver's rate.
std::vector<std::vector<uint8_t>> Figure(const hostkit::FrameDriver& driver, int count) {
  std::vector<std::vector<uint8_t>> frames;
  for (int f = 0; f < count; ++f)
    frames.push_back(hostkit::DrawFigure(driver.Width(), driver.Height(), f / driver.Clock().fps));
  return frames;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

}  // namespace

TEST(FxhostFrameDriver, ClockIsFrameOverRateWithTheBarFromItsStart) {
  hostkit::HostClock clock{.fps = 30.0, .bpm = 0.0f, .barStart = 0.0};
  EXPECT_DOUBLE_EQ(clock.At(45).time, 1.5);
  EXPECT_FALSE(clock.At(45).beat);
  clock.bpm = 120.0f;  // a bar of four beats lasts two seconds
  EXPECT_TRUE(clock.At(45).beat);
  EXPECT_FLOAT_EQ(clock.At(45).barPhase, 0.75f);
  clock.barStart = 1.0;
  EXPECT_FLOAT_EQ(clock.At(45).barPhase, 0.25f);
  EXPECT_FLOAT_EQ(clock.At(15).barPhase, 0.75f);  // before the bar's start: the bar before it
  EXPECT_EQ(clock.At(45).number, 45);
}

TEST(FxhostFrameDriver, ChainOfTwoFeedsEachInstanceTheOutputOfTheOneBefore) {
  constexpr int w = 96, h = 54, kFrames = 4;
  hostkit::FrameDriver driver;
  std::string error;
  ASSERT_TRUE(driver.Create(w, h, &error)) << error;
  const auto host = LoadPlugin();
  ASSERT_TRUE(host->Loaded());
  driver.Clock() = {.fps = 30.0, .bpm = 120.0f, .barStart = 0.0};
  const auto figure = Figure(driver, kFrames);

  // Each instance alone, the second one fed what the first one drew, read back and uploaded again (exact for
  // RGBA8): what the chains must draw. Mix 0 shows the effect's (stabilised) input, not the effect.
  const auto alone = [&](float mix, const std::vector<std::vector<uint8_t>>& inputs) {
    hostkit::PluginStage stage(*host);
    SetUpAtFullScale(stage, w, h);
    SetByName(stage, "Mix", mix);
    const auto out = DriveFrames(driver, {&stage}, inputs);
    stage.Release();
    return out;
  };
  const auto effect = alone(1.0f, figure);
  const auto effectThenPass = alone(0.0f, effect);
  const auto pass = alone(0.0f, figure);
  const auto passThenEffect = alone(1.0f, pass);

  const auto chained = [&](float firstMix, float secondMix) {
    hostkit::PluginStage first(*host), second(*host);
    SetUpAtFullScale(first, w, h);
    SetUpAtFullScale(second, w, h);
    SetByName(first, "Mix", firstMix);
    SetByName(second, "Mix", secondMix);
    const auto out = DriveFrames(driver, {&first, &second}, figure);
    first.Release();
    second.Release();
    return out;
  };
  const auto chainEffectThenPass = chained(1.0f, 0.0f);
  const auto chainPassThenEffect = chained(0.0f, 1.0f);

  for (int f = 0; f < kFrames; ++f) {
    // The start-up frames ran before the first frame kept: every frame shows the effect, not its input.
    EXPECT_GT(MaxDifference(effect[f], figure[f]), 16) << "frame " << f;
    // The instance at Mix 0 passes the stickers it was given through.
    EXPECT_GT(MaxDifference(effectThenPass[f], figure[f]), 16) << "frame " << f;
    EXPECT_GT(MaxDifference(pass[f], effect[f]), 16) << "frame " << f;
    EXPECT_EQ(MaxDifference(chainEffectThenPass[f], effectThenPass[f]), 0) << "frame " << f;
    EXPECT_EQ(MaxDifference(chainPassThenEffect[f], passThenEffect[f]), 0) << "frame " << f;
  }
  // The order counts: the two chains draw different pictures.
  EXPECT_GT(MaxDifference(chainEffectThenPass[kFrames - 1], chainPassThenEffect[kFrames - 1]), 0);
  EXPECT_EQ(hostkit::DrainGLErrors(), "");
  host->Call(ffgl::kDeinitialise);
}

TEST(FxhostFrameDriver, StartUpFramesAsFramesShowTheInputUntilTheEffectIsBuilt) {
  constexpr int w = 64, h = 36;
  hostkit::FrameDriver driver;
  std::string error;
  ASSERT_TRUE(driver.Create(w, h, &error)) << error;
  const auto host = LoadPlugin();
  ASSERT_TRUE(host->Loaded());
  driver.SetStartUpRule(hostkit::StartUpRule::AsFrames);
  hostkit::PluginStage stage(*host);
  SetUpAtFullScale(stage, w, h);
  const auto frames = DriveFrames(driver, {&stage}, Figure(driver, hostkit::kPluginStartUpFrames + 1));
  EXPECT_FALSE(stage.StartingUp());
  stage.Release();
  for (int f = 0; f < hostkit::kPluginStartUpFrames; ++f)
    EXPECT_LE(MaxDifference(frames[f], hostkit::DrawFigure(w, h, f / 30.0)), 1) << "start-up frame " << f;
  EXPECT_GT(MaxDifference(frames.back(), hostkit::DrawFigure(w, h, hostkit::kPluginStartUpFrames / 30.0)), 16);
  EXPECT_EQ(hostkit::DrainGLErrors(), "");
  host->Call(ffgl::kDeinitialise);
}

namespace {

const std::string kAlphaPlugin = QEL_BINARY_DIR "/plugin/QelAlpha.so";
const std::string kPeople = QEL_SOURCE_DIR "/tests/fixtures/people/";

// Mean of one channel over a box of the decoded frame (fractions of the size, top row first).
double MeanIn(const Decoded& d, int channel, double x0, double y0, double x1, double y1) {
  double sum = 0.0;
  int n = 0;
  for (int y = static_cast<int>(y0 * d.height); y < static_cast<int>(y1 * d.height); ++y)
    for (int x = static_cast<int>(x0 * d.width); x < static_cast<int>(x1 * d.width); ++x, ++n)
      sum += d.frames.back()[(static_cast<size_t>(y) * d.width + x) * 4 + channel];
  return n > 0 ? sum / n / 255.0 : 0.0;
}

// Qel Alpha in front of the effect, as a host's effect stack: its matte alone (fxhost matte --matte neural), the
// chain with settings addressed by plugin, --matte neural as the shorthand, and the errors of each.
TEST(FxhostChain, TheAlphaPluginInFrontHandsTheEffectItsPeople) {
  const fs::path dir = Scratch("chain");
  RunResult r = RunFxhost({"matte", "-i", kPeople + "astronaut_256x256.png", "--matte", "neural", "--frames", "1",
                           "--out", "portrait.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Decoded portrait = DecodeFile((dir / "portrait.png").string());
  ASSERT_FALSE(portrait.frames.empty()) << portrait.error;
  EXPECT_GT(MeanIn(portrait, 0, 0.35, 0.15, 0.55, 0.35), 0.9) << "her face";
  EXPECT_GT(MeanIn(portrait, 0, 0.2, 0.75, 0.6, 0.95), 0.9) << "her suit";
  EXPECT_LT(MeanIn(portrait, 0, 0.75, 0.0, 1.0, 0.25), 0.05) << "the top right corner";
  r = RunFxhost({"matte", "-i", kPeople + "rocket_144x256.png", "--matte", "neural", "--frames", "1", "--out",
                 "empty.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(MeanIn(DecodeFile((dir / "empty.png").string()), 0, 0.0, 0.0, 1.0, 1.0), 0.02) << "no people";

  // A chain's matte is the alpha of its output: Qel Alpha's cut-out.
  r = RunFxhost({"matte", "-i", kPeople + "astronaut_256x256.png", "--chain", kAlphaPlugin, "--frames", "1", "--out",
                 "chain_matte.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Decoded chainMatte = DecodeFile((dir / "chain_matte.png").string());
  ASSERT_FALSE(chainMatte.frames.empty()) << chainMatte.error;
  EXPECT_GT(MeanIn(chainMatte, 0, 0.35, 0.15, 0.55, 0.35), 0.9);
  EXPECT_LT(MeanIn(chainMatte, 0, 0.75, 0.0, 1.0, 0.25), 0.05);

  // The effect at "Mix" 0 shows what reaches it: through the chain, Qel Alpha's matte view.
  r = RunFxhost({"render", "-i", kPeople + "astronaut_256x256.png", "--chain", kAlphaPlugin, "--set",
                 "Qel Alpha:View=Matte", "--set", "Mix=0", "--frames", "1", "--out", "chained.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Decoded chained = DecodeFile((dir / "chained.png").string());
  ASSERT_FALSE(chained.frames.empty()) << chained.error;
  EXPECT_GT(MeanIn(chained, 0, 0.35, 0.15, 0.55, 0.35), 0.9);
  EXPECT_LT(MeanIn(chained, 0, 0.75, 0.0, 1.0, 0.25), 0.05);
  // --matte neural: the cut-out's alpha is the person.
  r = RunFxhost({"render", "-i", kPeople + "astronaut_256x256.png", "--matte", "neural", "--set", "Mix=0",
                 "--frames", "1", "--out", "cutout.png"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const Decoded cutout = DecodeFile((dir / "cutout.png").string());
  ASSERT_FALSE(cutout.frames.empty()) << cutout.error;
  EXPECT_GT(MeanIn(cutout, 3, 0.35, 0.15, 0.55, 0.35), 0.9);
  EXPECT_LT(MeanIn(cutout, 3, 0.75, 0.0, 1.0, 0.25), 0.05);

  const struct {
    std::vector<std::string> args;
    const char* says;
  } errors[] = {
      {{"render", "--chain", kAlphaPlugin, "--set", "Qel Beta:Threshold=0.4", "--frames", "1", "--out", "e.png"},
       "no plugin 'Qel Beta' in the chain (Qel Alpha, Qel Glimmerdrift)"},
      {{"render", "--chain", kAlphaPlugin, "--set", "Qel Alpha:Threshold=7", "--frames", "1", "--out", "e.png"},
       "Threshold"},
      {{"render", "--matte", "neural", "--matte-plugin", "missing/QelAlpha.so", "--frames", "1", "--out", "e.png"},
       "--matte neural needs the alpha plugin Qel Alpha, which is not at missing/QelAlpha.so"},
      {{"render", "--matte-plugin", kAlphaPlugin, "--frames", "1", "--out", "e.png"},
       "--matte-plugin goes with --matte neural"},
  };
  for (const auto& e : errors) {
    r = RunFxhost(e.args, dir);
    EXPECT_NE(r.status, 0) << e.says;
    EXPECT_NE(r.err.find(e.says), std::string::npos) << r.err;
  }
}

}  // namespace
