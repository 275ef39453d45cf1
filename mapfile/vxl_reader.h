// VXL map reader: decodes a file of column spans back into solid flags and
// stored colours, for tests and tools. It never trusts the bytes: every
// header and colour word is bounds-checked, and a malformed file is rejected
// with a message naming the byte offset and the column (x, y).
//
//   check_vxl(data, size, stats, error)   validate and count, no voxel grids
//   read_vxl(data, size, map, error)      validate and decode into a vxl_map
//   read_vxl_file(path, map, error)       the same for a file on disk
//   read_map_bytes(path, bytes, error)    a file's bytes, at most max_map_file_size
//   describe_column(data, begin, end)     one column's spans as text
//
// Decoded levels are file levels: z = 0 is the top of a column, 63 the bottom.
// Reader semantics: a span's top colour run and bottom colour run are solid
// and coloured, the levels between them solid and uncoloured, and everything
// below the top run of a column's last span solid and uncoloured.
//
// A file is accepted when every column's first air_start is 0, every header
// keeps air_start <= top_start <= top_end + 1 <= 64, span_length leaves room
// for the top run, each next air_start lies below the previous top_start
// (a larger level), the bottom run that ends just above it lies wholly below
// the top run, and the last column ends exactly at the end of the data.
// These bounds keep every decoded level in 0..63 and give a column at most
// 65 spans. Errors read
// "offset N, column (x, y): reason" (read_vxl_file puts "<path>: " in
// front); on failure the map is left partly filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "world/world.h"

struct vxl_stats {
  uint32_t span_count = 0;        // spans in the whole file
  uint32_t color_word_count = 0;  // colour words in the whole file
};

struct vxl_map {
  std::vector<uint8_t> solid;          // voxel_count flags at voxel_index(x, y, z)
  std::vector<packed_color> color;     // stored colour at voxel_index(x, y, z); 0 where none is stored
  std::vector<uint32_t> column_offset; // byte offset of column (x, y) at [y * 512 + x] (file order), then the file size
  vxl_stats stats;
};

bool check_vxl(const uint8_t* data, size_t size, vxl_stats& stats, std::string& error);
bool read_vxl(const uint8_t* data, size_t size, vxl_map& map, std::string& error);
bool read_vxl_file(const char* path, vxl_map& map, std::string& error);

// No valid map comes near this (64 spans and 64 colour words in every column
// is 128 MiB); the cap keeps a wrong path such as a device from filling memory.
constexpr size_t max_map_file_size = size_t(256) << 20;

// Reads the whole file at `path`. On failure returns false and sets `error`
// to the system's reason (or "file too large for a map"), without the path.
bool read_map_bytes(const char* path, std::vector<uint8_t>& bytes, std::string& error);

// The spans of the column stored in data[begin, end), one line per span:
// header fields, then the levels of its colour runs with their colours.
std::string describe_column(const uint8_t* data, size_t begin, size_t end);
