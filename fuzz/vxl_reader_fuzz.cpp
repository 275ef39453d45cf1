// libFuzzer target for the map reader. Every input goes through the column
// walker in two pieces, as read_map_bytes feeds it, and what it finds in the
// prefix must hold for the whole. An input it takes for a map must be
// accepted by read_vxl; the decoded column store must agree
// with the spans column by column; and the world, encoded back with
// encode_map, must give a file that the reader accepts, with the same solid
// voxels and the same colour on every voxel that both files store. The first
// bytes of every input are also described as a column, since describe_column
// must cope with any bytes it is given. A broken promise traps, which
// libFuzzer reports as a crash with the input that caused it.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "files/map_file.h"
#include "vxl/vxl_reader.h"
#include "vxl/vxl_writer.h"

using namespace vxlforge;

static void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Offsets must run forward from 0 to the file size, one column after another.
static void check_offsets(const vxl_map& map, size_t size) {
  require(map.column_offset.size() == size_t(column_count) + 1);
  require(map.column_offset[0] == 0);
  require(map.column_offset[column_count] == size);
  for (int i = 0; i < column_count; ++i) require(map.column_offset[i] + 4 <= map.column_offset[i + 1]);
}

// Walks the input as read_map_bytes does, in two pieces: up to a cut that
// the input chooses, then on from there. What the walker found in the prefix
// must hold for the whole. Returns whether the input is a map: its columns
// end exactly at its end.
static bool walk_in_pieces(const uint8_t* data, size_t size, vxl_stats& stats) {
  size_t cut = size == 0 ? 0 : (size_t(data[0]) * 8191 + size / 2) % (size + 1);
  vxl_walk walk;
  walk_result first = walk_vxl(data, cut, walk);
  vxl_walk at_cut = walk;
  walk_result whole = walk_vxl(data, size, walk);
  if (first == walk_result::malformed) require(whole == walk_result::malformed && walk.error == at_cut.error);
  if (first == walk_result::complete) require(whole == walk_result::complete && walk.offset == at_cut.offset);
  if (first == walk_result::needs_more) require(at_cut.offset <= cut);
  // A fault names its offset; one in the first column says first that the
  // bytes are no map at all (and then may say what they look like instead).
  if (whole != walk_result::complete) {
    bool first_column = walk.column == 0;
    require(first_column ? walk.error.rfind("not a VXL map: ", 0) == 0 || walk.error == "empty file"
                         : walk.error.rfind("offset ", 0) == 0);
  }
  stats = walk.stats;
  return whole == walk_result::complete && walk.offset == size;
}

// The world holds a column as its spans give it: the same solids, every
// stored word on its voxel, and the column colour on the other solid voxels
// (a column without overrides has that colour everywhere).
static void check_column_store(const world& w, int x, int y, const column_voxels& column) {
  require(column.solid == w.solid[column_index(x, y)]);
  require((column.stored & ~column.solid) == 0);
  packed_color column_color = w.column_color[column_index(x, y)];
  if (!column_has_overrides(w, x, y)) {
    for (uint64_t m = column.stored; m != 0; m &= m - 1) require(column.color[std::countr_zero(m)] == column_color);
    return;
  }
  for (uint64_t m = column.solid; m != 0; m &= m - 1) {
    int z = std::countr_zero(m);
    bool stored = (column.stored >> z & 1u) != 0;
    require(voxel_color(w, x, y, z) == (stored ? column.color[z] : column_color));
  }
}

// Checks every column of the decoded map against its spans, then encodes the
// world: the reader must accept that file, with the same solids in every
// column and the same colour wherever both files store one.
static void check_columns_and_round_trip(const uint8_t* data, const vxl_map& map) {
  std::vector<uint8_t> bytes = encode_map(map.voxels);
  vxl_stats stats;
  std::string error;
  require(check_vxl(bytes.data(), bytes.size(), stats, error));
  size_t again_at = 0;  // the re-encoded file's columns, one after another
  for (int i = 0; i < column_count; ++i) {
    column_voxels a = decode_column(data, map.column_offset[i], map.column_offset[i + 1]);
    require(a.end == map.column_offset[i + 1]);
    check_column_store(map.voxels, i % world_size, i / world_size, a);
    column_voxels b = decode_column(bytes.data(), again_at, bytes.size());
    again_at = b.end;
    require(a.solid == b.solid);
    for (uint64_t both = a.stored & b.stored; both != 0; both &= both - 1) {
      int z = std::countr_zero(both);
      require(a.color[z] == b.color[z]);
    }
  }
  require(again_at == bytes.size());
}

// An input the walker took for a map: read_vxl accepts it with the walker's
// counts (check_vxl is the same walk without the decoding), and the decoded
// world holds what its spans say.
static void check_accepted(const uint8_t* data, size_t size, const vxl_stats& stats) {
  static vxl_map map;  // reused between inputs
  std::string error;
  require(read_vxl(data, size, map, error));
  require(error.empty());
  require(map.stats.span_count == stats.span_count);
  require(map.stats.color_word_count == stats.color_word_count);
  check_offsets(map, size);
  check_columns_and_round_trip(data, map);
  // The column that holds the middle byte.
  int middle = int(std::upper_bound(map.column_offset.begin(), map.column_offset.end() - 1, uint32_t(size / 2)) -
                   map.column_offset.begin()) - 1;
  for (int i : {0, 1, 2, 3, middle, column_count - 1})
    require(!describe_column(data, map.column_offset[i], map.column_offset[i + 1]).empty());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxl_stats stats;
  if (walk_in_pieces(data, size, stats)) check_accepted(data, size, stats);
  describe_column(data, 0, size < 1024 ? size : 1024);
  return 0;
}
