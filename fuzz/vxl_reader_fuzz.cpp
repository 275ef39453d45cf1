// libFuzzer target for the map reader. Every input goes through check_vxl;
// an accepted one is also decoded by read_vxl, which must agree with it, and
// a few of its columns are described. The first bytes of every input are
// also described as a column, since describe_column must cope with any
// bytes it is given. A broken promise traps, which libFuzzer reports as a
// crash with the input that caused it.
#include <cstdint>
#include <string>

#include "mapfile/vxl_reader.h"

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

static void check_accepted(const uint8_t* data, size_t size, const vxl_stats& stats) {
  static vxl_map map;  // 80 MiB of grids, allocated by the first accepted input and reused
  std::string error;
  require(read_vxl(data, size, map, error));
  require(error.empty());
  require(map.stats.span_count == stats.span_count);
  require(map.stats.color_word_count == stats.color_word_count);
  check_offsets(map, size);
  // A stored colour only ever sits on a solid voxel.
  for (int i = 0; i < voxel_count; ++i) require(map.color[i] == 0 || map.solid[i] == 1);
  int middle = 0;
  while (middle + 1 < column_count && map.column_offset[middle + 1] <= size / 2) ++middle;
  for (int i : {0, 1, 2, 3, middle, column_count - 1})
    require(!describe_column(data, map.column_offset[i], map.column_offset[i + 1]).empty());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxl_stats stats;
  std::string error;
  if (check_vxl(data, size, stats, error)) {
    require(error.empty());
    check_accepted(data, size, stats);
  } else {
    require(error.rfind("offset ", 0) == 0);
  }
  describe_column(data, 0, size < 1024 ? size : 1024);
  return 0;
}
