// The placement stage in AVX2 lanes (generate/placement_stage.h tells how it
// works). Compiled for every x86-64 build with the instructions enabled per
// function, and called only when the processor has them.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "generate/detail/placement_lanes.h"
#include "random/random.h"
#include "terrain/terrain.h"

#define PLACEMENT_AVX2 __attribute__((target("avx2")))

// The placement test builds this file a second time with one lane made
// wrong, under another name, to show that its comparison with the one-seed
// definition catches a fault in a single lane.
#if defined(VXLFORGE_PLACEMENT_WRONG_LANE)
#define place_seeds_avx2 place_seeds_avx2_wrong_lane
#endif

namespace vxlforge::detail {
namespace {

constexpr int lanes = 8;
constexpr int words = int(random_state_words);
// A word of the stream is made from the words this far behind it.
constexpr int back_first = words;                                   // n - 624
constexpr int back_next = words - 1;                                // n - 623
constexpr int back_shifted = words - int(random_shift_distance);    // n - 227
// Placement's first draw is stream word 624 + 23 (the terrain's come first).
constexpr int64_t first_placement_word = words + terrain_draw_count;
constexpr int batch_words = lanes * placement_draws_per_attempt;    // words of 8 attempts
static_assert(placement_draws_per_attempt == 3, "the lanes gather x, choice and y of each attempt");

// The stream of one seed: words [base, end) of the untempered array and
// their tempered draws. Older words than end - 624 are never read again, so
// when the buffer is full its last `kept` words move to the front.
constexpr int capacity = 4096;
constexpr int kept = words + 2 * lanes;
constexpr int made_ahead = 128;  // words made past a batch's need, so loads meet no fresh stores
struct stream {
  alignas(32) uint32_t raw[capacity];
  alignas(32) uint32_t drawn[capacity];
  int64_t base = 0;  // stream index of raw[0]
  int64_t end = 0;   // words made so far
};

// Exact division by a small constant: q = (v * m) >> (32 + s) for every
// 32-bit v, with m below 2^32 so that one 32 x 32 -> 64 multiply serves.
struct divisor {
  uint32_t d, m;
  int s;
};
constexpr divisor make_divisor(uint32_t d) {
  for (int s = 0; s < 32; ++s) {
    unsigned __int128 k = (unsigned __int128)1 << (32 + s);
    unsigned __int128 m = (k + d - 1) / d;
    if (m >> 32) break;
    // Exact for all v < 2^32 when (m * d - 2^k) * v stays below 2^k.
    if ((m * d - k) * 0xFFFFFFFFu < k) return {d, uint32_t(m), s};
  }
  return {d, 0, -1};
}
constexpr divisor choice_divisor = make_divisor(placement_choice_range);
constexpr divisor near_divisor = make_divisor(placement_near_y_last - placement_near_y_first + 1);
constexpr divisor far_divisor = make_divisor(placement_far_y_last - placement_far_y_first + 1);
static_assert(choice_divisor.s >= 0 && near_divisor.s >= 0 && far_divisor.s >= 0, "no exact multiplier");

PLACEMENT_AVX2 inline __m256i splat(uint32_t v) { return _mm256_set1_epi32(int(v)); }
PLACEMENT_AVX2 inline __m256i load(const uint32_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
PLACEMENT_AVX2 inline void store(uint32_t* p, __m256i v) { _mm256_storeu_si256((__m256i*)p, v); }

PLACEMENT_AVX2 inline __m256i remainder(__m256i v, divisor d) {
  __m256i m = splat(d.m);
  __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, m), 32);
  __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), m);
  __m256i q = _mm256_srli_epi32(_mm256_blend_epi32(even, odd, 0xAA), d.s);
  return _mm256_sub_epi32(v, _mm256_mullo_epi32(q, splat(d.d)));
}

