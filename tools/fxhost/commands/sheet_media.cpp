// fxhost sheet in the media module: a grid of renders across parameter values, each cell labelled with FFmpeg's drawtext.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "matte/background.h"
#include "matte/matte.h"
#include "media/ffmpeg_util.h"
#include "media/video_input.h"
#include "media/video_output.h"
#include "modules/media.h"
#include "session/render_session.h"
#include "session/settings.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace fxhost {

namespace {

// Builds a grid of rendered cells and writes it as one labelled PNG. SheetWithMedia checks the
// options and the output path, then takes ready-made cells or has VaryCells make them as closures
// that render only when called. It runs the closures one after another, puts each result over a
// shared background and copies it into the sheet. The closures from VaryCells share one
// RenderSession, opened before they are returned and closed after the last has run. Labels are
// drawn in a single pass over the finished sheet. Cell results have their bottom row first, while
// the sheet is top-down until it is written.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Vary {
  std::string name;
  std::vector<std::string> values;
};

// Splits at the first '=', so a later '=' stays in the value. Empty items are dropped: "size=1,,2"
// gives the values 1 and 2, while "size=," passes the first check but fails at the end with no
// values. Values are appended, so `out` must start empty.
bool ParseVary(const std::string& text, Vary* out) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 >= text.size()) return false;
  out->name = text.substr(0, eq);
  std::stringstream list(text.substr(eq + 1));
  std::string v;
  while (std::getline(list, v, ','))
    if (!v.empty()) out->values.push_back(v);
  return !out->values.empty();
}

// Draws `labels` (one per cell, at the given top-left corners) onto a top-down straight RGBA picture.
bool DrawLabels(std::vector<uint8_t>* rgba, int w, int h, const std::vector<std::string>& labels,
                const std::vector<std::pair<int, int>>& corners, int fontSize, std::string* error) {
  // The graph owns every filter context made in it; src, sink and the drawtext pointers are valid
  // only while it lives.
  std::unique_ptr<AVFilterGraph, GraphDeleter> graph(avfilter_graph_alloc());
  graph->nb_threads = 1;
  char args[160];
  // A single frame with pts 0 goes through, so the time base only has to be valid; its value does
  // not affect the picture.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", w, h,
                static_cast<int>(AV_PIX_FMT_RGBA));
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get()) < 0) {
    *error = "cannot set up the label filters";
    return false;
  }
  const AVFilter* drawtext = avfilter_get_by_name("drawtext");
  if (!drawtext) {
    *error = "this FFmpeg has no drawtext filter";
    return false;
  }
  AVFilterContext* last = src;
  // One drawtext filter per label, chained: src, label 0, label 1 and so on. `last` is the tail of
  // the chain, so with no labels the source is linked straight to the sink.
  for (size_t i = 0; i < labels.size(); ++i) {
    // The || chain below stops at the first failure, so a null filter is never touched. The
    // options have to be set between allocating the filter and avfilter_init_str, which reads
    // them.
    AVFilterContext* dt = avfilter_graph_alloc_filter(graph.get(), drawtext, nullptr);
    // Options set one by one need no filter-graph escaping, and expansion off keeps '%' literal.
    const int fail = !dt || av_opt_set(dt, "fontfile", kFont, AV_OPT_SEARCH_CHILDREN) < 0 ||
                     av_opt_set(dt, "text", labels[i].c_str(), AV_OPT_SEARCH_CHILDREN) < 0 ||
                     av_opt_set(dt, "expansion", "none", AV_OPT_SEARCH_CHILDREN) < 0 ||
                     av_opt_set(dt, "x", std::to_string(corners[i].first).c_str(), AV_OPT_SEARCH_CHILDREN) < 0 ||
                     av_opt_set(dt, "y", std::to_string(corners[i].second).c_str(), AV_OPT_SEARCH_CHILDREN) < 0 ||
                     av_opt_set(dt, "fontsize", std::to_string(fontSize).c_str(), AV_OPT_SEARCH_CHILDREN) < 0 ||
                     av_opt_set(dt, "fontcolor", "white", AV_OPT_SEARCH_CHILDREN) < 0 ||
                     avfilter_init_str(dt, nullptr) < 0 || avfilter_link(last, 0, dt, 0) < 0;
    if (fail) {
      *error = std::string("cannot draw labels (the font ") + kFont + " comes with Debian's fonts-dejavu-core)";
      return false;
    }
    last = dt;
  }
  int r = avfilter_link(last, 0, sink, 0);
  if (r >= 0) r = avfilter_graph_config(graph.get(), nullptr);
  if (r < 0) {
    *error = "cannot set up the label filters: " + AvError(r);
    return false;
  }
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = w;
  frame->height = h;
  frame->pts = 0;
  // The format and size must be set before this call, which chooses the row stride from them.
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    *error = "out of memory for the sheet";
    return false;
  }
  // FFmpeg may pad its rows, so linesize can exceed w * 4 and the picture is copied row by row,
  // here and on the way back.
  for (int y = 0; y < h; ++y)
    std::copy_n(rgba->data() + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4,
                frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0]);
  // The null frame marks the end of the stream after the only picture.
  if ((r = av_buffersrc_add_frame(src, frame.get())) < 0 || (r = av_buffersrc_add_frame(src, nullptr)) < 0) {
    *error = "label filters refused the sheet: " + AvError(r);
    return false;
  }
  std::unique_ptr<AVFrame, FrameDeleter> out(av_frame_alloc());
  // The sink was not restricted to a pixel format, so the result is checked to be RGBA before its
  // rows are copied as 4 bytes per pixel.
  if ((r = av_buffersink_get_frame(sink, out.get())) < 0 || out->format != AV_PIX_FMT_RGBA) {
    *error = "label filters failed: " + AvError(r);
    return false;
  }
  // The caller's picture is written only here, so a failure above leaves it unchanged.
  for (int y = 0; y < h; ++y)
    std::copy_n(out->data[0] + static_cast<ptrdiff_t>(y) * out->linesize[0], static_cast<size_t>(w) * 4,
                rgba->data() + static_cast<size_t>(y) * w * 4);
  return true;
}

