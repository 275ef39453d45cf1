// The layout of a seed's world: the part of generation that the facts read,
// ground_height and the tower records, without the colours and the towers'
// voxels. About two thirds of the time of a whole generation.
//
//   generate_layout(w, fields, seed)   w's ground_height, solid masks,
//                                      tower_list, tower_count and
//                                      placement_attempts as generate_world
//                                      (generate/generate.h) makes them
//
// It runs the same stages in the same order with the same random source:
// the terrain height (draws 1..20), then the three detail-layer draws
// (21..23) made and thrown away, since the detail changes colours only and
// never ground_height, then tower placement (every later draw). The
// colouring, the tower construction, the start regions and the band are left
// out, so w's colours are those of an empty world: a layout is for facts,
// never for pictures or maps. `fields` is the terrain builder's scratch
// (terrain/terrain.h), kept by the caller so that a worker thread reuses it
// from seed to seed; w's buffers are reused as well.
#pragma once

#include <cstdint>

#include "terrain/terrain.h"
#include "world/world.h"

namespace vxlforge {

void generate_layout(world& w, terrain_fields& fields, uint32_t seed);

}  // namespace vxlforge
