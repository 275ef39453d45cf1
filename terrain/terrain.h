// Terrain synthesis: build_terrain covers every column of a world with
// terrain, sets its ground_height and solid masks, and gives every column one
// colour. It takes exactly 23 draws from the random source, in a fixed order.
//
//   build_terrain(w, r)          build_terrain_height then color_terrain, on
//                                scratch fields of its own (freed on return)
//   build_terrain(w, r, path, helper)
//                                the same on a chosen path, the second half
//                                of every split on the helper thread (null:
//                                none, all on the caller's)
//   build_terrain(w, r, f)       the same on the caller's fields, which keep
//                                the last heights for a look afterwards
//   make_terrain_fields()        three zeroed 512 x 512 float fields
//
// Height phase (draws 1..20), each step callable on its own in this order:
//   build_terrain_height(f, r, w) the five steps below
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
//   color_terrain(f, r, w)       add_terrain_detail, then every column coloured
//   add_terrain_detail(f, r)     three fine layers (periods 32, 128, 256) summed
//                                into height_field; ground_height is not changed
//   terrain_column_color(f, w, x, y)
//                                the colour of one column from height_field at
//                                it and three neighbours (wrapping) and its
//                                ground_height: land shaded by height and
//                                slope, ground_height 0 by depth alone
//
//   draw_layer_z(r)              one draw: a noise layer's z slice, float(unit * 64)
//
// Fields: height_field is the height, work_field the shifted sums, the
// overlay and later the detail sum, detail_field the detail layers. They
// belong to the builder, not to the world: 3 MiB that live only while the
// terrain is made (build_terrain's own are never cleared). Every element is
// written before it is read, so their contents on entry do not matter. The
// builder trades the fields' roles instead of copying one into another, so
// the caller's three vectors may come back in other roles.
//
// How it runs: build_terrain_height does the same as its five steps one after
// another, bit for bit, but adds each shifted sum straight into the new
// layer and does everything after the octaves in one pass over the field
// (the minimum and maximum found once, then subtract, rescale, lower, overlay
// and ground levels element by element). The whole-field passes run in SIMD
// double lanes on terrain_fields::path (terrain/detail/terrain_lanes.h; the
// best the processor has unless the caller names another), and the fills and
// the row passes (all but the extremes scan) hand the second half of their rows to
// terrain_fields::helper when there is one (world/row_halves.h).
// build_terrain(w, r) takes the best path and no helper.
#pragma once

#include <vector>

#include "random/random.h"
#include "terrain/noise_layer.h"
#include "world/world.h"

namespace vxlforge {

struct terrain_fields {
  std::vector<float> height_field;  // column_count: the terrain height being built
  std::vector<float> work_field;    // column_count: shifted sums, overlay, detail sum
  std::vector<float> detail_field;  // column_count: fine detail layers
  row_helper* helper = nullptr;     // takes the second half of the fills' and row passes' rows;
                                    // null (a caller that runs one builder per core): none
  noise_path path = noise_path_best();  // the SIMD path of the fills and the field passes (same bits on each)
};

terrain_fields make_terrain_fields();

void build_terrain(world& w, random_source& r);
void build_terrain(world& w, random_source& r, noise_path path, row_helper* helper);
void build_terrain(world& w, random_source& r, terrain_fields& f);

void build_terrain_height(terrain_fields& f, random_source& r, world& w);
void sum_octave_layers(terrain_fields& f, random_source& r);
void normalise_height(terrain_fields& f);
void lower_height(terrain_fields& f, random_source& r);
void overlay_height(terrain_fields& f, random_source& r);
void set_ground_columns(const terrain_fields& f, world& w);

void color_terrain(terrain_fields& f, random_source& r, world& w);
void add_terrain_detail(terrain_fields& f, random_source& r);
packed_color terrain_column_color(const terrain_fields& f, const world& w, int x, int y);

float draw_layer_z(random_source& r);

}  // namespace vxlforge
