#include "terrain/terrain.h"

// Placeholder until the terrain builder lands.
void build_terrain() {}
