// Internal: the SIMD placement kernels behind generate_placements
// (generate/placement_stage.h). Each returns the same as generate_placement
// for every seed, except that with closest_squared above 0 a seed's
// placement ends at its first site whose squared distance to an earlier one
// is below it; call only when the processor has the instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "towers/placement.h"

namespace vxlforge::detail {

void place_seeds_avx2(const uint32_t* seeds, size_t count, tower_sites* out, int32_t closest_squared);     // AVX2
void place_seeds_avx512(const uint32_t* seeds, size_t count, tower_sites* out, int32_t closest_squared);   // AVX-512F, -BW
void place_seeds_simd128(const uint32_t* seeds, size_t count, tower_sites* out, int32_t closest_squared);  // WebAssembly

// Whether the site recorded last is closer to an earlier one than a squared
// distance of closest_squared (never when it is 0).
inline bool last_site_too_close(const tower_sites& out, int32_t closest_squared) {
  if (closest_squared == 0) return false;  // a full placement pays nothing for the test
  const int last = out.count - 1;
  for (int k = 0; k < last; ++k) {
    const int32_t dx = out.x[k] - out.x[last], dy = out.y[k] - out.y[last];
    if (dx * dx + dy * dy < closest_squared) return true;
  }
  return false;
}

}  // namespace vxlforge::detail
