// PNG output for rendered maps, through libpng.
//
//   write_png_file(path, picture, scale, error)   grey or RGB PNG of the picture's depth
//                                                  (8 or 16 bits), each pixel repeated
//                                                  scale x scale
//
// The picture goes through safe_output (files/safe_output.h): a temporary
// file beside `path`, renamed over it only when every libpng call, the flush
// to disk and the close have succeeded. On any failure the temporary file is
// removed and whatever stood at `path` before is left as it was. Magnified rows are produced one at a
// time, so memory stays at the picture plus one output row.
#pragma once

#include <string>

#include "render/render.h"

namespace vxlforge {

constexpr int max_png_scale = 8;

// Returns true on success. On failure returns false and sets `error` to the
// reason (a libpng message or the system's error text), without the path.
bool write_png_file(const char* path, const image_buffer& picture, int scale, std::string& error);

}  // namespace vxlforge
