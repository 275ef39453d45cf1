/*
 * Picks one implementation per call from the requested path and what the processor supports, and
 * hands it the whole seed array; a request no lane version takes falls through to the scalar loop.
 */
#include "generate/placement_stage.h"

#include "generate/detail/placement_lanes.h"
#include "generate/generate.h"
#include "threads/processor.h"

namespace vxlforge {

#if defined(__x86_64__)
static bool runs_avx512(noise_path path) {
  // BW is tested separately because the lanes' 16-bit subtract and multiply-add need it.
  return path == noise_path::avx512 && noise_path_available(noise_path::avx512) &&
         processor_has(processor_feature::avx512bw);
}

// avx512 on a processor without AVX-512BW runs the AVX2 lanes.
static bool runs_avx2(noise_path path) {
  return (path == noise_path::avx2 || path == noise_path::avx512) && noise_path_available(noise_path::avx2);
}
#endif

void generate_placements(const uint32_t* seeds, size_t count, tower_sites* out, [[maybe_unused]] noise_path path,
                         [[maybe_unused]] int32_t closest_squared) {
#if defined(__x86_64__)
  // Must precede the AVX2 test, which accepts avx512 too and would otherwise take every such
  // request.
  if (runs_avx512(path)) {
    detail::place_seeds_avx512(seeds, count, out, closest_squared);
    return;
  }
  if (runs_avx2(path)) {
    detail::place_seeds_avx2(seeds, count, out, closest_squared);
    return;
  }
#endif
#if defined(__wasm_simd128__)
  if (path == noise_path::simd128) {
    detail::place_seeds_simd128(seeds, count, out, closest_squared);
    return;
  }
#endif
  // closest_squared is not consulted here, so no seed ends early.
  for (size_t i = 0; i < count; ++i) out[i] = generate_placement(seeds[i]);
}

}  // namespace vxlforge
