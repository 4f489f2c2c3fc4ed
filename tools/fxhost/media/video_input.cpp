// Input sources: the demo figure, and everything FFmpeg decodes (videos, stills, PNG patterns and folders),
// all scaled by FFmpeg to the render size and handed over premultiplied.
#include "media/video_input.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>

#include "demo_figure.h"
#include "media/ffmpeg_util.h"
#include "media/input_file.h"

namespace fxhost {

// Turns an input request into a run of premultiplied, bottom-up RGBA frames. OpenSource picks
// either a generated figure or an FFmpeg decoder, and the caller then pulls one picture per Next
// call. In the decoder, packets become decoded pictures, which go through a filter graph ending in
// the scale step, and PremultiplyFlip writes what comes out into the caller's buffer. Open has to
// succeed before Next, because it reads up to two frames ahead to tell a still from a clip and
// then skips the start frames.
void PremultiplyFlip(const uint8_t* rows, int stride, int w, int h, std::vector<uint8_t>* out) {
  out->resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = rows + static_cast<ptrdiff_t>(y) * stride;
    // The source is addressed by its stride, which may include padding, while the output is
    // tightly packed. With h = 4, source row 0 lands in output row 3.
    uint8_t* d = out->data() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 4;
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
      const unsigned a = s[3];
      // Adding 127 rounds to nearest: colour 201 at alpha 128 gives 25855 / 255 = 101, where plain
      // truncation would give 100. Opaque pixels come through unchanged.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + 127) / 255);
      d[3] = s[3];
    }
  }
}

InputRequest SizedInput(const std::string& path, const std::string& filter, int w, int h, double fps, int start) {
  InputRequest in;
  in.path = path;
  in.filter = filter;
  in.width = w;
  in.height = h;
  in.fps = fps;
  in.start = start;
  return in;
}

namespace {

std::string ScaleChain(const InputRequest& request) {
  // The user's filter runs first and so sees the source's own size. The closing format=rgba
  // guarantees the four bytes per pixel that PremultiplyFlip reads. The filter "hflip" at 640x360
  // becomes "hflip,scale=640:360:flags=bicubic,format=rgba".
  const std::string scale =
      "scale=" + std::to_string(request.width) + ":" + std::to_string(request.height) + ":flags=bicubic,format=rgba";
  return request.filter.empty() ? scale : request.filter + "," + scale;
}

// The demo figure, optionally through the user's filter graph.
class DemoSource final : public FrameSource {
 public:
  explicit DemoSource(const InputRequest& s) : request(s), frame(av_frame_alloc()), filtered(av_frame_alloc()) {}

  bool Next(std::vector<uint8_t>* rgba, std::string* error) override {
    // The start offset moves the clock instead of drawing and discarding frames: with start 30 at
    // 30 fps the first picture is at t = 1.0.
    const double t = static_cast<double>(request.start + index++) / request.fps;
    *rgba = hostkit::DrawFigure(request.width, request.height, t, request.figure);
    if (request.filter.empty()) return true;
    // Built on the first filtered frame and kept, since the figure's size and format stay the
    // same. The 1/1000 time base means timestamps are in milliseconds.
    if (!chain.Built() &&
        !chain.Build(request.width, request.height, AV_PIX_FMT_RGBA, AVRational{1, 1000}, ScaleChain(request), error))
      return false;
    // Filters expect straight colour, top row first.
    av_frame_unref(frame.get());
    // The unref above cleared these fields, and av_frame_get_buffer needs them to size its
    // allocation, so they are set again for each frame.
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = request.width;
    frame->height = request.height;
    // At 30 fps the second frame has t = 0.0333 and gets timestamp 33.
    frame->pts = static_cast<int64_t>(std::llround(t * 1000.0));
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
      *error = "out of memory for a frame";
      return false;
    }
    for (int y = 0; y < request.height; ++y) {
      const uint8_t* s =
          rgba->data() + static_cast<size_t>(request.height - 1 - y) * static_cast<size_t>(request.width) * 4;
      uint8_t* d = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
      for (int x = 0; x < request.width; ++x, s += 4, d += 4) {
        const unsigned a = s[3];
        // Undoes the premultiplication with rounding: 101 at alpha 128 becomes 25819 / 128 = 201.
        // Alpha 0 would divide by zero, so it gives black, and the clamp covers a colour larger
        // than its alpha.
        for (int c = 0; c < 3; ++c) d[c] = a ? static_cast<uint8_t>(std::min(255u, (s[c] * 255u + a / 2) / a)) : 0;
        d[3] = s[3];
      }
    }
    if (!chain.Push(frame.get(), error)) return false;
    av_frame_unref(filtered.get());
    const int got = chain.Pull(filtered.get(), error);
    // One frame goes in and one must come out. Zero means the graph wants more input, which is
    // reported as an error because an empty error would read as the end of an endless source.
    if (got <= 0) {
      if (got == 0)
        *error = "the filter graph held back the demo frame (filters that buffer frames need a video input)";
      return false;
    }
    // The graph ends by scaling to the request's size, so the filtered picture fits these
    // dimensions. It overwrites the unfiltered figure still in rgba.
    PremultiplyFlip(filtered->data[0], filtered->linesize[0], request.width, request.height, rgba);
    return true;
  }
  bool Endless() const override { return true; }
  void DecodedSize(int* w, int* h) const override {
    *w = request.width;
    *h = request.height;
  }

