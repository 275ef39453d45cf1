// The placement stage in AVX2 lanes (generate/placement_stage.h tells how it
// works, generate/detail/placement_walk.h is the walk and
// generate/detail/placement_avx2_lanes.h its lanes). Compiled for every
// x86-64 build with the instructions enabled per function, and called only
// when the processor has them.
#if defined(__x86_64__)

#include "generate/detail/placement_avx2_lanes.h"

namespace vxlforge::detail {

PLACEMENT_LANES_TARGET void place_seeds_avx2(const uint32_t* seeds, size_t count, tower_sites* out,
                                             int32_t closest_squared) {
  place_seeds_in<avx2_lanes>(seeds, count, out, closest_squared);
}

}  // namespace vxlforge::detail

#endif
