// The placement stage in AVX2 lanes (generate/placement_stage.h tells how it
// works). Compiled for every x86-64 build with the instructions enabled per
// function, and called only when the processor has them.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "generate/detail/placement_lanes.h"
#include "generate/detail/placement_stream.h"

#define PLACEMENT_AVX2 __attribute__((target("avx2")))

namespace vxlforge::detail {
namespace {

constexpr int lanes = 8;
constexpr int words = stream_words;
constexpr int phases = stream_phases;

// The stream of one seed, kept by phase: word n = 647 + 3 j + p is entry j of
// phase p, so attempt a's x, choice and y draws are entry a of phases 0, 1
// and 2, eight attempts one aligned vector each. Entry j sits at index
// j + origin - base of its phase's arrays (`origin` puts word 0 at index 0
// of the first arrays). A word's three sources are then entries of fixed
// phases at fixed distances behind it.
constexpr int origin = (first_placement_word + phases - 1) / phases;  // 216
constexpr int first_word_at = first_placement_word - phases * origin;  // word of index 0, phase 0: -1
static_assert(back_index(phases - 1, back_shifted) <= -lanes, "a vector's sources are all made before it");
// The first index that holds a word made from others (word 624), rounded
// down to a whole vector: the vector at `first_made` is made, then its
// seeded lanes are put back.
constexpr int first_made = (words - first_word_at) / phases / lanes * lanes;  // 208

// When the arrays are full their last `kept` entries move to the front:
// enough for every source (624 words back) and for the entries made ahead.
constexpr int capacity = 1024;
constexpr int made_ahead = 6 * lanes;  // entries made past a batch's need, so loads meet no fresh stores
constexpr int kept = -back_index(0, back_first) + 2 * lanes + made_ahead;
struct stream {
  alignas(32) uint32_t raw[phases][capacity];    // untempered words
  alignas(32) uint32_t drawn[phases][capacity];  // the same tempered: the draws
  int64_t base = 0;  // index of element 0
  int64_t end = 0;   // index of the first entry not made yet, in every phase
};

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

// The 624 seeded words, the seeder's outputs for steps 1..624: word n is
// output n + 1, at phase p and index i with n = 3 i + p - 1; each vector holds
// 8 consecutive indices (steps 3 apart), each 24 steps after the last.
PLACEMENT_AVX2 void seed_stream(stream& st, uint32_t seed) {
  constexpr int step = phases * lanes;
  uint32_t states[step + phases], s = seed, jump_multiplier = 1, jump_increment = 0;
  for (int k = 0; k < step + phases; ++k) {
    states[k] = s;  // the state after k steps
    s = s * random_seeder_multiplier + random_seeder_increment;
  }
  for (int k = 0; k < step; ++k) {
    jump_multiplier *= random_seeder_multiplier;
    jump_increment = jump_increment * random_seeder_multiplier + random_seeder_increment;
  }
  __m256i a = splat(jump_multiplier), c = splat(jump_increment);
  for (int p = 0; p < phases; ++p) {
    uint32_t first[lanes];
    for (int k = 0; k < lanes; ++k) first[k] = states[phases * k + p + first_word_at + 1];  // step n + 1 of word n
    __m256i state = load(first);
    for (int i = 0; i < first_made + lanes; i += lanes) {
      __m256i swapped = _mm256_or_si256(_mm256_slli_epi32(state, 16), _mm256_srli_epi32(state, 16));
      store(st.raw[p] + i, _mm256_xor_si256(swapped, splat(random_seeder_mix)));
      state = _mm256_add_epi32(_mm256_mullo_epi32(state, a), c);
    }
  }
  st.base = 0;
  st.end = first_made;
}

PLACEMENT_AVX2 __m256i temper(__m256i v) {
  v = _mm256_xor_si256(v, _mm256_srli_epi32(v, 11));
  v = _mm256_xor_si256(v, _mm256_and_si256(_mm256_slli_epi32(v, 7), splat(random_temper_b)));
  v = _mm256_xor_si256(v, _mm256_and_si256(_mm256_slli_epi32(v, 15), splat(random_temper_c)));
  return _mm256_xor_si256(v, _mm256_srli_epi32(v, 18));
}

// Phase p's entry at `at` (an index into the arrays) from its three sources.
PLACEMENT_AVX2 __m256i make_entry(const stream& st, int p, int64_t at) {
  const uint32_t* first = st.raw[back_phase(p, back_first)] + at + back_index(p, back_first);
  const uint32_t* next = st.raw[back_phase(p, back_next)] + at + back_index(p, back_next);
  const uint32_t* shifted = st.raw[back_phase(p, back_shifted)] + at + back_index(p, back_shifted);
  __m256i y = _mm256_or_si256(_mm256_and_si256(load(first), splat(random_upper_mask)),
                              _mm256_andnot_si256(splat(random_upper_mask), load(next)));
  __m256i odd = _mm256_srai_epi32(_mm256_slli_epi32(y, 31), 31);
  return _mm256_xor_si256(_mm256_xor_si256(load(shifted), _mm256_srli_epi32(y, 1)),
                          _mm256_and_si256(odd, splat(random_twist_matrix)));
}

// Makes entries until index `need` (absolute, not yet minus base) exists.
PLACEMENT_AVX2 void extend_stream(stream& st, int64_t need) {
  while (st.end < need) {
    if (st.end - st.base + lanes > capacity) {
      int64_t new_base = st.end - kept;
      for (int p = 0; p < phases; ++p) {
        std::memmove(st.raw[p], st.raw[p] + (new_base - st.base), kept * sizeof(uint32_t));
        std::memmove(st.drawn[p], st.drawn[p] + (new_base - st.base), kept * sizeof(uint32_t));
      }
      st.base = new_base;
    }
    int64_t at = st.end - st.base;
    for (int p = 0; p < phases; ++p) {
      __m256i v = make_entry(st, p, at);
      if (st.end == first_made) {  // the seeded words among the first made keep their values
        __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        __m256i word = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(lane, splat(first_made)), splat(phases)),
                                        splat(uint32_t(p + first_word_at)));
        v = _mm256_blendv_epi8(v, load(st.raw[p] + at), _mm256_cmpgt_epi32(splat(words), word));
      }
      store(st.raw[p] + at, v);
      store(st.drawn[p] + at, temper(v));
    }
    st.end += lanes;
  }
}

// The candidates of 8 attempts from their draws, as x + (y << 16).
PLACEMENT_AVX2 __m256i candidates(const stream& st, int64_t at) {
  __m256i x = _mm256_add_epi32(_mm256_srli_epi32(load(st.drawn[0] + at), 24), splat(placement_x_first));
  __m256i inner = _mm256_and_si256(_mm256_cmpgt_epi32(x, splat(placement_inner_x_first - 1)),
                                   _mm256_cmpgt_epi32(splat(placement_inner_x_last + 1), x));
  __m256i threshold = _mm256_sub_epi32(
      splat(placement_outer_threshold),
      _mm256_and_si256(inner, splat(placement_outer_threshold - placement_inner_threshold)));
  __m256i near = _mm256_cmpgt_epi32(threshold, remainder(load(st.drawn[1] + at), choice_divisor));
  __m256i y_draw = load(st.drawn[2] + at);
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
    int64_t entry = origin + a;  // attempt a's draws
    if (st.end < entry + lanes) extend_stream(st, entry + lanes + made_ahead);
    __m256i xy = candidates(st, entry - st.base);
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
