// Terrain synthesis: build_terrain covers every column with terrain, sets
// ground_height and world_solid, and colours every level of world_color.
// It takes exactly 23 draws from the random source, in a fixed order.
//
//   build_terrain()          build_terrain_height() then color_terrain()
//
// Height phase (draws 1..20), each step callable on its own in this order:
//   build_terrain_height()   the five steps below
//   sum_octave_layers()      draws 1..18: six noise layers (periods 2..64),
//                            each running sum shifted before the next is added
//   normalise_height()       minimum to 0, then rescaled to at most 36
//   lower_height()           draw 19: the whole field moved by one amount in
//                            -4..+1
//   overlay_height()         draw 20: a period-64 overlay in -1..1, full
//                            weight at height <= 0, a quarter at height >= 4
//   set_ground_columns()     ground_height = trunc(height) in 0..62, and
//                            world_solid levels 0..g solid, the rest empty
//
// Colouring phase (draws 21..23):
//   color_terrain()          add_terrain_detail(), then every column coloured
//   add_terrain_detail()     three fine layers (periods 32, 128, 256) summed
//                            into height_field; ground_height is not changed
//   terrain_column_color(x, y)
//                            the colour of one column from height_field at it
//                            and three neighbours (wrapping) and its
//                            ground_height: land shaded by height and slope,
//                            ground_height 0 by depth alone
//
//   draw_layer_z()           one draw: a noise layer's z slice, float(unit * 64)
//
// Fields: height_field is the height, work_field the shifted sums, the
// overlay and later the detail sum, detail_field the detail layers.
#pragma once

#include "world/world.h"

void build_terrain();

void build_terrain_height();
void sum_octave_layers();
void normalise_height();
void lower_height();
void overlay_height();
void set_ground_columns();

void color_terrain();
void add_terrain_detail();
packed_color terrain_column_color(int x, int y);

float draw_layer_z();
