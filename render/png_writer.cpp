#include "render/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/safe_output.h"

namespace vxlforge {

// Everything the libpng callbacks and the encoder share. It lives in the
// frame of write_png_file, outside the function that calls setjmp, so its
// contents are well defined after libpng longjmps back on an error.
struct png_job {
  safe_output* file;            // the output, open for writing
  const image_buffer* picture;  // source pixels
  int scale;                    // each pixel becomes scale x scale
  std::vector<uint8_t> row;     // one magnified output row
  char message[256];            // reason of the first failure
};

static void record_failure(png_job& job, const char* reason) {
  if (job.message[0] == 0) std::snprintf(job.message, sizeof job.message, "%s", reason);
}

[[noreturn]] static void on_png_error(png_structp png, png_const_charp message) {
  record_failure(*static_cast<png_job*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

static void on_png_warning(png_structp, png_const_charp) {}

// Our own write callback so that a failed write reports the system's reason
// (a full disk, a file size limit), not just libpng's "Write Error".
static void write_bytes(png_structp png, png_bytep data, size_t length) {
  png_job& job = *static_cast<png_job*>(png_get_io_ptr(png));
  if (!write_safe_output(*job.file, data, length)) {
    record_failure(job, job.file->error.c_str());
    png_error(png, "write failed");
  }
}

// Bytes go straight to the file; there is no buffer of ours to flush.
static void flush_bytes(png_structp) {}

// Bytes of one pixel: a 16-bit sample is already stored high byte first, as
// PNG wants it, so pixels are copied as bytes whatever the depth.
static size_t pixel_bytes(const image_buffer& picture) {
  return size_t(picture.channels) * size_t(picture.depth / 8);
}

static void magnify_row(png_job& job, int y) {
  const image_buffer& picture = *job.picture;
  const size_t size = pixel_bytes(picture);
  const uint8_t* source = &picture.pixels[size_t(y) * size_t(picture.width) * size];
  uint8_t* out = job.row.data();
  for (int x = 0; x < picture.width; ++x, source += size)
    for (int k = 0; k < job.scale; ++k, out += size) std::memcpy(out, source, size);
}

// Runs the libpng calls; a libpng error comes back here through longjmp and
// returns false. No automatic variable of this function is read after the
// jump, and no C++ object is skipped by it.
static bool encode_png(png_structp png, png_infop info, png_job& job) {
  if (setjmp(png_jmpbuf(png))) return false;
  const image_buffer& picture = *job.picture;
  png_set_write_fn(png, &job, write_bytes, flush_bytes);
  png_set_IHDR(png, info, png_uint_32(picture.width * job.scale), png_uint_32(picture.height * job.scale),
               picture.depth,
               picture.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y) {
    magnify_row(job, y);
    for (int k = 0; k < job.scale; ++k) png_write_row(png, job.row.data());
  }
  png_write_end(png, info);
  return true;
}

static bool write_png_stream(png_job& job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_png_error, on_png_warning);
  if (png == nullptr) {
    record_failure(job, "libpng could not be initialised");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  bool ok = info != nullptr && encode_png(png, info, job);
  if (info == nullptr) record_failure(job, "libpng could not be initialised");
  png_destroy_write_struct(&png, &info);
  return ok;
}

static bool valid_picture(const image_buffer& picture, int scale, std::string& error) {
  bool shape = picture.width > 0 && picture.height > 0 && (picture.channels == 1 || picture.channels == 3) &&
               (picture.depth == 8 || picture.depth == 16) &&
               picture.pixels.size() == size_t(picture.width) * size_t(picture.height) * pixel_bytes(picture);
  if (!shape) error = "picture has no pixels or an unknown layout";
  else if (scale < 1 || scale > max_png_scale) error = "scale out of range";
  return error.empty();
}

bool write_png_file(const char* path, const image_buffer& picture, int scale, std::string& error) {
  error.clear();
  if (!valid_picture(picture, scale, error)) return false;
  safe_output out;
  png_job job{&out, &picture, scale, {}, {}};
  // Allocated before the file is opened: memory running out here throws
  // with nothing to clean up; libpng's own allocations fail through png_error.
  job.row.resize(size_t(picture.width) * size_t(scale) * pixel_bytes(picture));
  if (!open_safe_output(path, out)) {
    error = out.error;
    return false;
  }
  bool encoded = write_png_stream(job);
  if (!finish_safe_output(out, encoded)) {
    if (encoded) record_failure(job, out.error.c_str());
    error = job.message;
    return false;
  }
  return true;
}

}  // namespace vxlforge
