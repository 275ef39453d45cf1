// World generation: terrain, tower placement, tower construction and, with
// debug_mode set, the start-region outlines.
#pragma once

void generate_world();
