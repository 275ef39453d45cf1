// The layer walk in two double lanes of WebAssembly SIMD, in a module built
// with -msimd128 (the page loads that module only where the engine has
// SIMD); other builds have no simd128 walk.
#if defined(__wasm_simd128__)
#include "terrain/detail/noise_lanes.h"

namespace vxlforge {

void fill_planned_layer_simd128(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  fill_layer_rows<lanes2_wasm, 1>(field, plan, x_first, x_last);
}

}  // namespace vxlforge
#endif
