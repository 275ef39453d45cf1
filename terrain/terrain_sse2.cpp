// The terrain colour pass in two double lanes. SSE2 is part of every x86-64
// processor, so this needs no run-time check and no extra compiler flag.
#if defined(__x86_64__)
#include "terrain/terrain_lanes.h"

void color_rows_sse2(const float* height, const int32_t* ground_height, packed_color* colors, int x_first,
                     int x_last) {
  color_rows<lanes2>(height, ground_height, colors, x_first, x_last);
}
#endif
