#include "towers/generate.h"

#include "terrain/terrain.h"

// Placeholder until tower placement lands.
void generate_world() { build_terrain(); }
