// Frame sinks: FFmpeg encoders and muxers for the video formats, libpng for pictures; every file is
// written under a temporary name and renamed once complete.
#include "media/video_output.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "media/ffmpeg_util.h"
#include "media/video_input.h"
#include "png_io.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace fxhost {

namespace {

// Writes rendered frames as a video or as PNG pictures, and prepares the background they can be
// laid over. OpenSink chooses the sink from the path; the caller then sends frames to Write in
// order and ends with Finish, or gives up with Abort. Frames arrive premultiplied with the bottom
// row first, and both sinks turn them back to straight colour. A video grows in one temporary file
// that Finish moves over the target, while pictures go one by one through WriteStraightPNG.
// MakeBackground and CompositeOver work on the same bottom-up layout.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Straight colour from premultiplied, top row first, into `dst` with `stride`.
void UnpremultiplyFlip(const std::vector<uint8_t>& src, int w, int h, uint8_t* dst, int stride) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src.data() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 4;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
      const unsigned a = s[3];
      for (int c = 0; c < 3; ++c) d[c] = a ? static_cast<uint8_t>(std::min(255u, (s[c] * 255u + a / 2) / a)) : 0;
      d[3] = s[3];
    }
  }
}

// avformat_free_context does not close the file, so that is done first. When Finish has closed it
// already, pb is null and the step is skipped.
struct OutputCloser {
  void operator()(AVFormatContext* f) const {
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Frames pass from RGBA through the scaler to the encoder's YUV format, then as packets to the
// muxer. `opened` says that a temporary file exists to be removed, `finished` that the destructor
// has nothing left to undo.
class VideoSink final : public FrameSink {
 public:
  explicit VideoSink(const OutputRequest& s, OutputKind k) : request(s), kind(k), temp(TemporaryName(s.path)) {}
  // Covers every early exit, including a failed Open or a Finish that stopped before its file was
  // closed: the partial file is removed.
  ~VideoSink() override {
    if (!finished) Abort();
  }

  bool Open(std::string* error) {
    const char* muxer = kind == OutputKind::Mp4 ? "mp4" : kind == OutputKind::WebM ? "webm" : "mov";
    const char* codecName = kind == OutputKind::Mp4 ? "libx264" : kind == OutputKind::WebM ? "libvpx-vp9" : "prores_ks";
    // WebM and MOV get a format with an alpha plane; MP4 has none, which is why Write treats it
    // differently.
    pixelFormat = kind == OutputKind::Mp4    ? AV_PIX_FMT_YUV420P
                  : kind == OutputKind::WebM ? AV_PIX_FMT_YUVA420P
                                             : AV_PIX_FMT_YUVA444P10LE;
    // Checked before anything is created. A 641x360 MP4 is refused here, with the size in the
    // message.
    if (OutputNeedsEvenSize(kind) && (request.width % 2 || request.height % 2)) {
      *error = std::string(muxer) + " output needs an even width and height, got " + std::to_string(request.width) +
               "x" + std::to_string(request.height);
      return false;
    }
    // Looked up by encoder name, not by codec, because the private options set below belong to
    // these particular encoders.
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (!codec) {
      *error = std::string("this FFmpeg has no ") + codecName + " encoder";
      return false;
    }
    AVFormatContext* oc = nullptr;
    int r = avformat_alloc_output_context2(&oc, nullptr, muxer, temp.c_str());
    if (r < 0 || !oc) {
      *error = std::string("cannot set up the ") + muxer + " muxer: " + AvError(r);
      return false;
    }
    out.reset(oc);
    encoder.reset(avcodec_alloc_context3(codec));
    // The rate becomes a fraction with terms up to 100000: 29.97 gives 2997/100. The time base is
    // its inverse, so one tick is one frame and a frame's pts is simply its number.
    const AVRational rate = av_d2q(request.fps, 100000);
    encoder->width = request.width;
    encoder->height = request.height;
    encoder->pix_fmt = static_cast<AVPixelFormat>(pixelFormat);
    encoder->time_base = av_inv_q(rate);
    encoder->framerate = rate;
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->gop_size = 48;
    // Such containers keep the codec headers in one place instead of in the stream. The flag must
    // be set before avcodec_open2, when the encoder produces them.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (kind == OutputKind::Mp4) {
      av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
      av_opt_set(encoder->priv_data, "crf", "18", 0);
    } else if (kind == OutputKind::WebM) {
      // For libvpx-vp9 a bit rate of zero together with crf selects constant quality; otherwise
      // crf would act just as a limit beside a target rate.
      encoder->bit_rate = 0;
      encoder->thread_count = 2;
      av_opt_set(encoder->priv_data, "crf", "30", 0);
      av_opt_set(encoder->priv_data, "deadline", "realtime", 0);
      av_opt_set(encoder->priv_data, "cpu-used", "8", 0);
    } else {
      av_opt_set(encoder->priv_data, "profile", "4444", 0);
      av_opt_set(encoder->priv_data, "vendor", "apl0", 0);
    }
    if ((r = avcodec_open2(encoder.get(), codec, nullptr)) < 0) {
      *error = std::string("cannot open the ") + codecName + " encoder: " + AvError(r);
      return false;
    }
    stream = avformat_new_stream(oc, nullptr);
    // Copied after the encoder is open, since opening fills in the extra data the container header
    // needs.
    if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0) {
      *error = "cannot add a video stream";
      return false;
    }
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = rate;
    // Done after the encoder has opened, so a wrong setup leaves no file behind. `opened` is set
    // straight afterwards, so a failure in any later step still removes the reserved file.
    if (!ReserveTemporary(request.path, &temp, error)) return false;
    opened = true;
    if ((r = avio_open(&oc->pb, temp.c_str(), AVIO_FLAG_WRITE)) < 0) {
      *error = "cannot write " + request.path + ": " + AvError(r);
      return false;
    }
    // The muxer may replace the stream's time base here, so Encode reads it again for each packet.
    if ((r = avformat_write_header(oc, nullptr)) < 0) {
      *error = "cannot write " + request.path + ": " + AvError(r);
      return false;
    }
    rgba.reset(av_frame_alloc());
    yuv.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    rgba->format = AV_PIX_FMT_RGBA;
    yuv->format = pixelFormat;
    rgba->width = yuv->width = request.width;
    rgba->height = yuv->height = request.height;
    if (av_frame_get_buffer(rgba.get(), 0) < 0 || av_frame_get_buffer(yuv.get(), 0) < 0) {
      *error = "out of memory for frames";
      return false;
    }
    // Input and output sizes are equal: this converts the pixel format and does not resize.
    scaler.reset(sws_getContext(request.width, request.height, AV_PIX_FMT_RGBA, request.width, request.height,
                                static_cast<AVPixelFormat>(pixelFormat), SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                nullptr, nullptr));
    if (!scaler) {
      *error =
          "no RGBA to " + std::string(av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixelFormat))) + " conversion";
      return false;
    }
    return true;
  }

  bool Write(const std::vector<uint8_t>& frame, std::string* error) override {
    // The encoder may still hold a reference to the buffers of the previous frame. This makes a
    // private copy where needed, so that writing does not alter a frame waiting to be encoded.
    if (av_frame_make_writable(rgba.get()) < 0 || av_frame_make_writable(yuv.get()) < 0) {
      *error = "out of memory for frames";
      return false;
    }
    if (kind != OutputKind::Mp4) {
      UnpremultiplyFlip(frame, request.width, request.height, rgba->data[0], rgba->linesize[0]);
    } else {
      std::vector<uint8_t>& flat = scratch;
      flat = frame;
      // With alpha at 255 the division below leaves colours as they are: 100 at alpha 128 stays
      // 100, its look over black. Dividing by the real alpha would give 199, and soft edges would
      // turn bright.
      for (size_t i = 3; i < flat.size(); i += 4) flat[i] = 255;  // premultiplied over black
      UnpremultiplyFlip(flat, request.width, request.height, rgba->data[0], rgba->linesize[0]);
    }
    sws_scale(scaler.get(), rgba->data, rgba->linesize, 0, request.height, yuv->data, yuv->linesize);
    yuv->pts = frameIndex++;
    return Encode(yuv.get(), error);
  }

  bool Finish(std::string* error) override {
    // A null frame makes the encoder give out the packets it held back; they must be written
    // before the trailer.
    if (!Encode(nullptr, error)) return false;
    const int r = av_write_trailer(out.get());
    if (r < 0) {
      *error = "cannot finish " + request.path + ": " + AvError(r);
      return false;
    }
    // Closed before the rename so that all data has reached the file. avio_closep also clears pb,
    // so the closer does not close it a second time.
    avio_closep(&out->pb);
    out.reset();
    // Set before the commit, which itself removes the temporary file when it fails; the destructor
    // then has no more to do.
    finished = true;
    return CommitTemporary(temp, request.path, error);
  }

  void Abort() override {
    finished = true;
    // The file is closed before it is removed, as some systems refuse to delete an open one. An
    // error from the removal is ignored.
    out.reset();
    if (opened) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
    }
  }

 private:
  // Sends one frame, or null to flush, and writes whatever packets are ready. One call may yield
  // none or several, because encoders look ahead.
  bool Encode(AVFrame* frame, std::string* error) {
    int r = avcodec_send_frame(encoder.get(), frame);
    if (r < 0) {
      *error = "encoding failed: " + AvError(r);
      return false;
    }
    for (;;) {
      r = avcodec_receive_packet(encoder.get(), packet.get());
      // EAGAIN means more frames are wanted and EOF that the flush is complete; both are normal
      // ends of this loop.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        *error = "encoding failed: " + AvError(r);
        return false;
      }
      // Packet times are in encoder ticks and must be put in the stream's. If the muxer chose
      // 1/15360 for 30 fps, tick 1 becomes 512.
      av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The call takes over the packet's data and leaves it blank, so the same packet can be
      // reused without an unref.
      r = av_interleaved_write_frame(out.get(), packet.get());
      if (r < 0) {
        *error = "cannot write " + request.path + ": " + AvError(r);
        return false;
      }
    }
  }

  OutputRequest request;
  OutputKind kind;
  std::string temp;
  int pixelFormat = 0;
  std::unique_ptr<AVFormatContext, OutputCloser> out;
  std::unique_ptr<AVCodecContext, CodecDeleter> encoder;
  // Owned by `out` and gone with it, so it is not freed separately.
  AVStream* stream = nullptr;
  std::unique_ptr<AVFrame, FrameDeleter> rgba, yuv;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<SwsContext, SwsDeleter> scaler;
  std::vector<uint8_t> scratch;
  int64_t frameIndex = 0;
  bool opened = false, finished = false;
};

