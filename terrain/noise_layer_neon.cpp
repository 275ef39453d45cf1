// The layer walk in two double lanes on arm64. Advanced SIMD is part of
// every arm64 processor, so this needs no run-time check and no extra
// compiler flag; other processors build no NEON walk.
#if defined(__aarch64__)
#include "terrain/detail/noise_lanes.h"

namespace vxlforge {

void fill_planned_layer_neon(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  fill_layer_rows<lanes2_neon, 1>(field, plan, x_first, x_last);
}

}  // namespace vxlforge
#endif
