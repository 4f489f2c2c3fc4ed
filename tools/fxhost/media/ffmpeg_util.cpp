// FFmpeg error texts and the one-in one-out filter graph used for input conversion.
#include "media/ffmpeg_util.h"

#include <memory>

extern "C" {
#include <libavutil/error.h>
}

namespace fxhost {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool FilterChain::Build(int w, int h, int pixelFormat, AVRational timeBase, const std::string& description,
                        std::string* error) {
  graph.reset(avfilter_graph_alloc());
  // The graph owns both filter contexts, so resetting it on a rebuild frees them and the old
  // pointers must go too.
  source = sink = nullptr;
  if (!graph) {
    *error = "out of memory for a filter graph";
    return false;
  }
  // Conversion filters are cheap; one thread keeps renders identical from run to run.
  graph->nb_threads = 1;
  char args[256];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", w, h, pixelFormat,
                timeBase.num, timeBase.den > 0 ? timeBase.den : 1);
  int r = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args, nullptr, graph.get());
  if (r >= 0)
    r = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get());
  if (r < 0) {
    *error = "cannot set up a filter graph: " + AvError(r);
    graph.reset();
    return false;
  }
  // The names are seen from outside the description: `outputs` holds the buffer's open output,
  // which feeds the description's input, and `inputs` holds the sink's.
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  r = avfilter_graph_parse_ptr(graph.get(), description.c_str(), &inputs, &outputs, nullptr);
  // Parsing leaves in these lists whatever is still unlinked, so they are freed here on success
  // and failure alike.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (r >= 0) r = avfilter_graph_config(graph.get(), nullptr);
  if (r < 0) {
    *error = "bad filter graph '" + description + "': " + AvError(r);
    graph.reset();
    return false;
  }
  // Recorded only once the graph is configured. After a failed build the graph is null, so Matches
  // is false whatever size was kept from before.
  inW = w;
  inH = h;
  inFormat = pixelFormat;
  return true;
}

bool FilterChain::Push(AVFrame* frame, std::string* error) {
  // KEEP_REF leaves the caller's reference to the frame intact; without it the buffer source would
  // take it over and reset the frame.
  const int r = av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (r < 0) {
    *error = "filter graph refused a frame: " + AvError(r);
    return false;
  }
  return true;
}

int FilterChain::Pull(AVFrame* out, std::string* error) {
  const int r = av_buffersink_get_frame(sink, out);
  // EAGAIN means the graph wants more input, EOF that it is drained after a flush. Both return 0
  // with `error` untouched, so the caller cannot tell them apart.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
  if (r < 0) {
    *error = "filter graph failed: " + AvError(r);
    return -1;
  }
  return 1;
}

}  // namespace fxhost
