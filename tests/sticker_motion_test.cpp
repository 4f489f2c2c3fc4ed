// Stickers ride the body's movement as rigid pieces: on a figure whose velocity varies across a sticker, every
// sticker is drawn whole, with the outline it has when nothing moves, only shifted.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "demo_figure.h"
#include "effect/glimmerdrift.h"
#include "effect_run.h"
#include "gl_fixture.h"
#include "gl_helpers.h"
#include "pictures.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 180;

// An effect text with every sticker drawn flat in a colour of its own: the cell's hash where the real shape
// covers at least half, nothing elsewhere. The shape function and the code that places the stickers stay as `text` has
// them.
std::string FlatStickerText(const std::string& text) { return IMAG_Glimmerdrift::kFlatStickers + text; }

// The same with the body's movement dragging nothing: every read of the body's velocity in the sticker code gives 0.
std::string WithoutDrag(const std::string& text) { return IMAG_Glimmerdrift::kStillBody + text; }

struct Pixel {
  int x, y;
  bool operator<(const Pixel& o) const { return std::tie(x, y) < std::tie(o.x, o.y); }
};
using Key = std::tuple<long, long, long>;

// The pixels of each sticker, keyed by its flat colour; pixels equal to the input are the figure or the background.
std::map<Key, std::set<Pixel>> StickersIn(const std::vector<float>& out, const std::vector<uint8_t>& in) {
  std::map<Key, std::set<Pixel>> stickers;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>((y * kW + x) * 4);
      float d = 0.0f;
      for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(out[i + c] - in[i + c] / 255.0f));
      if (d < 0.02f || out[i + 3] < 0.999f) continue;
      const Key key{std::lround(out[i] * 4096), std::lround(out[i + 1] * 4096), std::lround(out[i + 2] * 4096)};
      stickers[key].insert({x, y});
    }
  return stickers;
}

// The sizes of the 8-connected pieces of a set of pixels, largest first.
std::vector<int> Pieces(const std::set<Pixel>& pixels) {
  std::set<Pixel> left = pixels;
  std::vector<int> sizes;
  while (!left.empty()) {
    std::vector<Pixel> stack{*left.begin()};
    left.erase(left.begin());
    int size = 0;
    while (!stack.empty()) {
      const Pixel p = stack.back();
      stack.pop_back();
      ++size;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const auto it = left.find({p.x + dx, p.y + dy});
          if (it == left.end()) continue;
          stack.push_back(*it);
          left.erase(it);
        }
    }
    sizes.push_back(size);
  }
  std::sort(sizes.rbegin(), sizes.rend());
  return sizes;
}

// Whether the sticker touches the picture's edge or a pixel of another sticker (then part of it may be hidden).
bool Crowded(const std::set<Pixel>& pixels, const std::map<Key, std::set<Pixel>>& all) {
  for (const Pixel& p : pixels) {
    if (p.x <= 0 || p.y <= 0 || p.x >= kW - 1 || p.y >= kH - 1) return true;
    for (const auto& [key, others] : all) {
      if (&others == &pixels) continue;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (others.count({p.x + dx, p.y + dy})) return true;
    }
  }
  return false;
}

// Pixels in one set and not in the other after moving `moved` back by (dx, dy).
size_t Mismatch(const std::set<Pixel>& still, const std::set<Pixel>& moved, int dx, int dy) {
  size_t n = 0;
  for (const Pixel& p : moved) n += still.count({p.x - dx, p.y - dy}) == 0;
  for (const Pixel& p : still) n += moved.count({p.x + dx, p.y + dy}) == 0;
  return n;
}

std::pair<double, double> Centroid(const std::set<Pixel>& pixels) {
  double x = 0, y = 0;
  for (const Pixel& p : pixels) x += p.x, y += p.y;
  return {x / static_cast<double>(pixels.size()), y / static_cast<double>(pixels.size())};
}

void Save(const std::vector<float>& px, const std::string& name) {
  testgl::SavePicture(name, testgl::OverBackground(px, 0.1f, 0.1f, 0.1f), kW, kH);
}

// What a run of the dance shows about the stickers' shapes.
struct Verdict {
  int free = 0;      // stickers standing free of others, judged for tears
  int torn = 0;      // of those, drawn in pieces
  int compared = 0;  // stickers also free when undragged, judged for their outline
  int bent = 0;      // of those, with an outline that is not the undragged one shifted
  int shifted = 0;   // of those, moved by two pixels or more
  std::set<int> shiftsX;
  std::string notes;  // where the torn and bent stickers are
};

