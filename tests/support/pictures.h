// Test support: pictures for a human to look at, written only when QEL_TEST_PICTURES names a folder, and the ways
// the tests turn float pixels into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "float_image.h"

namespace testgl {

// Premultiplied RGBA floats (rows bottom-up) over an opaque background colour, as opaque RGBA8.
std::vector<uint8_t> OverBackground(const std::vector<float>& premultiplied, float r, float g, float b);
// Premultiplied RGBA floats (w x h, rows bottom-up) over a grey checkerboard of 8-pixel squares, `light` and `dark`,
// so that transparency shows, as opaque RGBA8.
std::vector<uint8_t> OverCheckerboard(const std::vector<float>& premultiplied, int w, int h, float light, float dark);
// Each channel of `img` as value * scale + offset in grey, the four side by side (r, g, b, a): img.w * 4 x img.h.
std::vector<uint8_t> ChannelsSideBySide(const Image& img, float scale, float offset);
// The colour channels of `img` as value * scale + offset, opaque.
std::vector<uint8_t> ScaledColour(const Image& img, float scale, float offset);

// How much SavePicture enlarges a w x h picture so that a few texels show: about 256 pixels across.
int ZoomFor(int w, int h);

// Writes RGBA8 pixels (w x h, rows bottom-up) as <QEL_TEST_PICTURES>/<name>.png, opaque, each pixel `zoom` x `zoom`
// big; nothing without the variable or without pixels. A write that fails fails the test.
void SavePicture(const std::string& name, const std::vector<uint8_t>& rgba, int w, int h, int zoom = 1);

}  // namespace testgl
