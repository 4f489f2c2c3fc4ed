// A dancing figure drawn from capsules with soft edges, a patterned costume and an alpha matte.
#include "demo_figure.h"

#include <algorithm>
#include <cmath>

namespace hostkit {

namespace {
// Draws one frame of an animated figure into an RGBA8 buffer, computing each pixel on its own from
// distances to simple shapes. `DrawFigure` first turns the time into a phase and places the joints
// with `Limb`, then takes the smallest distance to the head circle and the `Capsule` body parts
// and converts it to coverage. Colour is chosen by position and either premultiplied by that
// coverage or mixed over a background. No state is kept between calls, so the same arguments give
// the same picture.
struct Vec2 {
  float x, y;
};
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
float Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
float Length(Vec2 a) { return std::sqrt(Dot(a, a)); }

// Signed distance to a capsule from a to b with radius r.
float Capsule(Vec2 p, Vec2 a, Vec2 b, float r) {
  const Vec2 pa = p - a, ba = b - a;
  // `h` is how far along the segment the nearest point lies, clamped so that points past an end
  // measure to that end, which rounds the caps. The small floor avoids dividing by zero when a and
  // b coincide. For a = (0, 0), b = (0, 1) and p = (0.5, 0.5), h is 0.5 and the result is 0.5 - r.
  const float h = std::clamp(Dot(pa, ba) / std::max(Dot(ba, ba), 1e-8f), 0.0f, 1.0f);
  return Length(pa - ba * h) - r;
}

// Angle 0 hangs straight down and positive angles swing towards +x, so pi / 2 points right.
Vec2 Limb(Vec2 from, float angle, float length) { return from + Vec2{std::sin(angle), -std::cos(angle)} * length; }
}  // namespace

std::vector<uint8_t> DrawFigure(int w, int h, double t, const FigureOptions& options) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  const float aspect = static_cast<float>(w) / static_cast<float>(std::max(h, 1));
  const float ph = static_cast<float>(t) * options.speed * 3.0f;
  // Horizontal positions run from 0 to `aspect`. The wrap is done in double before narrowing,
  // which keeps precision at large times: travel 0.25 at t = 6 gives 1.5, wrapped to 0.5, a shift
  // of half a picture width.
  const float cx = aspect * 0.5f + std::sin(ph * 0.35f) * 0.12f * aspect * 0.5f +
                   static_cast<float>(std::fmod(t * options.travel, 1.0)) * aspect;
  // The absolute value gives two bounces per cycle of `ph`. Hip and neck both include it, so the
  // joints hung from them rise together.
  const float bob = std::abs(std::sin(ph)) * 0.03f;

  // Skeleton in picture-height units, y up.
  const Vec2 hip{cx, 0.42f + bob};
  const Vec2 neck{cx + std::sin(ph * 0.5f) * 0.02f, 0.68f + bob};
  const Vec2 head = neck + Vec2{0.0f, 0.09f};
  const Vec2 lElbow = Limb(neck, -1.2f + std::sin(ph) * 0.9f, 0.13f);
  const Vec2 lHand = Limb(lElbow, -2.0f + std::sin(ph + 0.7f) * 1.0f, 0.12f);
  const Vec2 rElbow = Limb(neck, 1.2f - std::sin(ph + 1.3f) * 0.9f, 0.13f);
  const Vec2 rHand = Limb(rElbow, 2.0f - std::sin(ph + 2.0f) * 1.0f, 0.12f);
  const Vec2 lKnee = Limb(hip, -0.35f + std::sin(ph) * 0.35f, 0.18f);
  // The shin bends only in the positive half of the sine, and the right one in the negative half,
  // so the legs kick alternately. At the peak the left angle is -0.1 + 0.6 = 0.5.
  const Vec2 lFoot = Limb(lKnee, -0.1f + std::max(0.0f, std::sin(ph)) * 0.6f, 0.18f);
  const Vec2 rKnee = Limb(hip, 0.35f - std::sin(ph) * 0.35f, 0.18f);
  const Vec2 rFoot = Limb(rKnee, 0.1f - std::max(0.0f, -std::sin(ph)) * 0.6f, 0.18f);

  const float px = 1.0f / static_cast<float>(std::max(h, 1));
  // The edge is 1.5 pixels wide on small pictures and at least 0.004 of the height on larger ones;
  // the two meet at 375 rows.
  const float soft = std::max(1.5f * px, 0.004f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Samples pixel centres. Both axes are scaled by the height, so the head stays round in a
      // wide picture, and row 0 is the bottom because y points up.
      const Vec2 p{(static_cast<float>(x) + 0.5f) * px, (static_cast<float>(y) + 0.5f) * px};
      float d = Length(p - head) - 0.065f;
      d = std::min(d, Capsule(p, hip, neck, 0.075f));
      d = std::min(d, Capsule(p, neck, lElbow, 0.028f));
      d = std::min(d, Capsule(p, lElbow, lHand, 0.024f));
      d = std::min(d, Capsule(p, neck, rElbow, 0.028f));
      d = std::min(d, Capsule(p, rElbow, rHand, 0.024f));
      d = std::min(d, Capsule(p, hip, lKnee, 0.036f));
      d = std::min(d, Capsule(p, lKnee, lFoot, 0.03f));
      d = std::min(d, Capsule(p, hip, rKnee, 0.036f));
      d = std::min(d, Capsule(p, rKnee, rFoot, 0.03f));
      // Coverage is 0.5 on the outline and reaches 1 or 0 half of `soft` inside or outside it:
      // with 0.004, at -0.002 and +0.002.
      const float a = std::clamp(0.5f - d / soft, 0.0f, 1.0f);

      // Costume: warm skin on the head, a striped and checked suit elsewhere.
      float r, g, b;
      // Slightly larger than the head's radius of 0.065, so its soft edge takes the skin colour
      // too.
      if (Length(p - head) < 0.07f) {
        r = 0.93f, g = 0.74f, b = 0.6f;
      } else {
        // The offset keeps the value positive below the hip, where `fmod` would otherwise return
        // -1 for odd stripes. At 0.03 above the hip, 1 + 100 = 101 gives 1; at 0.06, 102 gives 0.
        const float stripe = std::fmod(std::floor((p.y - hip.y) * 40.0f) + 100.0f, 2.0f);
        const float check = std::fmod(std::floor((p.x - cx) * 25.0f) + std::floor(p.y * 25.0f) + 200.0f, 2.0f);
        r = 0.15f + 0.7f * stripe;
        g = 0.25f + 0.45f * check;
        b = 0.75f - 0.4f * stripe;
      }
      float outA = a;
      if (options.opaqueBackground) {
        const float bg = 0.08f + 0.05f * p.y;
        r = r * a + bg * (1 - a), g = g * a + bg * (1 - a), b = b * a + (bg + 0.04f) * (1 - a);
        outA = 1.0f;
      } else {
        // Colour is scaled by coverage to match the premultiplied form, and pixels outside the
        // figure become fully zero.
        r *= a, g *= a, b *= a;
      }
      uint8_t* o = &out[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      o[0] = static_cast<uint8_t>(std::lround(std::clamp(r, 0.0f, 1.0f) * 255.0f));
      o[1] = static_cast<uint8_t>(std::lround(std::clamp(g, 0.0f, 1.0f) * 255.0f));
      o[2] = static_cast<uint8_t>(std::lround(std::clamp(b, 0.0f, 1.0f) * 255.0f));
      o[3] = static_cast<uint8_t>(std::lround(outA * 255.0f));
    }
  }
  return out;
}

}  // namespace hostkit
