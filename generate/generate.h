// World generation: the whole of a map between the seed and the encoder, and
// the library's entry point for embedding the generator in a server or a
// batch tool:
//
//   vxlforge::world w = vxlforge::generate_world(seed, {.start_regions = true});
//   std::vector<uint8_t> file = vxlforge::encode_map(w);   // vxl/vxl_writer.h
//   // or safely to disk: vxlforge::write_map_file(w, path, error)  (files/map_file.h)
//
//   generate_world(seed, settings)     a new world for the seed
//   generate_world(w, seed, settings)  the same into a caller's world (its
//                                      buffers are reused)
//   build_recorded_towers(w)           build_tower for every recorded tower,
//                                      in order (the stage after placement)
//
// The stages alone, for tools that need only part of a world (vxlseeds):
//   generate_placement(seed)           the tower sites and attempts without
//                                      the terrain: the seed's random source,
//                                      the terrain's 23 draws skipped, then
//                                      placement (towers/placement.h:
//                                      choose_tower_sites); equal to the
//                                      tower records generate_world makes
//   generate_layout(w, fields, seed)   w's ground_height, solid masks,
//                                      tower_list, tower_count and
//                                      placement_attempts as generate_world
//                                      makes them, without the colours and
//                                      the towers' voxels (about two thirds
//                                      of a whole generation)
//   generate_placements(seeds, n, out, path)
//                                      generate_placement for n seeds at once
//                                      (generate/placement_stage.h)
//
// generate_layout runs the same stages in the same order with the same random
// source: the terrain height (draws 1..20), then the three detail-layer draws
// (21..23) made and thrown away, since the detail changes colours only and
// never ground_height, then tower placement. w's colours stay those of an
// empty world: a layout is for facts, never for pictures or maps. `fields` is
// the terrain builder's scratch (terrain/terrain.h), kept by the caller so
// that a worker thread reuses it from seed to seed; w's buffers are reused too.
//
// Everything that changes how a world is made arrives in generate_settings;
// nothing is read from the environment and no process-wide state is changed.
// Only start_regions changes the result: the noise path and the threads give
// the same bits on every choice.
//
// The seed is used as its 32-bit pattern, as `vxlforge -s` takes it. The
// stages run in a fixed order: build_terrain (23 draws from the seed's random
// source), tower placement (every later draw), build_tower for every recorded
// tower in order, the start-region outlines when start_regions is true, and
// last the band, so the world is exactly what the map file holds. Start
// regions change colours only, never terrain or towers.
//
// Threads: with threads >= 2 a generation shares the terrain's layer fills
// and row passes with helper threads (threads/row_team.h): the caller's
// own, started once for many generations (a single helper or a team;
// vxlforge starts a team of three at launch), or else one helper the
// generation starts and stops for itself, which sleeps between splits (no
// spinning on the cores of other generations); none where the process may
// run on one processor only. A helper or team serves one generation at a
// time. With threads 1 everything runs on the caller's.
//
// Nothing is shared between calls: each generation seeds its own
// random_source and owns its scratch fields, so any number of worlds can be
// generated at the same time in different threads, each giving the same
// bytes as it would alone.
#pragma once

#include <cstdint>

#include "terrain/noise_layer.h"
#include "terrain/terrain.h"
#include "towers/placement.h"
#include "threads/row_team.h"
#include "world/world.h"

namespace vxlforge {

struct generate_settings {
  bool start_regions = false;           // paint the green and blue start-region outlines (vxlforge -d)
  noise_path path = noise_path_best();  // SIMD path of the terrain passes; every path gives the same bits
  int threads = 2;                      // threads one generation may use: 1, or 2 to split the
                                        // terrain's rows (a caller running a world per core passes 1)
  row_helper* helper = nullptr;         // with threads >= 2: the caller's running helper thread or team
                                        // (threads/row_team.h); null: the generation starts its own
};

world generate_world(uint32_t seed, const generate_settings& settings = {});
void generate_world(world& w, uint32_t seed, const generate_settings& settings = {});
void build_recorded_towers(world& w);
tower_sites generate_placement(uint32_t seed);
void generate_layout(world& w, terrain_fields& fields, uint32_t seed);

}  // namespace vxlforge
