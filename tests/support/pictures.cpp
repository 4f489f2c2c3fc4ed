// Test support: pictures for a human to look at.
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "png_io.h"

namespace testgl {

namespace {

uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

std::vector<uint8_t> OverBackground(const std::vector<float>& premultiplied, float r, float g, float b) {
  std::vector<uint8_t> out(premultiplied.size());
  const float bg[3] = {r, g, b};
  for (size_t i = 0; i < premultiplied.size(); i += 4) {
    // The colour already carries its alpha, so only the background is weighted: 0.25 at alpha 0.5
    // over 1.0 gives 0.75, byte 191.
    for (int c = 0; c < 3; ++c) out[i + c] = Byte(premultiplied[i + c] + bg[c] * (1.0f - premultiplied[i + 3]));
    out[i + 3] = 255;
  }
  return out;
}

std::vector<uint8_t> OverCheckerboard(const std::vector<float>& premultiplied, int w, int h, float light,
                                      float dark) {
  std::vector<uint8_t> out(premultiplied.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
      // Integer division gives the square's column and row, so pixel (0, 0) is dark and (8, 0)
      // light.
      const float back = ((x / 8 + y / 8) % 2) ? light : dark;
      for (size_t c = 0; c < 3; ++c) out[i + c] = Byte(premultiplied[i + c] + back * (1.0f - premultiplied[i + 3]));
      out[i + 3] = 255;
    }
  return out;
}

std::vector<uint8_t> ChannelsSideBySide(const Image& img, float scale, float offset) {
  if (img.px.empty()) return {};
  const int w = img.w * 4;
  std::vector<uint8_t> out(static_cast<size_t>(w) * img.h * 4);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 4];
      // With img.w 10, x 23 reads channel 2 of texel 3.
      o[0] = o[1] = o[2] = Byte(img.At(x % img.w, y)[x / img.w] * scale + offset);
      o[3] = 255;
    }
  return out;
}

std::vector<uint8_t> ScaledColour(const Image& img, float scale, float offset) {
  std::vector<uint8_t> out(img.px.size());
  for (size_t i = 0; i < img.px.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) out[i + c] = Byte(img.px[i + c] * scale + offset);
    out[i + 3] = 255;
  }
  return out;
}

// Whole factors only: 96 x 54 gives 2, and a side over 256 divides to 0, which is raised to 1.
int ZoomFor(int w, int h) { return std::max(1, 256 / std::max(w, h)); }

void SavePicture(const std::string& name, const std::vector<uint8_t>& rgba, int w, int h, int zoom) {
  const char* folder = std::getenv("QEL_TEST_PICTURES");
  if (!folder || !*folder || rgba.empty()) return;
  // Each enlarged pixel copies the source pixel at its coordinates divided by zoom, so texels stay
  // sharp blocks.
  std::vector<uint8_t> big(static_cast<size_t>(w * zoom) * static_cast<size_t>(h * zoom) * 4);
  for (int y = 0; y < h * zoom; ++y)
    for (int x = 0; x < w * zoom; ++x)
      for (int k = 0; k < 4; ++k)
        big[(static_cast<size_t>(y) * w * zoom + x) * 4 + k] =
            k == 3 ? 255 : rgba[(static_cast<size_t>(y / zoom) * w + x / zoom) * 4 + k];
  std::string error;
  EXPECT_TRUE(hostkit::WritePNG(std::string(folder) + "/" + name + ".png", big, w * zoom, h * zoom, &error)) << error;
}

}  // namespace testgl
