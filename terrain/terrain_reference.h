// Reference: the terrain builder one step at a time. These are the
// definitions that build_terrain's fused passes (terrain/terrain.h) reproduce
// bit for bit; tests run both and compare, and nothing else calls them. They
// use the builder's own fills and field passes, so each step can be checked
// on its own against hand-worked values.
//
// Height phase (draws 1..20), in this order:
//   sum_octave_layers(f, r)      draws 1..18: six noise layers (periods 2..64),
//                                each running sum shifted before the next is added
//   normalise_height(f)          minimum to 0, then rescaled to at most 36
//   lower_height(f, r)           draw 19: the whole field moved by one amount
//                                in -4..+1
//   overlay_height(f, r)         draw 20: a period-64 overlay in -1..1, full
//                                weight at height <= 0, a quarter at height >= 4
//   set_ground_columns(f, w)     ground_height = trunc(height) in 0..62, and
//                                levels 0..g of each column solid, the rest air
//
// Colouring phase (draws 21..23):
//   color_terrain(f, r, w)       three fine layers (periods 32, 128, 256) summed
//                                into height_field (ground_height is not
//                                changed), then every column coloured
//   terrain_column_color(f, w, x, y)
//                                the colour of one column from height_field at
//                                it and three neighbours (wrapping) and its
//                                ground_height: land shaded by height and
//                                slope, ground_height 0 by depth alone; the
//                                steps in double, which the colour pass
//                                reproduces
//
// The fields are terrain_fields (terrain/terrain.h), in the roles it
// describes; f.path and f.helper apply as in build_terrain.
#pragma once

#include "random/random.h"
#include "terrain/terrain.h"
#include "world/world.h"

namespace vxlforge {

void sum_octave_layers(terrain_fields& f, random_source& r);
void normalise_height(terrain_fields& f);
void lower_height(terrain_fields& f, random_source& r);
void overlay_height(terrain_fields& f, random_source& r);
void set_ground_columns(const terrain_fields& f, world& w);

void color_terrain(terrain_fields& f, random_source& r, world& w);
packed_color terrain_column_color(const terrain_fields& f, const world& w, int x, int y);

}  // namespace vxlforge