// Reads the input from frame 0 up to the frame shown, with its matte, handing every frame to `use`.
bool EachFrameToShown(const SheetOptions& options, int w, int h, std::string* why,
                      const std::function<bool(const std::vector<uint8_t>& frame, int index)>& use) {
  // The source and matte are opened anew on each call, so every cell starts at frame 0 whatever
  // the cells before it read.
  const InputRequest input = SizedInput(options.input, options.filter, w, h, options.fps);
  auto source = OpenSource(input, why);
  Matte matte;
  if (!source || !matte.Open(options.matte, input, *source, MatteLearning::FromClip, why)) return false;
  std::vector<uint8_t> frame;
  // The frame shown is included: with options.frame = 2, `use` is called for 0, 1 and 2. When it
  // returns false the reading stops, and giving the reason is up to `use`.
  for (int f = 0; f <= options.frame; ++f) {
    if (!source->Next(&frame, why)) {
      // A failed Next that left no reason is taken as the end of the input; a reason it did give
      // is kept.
      if (why->empty()) *why = "the input ends before frame " + std::to_string(options.frame);
      return false;
    }
    if (!matte.Apply(&frame, why) || !use(frame, f)) return false;
  }
  return true;
}

// The cells of a sheet across --vary: every combination of the values, each drawn through the plugin from frame
// 0 up to the frame shown (the effect has memory). `session` must outlive the cells.
int VaryCells(const SheetOptions& options, RenderSession* session, std::vector<SheetOptions::Cell>* cells,
              int* columns) {
  std::vector<Vary> vary(options.vary.size());
  for (size_t i = 0; i < options.vary.size(); ++i)
    if (!ParseVary(options.vary[i], &vary[i])) {
      std::fprintf(stderr, "fxhost: --vary must be NAME=v1,v2,...; got '%s'\n", options.vary[i].c_str());
      return 2;
    }
  // Cells: the first --vary across, every combination of the others down.
  std::vector<std::vector<std::string>> rowSets(1);
  // Starts from one empty row, so a single --vary gives one row. With a=1,2 b=3,4 c=5,6 the rows
  // grow to {b=3}, {b=4}, then to b=3 c=5, b=3 c=6, b=4 c=5 and b=4 c=6: 2 columns by 4 rows, 8
  // cells. The last --vary changes fastest going down.
  for (size_t i = 1; i < vary.size(); ++i) {
    std::vector<std::vector<std::string>> next;
    for (const auto& base : rowSets)
      for (const auto& v : vary[i].values) {
        next.push_back(base);
        next.back().push_back(vary[i].name + "=" + v);
      }
    rowSets = std::move(next);
  }
  *columns = static_cast<int>(vary[0].values.size());
  const size_t count = vary[0].values.size() * rowSets.size();
  if (count > 64) {
    std::fprintf(stderr, "fxhost: a sheet holds at most 64 cells, these values make %zu\n", count);
    return 2;
  }

  std::string error;
  int w = 0, h = 0;
  // SheetWithMedia has already parsed the same size successfully, so the result is not tested
  // again.
  ParseSize(options.size, &w, &h);
  const SessionPlan plan = PlanOf(options, options.fps);
  std::vector<std::string> base;
  if (!OpenSession(plan, w, h, session, &base, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  // Every value is checked before the first cell renders, so a typo fails at once.
  {
    // All values of all parameters go into one list just for this check; the cells build their own
    // lists below.
    std::vector<std::string> all = base;
    for (const auto& v : vary)
      for (const auto& value : v.values) all.push_back(v.name + "=" + value);
    if (!session->Check(all)) return 2;
  }
  // The matte takes the first column of every row. Cells are pushed row by row, and SheetWithMedia
  // places them by index alone, so this count must match the number pushed per row.
  if (options.showMatte) *columns += 1;
  for (const auto& row : rowSets) {
    if (options.showMatte)
      cells->push_back({"matte: " + (options.matte.from.empty() ? options.matte.kind : options.matte.from),
                        [&options](int cw, int ch, std::vector<uint8_t>* result, std::string* why) {
                          // Each frame overwrites `result`, so the matte of the last one, the
                          // frame shown, is what remains. This cell does not use the session.
                          return EachFrameToShown(options, cw, ch, why, [&](const std::vector<uint8_t>& frame, int) {
                            *result = MatteAsGrey(frame);
                            return true;
                          });
                        }});
    for (const auto& value : vary[0].values) {
      std::vector<std::string> sets = base;
      sets.insert(sets.end(), row.begin(), row.end());
      sets.push_back(vary[0].name + "=" + value);
      std::string label;
      for (const auto& r : row) label += r + "  ";
      label += vary[0].name + "=" + value;
      // `sets` is captured by copy because it ends with this loop step, whereas `options` is held
      // by reference and must outlive the cells.
      cells->push_back({label, [&options, session, sets](int cw, int ch, std::vector<uint8_t>* result,
                                                         std::string* why) {
                          // All cells share one session and the effect has memory, so each asks
                          // for an instance first and applies its settings before frame 0 is
                          // rendered.
                          if (!session->Instantiate(why)) return false;
                          if (!session->Apply(sets)) {
                            *why = "a setting was refused";
                            return false;
                          }
                          // Earlier frames are rendered only for their effect on that memory; each
                          // overwrites `result`, and the last one stays.
                          return EachFrameToShown(options, cw, ch, why, [&](const std::vector<uint8_t>& frame, int f) {
                            return session->Render(frame, f, result, why);
                          });
                        }});
    }
  }
  return 0;
}

// The background of the frame shown: what render puts behind that frame of the video.
bool ShownBackground(const SheetOptions& options, int w, int h, std::vector<uint8_t>* picture, std::string* error) {
  const InputRequest input = SizedInput(options.input, options.filter, w, h, options.fps);
  std::error_code ec;
  // "input", an existing file or folder, or a name with '%' is opened as a picture source;
  // anything else goes to MakeBackground. The error_code overloads make a failed lookup count as
  // "not a file" instead of throwing.
  if (options.background == "input" || std::filesystem::is_regular_file(options.background, ec) ||
      std::filesystem::is_directory(options.background, ec) || options.background.find('%') != std::string::npos) {
    auto source = OpenSource(input, error);
    if (!source) return false;
    Background background;
    // The background is moved on by as many frames as the input loop below reads before the frame
    // shown, which keeps the two in step.
    if (!background.Open(options.background, input, options.fps, source->FrameRate(), error) ||
        !background.Skip(options.frame, error))
      return false;
    for (int f = 0; f <= options.frame; ++f)
      if (!source->Next(picture, error)) {
        if (error->empty()) *error = "the input ends before frame " + std::to_string(options.frame);
        return false;
      }
    // An all-zero picture has alpha 0, so compositing it leaves just what lies behind. The real
    // frame is handed over separately as `untouched`.
    std::vector<uint8_t> clear(picture->size(), 0);
    const std::vector<uint8_t> untouched = *picture;
    *picture = clear;
    return background.Composite(picture, untouched, error);
  }
  return MakeBackground(options.background, w, h, picture, error);
}

}  // namespace

int SheetWithMedia(const SheetOptions& options) {
  int w = 0, h = 0;
  if (!ParseSize(options.size, &w, &h)) return 2;
  std::string error;
  // Every file the sheet reads is listed so that the output path can be checked against it. The
  // rfind test is a prefix test: a matte kind of "plate:wall.png" adds "wall.png".
  const std::vector<std::string> inputs =
      ReadFiles(options.plugin, options.chain,
                {options.input, options.preset, options.matte.from, options.background,
                 options.matte.kind.rfind("plate:", 0) == 0 ? options.matte.kind.substr(6) : ""});
  // Both checks come before any rendering, so an unusable output path fails at once rather than
  // after the last cell.
  if (!CheckOutput("--out", options.out, inputs, &error, true) || !ProbeWritable("--out", options.out, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 2;
  }
  // Declared before `cells`, hence destroyed after them: their closures hold a pointer to it.
  RenderSession session;
  std::vector<SheetOptions::Cell> cells = options.cells;
  // Ready-made cells go in a single row unless a column count is given.
  int columns = static_cast<int>(cells.size());
  if (cells.empty()) {
    if (options.vary.empty()) {
      std::fprintf(stderr, "fxhost: a sheet needs --vary NAME=v1,v2,... or --look stickers|drag\n");
      return 2;
    }
    if (const int status = VaryCells(options, &session, &cells, &columns)) return status;
  }
  if (options.columns > 0) columns = options.columns;
  const int count = static_cast<int>(cells.size());
  // Rounds up: 7 cells in 3 columns give (7 + 2) / 3 = 3 rows. `columns` is at least 1 here
  // because there is at least one cell.
  const int rows = (count + columns - 1) / columns;

  // The longest label fits its cell: DejaVu Sans averages about 0.6 em per character.
  size_t longest = 0;
  for (const auto& cell : cells) longest = std::max(longest, cell.label.size() + 2);
  // The factor 1.6 is about 1 / 0.6. For w = 320 and a longest label of 18 characters plus 2
  // spare, 1.6 * 320 / 20 gives 25; with h = 180 the upper limit h / 8 = 22 then applies. The
  // inner max keeps that limit from falling below 8, as std::clamp requires.
  const int fontSize = std::clamp(static_cast<int>(1.6 * w / static_cast<double>(std::max<size_t>(longest, 1))), 8, std::max(8, h / 8));
  const int gap = 6, strip = fontSize + 8;
  // Gaps surround the cells on all sides, hence one more gap than cells. 3 columns of 320 make 3 *
  // 320 + 4 * 6 = 984 pixels; 2 rows of 180 with a strip of 30 make 2 * 210 + 3 * 6 = 438.
  const int sw = columns * w + (columns + 1) * gap, sh = rows * (h + strip) + (rows + 1) * gap;
  std::vector<uint8_t> sheet(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4);
  for (size_t i = 0; i < sheet.size(); i += 4) sheet[i] = sheet[i + 1] = sheet[i + 2] = 24, sheet[i + 3] = 255;
  std::vector<uint8_t> background;
  // Made once, since every cell shows the same frame.
  if (!ShownBackground(options, w, h, &background, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> labels;
  std::vector<std::pair<int, int>> corners;
  for (int i = 0; i < count; ++i) {
    const int row = i / columns, col = i % columns;
    std::vector<uint8_t> result;
    if (!cells[static_cast<size_t>(i)].render(w, h, &result, &error)) {
      std::fprintf(stderr, "fxhost: %s\n", error.c_str());
      return 1;
    }
    CompositeOver(&result, background);
    // The cell's top-left corner, label strip included. With w = 320, h = 180 and strip = 30,
    // column 1 of row 1 starts at (332, 222), and its picture begins 30 rows lower at 252.
    const int ox = gap + col * (w + gap), oy = gap + row * (h + strip + gap);
    for (int y = 0; y < h; ++y)  // result rows are bottom-up, the sheet is top-down
      std::copy_n(result.data() + static_cast<size_t>(h - 1 - y) * w * 4, static_cast<size_t>(w) * 4,
                  sheet.data() + (static_cast<size_t>(oy + strip + y) * sw + ox) * 4);
    // Both lists grow together, because DrawLabels pairs them by index.
    labels.push_back(cells[static_cast<size_t>(i)].label);
    corners.emplace_back(ox + 2, oy + 3);
  }
  session.Close();
  if (!DrawLabels(&sheet, sw, sh, labels, corners, fontSize, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  // The writer is handed the rows bottom-up, so the top-down sheet is reversed: row 0 goes to row
  // sh - 1.
  std::vector<uint8_t> bottomUp(sheet.size());
  for (int y = 0; y < sh; ++y)
    std::copy_n(sheet.data() + static_cast<size_t>(y) * sw * 4, static_cast<size_t>(sw) * 4,
                bottomUp.data() + static_cast<size_t>(sh - 1 - y) * sw * 4);
  if (!MakeParentFolder(options.out, &error) || !WriteStraightPNG(options.out, bottomUp, sw, sh, &error)) {
    std::fprintf(stderr, "fxhost: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "fxhost: wrote a %dx%d sheet to %s\n", columns, rows, options.out.c_str());
  return 0;
}

}  // namespace fxhost