 private:
  InputRequest request;
  int64_t index = 0;
  FilterChain chain;
  std::unique_ptr<AVFrame, FrameDeleter> frame, filtered;
};

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// Anything libavformat opens: one file (a video, a still, a printf pattern of frames) or a list of files.
class MediaSource final : public FrameSource {
 public:
  // The list must hold at least one path, because Open starts with files[0].
  MediaSource(const InputRequest& s, std::vector<std::string> list)
      : request(s),
        files(std::move(list)),
        packet(av_packet_alloc()),
        decoded(av_frame_alloc()),
        filtered(av_frame_alloc()) {}

  bool Open(std::string* error) {
    if (!OpenFile(0, error)) return false;
    // Two frames tell a still picture (repeated forever) from a clip.
    for (int k = 0; k < 2; ++k) {
      std::vector<uint8_t> f;
      // An empty error means the input simply ended, so a single frame is enough to go on with.
      if (!Fetch(&f, error)) {
        if (!error->empty()) return false;
        break;
      }
      queue.push_back(std::move(f));
    }
    if (queue.empty()) {
      *error = "no picture could be decoded from " + files[0];
      return false;
    }
    // A frame pattern with one match is not a still, so it ends after that frame. A folder holding
    // one picture does count as a still.
    still = queue.size() == 1 && files.size() == 1 && files[0].find('%') == std::string::npos;
    // A clip (it has a frame rate; pictures have none) that gives one frame is cut short or broken: it plays as a
    // still, and says so.
    if (still && rate > 0.0)
      notice = "the clip " + files[0] + " gave only one decodable frame; it is treated as a still picture";
    // The start offset is ignored here, as skipping copies of the same picture changes nothing.
    if (still) return true;
    // Skipping goes through Next, so the frames read ahead are used up first and Remaining already
    // excludes the skipped ones. A start of 5 takes two from the queue and decodes three more.
    for (int k = 0; k < request.start; ++k) {
      std::vector<uint8_t> skipped;
      if (!Next(&skipped, error)) {
        if (error->empty()) *error = "--start " + std::to_string(request.start) + " is past the end of the input";
        return false;
      }
    }
    return true;
  }

  bool Next(std::vector<uint8_t>* rgba, std::string* error) override {
    // Copied rather than moved, because the same picture is handed out again on the next call.
    if (still) {
      *rgba = queue.front();
      return true;
    }
    // Frames read ahead by Open go out before new ones are decoded, which keeps the order.
    if (!queue.empty()) {
      *rgba = std::move(queue.front());
      queue.pop_front();
      ++consumed;
      return true;
    }
    if (!Fetch(rgba, error)) return false;
    ++consumed;
    return true;
  }

  double FrameRate() const override { return rate; }
  int64_t Remaining() const override {
    if (still) return -1;
    // A list counts one frame per file: 10 files after 3 consumed frames leave 7.
    if (files.size() > 1) return static_cast<int64_t>(files.size()) - consumed;
    // The expected count can be an estimate from the duration, so it is kept from going below
    // zero.
    return expected > 0 ? std::max<int64_t>(0, expected - consumed) : -1;
  }
  bool Endless() const override { return still; }
  bool Still() const override { return still; }
  std::string Notice() const override { return notice; }
  void DecodedSize(int* w, int* h) const override {
    *w = decodedWidth;
    *h = decodedHeight;
  }

