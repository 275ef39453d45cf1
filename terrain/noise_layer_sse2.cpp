// The layer walk in two double lanes. SSE2 is part of every x86-64
// processor, so this needs no run-time check and no extra compiler flag;
// other processors build the scalar walk only.
#if defined(__x86_64__)
#include "terrain/detail/noise_lanes.h"

namespace vxlforge {

void fill_planned_layer_sse2(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  fill_layer_rows<lanes2, 1>(field, plan, x_first, x_last);
}

}  // namespace vxlforge
#endif
