#include "generate/generate.h"

#include "random/random.h"
#include "terrain/terrain.h"
#include "threads/row_team.h"
#include "towers/placement.h"
#include "towers/tower_build.h"

namespace vxlforge {

// Override slots a tower needs: about 10,500 voxels of the tower colour that
// differ from their column's. Reserved once, the table never grows while the
// towers are built (a larger tower only makes it grow as usual).
constexpr size_t tower_voxel_estimate = 11000;

void build_recorded_towers(world& w) {
  reserve_overrides(w, size_t(w.tower_count) * tower_voxel_estimate);
  for (int k = 0; k < w.tower_count; ++k) {
    const tower& t = w.tower_list[k];
    build_tower(w, t.x, t.y, t.top_level, make_color(t.red, t.green, t.blue));
  }
}

// A helper thread that a generation started for itself, stopped when the
// generation ends, also by an exception.
struct own_helper {
  row_helper* helper;
  ~own_helper() { stop_row_helper(helper); }
};

void generate_world(world& w, uint32_t seed, const generate_settings& settings) {
  const bool start_regions = settings.start_regions;
  const bool split = settings.threads >= 2;
  const own_helper own{split && settings.helper == nullptr ? start_row_helper() : nullptr};
  row_helper* helper = split ? (settings.helper != nullptr ? settings.helper : own.helper) : nullptr;
  prepare_world(w);  // build_terrain writes every column
  random_source r;
  random_seed(r, int32_t(seed));  // the seed's 32-bit pattern
  build_terrain(w, r, settings.path, helper);  // the first 23 draws
  rest_row_team(helper);  // the towers are the caller's alone
  place_towers(w, r);             // every later draw; nothing draws after this
  build_recorded_towers(w);
  // Last but one, so the outlines recolour tower voxels in painted columns too.
  if (start_regions) paint_start_regions(w);
  // Last: the band covers whatever its level holds.
  w.band = true;
}

tower_sites generate_placement(uint32_t seed) {
  random_source r;
  random_seed(r, int32_t(seed));
  for (int draw = 0; draw < terrain_draw_count; ++draw) random_next(r);  // the terrain's draws
  return choose_tower_sites(r);
}

void generate_layout(world& w, terrain_fields& fields, uint32_t seed) {
  prepare_world(w);  // the height phase writes every column's mask and ground height
  w.column_color.assign(column_count, 0);  // the colours of an empty world
  random_source r;
  random_seed(r, int32_t(seed));  // the seed's 32-bit pattern, as generate_world takes it
  build_terrain_height(fields, r, w);
  for (int draw = 21; draw <= terrain_draw_count; ++draw) draw_layer_z(r);  // the detail layers' slices
  place_towers(w, r);
}

world generate_world(uint32_t seed, const generate_settings& settings) {
  world w;
  generate_world(w, seed, settings);
  return w;
}

}  // namespace vxlforge
