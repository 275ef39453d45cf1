#include "towers/generate.h"

#include "terrain/terrain.h"
#include "towers/placement.h"
#include "towers/tower_build.h"

static void build_recorded_towers() {
  for (int k = 0; k < tower_count; ++k) {
    const tower& t = tower_list[k];
    build_tower(t.x, t.y, t.top_level, make_color(t.red, t.green, t.blue));
  }
}

void generate_world() {
  build_terrain();  // the first 23 draws
  place_towers();   // every later draw; nothing draws after this
  build_recorded_towers();
  // Last, so the outlines recolour tower voxels in painted columns too.
  if (debug_mode != 0) paint_start_regions();
}
