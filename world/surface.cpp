/*
 * Combines the masks of a column's in-grid side neighbours, so one surface_from call tests all 64
 * levels.
 */
#include "world/surface.h"

namespace vxlforge {

uint64_t surface_mask(const world& w, int x, int y) {
  const uint64_t* masks = w.solid.data();
  uint64_t sides = ~uint64_t(0);
  // A bit survives only where each neighbour is solid: 0b111 and 0b101 leave 0b101, exposing level
  // 1.
  if (x > 0) sides &= masks[column_index(x - 1, y)];
  if (x < world_size - 1) sides &= masks[column_index(x + 1, y)];
  if (y > 0) sides &= masks[column_index(x, y - 1)];
  if (y < world_size - 1) sides &= masks[column_index(x, y + 1)];
  return surface_from(masks[column_index(x, y)], sides);
}

uint64_t stored_levels(const world& w, int x, int y) {
  // A full column among full neighbours has surface 0 and still yields bit 63.
  return surface_mask(w, x, y) | (w.solid[column_index(x, y)] & uint64_t(1) << (world_depth - 1));
}

}  // namespace vxlforge
