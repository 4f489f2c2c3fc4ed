// Small owners and helpers around FFmpeg's C objects, shared by fxhost's input, output and sheet code.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace fxhost {

// FFmpeg's text for an error code.
std::string AvError(int code);

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct GraphDeleter {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

// A filter graph with one video input and one RGBA output: buffer -> description -> buffersink.
class FilterChain {
 public:
  // `description` is a filter graph text with one open input and output; it should end in a format filter.
  bool Build(int w, int h, int pixelFormat, AVRational timeBase, const std::string& description, std::string* error);
  bool Matches(int w, int h, int pixelFormat) const { return graph && w == inW && h == inH && pixelFormat == inFormat; }
  // Sends one frame (null flushes); frames come back through Pull.
  bool Push(AVFrame* frame, std::string* error);
  // 1: a frame was returned; 0: none ready; -1: failure (error set).
  int Pull(AVFrame* out, std::string* error);
  bool Built() const { return graph != nullptr; }

 private:
  std::unique_ptr<AVFilterGraph, GraphDeleter> graph;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  int inW = 0, inH = 0, inFormat = -1;
};

}  // namespace fxhost
