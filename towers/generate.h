// World generation: the whole of a map between the seed and the encoder.
// This is the library's entry point for embedding the generator in a server
// or a batch tool:
//
//   world w = generate_world(seed, start_regions);
//   std::vector<uint8_t> file = encode_map(w);        // mapfile/vxl_writer.h
//   // or: write_map_file(w, path, error);
//
//   generate_world(seed, start_regions)   a new world for the seed
//   generate_world(w, seed, start_regions) the same into a caller's world
//                                          (its buffers are reused)
//   build_recorded_towers(w)              build_tower for every recorded
//                                          tower, in order (the stage after
//                                          placement)
//
// The seed is used as its 32-bit pattern, as `vxlforge -s` takes it. The
// stages run in a fixed order: build_terrain (23 draws from the seed's random
// source), tower placement (every later draw), build_tower for every recorded
// tower in order, the start-region outlines when start_regions is true, and
// last the band, so the world is exactly what the map file holds. Start
// regions change colours only, never terrain or towers.
//
// Nothing is shared between calls: each generation seeds its own
// random_source and owns its scratch fields, so any number of worlds can be
// generated at the same time in different threads, each giving the same
// bytes as it would alone.
#pragma once

#include <cstdint>

#include "world/world.h"

world generate_world(uint32_t seed, bool start_regions);
void generate_world(world& w, uint32_t seed, bool start_regions);
void build_recorded_towers(world& w);
