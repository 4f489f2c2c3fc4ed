// libpng reading and writing.
#include "png_io.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace hostkit {

// `rgba` must hold w * h * 4 bytes, because libpng is given only a pointer and a stride. For w = 4
// the stride is -16.
bool WritePNG(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  // A negative row stride writes the bottom row first in memory as the last row of the file.
  const png_int_32 stride = -static_cast<png_int_32>(w * 4);
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), stride, nullptr)) {
    if (error) *error = image.message;
    return false;
  }
  return true;
}

bool ReadPNG(const std::string& path, std::vector<uint8_t>* rgba, int* w, int* h, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    if (error) *error = image.message;
    return false;
  }
  // The format has to be set between the two libpng calls: PNG_IMAGE_SIZE and the row stride
  // depend on it, and the finishing call converts the file's own pixel format to it.
  image.format = PNG_FORMAT_RGBA;
  rgba->assign(PNG_IMAGE_SIZE(image), 0);
  const png_int_32 stride = -static_cast<png_int_32>(image.width * 4);
  // On failure `rgba` has already been resized, while `w` and `h` keep their old values.
  if (!png_image_finish_read(&image, nullptr, rgba->data(), stride, nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  *w = static_cast<int>(image.width);
  *h = static_cast<int>(image.height);
  return true;
}

}  // namespace hostkit
