// Internal: the SIMD placement kernels behind generate_placements
// (generate/placement_stage.h). Each returns the same as generate_placement
// for every seed; call only when the processor has the instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "towers/placement.h"

namespace vxlforge::detail {

void place_seeds_avx2(const uint32_t* seeds, size_t count, tower_sites* out);     // AVX2
void place_seeds_avx512(const uint32_t* seeds, size_t count, tower_sites* out,  // AVX-512F and AVX-512BW
                        int32_t closest_squared = 0);
void place_seeds_simd128(const uint32_t* seeds, size_t count, tower_sites* out);  // WebAssembly SIMD builds

}  // namespace vxlforge::detail
