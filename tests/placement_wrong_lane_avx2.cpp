// The AVX2 placement walk run on a second lane type, with one lane wrong:
// every vector it loads reads lane 6's word in lane 7. The placement stage
// test must see the difference (placement_stage_test.cpp).
#if defined(__x86_64__)

#include "generate/detail/placement_avx2_lanes.h"

namespace vxlforge::detail {
namespace {

struct avx2_lanes_wrong_lane : avx2_lanes {
  PLACEMENT_LANES_TARGET static V load(const uint32_t* p) {
    return _mm256_permutevar8x32_epi32(avx2_lanes::load(p), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 6));
  }
};

}  // namespace

PLACEMENT_LANES_TARGET void place_seeds_avx2_wrong_lane(const uint32_t* seeds, size_t count, tower_sites* out) {
  place_seeds_in<avx2_lanes_wrong_lane>(seeds, count, out, 0);
}

}  // namespace vxlforge::detail

#endif
