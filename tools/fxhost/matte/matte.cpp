// The mattes: OpenCV's background subtraction (video module) and plate difference, cleaned up morphologically
// and softened, or the luma of a prepared matte clip.
#include "matte/matte.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

namespace fxhost {

namespace {

// Frames a clip's background is learnt from, spread evenly across it.
constexpr int kLearnSamples = 24;
// After learning from the clip the background only follows slow changes (light, a camera's gain), so a figure
// that stops for a while does not fade into it.
constexpr double kClipLearningRate = 0.002;
// A pixel's noise in quiet footage, in levels of 255.
constexpr double kQuietDeviation = 4.0;
// A shadow keeps at least this share of the background's brightness (OpenCV's default, 0.5, takes dark clothes
// over grey ground for a shadow).
constexpr double kShadowRatio = 0.8;
// The subtractor marks shadows 127 and the figure 255.
constexpr double kFigureLevel = 200.0;

bool IsDemo(const std::string& path) { return path.empty() || path == "demo"; }

cv::Mat RgbOf(const std::vector<uint8_t>& rgba, int w, int h) {
  const cv::Mat wrapped(h, w, CV_8UC4, const_cast<uint8_t*>(rgba.data()));
  cv::Mat rgb;
  cv::cvtColor(wrapped, rgb, cv::COLOR_RGBA2RGB);
  return rgb;
}

// 255 where `frame` is further than `threshold` (0 to 1 of full scale) from `plate` in RGB, else 0.
cv::Mat FarFrom(const cv::Mat& frame, const cv::Mat& plate, double threshold) {
  cv::Mat diff, squared, distance2, far;
  cv::absdiff(frame, plate, diff);
  diff.convertTo(squared, CV_32FC3);
  squared = squared.mul(squared);
  cv::transform(squared, distance2, cv::Matx13f(1.0f, 1.0f, 1.0f));
  const double limit = threshold * 255.0;
  cv::compare(distance2, limit * limit, far, cv::CMP_GT);
  return far;
}

// The per-pixel median of `samples` (equal size and type): the background wherever the figure covers a pixel
// in fewer than half of them.
cv::Mat Median(const std::vector<cv::Mat>& samples) {
  cv::Mat out(samples[0].size(), samples[0].type());
  const size_t n = samples.size(), values = out.total() * static_cast<size_t>(out.channels());
  std::vector<uint8_t> column(n);
  for (size_t i = 0; i < values; ++i) {
    for (size_t k = 0; k < n; ++k) column[k] = samples[k].data[i];
    std::nth_element(column.begin(), column.begin() + static_cast<ptrdiff_t>(n / 2), column.end());
    out.data[i] = column[n / 2];
  }
  return out;
}

}  // namespace

bool ParseMatte(const MatteSettings& settings, const std::string& filter, MatteKind* kind, std::string* plate,
                std::string* error) {
  const std::string& k = settings.kind;
  if (!settings.from.empty()) {
    if (k != "alpha") {
      *error = "give --matte or --matte-from, not both";
      return false;
    }
    *kind = MatteKind::From;
  } else if (k == "alpha") {
    *kind = MatteKind::Alpha;
  } else if (k == "key") {
    if (filter.empty()) {
      *error = "--matte key keys with the --filter graph, e.g. --filter \"chromakey=0x30a040:0.12\"; none was given";
      return false;
    }
    *kind = MatteKind::Key;
  } else if (k == "motion") {
    *kind = MatteKind::Motion;
  } else if (k.rfind("plate:", 0) == 0 && k.size() > 6) {
    *kind = MatteKind::Plate;
    *plate = k.substr(6);
  } else {
    *error = "--matte must be alpha, key, motion, plate:PICTURE or neural; got '" + k + "'";
    return false;
  }
  if (!(settings.threshold > 0.0 && settings.threshold < 1.0)) {
    *error = "--matte-threshold must lie between 0 and 1";
    return false;
  }
  if (!(settings.soften >= 0.0 && settings.soften <= 100.0)) {
    *error = "--matte-soften must lie between 0 and 100 pixels";
    return false;
  }
  return true;
}

struct Matte::State {
  MatteSettings settings;
  InputRequest input;
  cv::Ptr<cv::BackgroundSubtractorMOG2> subtractor;
  double learningRate = -1.0;   // OpenCV's own: 1/n over the first frames, then 1/history
  cv::Mat plate;                // a clip's learnt background or the user's plate (RGB)
  std::vector<cv::Mat> learnt;  // the clip's samples with the figure cut out, to learn from again after Relearn
  cv::Mat closeKernel;
  int minArea = 0;  // islands smaller than this (pixels) are stray dots, dropped
  std::unique_ptr<FrameSource> from;
  std::atomic<bool> relearn{false};
  std::atomic<bool> takePlate{false};
  std::atomic<double> threshold{0.08}, soften{1.5};  // the panel's, read once per frame
  double subtractorThreshold = 0.0;                  // the threshold the subtractor was last given

