// VXL map writer: encodes a world as the file's column spans. The world is
// only read: encoding is a pure function of it, so a world can be encoded any
// number of times, from any thread.
//
//   encode_map(w)                  the bytes of the whole file
//   encode_map(w, lanes)           the same; lanes false: the column pass one
//                                  column at a time instead of in the widest
//                                  lanes the processor has (the same bytes;
//                                  tests compare them)
//   encode_map(w, encode_lanes::avx2) the same in the lanes named (encode_lanes below)
//   encode_lanes_available()       whether the processor has AVX2 lanes (an
//                                  x86-64 processor with AVX2)
//   encode_lanes_available(lanes)  whether it has the lanes named
//   encode_map_to(w, sink, helper) the same bytes handed to sink piece by piece
//                                  (four parts of the rows, each as soon as
//                                  it is encoded), shared with the helper
//                                  threads when a helper is given
//                                  (threads/row_team.h)
//
// One column's encoding alone, the reference the tests hold the encoder to,
// is internal (vxl/detail/encode_column.h).
//
// The file is the columns one after another, y outer and x inner, with no
// header: each column is a chain of spans, a 4-byte header (span_length,
// top_start, top_end, air_start) and its colour words; only surface voxels
// carry a colour. The file counts levels from the top, the world from the
// bottom: file level L is world level 63 - L, so the flip is a bit reversal
// of each column's mask. The band (world.h) is part of the world's colours;
// a generated world shows it, so it reaches the file wherever its voxels
// are stored.
//
// The encoder works eight rows of the file (eight y) at a time: first one
// 64-bit word per column of the eight, read in the world's order (the
// surface test, and for a plain ground column, one solid run from the
// bottom in one colour, the span header, colour and word count; in AVX2 or
// AVX-512 lanes where the processor has them), stored in the file's order
// (row by row; the AVX-512 pass turns eight x at a time), then each row
// from those words: eight columns of one colour word each are their eight
// words, most other columns one store of eight bytes and one of sixteen,
// the rest by the span walk. The rows are encoded into buffers that are never cleared
// first: encode_map on the caller's thread into one; encode_map_to without
// a helper a quarter of the rows at a time through one buffer, handing each
// over before it encodes the next; with helper threads, encode_map_to into
// a buffer per quarter of the rows, the parts taken by the caller and the
// helpers as they get to them while the caller hands the ones that are
// ready over in order (so the sink writes the first while later ones may
// still be encoded).
//
// A file level 0 (the top) that is solid but hidden would need top_end -1,
// which a byte cannot hold; the encoder stores that voxel's colour as a
// one-level top run instead, so the span reads 0, 0 and decodes to the same
// solids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "world/world.h"

namespace vxlforge {

struct row_helper;

// A column has at most 64 spans and at most 64 colour words in all.
constexpr size_t max_column_bytes = 64 * 4 + 64 * 4;

std::vector<uint8_t> encode_map(const world& w);
std::vector<uint8_t> encode_map(const world& w, bool lanes);
bool encode_lanes_available();

// The lanes of the column pass: none (one column at a time), AVX2 (four
// rows of a column at a time) or AVX-512 (all eight, with the processor's
// population count: AVX512F, BW and VPOPCNTDQ). encode_map and
// encode_map_to take the widest the processor has.
enum class encode_lanes { none, avx2, avx512 };
bool encode_lanes_available(encode_lanes lanes);
std::vector<uint8_t> encode_map(const world& w, encode_lanes lanes);  // one column at a time where lanes are missing

// The file's bytes in order, in pieces (no copy into one buffer), the sink
// always called on the caller's thread: it gets each piece and returns false
// to stop; encode_map_to returns false when it did. files/map_file.h writes a map file this way.
using map_sink = std::function<bool(const uint8_t* data, size_t size)>;
bool encode_map_to(const world& w, const map_sink& sink, row_helper* helper = nullptr);

}  // namespace vxlforge
