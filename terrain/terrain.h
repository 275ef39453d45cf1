// Terrain synthesis: build_terrain covers every column of a world with
// terrain, sets its ground_height and solid masks, and gives every column one
// colour. It takes exactly 23 draws from the random source, in a fixed order.
//
//   build_terrain(w, r)          the height phase then the colouring phase, on
//                                scratch fields of its own (freed on return)
//   build_terrain(w, r, path, helper)
//                                the same on a chosen path, the second half
//                                of every split on the helper thread (null:
//                                none, all on the caller's)
//   build_terrain(w, r, f)       the same on the caller's fields, which keep
//                                the last heights for a look afterwards
//   make_terrain_fields()        three zeroed 512 x 512 float fields
//
// Height phase (draws 1..20) and colouring phase (draws 21..23):
//   build_terrain_height(f, r, w) the height alone: ground_height and the
//                                solid masks (what the survey's facts read)
//   draw_layer_z(r)              one draw: a noise layer's z slice, float(unit * 64)
//
// The phases one step at a time (six octave layers each shifted before the
// next is added, the normalisation, the lowering, the overlay, the ground
// levels, the detail layers and the colour of one column) are the reference
// definitions in terrain/terrain_reference.h, which tests compare with the
// fused passes here.
//
// Fields: height_field is the height, work_field the shifted sums, the
// overlay and later the detail sum, detail_field the detail layers. They
// belong to the builder, not to the world: 3 MiB that live only while the
// terrain is made (build_terrain's own are never cleared; with helpers it
// takes 1 MiB more for each thread, where that thread makes its tables of
// x blends). Every element is
// written before it is read, so their contents on entry do not matter. The
// builder trades the fields' roles instead of copying one into another, so
// the caller's three vectors may come back in other roles.
//
// How it runs: build_terrain_height does the same as the reference's five
// height steps one after another, bit for bit, but adds each shifted sum
// straight into the new layer and does everything after the octaves in one
// pass over the field
// (the minimum and maximum found once, then subtract, rescale, lower, overlay
// and ground levels element by element). The whole-field passes run in SIMD
// double lanes, and in float lanes for the steps that give the same bits in
// float (the sums, a few steps of the height and colour passes), on
// terrain_fields::path (terrain/detail/terrain_lanes.h; the
// best the processor has unless the caller names another), and the fills and
// the row passes (all but the extremes scan) hand the second half of their rows to
// terrain_fields::helper when there is one (threads/row_team.h).
// build_terrain(w, r) takes the best path and no helper.
#pragma once

#include <vector>

#include "random/random.h"
#include "terrain/noise_layer.h"
#include "world/world.h"

namespace vxlforge {

constexpr int terrain_draw_count = 23;  // draws build_terrain takes; placement's follow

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

float draw_layer_z(random_source& r);

}  // namespace vxlforge
