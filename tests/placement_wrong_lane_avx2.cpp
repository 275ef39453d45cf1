// The AVX2 placement lanes built a second time under another name, with one
// lane wrong: every vector they load reads lane 6's word in lane 7. The
// placement stage test must see the difference (placement_stage_test.cpp).
#if defined(__x86_64__)

#include <immintrin.h>

__attribute__((target("avx2"))) static inline __m256i load_with_wrong_lane(const __m256i* p) {
  return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(p), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 6));
}

#define _mm256_loadu_si256 load_with_wrong_lane
#define place_seeds_avx2 place_seeds_avx2_wrong_lane
#include "generate/placement_avx2.cpp"

#endif
