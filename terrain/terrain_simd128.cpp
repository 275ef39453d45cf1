// The terrain kernels in two double lanes of WebAssembly SIMD, in a module
// built with -msimd128.
#if defined(__wasm_simd128__)
#include "terrain/detail/terrain_lanes.h"

namespace vxlforge {

extern const terrain_kernels terrain_kernels_simd128 = kernels_of<lanes2_wasm>();

}  // namespace vxlforge
#endif
