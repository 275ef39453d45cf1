// Tower construction: turns one recorded tower into voxels of a world, on top
// of four small voxel operations.
//
//   scale_color(color, factor)     each colour byte times factor, truncated;
//                                  the top byte is kept
//   fill_column(w, x, y, first, last, color)
//                                  levels first..last of one column
//   fill_ball(w, x, y, zc, r, color)
//                                  every voxel with dx² + dy² + dz² < r²
//   fill_ball_slice(w, x, y, zc, r, color, dz_first, dz_last)
//                                  the same ball, only dz in dz_first..dz_last
//   floor_shade(i, j)              shading factor of the platform floor at
//                                  offset (i, j) from the tower's centre
//   tower_fits(x, y, top_level)    the site check build_tower makes first
//   build_tower(w, x, y, top_level, color)
//                                  mound, shaft, platform, rim, carving and
//                                  floor shading, in that order; reads the
//                                  world's ground_height
//
// Every fill writes colour and solid flag together (set_voxel: solid =
// color != 0), so colour 0 empties. The floor shading is the only step that writes colours
// alone. The balls wrap their columns by the low nine bits (x = -1 is 511)
// and skip levels outside 0..63. fill_column does not wrap; it ignores a
// column outside the world and clips its levels to 0..63.
//
// A tower needs x and y in 9..502 (every column its shaft and floor touch
// lies inside the world) and top_level in -1..60 (every level it writes is
// in 0..63); placement gives x in 160..415, y in 96..416 and top_level in
// 32..60. build_tower leaves the world unchanged for anything else.
#pragma once

#include "world/world.h"

namespace vxlforge {

packed_color scale_color(packed_color color, float factor);
void fill_column(world& w, int x, int y, int first, int last, packed_color color);
void fill_ball(world& w, int x, int y, int zc, int r, packed_color color);
void fill_ball_slice(world& w, int x, int y, int zc, int r, packed_color color, int dz_first, int dz_last);
float floor_shade(int i, int j);
bool tower_fits(int x, int y, int top_level);
void build_tower(world& w, int x, int y, int top_level, packed_color color);

}  // namespace vxlforge