 private:
  bool OpenFile(size_t i, std::string* error) {
    fileIndex = i;
    // The previous file's decoder and demuxer are released here, but the filter graph stays, so
    // pictures of the same size and format keep flowing through it.
    decoder.reset();
    format.reset();
    AVFormatContext* f = nullptr;
    const AVInputFormat* forced = nullptr;
    if (!request.format.empty() && !(forced = av_find_input_format(request.format.c_str()))) {
      *error = "unknown input format " + request.format;
      return false;
    }
    AVDictionary* options = nullptr;
    if (!request.formatOptions.empty() &&
        av_dict_parse_string(&options, request.formatOptions.c_str(), "=", ":", 0) < 0) {
      av_dict_free(&options);
      *error = "bad input options " + request.formatOptions;
      return false;
    }
    int r = avformat_open_input(&f, files[i].c_str(), forced, &options);
    av_dict_free(&options);  // options the demuxer did not know are left in it, and ignored
    if (r < 0) {
      *error = "cannot open " + (request.format.empty() ? std::string("input ") : request.format + " input ") +
               files[i] + ": " + AvError(r);
      return false;
    }
    // Ownership passes to the member at once, so the early returns below leak nothing.
    format.reset(f);
    if ((r = avformat_find_stream_info(f, nullptr)) < 0) {
      *error = "cannot read " + files[i] + ": " + AvError(r);
      return false;
    }
    stream = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
      *error = "no video or picture in " + files[i];
      return false;
    }
    const AVStream* st = f->streams[stream];
    // FFmpeg's own VP9 decoder drops the alpha plane that WebM carries alongside; libvpx keeps it.
    const AVCodec* codec =
        st->codecpar->codec_id == AV_CODEC_ID_VP9 ? avcodec_find_decoder_by_name("libvpx-vp9") : nullptr;
    // Covers the other codecs, and VP9 when FFmpeg has no libvpx decoder.
    if (!codec) codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
      *error = "unsupported codec '" + std::string(avcodec_get_name(st->codecpar->codec_id)) + "' in " + files[i];
      return false;
    }
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), st->codecpar) < 0 ||
        (r = avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
      *error = "cannot open the " + std::string(codec->name) + " decoder for " + files[i];
      return false;
    }
    timeBase = st->time_base;
    // Rate and frame count come from the first file only; later files in a list leave them alone.
    if (i == 0) {
      const AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      // Pictures report 25 fps by convention; only real clips set the render rate.
      const bool picture =
          std::string(f->iformat->name).find("pipe") != std::string::npos || std::string(f->iformat->name) == "image2";
      rate = (fr.num > 0 && fr.den > 0 && !picture) ? av_q2d(fr) : 0.0;
      if (st->nb_frames > 0)
        expected = st->nb_frames;
      else if (f->duration > 0 && rate > 0)
        expected = static_cast<int64_t>(std::llround(f->duration * rate / AV_TIME_BASE));
    }
    fileDone = false;
    return true;
  }

  // Next converted frame from the decoder and the filter graph; false at the end or on failure.
  bool Fetch(std::vector<uint8_t>* rgba, std::string* error) {
    // Cleared first, so that false with an empty error can mean the end of the input.
    error->clear();
    for (;;) {
      // Finished pictures are pulled before anything new is pushed, so a filter that emits several
      // frames per input has them delivered in order.
      if (chain.Built()) {
        av_frame_unref(filtered.get());
        const int got = chain.Pull(filtered.get(), error);
        if (got < 0) return false;
        if (got > 0) {
          PremultiplyFlip(filtered->data[0], filtered->linesize[0], filtered->width, filtered->height, rgba);
          return true;
        }
        // After the flush an empty graph has nothing more to give, so this is the normal end.
        if (chainFlushed) return false;
      }
      // Drain the decoder before reading more.
      av_frame_unref(decoded.get());
      int r = decoder ? avcodec_receive_frame(decoder.get(), decoded.get()) : AVERROR_EOF;
      if (r >= 0) {
        // Taken from the first decoded picture only, before the filter and scaling change its
        // size.
        if (decodedWidth == 0) {
          decodedWidth = decoded->width;
          decodedHeight = decoded->height;
        }
        // A differently sized picture in a folder gets a graph of its own.
        if (!chain.Matches(decoded->width, decoded->height, decoded->format)) {
          if (!chain.Build(decoded->width, decoded->height, decoded->format, timeBase, ScaleChain(request), error))
            return false;
        }
        if (decoded->pts == AV_NOPTS_VALUE) decoded->pts = decoded->best_effort_timestamp;
        // Separate files each carry their own timestamps, so the file's index replaces them and
        // time keeps rising: 0, 1, 2.
        if (files.size() > 1) decoded->pts = static_cast<int64_t>(fileIndex);
        if (!chain.Push(decoded.get(), error)) return false;
        continue;
      }
      if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
        *error = "cannot decode " + files[fileIndex] + ": " + AvError(r);
        return false;
      }
      // The current decoder is drained. The next file is opened if there is one, and the graph is
      // flushed only after the last.
      if (r == AVERROR_EOF) {
        if (fileIndex + 1 < files.size()) {
          if (!OpenFile(fileIndex + 1, error)) return false;
          continue;
        }
        // No graph means no picture was ever decoded, so there is nothing to flush.
        if (!chain.Built()) return false;
        // A null frame tells the graph its input is over. It is sent once, and later passes pull
        // what the filters still held.
        if (!chainFlushed) {
          chainFlushed = true;
          if (!chain.Push(nullptr, error)) return false;
        }
        continue;
      }
      // The decoder wants input.
      if (fileDone) continue;
      av_packet_unref(packet.get());
      r = av_read_frame(format.get(), packet.get());
      if (r == AVERROR_EOF) {
        fileDone = true;
        // A null packet puts the decoder in drain mode: it hands out the frames it was delaying,
        // then reports the end of the file.
        avcodec_send_packet(decoder.get(), nullptr);
        continue;
      }
      if (r < 0) {
        *error = "cannot read " + files[fileIndex] + ": " + AvError(r);
        return false;
      }
      // Packets of other streams, such as sound, are dropped; the unref before the next read
      // releases them.
      if (packet->stream_index != stream) continue;
      r = avcodec_send_packet(decoder.get(), packet.get());
      if (r < 0 && r != AVERROR(EAGAIN)) {
        *error = "cannot decode " + files[fileIndex] + ": " + AvError(r);
        return false;
      }
    }
  }

  InputRequest request;
  std::vector<std::string> files;
  size_t fileIndex = 0;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecDeleter> decoder;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<AVFrame, FrameDeleter> decoded, filtered;
  FilterChain chain;
  AVRational timeBase{1, 25};
  int stream = -1;
  bool fileDone = false, chainFlushed = false, still = false;
  std::string notice;
  double rate = 0.0;
  // An expected count of -1 means unknown. The consumed count includes frames skipped at the
  // start.
  int64_t expected = -1, consumed = 0;
  int decodedWidth = 0, decodedHeight = 0;
  std::deque<std::vector<uint8_t>> queue;
};

