// Tower construction: turns one recorded tower into voxels of world_solid and
// world_color, on top of four small voxel operations.
//
//   scale_color(color, factor)     each colour byte times factor, truncated;
//                                  the top byte is kept
//   fill_column(x, y, first, last, color)
//                                  levels first..last of one column
//   fill_ball(x, y, zc, r, color)  every voxel with dx² + dy² + dz² < r²
//   fill_ball_slice(x, y, zc, r, color, dz_first, dz_last)
//                                  the same ball, only dz in dz_first..dz_last
//   floor_shade(i, j)              shading factor of the platform floor at
//                                  offset (i, j) from the tower's centre
//   build_tower(x, y, top_level, color)
//                                  mound, shaft, platform, rim, carving and
//                                  floor shading, in that order
//
// Every fill writes both grids: the colour, and solid = (color != 0), so
// colour 0 empties. The floor shading is the only step that writes colours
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

packed_color scale_color(packed_color color, float factor);
void fill_column(int x, int y, int first, int last, packed_color color);
void fill_ball(int x, int y, int zc, int r, packed_color color);
void fill_ball_slice(int x, int y, int zc, int r, packed_color color, int dz_first, int dz_last);
float floor_shade(int i, int j);
void build_tower(int x, int y, int top_level, packed_color color);
