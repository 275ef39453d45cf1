// Internal to the codec: one column's encoding alone, by the same rules as
// the encoder (vxl/vxl_writer.h), which works a block of rows at a time; the
// tests hold the whole-map encoder to it.
//
//   encode_column(w, x, y, out)    column (x, y)'s spans into `out`, which has
//                                  room for max_column_bytes; returns the
//                                  number of bytes written
#pragma once

#include <cstddef>
#include <cstdint>

#include "world/world.h"

namespace vxlforge {

size_t encode_column(const world& w, int x, int y, uint8_t* out);

}  // namespace vxlforge
