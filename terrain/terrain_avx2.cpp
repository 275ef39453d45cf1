// The terrain colour pass in four double lanes, compiled for AVX2 through a
// function attribute (the caller checks the processor first). The target
// enables no FMA, so every lane rounds exactly as the scalar code does.
#if defined(__x86_64__)
#define NOISE_LANES_TARGET __attribute__((target("avx2")))
#include "terrain/terrain_lanes.h"

void color_rows_avx2(const float* height, const int32_t* ground_height, packed_color* colors, int x_first,
                     int x_last) {
  color_rows<lanes4>(height, ground_height, colors, x_first, x_last);
}
#endif
