// VXL map reader: decodes a file of column spans into the world's column
// store (world/world.h), for tools and tests. It never trusts the bytes:
// every header and colour word is bounds-checked, and a malformed file is
// rejected with a message naming the byte offset and the column (x, y); one
// that fails in its first column already (no map at all) starts with "not a
// VXL map: " and says, instead of the fault, what the bytes up to the fault
// look like when that is plain ("it is a PNG picture", "it looks like a text
// file"); no bytes at all are "empty file".
//
//   check_vxl(data, size, stats, error)    validate and count, decode nothing
//   read_vxl(data, size, map, error)       validate and decode into a vxl_map
//   walk_vxl(data, size, walk)             the column walker on a prefix of a file
//   decode_column(data, begin, end)        one column of a valid file: solids, stored colours, its end
//   describe_column(data, begin, end)      one column's spans as text
//   trailing_bytes_message(offset, count)  the error for bytes after the last column
//
// Files on disk are read by files/map_file.h (read_vxl_file,
// read_map_bytes); this module works on bytes in memory only.
//
// Levels. The file counts levels from the top (file level 0 is the top of a
// column); the world, like every world, from the bottom: file level L is
// world level 63 - L. Reader semantics: a span's top colour run and bottom
// colour run are solid and coloured, the levels between them solid and
// uncoloured, and everything below the top run of a column's last span solid
// and uncoloured.
//
// Colours in the world. A file stores colours for some solid voxels only. The
// decoded world gives each column, as its column colour, the topmost non-zero
// colour the file stores in it (0 when it stores none), and every stored
// colour that differs from that one becomes an override. A solid voxel
// without a stored colour so reads as the column colour, which is exactly
// "the first stored colour below it" for the column's top voxel: the colour
// a renderer shows from above. A stored colour word 0 stays 0 on its voxel
// (0 means "no colour" in a world). What only generation records stays as
// in an empty world: a file does not say which voxels are terrain, so
// `ground_height` is 0 everywhere (a column's top solid level is
// highest_level of its mask, world.h); no towers, no placement attempts;
// `band` is false, since the band colours are among the stored colours
// already.
//
// Acceptance. A file is accepted when every column's first air_start is 0,
// every header keeps air_start <= top_start <= top_end + 1 <= 64,
// span_length leaves room for the top run, each next air_start lies below the
// previous top_start (a larger level), the bottom run that ends just above it
// lies wholly below the top run, and the last column ends exactly at the end
// of the data. These bounds keep every decoded level in 0..63 and give a
// column at most 65 spans and 64 colour words, so no valid map is larger
// than max_map_file_size. Errors read "offset N, column (x, y): reason"
// (read_vxl_file, files/map_file.h, puts "<path>: " in front); on failure the map is left
// partly filled.
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "world/world.h"

namespace vxlforge {

struct vxl_stats {
  uint32_t span_count = 0;        // spans in the whole file
  uint32_t color_word_count = 0;  // colour words in the whole file
};

struct vxl_map {
  world voxels;                         // the decoded map (world levels: 0 = bottom)
  std::vector<uint32_t> column_offset;  // byte offset of column (x, y) at [y * 512 + x] (file order), then the file size
  vxl_stats stats;                      // counts of the whole file
};

bool check_vxl(const uint8_t* data, size_t size, vxl_stats& stats, std::string& error);
bool read_vxl(const uint8_t* data, size_t size, vxl_map& map, std::string& error);

// The largest file the reader accepts: 65 span headers and 64 colour words in
// every column (129 MiB). Anything larger cannot be a map.
constexpr size_t max_column_file_bytes = 65 * 4 + 64 * 4;
constexpr size_t max_map_file_size = size_t(column_count) * max_column_file_bytes;

// The column walker on the first `size` bytes of a file, which may be cut
// anywhere: it resumes at walk.column / walk.offset (both 0 for a new walk)
// and moves past every column that lies wholly in the bytes.
enum class walk_result {
  complete,    // all 262144 columns end at walk.offset (bytes past it are trailing data)
  needs_more,  // the bytes end inside column walk.column, which starts at walk.offset
               // (walk.error says what is missing, should the input end there)
  malformed,   // walk.error says what is wrong, as "offset N, column (x, y): reason"
};

struct vxl_walk {
  int column = 0;       // next column in file order (y * 512 + x)
  size_t offset = 0;    // where that column starts
  vxl_stats stats;      // spans and colour words of the columns walked
  std::string error;    // set when malformed
};

walk_result walk_vxl(const uint8_t* data, size_t size, vxl_walk& walk);

// One column decoded in world levels: bit z = level z, 0 = bottom.
struct column_voxels {
  uint64_t solid = 0;                    // solid levels
  uint64_t stored = 0;                   // levels that carry a colour word in the file
  packed_color color[world_depth] = {};  // the word of each stored level, 0 elsewhere
  size_t end = 0;                        // offset just past the column's bytes
};

// Decodes the column that starts at data[begin] and lies within
// data[begin, end), in a file that check_vxl accepted: end may be the next
// column's offset or the end of the file, and the result's `end` is the
// offset of the next column.
column_voxels decode_column(const uint8_t* data, size_t begin, size_t end);

// The spans of the column stored in data[begin, end), one line per span:
// header fields, then the levels of its colour runs with their colours.
// Copes with any bytes: it never reads outside data[begin, end).
std::string describe_column(const uint8_t* data, size_t begin, size_t end);

// "offset N, after column (511, 511): K trailing bytes"; a count below 0
// means the input goes on and its length is not known ("trailing bytes").
std::string trailing_bytes_message(size_t offset, long count);

}  // namespace vxlforge
