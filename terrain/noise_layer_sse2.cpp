// The layer walk in two double lanes. SSE2 is part of every x86-64
// processor, so this needs no run-time check and no extra compiler flag;
// other processors build the scalar walk only.
#if defined(__x86_64__)
#include "terrain/noise_lanes.h"

void fill_planned_layer_sse2(float* field, const noise_layer_plan& plan) {
  fill_cells<lanes2, 1>(field, plan);
}
#endif
