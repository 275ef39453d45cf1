// The terrain kernels in two double lanes on arm64, where Advanced SIMD is
// always present: no run-time check and no extra compiler flag.
#if defined(__aarch64__)
#include "terrain/detail/terrain_lanes.h"

namespace vxlforge {

extern const terrain_kernels terrain_kernels_neon = kernels_of<lanes2_neon>();

}  // namespace vxlforge
#endif
