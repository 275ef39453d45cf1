// Terrain synthesis: build_terrain covers every column with terrain, sets
// ground_height and world_solid, and colours every level of world_color.
// It takes exactly 23 draws from the random source.
#pragma once

void build_terrain();
