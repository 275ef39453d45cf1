// VXL map writer: paints the band of colours at level 62, flips every column
// (generation counts levels from the bottom, the file from the top) and
// encodes the world as column spans.
//
//   write_map_file(path, error)   encode_map, then the bytes into path
//   encode_map(out)               band, flip, every column: the bytes of the file
//   paint_band()                  band colours at generation level 62, x 226..285
//   flip_columns()                swap level i with 63 - i in both voxel grids
//   is_surface_voxel(x, y, z)     1 when solid with an empty neighbour inside the grid
//   encode_column(x, y, out)      one column's spans into out, returns the byte count
//   encode_world(out)             every column in file order (y outer, x inner)
//   write_word32(out, word)       a colour word, least significant byte first
//
// The file is the columns one after another, with no header: each column is a
// chain of spans, a 4-byte header (span_length, top_start, top_end,
// air_start) and its colour words; only surface voxels carry a colour.
// encode_column and encode_world read the grids as they are (file
// orientation once flipped); only write_map_file paints and flips.
//
// A level 0 (the top) that is solid but hidden would need top_end -1, which
// a byte cannot hold; the encoder stores that voxel's colour as a one-level
// top run instead, so the span reads 0, 0 and decodes to the same solids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "world/world.h"

constexpr packed_color band_color_even = 0x80c8b8a0u;  // red 200, green 184, blue 160
constexpr packed_color band_color_odd = 0x80c0c0a0u;   // red 192, green 192, blue 160

// A column has at most 64 spans and at most 64 colour words in all.
constexpr size_t max_column_bytes = 64 * 4 + 64 * 4;

// Writes the current world to `path`. Paints the band and flips the grids
// exactly once per call, whatever the outcome, so the grids are left in file
// orientation (a second call would encode the world upside down). The file
// is written through mapfile/safe_output.h, so a failure never leaves a
// truncated map where a good one stood; devices and FIFOs are written
// directly. Returns true on success; on failure returns false and sets
// `error` to "<path>: <reason>" (the system's, or why a link was not
// followed).
bool write_map_file(const char* path, std::string& error);

void paint_band();
void flip_columns();
int is_surface_voxel(int x, int y, int z);

// Encodes column (x, y) into `out`, which has room for max_column_bytes;
// returns the number of bytes written.
size_t encode_column(int x, int y, uint8_t* out);

// Paints the band, flips the grids and replaces `out` with the encoded map:
// exactly the bytes write_map_file writes. Like it, flips once per call.
void encode_map(std::vector<uint8_t>& out);

// Replaces the contents of `out` with every column in file order, from the
// grids as they are.
void encode_world(std::vector<uint8_t>& out);

// Stores `word` at out[0..3], least significant byte first.
void write_word32(uint8_t* out, uint32_t word);
