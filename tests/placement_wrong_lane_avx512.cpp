// The AVX-512 placement lanes built a second time under another name, with
// one lane wrong: every vector they load reads lane 14's word in lane 15.
// The placement stage test must see the difference (placement_stage_test.cpp).
#if defined(__x86_64__)

#include "threads/x86_intrinsics.h"

__attribute__((target("avx512f"))) static inline __m512i load_with_wrong_lane(const void* p) {
  const __m512i lane_14_twice = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14);
  return _mm512_permutexvar_epi32(lane_14_twice, _mm512_loadu_si512(p));
}

#define _mm512_loadu_si512 load_with_wrong_lane
#define place_seeds_avx512 place_seeds_avx512_wrong_lane
#include "generate/placement_avx512.cpp"

#endif