// The 624 seeded words: the seeder's outputs for steps 1..624, eight
// consecutive steps per vector, each vector eight steps after the last.
PLACEMENT_AVX2 void seed_stream(stream& st, uint32_t seed) {
  uint32_t first[lanes], jump_multiplier = 1, jump_increment = 0, s = seed;
  for (int k = 0; k < lanes; ++k) {
    s = s * random_seeder_multiplier + random_seeder_increment;
    first[k] = s;
    jump_multiplier *= random_seeder_multiplier;
    jump_increment = jump_increment * random_seeder_multiplier + random_seeder_increment;
  }
  __m256i state = load(first), a = splat(jump_multiplier), c = splat(jump_increment);
  for (int k = 0; k < words; k += lanes) {
    __m256i swapped = _mm256_or_si256(_mm256_slli_epi32(state, 16), _mm256_srli_epi32(state, 16));
    store(st.raw + k, _mm256_xor_si256(swapped, splat(random_seeder_mix)));
    state = _mm256_add_epi32(_mm256_mullo_epi32(state, a), c);
  }
  st.base = 0;
  st.end = words;
}

PLACEMENT_AVX2 __m256i temper(__m256i v) {
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 11));
  v = _mm256_xor_si256(v, _mm256_and_si256(_mm256_slli_epi32(v, 7), splat(random_temper_b)));
  v = _mm256_xor_si256(v, _mm256_and_si256(_mm256_slli_epi32(v, 15), splat(random_temper_c)));
  return _mm256_xor_si256(v, _mm256_srli_epi32(v, 18));
}

// Makes words until `need` exist.
PLACEMENT_AVX2 void extend_stream(stream& st, int64_t need) {
  while (st.end < need) {
    if (st.end - st.base + lanes > capacity) {
      int64_t new_base = st.end - kept;
      std::memmove(st.raw, st.raw + (new_base - st.base), kept * sizeof(uint32_t));
      std::memmove(st.drawn, st.drawn + (new_base - st.base), kept * sizeof(uint32_t));
      st.base = new_base;
    }
    uint32_t* at = st.raw + (st.end - st.base);
    __m256i y = _mm256_or_si256(_mm256_and_si256(load(at - back_first), splat(random_upper_mask)),
                                _mm256_andnot_si256(splat(random_upper_mask), load(at - back_next)));
    __m256i odd = _mm256_srai_epi32(_mm256_slli_epi32(y, 31), 31);
    __m256i v = _mm256_xor_si256(_mm256_xor_si256(load(at - back_shifted), _mm256_srli_epi32(y, 1)),
                                 _mm256_and_si256(odd, splat(random_twist_matrix)));
    store(at, v);
    store(st.drawn + (st.end - st.base), temper(v));
    st.end += lanes;
  }
}

// Lane k of the result takes word 3k + phase of the 24 words a, b, c.
PLACEMENT_AVX2 __m256i gather_phase(__m256i a, __m256i b, __m256i c, int phase) {
  // Lanes taken from a, b and c: 0..2, 3..5, 6..7 for phase 0; 0..2, 3..4,
  // 5..7 for phase 1; 0..1, 2..4, 5..7 for phase 2.
  static const int32_t index[3][3][lanes] = {
      {{0, 3, 6, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 4, 7, 0, 0}, {0, 0, 0, 0, 0, 0, 2, 5}},
      {{1, 4, 7, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 5, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 3, 6}},
      {{2, 5, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 3, 6, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 4, 7}}};
  const __m256i* ix = (const __m256i*)index[phase];
  __m256i r = _mm256_permutevar8x32_epi32(a, _mm256_loadu_si256(ix));
  __m256i from_b = _mm256_permutevar8x32_epi32(b, _mm256_loadu_si256(ix + 1));
  __m256i from_c = _mm256_permutevar8x32_epi32(c, _mm256_loadu_si256(ix + 2));
  switch (phase) {
    case 0: return _mm256_blend_epi32(_mm256_blend_epi32(r, from_b, 0x38), from_c, 0xC0);
    case 1: return _mm256_blend_epi32(_mm256_blend_epi32(r, from_b, 0x18), from_c, 0xE0);
    default: return _mm256_blend_epi32(_mm256_blend_epi32(r, from_b, 0x1C), from_c, 0xE0);
  }
}

