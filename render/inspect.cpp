/*
 * Reduces one decoded map to counts and surface statistics, or two decoded maps to a per-column
 * difference, and turns either result into text. Gathering and printing are separate steps that
 * share no state: the formatters work from the finished result, and the difference text also reads
 * both maps' bytes and offsets to show the first differing column. A comparison tests a column's
 * bytes first and looks at its voxels only when those differ.
 */
#include "render/inspect.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "render/render.h"

namespace vxlforge {

map_summary summarize_map(const world& w, const vxl_stats& stats) {
  map_summary summary;
  summary.span_count = stats.span_count;
  summary.color_word_count = stats.color_word_count;
  // Each element is one column's mask with a bit per solid level, so the set bits add up to the
  // solid voxels.
  for (uint64_t solid : w.solid) summary.solid_voxel_count += uint64_t(std::popcount(solid));
  std::vector<packed_color> surface;
  surface.reserve(column_count);
  int64_t height_sum = 0;
  for (int y = 0; y < world_size; ++y) {
    for (int x = 0; x < world_size; ++x) {
      int h = column_height(w, x, y);
      if (h < 0) {
        ++summary.empty_column_count;
        continue;
      }
      // The -1 start means no height yet and must be replaced, not compared, or std::min would
      // keep it; std::max needs no such test, as every height is above -1.
      summary.min_height = summary.min_height < 0 ? h : std::min(summary.min_height, h);
      summary.max_height = std::max(summary.max_height, h);
      height_sum += h;
      surface.push_back(surface_color(w, x, y));
    }
  }
  // One colour was pushed per non-empty column, so the size is the divisor; with none the mean
  // stays 0 instead of dividing by zero.
  if (!surface.empty()) summary.mean_height = double(height_sum) / double(surface.size());
  // std::unique drops only adjacent repeats, so equal colours must be sorted together first: 7, 9,
  // 7 becomes 7, 7, 9 and counts as 2.
  std::sort(surface.begin(), surface.end());
  summary.distinct_surface_colors = int(std::unique(surface.begin(), surface.end()) - surface.begin());
  return summary;
}

std::string format_summary(const map_summary& summary) {
  char text[1024];
  // The returned length is where the next call continues, writing over the terminating zero.
  int used = std::snprintf(text, sizeof text,
                           "columns:         %d (%d empty)\n"
                           "spans:           %u\n"
                           "colour words:    %u\n"
                           "solid voxels:    %llu\n",
                           column_count, summary.empty_column_count, summary.span_count, summary.color_word_count,
                           (unsigned long long)summary.solid_voxel_count);
  if (summary.min_height < 0) {
    std::snprintf(text + used, sizeof text - size_t(used), "surface height:  none (every column is empty)\n");
  } else {
    std::snprintf(text + used, sizeof text - size_t(used),
                  "surface height:  %d to %d, mean %.2f (levels above the bottom; empty columns left out)\n"
                  "surface colours: %d distinct\n",
                  summary.min_height, summary.max_height, summary.mean_height, summary.distinct_surface_colors);
  }
  return text;
}

std::string format_summary_json(const map_summary& summary) {
  // The nulls stay unless some column has a height; the piece has no outer commas, as the format
  // below supplies them.
  char heights[128] = "\"height_min\":null,\"height_max\":null,\"height_mean\":null";
  if (summary.min_height >= 0)
    std::snprintf(heights, sizeof heights, "\"height_min\":%d,\"height_max\":%d,\"height_mean\":%.2f",
                  summary.min_height, summary.max_height, summary.mean_height);
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"columns\":%d,\"empty_columns\":%d,\"spans\":%u,\"color_words\":%u,\"solid_voxels\":%llu,"
                "%s,\"surface_colors\":%d}\n",
                column_count, summary.empty_column_count, summary.span_count, summary.color_word_count,
                (unsigned long long)summary.solid_voxel_count, heights, summary.distinct_surface_colors);
  return text;
}

