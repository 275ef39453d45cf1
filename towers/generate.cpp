#include "towers/generate.h"

#include "random/random.h"
#include "terrain/terrain.h"
#include "towers/placement.h"
#include "towers/tower_build.h"

static void build_recorded_towers(world& w) {
  for (int k = 0; k < w.tower_count; ++k) {
    const tower& t = w.tower_list[k];
    build_tower(w, t.x, t.y, t.top_level, make_color(t.red, t.green, t.blue));
  }
}

void generate_world(world& w, uint32_t seed, bool start_regions) {
  clear_world(w);
  random_source r;
  random_seed(r, int32_t(seed));  // the seed's 32-bit pattern
  build_terrain(w, r);            // the first 23 draws
  place_towers(w, r);             // every later draw; nothing draws after this
  build_recorded_towers(w);
  w.debug_mode = start_regions ? 1 : 0;
  // Last but one, so the outlines recolour tower voxels in painted columns too.
  if (start_regions) paint_start_regions(w);
  // Last: the band covers whatever its level holds.
  w.band = true;
}

world generate_world(uint32_t seed, bool start_regions) {
  world w;
  generate_world(w, seed, start_regions);
  return w;
}
