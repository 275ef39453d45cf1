#include "survey/layout.h"

#include "random/random.h"
#include "towers/placement.h"

namespace vxlforge {

void generate_layout(world& w, terrain_fields& fields, uint32_t seed) {
  clear_world(w);
  random_source r;
  random_seed(r, int32_t(seed));  // the seed's 32-bit pattern, as generate_world takes it
  build_terrain_height(fields, r, w);
  for (int draw = 21; draw <= 23; ++draw) draw_layer_z(r);  // the detail layers' slices
  place_towers(w, r);
}

}  // namespace vxlforge