  static double VarThreshold(double t) { return std::pow(t * 255.0 / kQuietDeviation, 2); }

  void NewSubtractor() {
    // MOG2 rather than KNN: on the cyclist clip at 320x240 it matched the hand-checked masks a little better
    // (intersection over union 0.78 to 0.84 against 0.76 to 0.83, false positives 0.6 to 1.6 % against 0.8 to
    // 1.7 %) and costs less (6 against 9 ms a frame at 640x360). Its threshold is a squared distance in units of
    // each pixel's learnt deviation; at the deviation of quiet footage (about 4 levels) it is the plate's threshold.
    subtractorThreshold = threshold;
    auto mog2 = cv::createBackgroundSubtractorMOG2(500, VarThreshold(subtractorThreshold), true);
    // Only a little darker than the background is a shadow: a dark tyre or coat over grey ground is the figure.
    mog2->setShadowThreshold(kShadowRatio);
    subtractor = mog2;
    cv::Mat ignored;
    for (const cv::Mat& sample : learnt) subtractor->apply(sample, ignored, -1.0);
  }

  // Learns the background from frames sampled across the clip: their median is the plate, and the samples with
  // the figure replaced by the plate teach the subtractor the footage's own noise.
  bool LearnFromClip(std::string* error) {
    InputRequest whole = input;
    whole.start = 0;
    auto source = OpenSource(whole, error);
    if (!source) return false;
    const int64_t count = source->Remaining();
    const int64_t stride = std::max<int64_t>(1, (count + kLearnSamples - 1) / kLearnSamples);
    std::fprintf(stderr, "fxhost: learning the background from %lld frames across %s\n",
                 static_cast<long long>((count + stride - 1) / stride), input.path.c_str());
    std::vector<cv::Mat> samples;
    std::vector<uint8_t> frame;
    for (int64_t i = 0; source->Next(&frame, error); ++i)
      if (i % stride == 0) samples.push_back(RgbOf(frame, input.width, input.height));
    if (!error->empty()) return false;
    if (samples.size() < 3) {
      *error = "--matte motion needs a clip of at least 3 frames to learn its background from; " + input.path +
               " has " + std::to_string(samples.size());
      return false;
    }
    plate = Median(samples);
    for (cv::Mat& sample : samples) {
      plate.copyTo(sample, FarFrom(sample, plate, settings.threshold));
      learnt.push_back(sample);
    }
    learningRate = kClipLearningRate;
    return true;
  }

  // The cleaned, softened figure mask (CV_8U, 0 to 255) of one frame.
  cv::Mat Figure(const cv::Mat& rgb) {
    cv::Mat mask;
    const double t = threshold, edge = soften;
    if (subtractor) {
      if (relearn.exchange(false)) NewSubtractor();
      if (t != subtractorThreshold) subtractor->setVarThreshold(VarThreshold(subtractorThreshold = t));
      subtractor->apply(rgb, mask, learningRate);
      cv::threshold(mask, mask, kFigureLevel, 255.0, cv::THRESH_BINARY);  // shadows are background
    } else {
      if (takePlate.exchange(false)) plate = rgb.clone();
      mask = FarFrom(rgb, plate, t);
    }
    // Closing first joins the figure's fragments (thin parts such as a bicycle's tyres survive, where an opening
    // would take them); then whatever is still a small island is a stray dot.
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, closeKernel);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<uint8_t> keep(static_cast<size_t>(count), 255);
    keep[0] = 0;
    for (int i = 1; i < count; ++i)
      if (stats.at<int>(i, cv::CC_STAT_AREA) < minArea) keep[static_cast<size_t>(i)] = 0;
    for (int y = 0; y < mask.rows; ++y) {
      const int* label = labels.ptr<int>(y);
      uint8_t* m = mask.ptr<uint8_t>(y);
      for (int x = 0; x < mask.cols; ++x) m[x] = keep[static_cast<size_t>(label[x])];
    }
    if (edge > 0.0) cv::GaussianBlur(mask, mask, cv::Size(0, 0), edge);
    return mask;
  }
};

Matte::Matte() = default;
Matte::~Matte() = default;

