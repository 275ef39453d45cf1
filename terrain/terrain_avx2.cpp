// The terrain kernels in four double lanes, compiled for AVX2 through a
// function attribute (terrain_kernels_on checks the processor first). The
// target enables no FMA, so every lane rounds exactly as the scalar code does.
#if defined(__x86_64__)
#define NOISE_LANES_TARGET __attribute__((target("avx2")))
#include "terrain/detail/terrain_lanes.h"

namespace vxlforge {

extern const terrain_kernels terrain_kernels_avx2 = kernels_of<lanes4>();

}  // namespace vxlforge
#endif