// Whether the column at file position file_index (y * 512 + x) has the same
// bytes in both files; a column's bytes run to the next column's offset.
static bool same_column(const std::vector<uint8_t>& bytes_a, const vxl_map& map_a,
                        const std::vector<uint8_t>& bytes_b, const vxl_map& map_b, int file_index) {
  // The last column, 262143, reads entry 262144, so the offset table needs one entry more than
  // there are columns.
  uint32_t a_begin = map_a.column_offset[file_index], a_end = map_a.column_offset[file_index + 1];
  uint32_t b_begin = map_b.column_offset[file_index], b_end = map_b.column_offset[file_index + 1];
  // Lengths come first so that memcmp stays inside both columns. The offsets themselves may
  // differ: bytes 100 to 108 can match bytes 116 to 124.
  return a_end - a_begin == b_end - b_begin &&
         std::memcmp(&bytes_a[a_begin], &bytes_b[b_begin], a_end - a_begin) == 0;
}

// The colour's red, green and blue; the top byte of a colour word is none.
constexpr packed_color rgb_bits = 0x00ffffffu;

// Whether column (x, y) has the same solid levels in both worlds, and every
// solid voxel the same red, green and blue.
static bool same_voxels(const world& a, const world& b, int x, int y) {
  const uint64_t solid = a.solid[column_index(x, y)];
  if (solid != b.solid[column_index(x, y)]) return false;
  const column_color_view colors_a = colors_of_column(a, x, y), colors_b = colors_of_column(b, x, y);
  // Each step clears the lowest set bit, so a mask of 10110 in binary visits levels 1, 2 and 4.
  for (uint64_t m = solid; m != 0; m &= m - 1) {
    const int z = std::countr_zero(m);
    // XOR keeps the differing bits: 0x7f102030 against 0x80102030 gives 0xff000000, which the mask
    // turns to 0, the same colour.
    if (((view_color(colors_a, z) ^ view_color(colors_b, z)) & rgb_bits) != 0) return false;
  }
  return true;
}

map_difference compare_maps(const std::vector<uint8_t>& bytes_a, const vxl_map& map_a,
                            const std::vector<uint8_t>& bytes_b, const vxl_map& map_b, map_comparison by) {
  map_difference difference;
  difference.differs.assign(size_t(column_count), 0);
  for (int i = 0; i < column_count; ++i) {
    if (same_column(bytes_a, map_a, bytes_b, map_b, i)) continue;
    // Counted before the voxel test, so this is never below differing_columns, and equals it when
    // comparing by bytes.
    ++difference.byte_differing_columns;
    if (by == map_comparison::voxels && same_voxels(map_a.voxels, map_b.voxels, i % world_size, i / world_size))
      continue;
    difference.differs[size_t(i)] = 1;
    // The old count is 0 only at the first difference, which fixes the position: i = 1030 gives x
    // = 6, y = 2.
    if (difference.differing_columns++ == 0) {
      difference.first_x = i % world_size;
      difference.first_y = i / world_size;
    }
  }
  return difference;
}

static std::string column_text(const char* name, const std::vector<uint8_t>& bytes, const vxl_map& map, int x,
                               int y) {
  int i = y * world_size + x;
  char heading[512];
  std::snprintf(heading, sizeof heading, "%s, column (%d, %d) at byte %u:\n", name, x, y, map.column_offset[i]);
  return heading + describe_column(bytes.data(), map.column_offset[i], map.column_offset[i + 1]);
}

std::string format_difference(const map_difference& difference, const char* name_a,
                              const std::vector<uint8_t>& bytes_a, const vxl_map& map_a, const char* name_b,
                              const std::vector<uint8_t>& bytes_b, const vxl_map& map_b) {
  char heading[256];
  if (difference.differing_columns == 0 && difference.byte_differing_columns == 0) return "maps are identical\n";
  // Reached only when bytes differ but no column counts as different, which a comparison by voxels
  // can give.
  if (difference.differing_columns == 0) {
    std::snprintf(heading, sizeof heading,
                  "maps hold the same voxels and colours; their bytes differ in %d of %d columns (see --bytes)\n",
                  difference.byte_differing_columns, column_count);
    return heading;
  }
  std::snprintf(heading, sizeof heading, "maps differ in %d of %d columns; first (x, y) = (%d, %d)\n",
                difference.differing_columns, column_count, difference.first_x, difference.first_y);
  // At least one column differs from here on, so first_x and first_y are real positions, not -1,
  // and can index the offsets.
  std::string text = heading;
  text += column_text(name_a, bytes_a, map_a, difference.first_x, difference.first_y);
  text += column_text(name_b, bytes_b, map_b, difference.first_x, difference.first_y);
  return text;
}

}  // namespace vxlforge
