// World generation: the whole of a run between seeding and writing.
//
//   generate_world()   build_terrain (23 draws), tower placement (the rest of
//                      the draws), build_tower for every recorded tower in
//                      order, then the start-region outlines when debug_mode
//                      is nonzero
#pragma once

void generate_world();