// PNG pictures: a printf-pattern sequence, a folder of frame_NNNN.png, or the last frame as one picture.
class PngSink final : public FrameSink {
 public:
  PngSink(const OutputRequest& s, OutputKind k) : request(s), kind(k) {}

  bool Write(const std::vector<uint8_t>& frame, std::string* error) override {
    // For a single picture each frame just replaces the one before, and Finish writes whichever
    // came last.
    last = frame;
    if (kind == OutputKind::Png) return true;
    char name[4096];
    if (kind == OutputKind::Folder) {
      // Numbering starts at frame_0000.png. Four digits are a minimum, so number 10000 gives
      // frame_10000.png.
      std::snprintf(name, sizeof name, "%s/frame_%04d.png", request.path.c_str(), index);
    } else {
      // The path itself is the format string, which is acceptable because OpenSink let it through
      // ValidPattern first.
      std::snprintf(name, sizeof name, request.path.c_str(), index);
    }
    ++index;
    return WriteStraightPNG(name, last, request.width, request.height, error);
  }

  bool Finish(std::string* error) override {
    if (kind != OutputKind::Png) return true;
    if (last.empty()) {
      *error = "no frame was rendered";
      return false;
    }
    return WriteStraightPNG(request.path, last, request.width, request.height, error);
  }

