// Which voxels of a world show: the rule behind the map file's colour words
// and the isometric view, about the world alone.
//
//   surface_from(solid, sides)   the surface levels of a column mask, given
//                                the AND of its four side neighbours' masks
//   surface_mask(w, x, y)        the column's surface levels: solid with an
//                                empty neighbour inside the grid
//   stored_levels(w, x, y)       the surface levels and a solid top level
//                                (open to the sky): the voxels a map file
//                                stores a colour for, and the iso view draws
//
// Bit z = level z (0 = bottom); the test is the same either way up. Above
// the top, below the bottom and past the world's edges counts as solid, so
// none of them makes a voxel visible; only the top level is stored when it
// is solid and hidden (the file keeps it as a one-level top run).
#pragma once

#include <cstdint>

#include "world/world.h"

namespace vxlforge {

// The shifts bring in 0 beyond levels 0 and 63; a side neighbour outside the
// grid is passed in as all solid.
inline uint64_t surface_from(uint64_t solid, uint64_t sides) {
  return solid & (~solid << 1 | ~solid >> 1 | ~sides);
}

uint64_t surface_mask(const world& w, int x, int y);
uint64_t stored_levels(const world& w, int x, int y);

}  // namespace vxlforge
