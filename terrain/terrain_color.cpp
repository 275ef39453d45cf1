#include "terrain/terrain.h"

#include "terrain/detail/terrain_lanes.h"

namespace vxlforge {

// One column through the colour arithmetic of terrain/detail/terrain_lanes.h in a
// single lane: this is the definition that the SIMD passes reproduce.
packed_color terrain_column_color(const terrain_fields& f, const world& w, int x, int y) {
  const float* height = f.height_field.data();
  const int mask = world_size - 1;
  const int x_next = (x + 1) & mask, x_prev = (x + mask) & mask, y_prev = (y + mask) & mask;
  packed_color c;
  color_lanes<lanes1>(height + column_index(x, y), height + column_index(x_next, y),
                      height + column_index(x_prev, y), height + column_index(x, y_prev),
                      w.ground_height.data() + column_index(x, y), &c, color_constants_of<lanes1>());
  return c;
}

}  // namespace vxlforge