  // Pictures already written are complete files and stay; a single picture has not been written
  // before Finish.
  void Abort() override {}

 private:
  OutputRequest request;
  OutputKind kind;
  std::vector<uint8_t> last;
  int index = 0;
};

// "f_%04d.png" and "100%%_%d.png" pass, since a doubled percent sign is plain text. "%s" and
// "%-4d" fail at the first character that is neither a digit nor d, and "a%d_%d" fails on its
// count of two.
bool ValidPattern(const std::string& path) {
  // Exactly one integer conversion, so a user's pattern cannot make snprintf read arguments it lacks.
  int conversions = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 1 < path.size() && path[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < path.size() && (std::isdigit(static_cast<unsigned char>(path[j])) || path[j] == '0')) ++j;
    if (j >= path.size() || path[j] != 'd') return false;
    ++conversions;
    i = j;
  }
  return conversions == 1;
}

}  // namespace

std::unique_ptr<FrameSink> OpenSink(const OutputRequest& request, std::string* error) {
  const OutputKind kind = OutputKindFor(request.path);
  // A name that matched no known type falls through to a folder, so "clip.avi" would quietly
  // become one. Any extension is refused for that reason, which also rules out a folder called
  // "frames.v2".
  if (kind == OutputKind::Folder && !std::filesystem::path(request.path).extension().empty()) {
    *error = "unsupported output " + request.path + ": use .mp4, .webm, .mov, .png, a %04d.png pattern or a folder";
    return nullptr;
  }
  if (kind == OutputKind::PngSequence && !ValidPattern(request.path)) {
    *error = "a PNG sequence name needs exactly one %d-style number, e.g. frames/f_%04d.png; got " + request.path;
    return nullptr;
  }
  // Comes after the name checks, so a rejected name does not leave a new folder behind.
  if (!MakeOutputFolder(request.path, error)) return nullptr;
  if (kind == OutputKind::Png || kind == OutputKind::Folder || kind == OutputKind::PngSequence) {
    return std::make_unique<PngSink>(request, kind);
  }
  av_log_set_level(AV_LOG_QUIET);
  auto sink = std::make_unique<VideoSink>(request, kind);
  if (!sink->Open(error)) return nullptr;
  return sink;
}