// The extension to compare with must be lower case and include the dot, so "A.PNG" matches ".png".
bool HasExtension(const std::filesystem::path& p, const char* ext) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e == ext;
}

}  // namespace

std::unique_ptr<FrameSource> OpenSource(const InputRequest& request, std::string* error) {
  // Our own one-line messages say what failed; FFmpeg's log would add lines of its own.
  av_log_set_level(AV_LOG_QUIET);
  // Checked before the file system, so a file called demo in the current folder has to be given as
  // "./demo".
  if (request.path.empty() || request.path == "demo") return std::make_unique<DemoSource>(request);
  std::vector<std::string> files;
  std::error_code ec;
  if (!request.format.empty()) {
    files.push_back(request.path);  // a device or a named demuxer: no folder or existence checks
  } else if (const std::string kind = SpecialKind(request.path); !kind.empty() && kind != "a folder") {
    // A fifo or a device would hold the command until something writes to it; a stream is named as one.
    *error = "input " + request.path + " is " + kind + ", not a file (name a stream's format with --input-format)";
    return nullptr;
  } else if (std::filesystem::is_directory(request.path, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(request.path, ec))
      if (entry.is_regular_file() && HasExtension(entry.path(), ".png")) files.push_back(entry.path().string());
    // Directory order is unspecified, so names are sorted as text. That puts frame10.png before
    // frame2.png; zero-padded numbers keep the intended order.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      *error = "the folder " + request.path + " holds no .png files";
      return nullptr;
    }
  } else if (request.path.find('%') == std::string::npos && !std::filesystem::exists(request.path, ec)) {
    // The real cause: missing, or a symbolic link loop, or a folder that cannot be entered.
    *error = "input " + request.path + (ec ? ": " + ec.message() : " does not exist");
    return nullptr;
  } else {
    files.push_back(request.path);
  }
  auto source = std::make_unique<MediaSource>(request, std::move(files));
  if (!source->Open(error)) return nullptr;
  return source;
}

}  // namespace fxhost
