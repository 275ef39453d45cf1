// The terrain kernels in two double lanes. SSE2 is part of every x86-64
// processor, so this needs no run-time check and no extra compiler flag.
#if defined(__x86_64__)
#include "terrain/detail/terrain_lanes.h"

namespace vxlforge {

extern const terrain_kernels terrain_kernels_sse2 = kernels_of<lanes2>();

}  // namespace vxlforge
#endif
