// The terrain kernels in eight double lanes, compiled for AVX-512 through a
// function attribute (terrain_kernels_on checks the processor first);
// -ffp-contract=off keeps the target's FMA out, so every lane rounds exactly
// as the scalar code does.
#if defined(__x86_64__)
#define NOISE_LANES_TARGET __attribute__((target("avx512f")))
#define NOISE_LANES_AVX512
#include "terrain/detail/terrain_lanes.h"

namespace vxlforge {

extern const terrain_kernels terrain_kernels_avx512 = kernels_of<lanes8>();

}  // namespace vxlforge
#endif
