// Test support: reads a PNG back with libpng exactly as it is stored, so
// tests can check the samples the writer produced.
//
//   read_png_samples(path, picture)   width, height, channels (1 grey, 3 RGB),
//                                      depth (8 or 16) and the samples, 16-bit
//                                      ones high byte first as in the file
//
// Only grey and RGB files without a palette, transparency or interlacing
// are accepted (all that png_writer.h writes); anything else returns false.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "render/render.h"

namespace test_support {

// The libpng part, with nothing but plain data in its frame: a libpng error
// longjmps back to the setjmp and returns false.
inline bool decode_png_rows(png_structp png, png_infop info, std::FILE* file) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

inline bool read_png_samples(const char* path, vxlforge::image_buffer& picture) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr && decode_png_rows(png, info, file);
  int type = ok ? png_get_color_type(png, info) : -1;
  ok = ok && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB) &&
       png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
  if (ok) {
    picture.width = int(png_get_image_width(png, info));
    picture.height = int(png_get_image_height(png, info));
    picture.channels = type == PNG_COLOR_TYPE_RGB ? 3 : 1;
    picture.depth = png_get_bit_depth(png, info);
    size_t row_bytes = size_t(picture.width) * size_t(picture.channels) * size_t(picture.depth / 8);
    ok = (picture.depth == 8 || picture.depth == 16) && png_get_rowbytes(png, info) == row_bytes;
    png_bytepp rows = png_get_rows(png, info);
    picture.pixels.resize(ok ? row_bytes * size_t(picture.height) : 0);
    for (int y = 0; ok && y < picture.height; ++y)
      std::memcpy(&picture.pixels[size_t(y) * row_bytes], rows[y], row_bytes);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return ok;
}

}  // namespace test_support