bool Matte::Open(const MatteSettings& settings, const InputRequest& input, const FrameSource& source,
                 MatteLearning learning, std::string* error) {
  std::string platePath;
  if (!ParseMatte(settings, input.filter, &kind, &platePath, error)) return false;
  state = std::make_unique<State>();
  State& s = *state;
  s.settings = settings;
  s.threshold = settings.threshold;
  s.soften = settings.soften;
  s.input = input;
  // Gaps up to about 1/30 of the height close and islands under 1/2000 of the picture go, whatever the size.
  const int close = std::max(2, input.height / 60);
  s.minArea = input.width * input.height / 2000;
  s.closeKernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * close + 1, 2 * close + 1));
  if (kind == MatteKind::From) return Rewind(error);
  if (kind == MatteKind::Plate) {
    InputRequest plateRequest = SizedInput(platePath, "", input.width, input.height, input.fps);
    std::string why;
    auto plate = OpenSource(plateRequest, &why);
    std::vector<uint8_t> frame;
    if (!plate || !plate->Next(&frame, &why)) {
      *error = "cannot read the plate " + platePath + ": " + why;
      return false;
    }
    int pw = 0, ph = 0, iw = 0, ih = 0;
    plate->DecodedSize(&pw, &ph);
    source.DecodedSize(&iw, &ih);
    if (pw != iw || ph != ih) {
      *error = "the plate " + platePath + " is " + std::to_string(pw) + "x" + std::to_string(ph) + ", the input " +
               std::to_string(iw) + "x" + std::to_string(ih) + ": a plate must be a picture of the same camera view";
      return false;
    }
    s.plate = RgbOf(frame, input.width, input.height);
    return true;
  }
  if (kind != MatteKind::Motion) return true;
  if (source.Still()) {
    *error = "--matte motion finds what moves against a still background; " + input.path +
             " is a single picture (use --matte plate:PICTURE with a picture of the empty scene)";
    return false;
  }
  // A camera and the demo figure have no end to sample from: they learn as they go.
  const bool clip = source.Remaining() > 0 && !IsDemo(input.path);
  if (learning == MatteLearning::FromClip && clip && !s.LearnFromClip(error)) return false;
  s.NewSubtractor();
  return true;
}

bool Matte::Rewind(std::string* error) {
  if (kind != MatteKind::From) return true;
  State& s = *state;
  s.from =
      OpenSource(SizedInput(s.settings.from, "", s.input.width, s.input.height, s.input.fps, s.input.start), error);
  if (!s.from) {
    *error = "--matte-from: " + *error;
    return false;
  }
  return true;
}

void Matte::Relearn() {
  if (state) state->relearn = true;
}

void Matte::LearnNow() {
  if (kind == MatteKind::Plate)
    state->takePlate = true;
  else
    Relearn();
}

void Matte::SetTuning(double threshold, double soften) {
  if (!state) return;
  state->threshold = std::clamp(threshold, 0.001, 0.999);
  state->soften = std::clamp(soften, 0.0, 100.0);
}

double Matte::Threshold() const { return state ? state->threshold.load() : 0.0; }
double Matte::Soften() const { return state ? state->soften.load() : 0.0; }

bool Matte::Apply(std::vector<uint8_t>* rgba, std::string* error) {
  if (kind == MatteKind::Alpha || kind == MatteKind::Key) return true;
  State& s = *state;
  const int w = s.input.width, h = s.input.height;
  std::vector<uint8_t> mask;
  if (kind == MatteKind::From) {
    if (!s.from->Next(&mask, error)) {
      if (error->empty()) *error = "the matte " + s.settings.from + " ends before the input";
      return false;
    }
    // Luma (BT.601) of the matte picture, as it shows over black.
    for (size_t i = 0; i < mask.size(); i += 4)
      mask[i / 4] = static_cast<uint8_t>((299 * mask[i] + 587 * mask[i + 1] + 114 * mask[i + 2] + 500) / 1000);
    mask.resize(mask.size() / 4);
  } else {
    const cv::Mat figure = s.Figure(RgbOf(*rgba, w, h));
    mask.assign(figure.datastart, figure.dataend);
  }
  for (size_t p = 0; p < mask.size(); ++p) {
    uint8_t* px = rgba->data() + p * 4;
    const unsigned a = mask[p];
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>((px[c] * a + 127) / 255);
    px[3] = static_cast<uint8_t>(a);
  }
  return true;
}

std::vector<uint8_t> MatteAsGrey(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> grey(rgba.size());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    grey[i] = grey[i + 1] = grey[i + 2] = rgba[i + 3];
    grey[i + 3] = 255;
  }
  return grey;
}

}  // namespace fxhost