bool MakeBackground(const std::string& text, int w, int h, std::vector<uint8_t>* out, std::string* error) {
  // Lower case serves the colour names and hex digits; the file test below uses the original text,
  // as file names can depend on case.
  const std::string t = Lower(text);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  uint8_t rgb[3] = {0, 0, 0};
  bool colour = true;
  if (t == "black") {
  } else if (t == "white") {
    rgb[0] = rgb[1] = rgb[2] = 255;
  } else if (t == "grey" || t == "gray") {
    rgb[0] = rgb[1] = rgb[2] = 128;
  } else if (t == "checker") {
    // Fills alpha and colour with 255 first, so the loop sets just the three colours. Squares are
    // 12 pixels wide: (0,0) gives 110, (12,0) gives 150 and (12,12) gives 110 again.
    out->assign(n, 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &(*out)[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = p[1] = p[2] = ((x / 12 + y / 12) % 2) ? 150 : 110;
      }
    return true;
  } else {
    const std::string hex = t[0] == '#' ? t.substr(1) : t;
    // The length and digits are checked before std::stoi, which would throw on other text.
    // "#ff8000" gives 255, 128, 0; "#fff" is too short and goes on to be tried as a file.
    colour = hex.size() == 6 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (colour)
      for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<uint8_t>(std::stoi(hex.substr(static_cast<size_t>(c) * 2, 2), nullptr, 16));
  }
  if (colour) {
    out->resize(n);
    for (size_t i = 0; i < n; i += 4)
      (*out)[i] = rgb[0], (*out)[i + 1] = rgb[1], (*out)[i + 2] = rgb[2], (*out)[i + 3] = 255;
    return true;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(text, ec)) {
    *error =
        "--background must be a colour (#rrggbb, black, white, grey, checker) or a picture file; got '" + text + "'";
    return false;
  }
  // Goes through the same reader as any input, so the picture is stretched to w x h and arrives
  // bottom-up. One frame is read, which for a video is its first.
  InputRequest in;
  in.path = text;
  in.width = w;
  in.height = h;
  std::string why;
  auto source = OpenSource(in, &why);
  if (!source || !source->Next(out, &why)) {
    *error = "cannot use " + text + " as background: " + why;
    return false;
  }
  // A background is opaque: whatever alpha the picture had is flattened over black.
  for (size_t i = 3; i < out->size(); i += 4) (*out)[i] = 255;
  return true;
}

// Both buffers must have the same size and row order. The colour is already multiplied by alpha,
// so just the background is weighted: 100 at alpha 128 over 200 gives 100 + (200 * 127 + 127) /
// 255 = 200. The result is opaque.
void CompositeOver(std::vector<uint8_t>* rgba, const std::vector<uint8_t>& background) {
  uint8_t* p = rgba->data();
  const uint8_t* b = background.data();
  for (size_t i = 0; i < rgba->size(); i += 4) {
    const unsigned inv = 255u - p[i + 3];
    for (int c = 0; c < 3; ++c)
      p[i + c] = static_cast<uint8_t>(std::min(255u, p[i + c] + (b[i + c] * inv + 127) / 255));
    p[i + 3] = 255;
  }
}

bool WriteStraightPNG(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h, std::string* error) {
  // WritePNG stores rows bottom-up; unpremultiplying in place keeps that order (flip twice).
  std::vector<uint8_t> straight(rgba.size());
  // PNG stores straight colour, so alpha is divided out with the same rounding and clamp as for
  // video. The caller's buffer is left unchanged.
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      straight[i + c] = a ? static_cast<uint8_t>(std::min(255u, (rgba[i + c] * 255u + a / 2) / a)) : 0;
    straight[i + 3] = rgba[i + 3];
  }
  // The picture appears under its real name once it is complete, so a failed write does not
  // replace an earlier file with half a picture.
  return WriteThroughTemporary(
      path, [&](const std::string& temp, std::string* why) { return hostkit::WritePNG(temp, straight, w, h, why); },
      error);
}

}  // namespace fxhost
