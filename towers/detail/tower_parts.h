// Internal to the towers library: the steps build_tower (towers/tower_build.h)
// is made of, for its own file and the tests.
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
//
// The balls wrap their columns by the low nine bits (x = -1 is 511) and skip
// levels outside 0..63. fill_column does not wrap; it ignores a column
// outside the world and clips its levels to 0..63.
#pragma once

#include "world/world.h"

namespace vxlforge {

packed_color scale_color(packed_color color, float factor);
void fill_column(world& w, int x, int y, int first, int last, packed_color color);
void fill_ball(world& w, int x, int y, int zc, int r, packed_color color);
void fill_ball_slice(world& w, int x, int y, int zc, int r, packed_color color, int dz_first, int dz_last);
float floor_shade(int i, int j);
bool tower_fits(int x, int y, int top_level);

}  // namespace vxlforge
