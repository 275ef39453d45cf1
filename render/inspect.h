// Inspecting maps: the summary that `vxlview info` prints and the comparison
// behind `vxlview diff` (map files are read with read_map_bytes, files/map_file.h).
//
//   summarize_map(w, stats)                      counts and surface statistics of a world, with
//                                                the span and colour word counts of its file
//   format_summary(summary)                      the summary as aligned lines of text
//   format_summary_json(summary)                 the summary as one JSON object on one line
//   compare_maps(bytes_a, map_a, bytes_b, map_b, by)
//                                                columns that differ (each marked), the first in file order
//   format_difference(...)                       the comparison as text, both first columns' spans
//
// Heights are the level of a column's highest solid voxel, counted from the
// bottom (column_height, render.h). An empty column (no solid voxel) has no
// height; it is counted apart and left out of the range and the mean.
//
// Comparing: by voxels (the default of vxlview diff), two columns are the
// same when they have the same solid levels and every solid voxel the same
// colour, red, green and blue (the colour word's top byte is no colour: a
// writer may store 0x7f or 0x80 there); so two files of one map written by
// different writers are the same. By bytes (diff --bytes), two columns are
// the same when they are stored in the same bytes. Either way the byte
// comparison is counted too, so the text can say that the maps hold the same
// voxels in other bytes.
//
// The JSON object holds the same facts as the text, under these keys, always
// in this order; every value is a whole number but the mean, which has two
// decimals as in the text:
//   columns, empty_columns, spans, color_words, solid_voxels,
//   height_min, height_max, height_mean, surface_colors (distinct surface colours)
// The three heights are null when every column is empty. One line, ending in
// a newline, e.g. (wrapped here):
//   {"columns":262144,"empty_columns":0,"spans":262144,"color_words":262144,"solid_voxels":1572864,
//    "height_min":5,"height_max":5,"height_mean":5.00,"surface_colors":1}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vxl/vxl_reader.h"

namespace vxlforge {

struct map_summary {
  uint32_t span_count = 0;           // spans in the file
  uint32_t color_word_count = 0;     // colour words in the file
  uint64_t solid_voxel_count = 0;    // solid voxels
  int empty_column_count = 0;        // columns with no solid voxel
  int min_height = -1;               // over the other columns; -1 when every column is empty
  int max_height = -1;
  double mean_height = 0.0;          // 0 when every column is empty
  int distinct_surface_colors = 0;   // distinct surface_color values of the non-empty columns
};

enum class map_comparison { voxels, bytes };

struct map_difference {
  int differing_columns = 0;  // columns that differ, as compared
  int byte_differing_columns = 0;  // columns whose encoded bytes differ
  int first_x = -1;           // first differing column in file order (y outer, x inner); -1 if none
  int first_y = -1;
  std::vector<uint8_t> differs;  // 1 for each differing column, [y * 512 + x]
};

map_summary summarize_map(const world& w, const vxl_stats& stats);
std::string format_summary(const map_summary& summary);
std::string format_summary_json(const map_summary& summary);

// Both maps must have been decoded from the given bytes by read_vxl.
map_difference compare_maps(const std::vector<uint8_t>& bytes_a, const vxl_map& map_a,
                            const std::vector<uint8_t>& bytes_b, const vxl_map& map_b,
                            map_comparison by = map_comparison::voxels);

// "maps are identical", "maps hold the same voxels and colours; their bytes
// differ in N of 262144 columns (see --bytes)", or the count, the first
// column and both columns' spans, naming the files as name_a and name_b.
std::string format_difference(const map_difference& difference, const char* name_a,
                              const std::vector<uint8_t>& bytes_a, const vxl_map& map_a, const char* name_b,
                              const std::vector<uint8_t>& bytes_b, const vxl_map& map_b);

}  // namespace vxlforge
