// Internal to the towers library: the steps of placement
// (towers/placement.h), for its own file and the tests.
//
//   tower_palette_color(k)      tower_palette[k] as a packed_color
//   placement_threshold(x)      90 when x < 192 or x > 320, else 70
//   sites_clear(s, x, y)        no site of s closer than 100 columns
//                               (squared distance below 10000); of a
//                               world's towers: sites_clear(recorded_sites(w), x, y)
//   add_tower(w, x, y)          append a record: top_level = ground + 32
//                               capped at 60, palette colour of its index
#pragma once

#include "towers/placement.h"
#include "world/world.h"

namespace vxlforge {

packed_color tower_palette_color(int k);
int placement_threshold(int x);
bool sites_clear(const tower_sites& s, int x, int y);
void add_tower(world& w, int x, int y);

}  // namespace vxlforge