// Frames of a fast dance while travelling: the arms swing against the torso, so the velocity changes across a
// sticker. Every sticker of `text` is judged against the same text with the drag switched off.
Verdict Judge(const std::string& text) {
  const std::map<std::string, float> settings{{"Amount", 0.6f}, {"Cling", 1.0f},     {"Size", 0.08f},  {"Front", 1.0f},
                                              {"Debris", 0.0f}, {"Studio_3D", 0.0f}, {"Inertia", 0.0f}};
  testgl::EffectRun dragged(FlatStickerText(text), settings, kW, kH);
  testgl::EffectRun undragged(WithoutDrag(FlatStickerText(text)), settings, kW, kH);
  const hostkit::FigureOptions dance{2.0f, -0.4f, false};
  const double fps = 30.0;
  Verdict v;
  for (int f = 0; f <= 16; ++f) {
    const std::vector<uint8_t> picture = hostkit::DrawFigure(kW, kH, f / fps, dance);
    const std::vector<float> a = dragged.Frame(f / fps, picture);
    const std::vector<float> b = undragged.Frame(f / fps, picture);
    if (f < 8 || f % 4 != 0) continue;
    if (f == 16) {
      Save(a, "sticker_motion_dragged");
      Save(b, "sticker_motion_undragged");
    }
    const auto inMotion = StickersIn(a, picture);
    const auto atRest = StickersIn(b, picture);
    for (const auto& [key, pixels] : inMotion) {
      // A sticker next to another may be partly hidden by it, so only stickers standing free are judged.
      if (pixels.size() < 12 || Crowded(pixels, inMotion)) continue;
      ++v.free;
      // A thin point of a shape may leave a pixel or two apart, where its coverage crosses one half.
      const std::vector<int> pieces = Pieces(pixels);
      if (static_cast<int>(pixels.size()) - pieces[0] > 2) {
        ++v.torn;
        v.notes += "frame " + std::to_string(f) + ": torn in " + std::to_string(pieces.size()) + " pieces near " +
                   std::to_string(pixels.begin()->x) + "," + std::to_string(pixels.begin()->y) + "\n";
      }
      const auto rest = atRest.find(key);
      if (rest == atRest.end() || rest->second.size() < 12 || Crowded(rest->second, atRest)) continue;
      const auto [mx, my] = Centroid(pixels);
      const auto [sx, sy] = Centroid(rest->second);
      const int dx0 = static_cast<int>(std::lround(mx - sx)), dy0 = static_cast<int>(std::lround(my - sy));
      size_t best = rest->second.size() + pixels.size();
      for (int dy = dy0 - 1; dy <= dy0 + 1; ++dy)
        for (int dx = dx0 - 1; dx <= dx0 + 1; ++dx) best = std::min(best, Mismatch(rest->second, pixels, dx, dy));
      // A shift by a fraction of a pixel changes which edge pixels are covered, so a thin border may differ.
      const size_t edge = static_cast<size_t>(2.0 * std::sqrt(static_cast<double>(rest->second.size())));
      if (best > edge + 2) {
        ++v.bent;
        v.notes += "frame " + std::to_string(f) + ": outline at " + std::to_string(sx) + "," + std::to_string(sy) +
                   " differs in " + std::to_string(best) + " pixels\n";
      }
      ++v.compared;
      if (std::abs(dx0) + std::abs(dy0) >= 2) ++v.shifted;
      v.shiftsX.insert(dx0);
    }
  }
  return v;
}

using StickerMotion = testgl::GLTest;

TEST_F(StickerMotion, EveryStickerRidesTheBodyWholeAndUnbent) {
  setenv("FX_DEMO_CLOCK", "1", 1);
  const Verdict v = Judge(IMAG_Glimmerdrift::EffectText());
  EXPECT_EQ(v.torn, 0) << v.notes;
  EXPECT_EQ(v.bent, 0) << v.notes;
  EXPECT_GE(v.free, 15) << "too few stickers standing free";
  EXPECT_GE(v.compared, 8) << "too few stickers to compare";
  EXPECT_GE(v.shifted, 5) << "the movement must drag stickers";
  EXPECT_GE(v.shiftsX.size(), 3u) << "stickers must be dragged by different amounts";
}

// The same judgement of stickers placed by the drag under each pixel finds them torn and bent: the scene does
// vary the movement across stickers.
TEST_F(StickerMotion, StickersDraggedPixelByPixelTear) {
  setenv("FX_DEMO_CLOCK", "1", 1);
  const std::string text = IMAG_Glimmerdrift::PixelDragText();
  ASSERT_FALSE(text.empty());
  const Verdict v = Judge(text);
  EXPECT_GE(v.torn + v.bent, 3) << v.notes;
}

}  // namespace
