// Tower construction: turns one recorded tower into voxels of a world, on top
// of four small voxel operations (towers/detail/tower_parts.h).
//
//   build_tower(w, x, y, top_level, color)
//                                  mound, shaft, platform, rim, carving and
//                                  floor shading, in that order; reads the
//                                  world's ground_height
//
// Every fill writes colour and solid flag together (set_voxel: solid =
// color != 0), so colour 0 empties. The floor shading is the only step that
// writes colours alone.
//
// A tower needs x and y in 9..502 (every column its shaft and floor touch
// lies inside the world) and top_level in -1..60 (every level it writes is
// in 0..63); placement gives x in 160..415, y in 96..416 and top_level in
// 32..60. build_tower leaves the world unchanged for anything else.
#pragma once

#include "world/world.h"

namespace vxlforge {

void build_tower(world& w, int x, int y, int top_level, packed_color color);

}  // namespace vxlforge