// The candidates of 8 attempts from their 24 draws, as x + (y << 16).
PLACEMENT_AVX2 __m256i candidates(const uint32_t* draws) {
  __m256i a = load(draws), b = load(draws + lanes), c = load(draws + 2 * lanes);
  __m256i x = _mm256_add_epi32(_mm256_srli_epi32(gather_phase(a, b, c, 0), 24), splat(placement_x_first));
  __m256i inner = _mm256_and_si256(_mm256_cmpgt_epi32(x, splat(placement_inner_x_first - 1)),
                                   _mm256_cmpgt_epi32(splat(placement_inner_x_last + 1), x));
  __m256i threshold = _mm256_sub_epi32(
      splat(placement_outer_threshold),
      _mm256_and_si256(inner, splat(placement_outer_threshold - placement_inner_threshold)));
  __m256i near = _mm256_cmpgt_epi32(threshold, remainder(gather_phase(a, b, c, 1), choice_divisor));
  __m256i y_draw = gather_phase(a, b, c, 2);
#if defined(VXLFORGE_PLACEMENT_WRONG_LANE)
  y_draw = _mm256_permutevar8x32_epi32(y_draw, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 6));  // lane 7 reads lane 6
#endif
  __m256i near_y = _mm256_add_epi32(remainder(y_draw, near_divisor), splat(placement_near_y_first));
  __m256i far_y = _mm256_add_epi32(remainder(y_draw, far_divisor), splat(placement_far_y_first));
  __m256i y = _mm256_blendv_epi8(far_y, near_y, near);
  return _mm256_or_si256(x, _mm256_slli_epi32(y, 16));
}

// Lanes of `xy` at least the spacing away from every site (x + (y << 16)).
PLACEMENT_AVX2 unsigned clear_lanes(__m256i xy, const __m256i* sites, int count) {
  __m256i clear = _mm256_set1_epi32(-1), limit = splat(uint32_t(tower_spacing_squared));
  for (int k = 0; k < count; ++k) {
    __m256i d = _mm256_sub_epi16(xy, sites[k]);  // dx and dy in the two 16-bit halves
    clear = _mm256_andnot_si256(_mm256_cmpgt_epi32(limit, _mm256_madd_epi16(d, d)), clear);
  }
  return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(clear)));
}

// Records the clear candidates of one batch in attempt order; true when the
// seventh is recorded (attempts then counts up to it).
PLACEMENT_AVX2 bool record_clear(__m256i xy, unsigned clear, int batch_first, tower_sites& out, __m256i* sites) {
  alignas(32) int32_t packed[lanes];
  _mm256_store_si256((__m256i*)packed, xy);
  while (clear != 0) {
    int j = __builtin_ctz(clear);
    int x = packed[j] & 0xFFFF, y = packed[j] >> 16;
    out.x[out.count] = x;
    out.y[out.count] = y;
    sites[out.count] = _mm256_set1_epi32(packed[j]);
    if (++out.count == tower_limit) {
      out.attempts = batch_first + j + 1;
      return true;
    }
    clear &= ~((2u << j) - 1);  // the later attempts, checked against the new site
    for (unsigned rest = clear; rest != 0; rest &= rest - 1) {
      int i = __builtin_ctz(rest), dx = (packed[i] & 0xFFFF) - x, dy = (packed[i] >> 16) - y;
      if (dx * dx + dy * dy < tower_spacing_squared) clear &= ~(1u << i);
    }
  }
  return false;
}

PLACEMENT_AVX2 tower_sites place_one_seed(stream& st, uint32_t seed) {
  static_assert(placement_attempt_limit % lanes == 0, "every batch is whole");
  seed_stream(st, seed);
  tower_sites out;
  __m256i sites[tower_limit];
  for (int a = 0; a < placement_attempt_limit; a += lanes) {
    int64_t first = first_placement_word + int64_t(a) * placement_draws_per_attempt;
    if (st.end < first + batch_words) extend_stream(st, first + batch_words + made_ahead);
    __m256i xy = candidates(st.drawn + (first - st.base));
    unsigned clear = clear_lanes(xy, sites, out.count);
    if (clear != 0 && record_clear(xy, clear, a, out, sites)) return out;
  }
  out.attempts = placement_attempt_limit;
  return out;
}

}  // namespace

PLACEMENT_AVX2 void place_seeds_avx2(const uint32_t* seeds, size_t count, tower_sites* out) {
  stream st;
  for (size_t i = 0; i < count; ++i) out[i] = place_one_seed(st, seeds[i]);
}

}  // namespace vxlforge::detail

#endif
