// Internal to the placement stage: the lane type of
// generate/detail/placement_walk.h in AVX2 vectors, avx2_lanes, with the
// walk included for the AVX2 target. generate/placement_avx2.cpp runs the
// walk on it; the placement stage test runs it again on a lane type
// derived from it with one operation made wrong. Include this before any
// other include of placement_walk.h in the same file, so that the walk is
// compiled for AVX2; call only when the processor has AVX2.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#define PLACEMENT_LANES_TARGET __attribute__((target("avx2")))
#include "generate/detail/placement_walk.h"

namespace vxlforge::detail {
namespace {

struct avx2_lanes {
  using V = __m256i;
  PLACEMENT_LANES_TARGET static V splat(uint32_t v) { return _mm256_set1_epi32(int(v)); }
  PLACEMENT_LANES_TARGET static V load(const uint32_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
  PLACEMENT_LANES_TARGET static void store(uint32_t* p, V v) { _mm256_storeu_si256((__m256i*)p, v); }
  PLACEMENT_LANES_TARGET static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  PLACEMENT_LANES_TARGET static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  PLACEMENT_LANES_TARGET static V mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
  PLACEMENT_LANES_TARGET static V bit_and(V a, V b) { return _mm256_and_si256(a, b); }
  PLACEMENT_LANES_TARGET static V bit_or(V a, V b) { return _mm256_or_si256(a, b); }
  PLACEMENT_LANES_TARGET static V bit_xor(V a, V b) { return _mm256_xor_si256(a, b); }
  PLACEMENT_LANES_TARGET static V and_not(V a, V b) { return _mm256_andnot_si256(a, b); }
  PLACEMENT_LANES_TARGET static V shift_left(V v, int n) { return _mm256_slli_epi32(v, n); }
  PLACEMENT_LANES_TARGET static V shift_right(V v, int n) { return _mm256_srli_epi32(v, n); }
  PLACEMENT_LANES_TARGET static V odd_lanes(V v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 31), 31); }
  PLACEMENT_LANES_TARGET static V greater(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
  PLACEMENT_LANES_TARGET static V select(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }
  PLACEMENT_LANES_TARGET static V mul_high(V v, uint32_t m) {
    const V factor = splat(m);
    const V even = _mm256_srli_epi64(_mm256_mul_epu32(v, factor), 32);
    const V odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), factor);
    return _mm256_blend_epi32(even, odd, 0xAA);
  }
  PLACEMENT_LANES_TARGET static V lane_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  // dx and dy in the two 16-bit halves, squared and summed in one step.
  PLACEMENT_LANES_TARGET static V near_lanes(V xy, V site, uint32_t limit) {
    const V d = _mm256_sub_epi16(xy, site);
    return _mm256_cmpgt_epi32(splat(limit), _mm256_madd_epi16(d, d));
  }
  PLACEMENT_LANES_TARGET static unsigned lane_bits(V m) { return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(m))); }
};

}  // namespace
}  // namespace vxlforge::detail

#endif
