// The placement stage in AVX-512 lanes, sixteen attempts at once (the stream
// in phases as generate/placement_stage.h tells, sixteen entries a vector).
// Compiled for every x86-64 build with the instructions enabled per
// function, and called only when the processor has AVX-512F and AVX-512BW.
//
// Unlike the AVX2 lanes, no tempered copy of the stream is kept: each batch
// of sixteen attempts makes its three entries (x, choice and y draws) from
// the untempered words behind them, tempers them in registers and tests the
// candidates at once. A batch's sources are all at least 75 entries behind
// it, so the entries of one batch never wait for each other, and the loop
// takes two batches a step with one branch for both: the step's work has
// few long chains of dependent instructions and the branch predictor few
// chances to miss.
#if defined(__x86_64__)

#include <cstring>

#include "generate/detail/placement_lanes.h"
#include "generate/detail/placement_stream.h"
#include "threads/x86_intrinsics.h"

#define PLACEMENT_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace vxlforge::detail {
namespace {

constexpr int lanes = 16;
constexpr int words = stream_words;
constexpr int phases = stream_phases;

// Position q of phase p holds stream word 3 q + p + word_at_zero; attempt a's
// three draws are position origin + a of the three phases, so a batch of
// sixteen attempts is one aligned vector of each phase.
constexpr int origin = ((first_placement_word + phases - 1) / phases + lanes - 1) / lanes * lanes;  // 224
constexpr int word_at_zero = first_placement_word - phases * origin;                                // -25
constexpr int word_at(int q, int p) { return phases * q + p + word_at_zero; }
static_assert(back_index(phases - 1, back_shifted) <= -lanes, "a vector's sources are all made before it");
// The first vector that holds a word made from others (word 624); its
// seeded lanes are put back after it is made.
constexpr int first_made = (words - word_at_zero) / phases / lanes * lanes;  // 208
static_assert(word_at(first_made, 0) < words && word_at(origin, 0) == first_placement_word);
// The seeder's vectors start where word 0's position is, 8 lanes before
// first_made's vector ends, so that every lane is a step at or after the seed.
constexpr int first_seeded = (0 - word_at_zero) / phases;  // 8: word -1, 0 and 1 at phases 0, 1, 2
static_assert(word_at(first_seeded, 0) == -1 && word_at(first_seeded, 1) == 0);
constexpr int seeded_vectors = (origin - first_seeded + lanes - 1) / lanes;  // 14, to position 231

// A seed's untempered words, by phase. When a batch would pass the end, the
// last `kept` positions (every source a later word needs) move to the front.
constexpr int capacity = 1024;
constexpr int kept = -back_index(0, back_first);  // 208
static_assert(kept % lanes == 0 && kept >= origin - first_made);
struct stream {
  alignas(64) uint32_t raw[phases][capacity];
};

// The seeder's state after k steps is A_k * seed + C_k.
struct seeder_jump {
  uint32_t multiplier = 1, increment = 0;
};
constexpr seeder_jump seeder_steps(int k) {
  seeder_jump j;
  for (int i = 0; i < k; ++i) {
    j.multiplier *= random_seeder_multiplier;
    j.increment = j.increment * random_seeder_multiplier + random_seeder_increment;
  }
  return j;
}
// Word n is the seeder's output after step n + 1: lane i of phase p's first
// vector is word word_at(first_seeded + i, p), step 3 i + p.
struct first_steps {
  uint32_t multiplier[phases][lanes], increment[phases][lanes];
};
constexpr first_steps make_first_steps() {
  first_steps f{};
  for (int p = 0; p < phases; ++p)
    for (int i = 0; i < lanes; ++i) {
      seeder_jump j = seeder_steps(word_at(first_seeded + i, p) + 1);
      f.multiplier[p][i] = j.multiplier;
      f.increment[p][i] = j.increment;
    }
  return f;
}
constexpr first_steps seeder_first = make_first_steps();
constexpr seeder_jump seeder_vector_step = seeder_steps(phases * lanes);  // one vector on: 48 steps

// The spacing test takes dx and dy as the 16-bit halves of x - sx packed
// as x + (y << 16): exact while every coordinate fits 15 bits, and
// dx * dx + dy * dy (one multiply-add of pairs) fits 31 bits.
constexpr int most_coordinate = int(placement_far_y_last) > placement_x_first + 255 ? int(placement_far_y_last)
                                                                                   : placement_x_first + 255;
static_assert(most_coordinate < (1 << 15) && 2 * most_coordinate * most_coordinate < (1ll << 31));

// A site at x = 0, y = 0 is farther than the spacing from every candidate
// (x is at least 160): what the sites not yet recorded hold.
static_assert(placement_x_first * placement_x_first >= tower_spacing_squared);

// vpternlogd's table for f(a, b, c), bit by bit.
constexpr int ternary(int (*f)(int, int, int)) { return f(0xF0, 0xCC, 0xAA) & 0xFF; }
constexpr int pick_by_mask = ternary([](int a, int b, int c) { return (a & c) | (b & ~c); });
constexpr int xor_masked = ternary([](int a, int b, int c) { return a ^ (b & c); });

PLACEMENT_AVX512 inline __m512i splat(uint32_t v) { return _mm512_set1_epi32(int(v)); }
PLACEMENT_AVX512 inline __m512i far_site() { return _mm512_setzero_si512(); }
PLACEMENT_AVX512 inline __m512i load(const uint32_t* p) { return _mm512_loadu_si512(p); }
PLACEMENT_AVX512 inline void store(uint32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

// floor(v * m / 2^(32 + s)) in every lane, each lane with its own m.
PLACEMENT_AVX512 inline __m512i high_product(__m512i v, __m512i m, int s) {
  __m512i even = _mm512_srli_epi64(_mm512_mul_epu32(v, m), 32 + s);
  __m512i odd = _mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(v, 32), _mm512_srli_epi64(m, 32)), s);
  return _mm512_mask_mov_epi32(even, 0xAAAA, odd);
}

PLACEMENT_AVX512 inline __m512i remainder(__m512i v, divisor d) {
  return _mm512_sub_epi32(v, _mm512_mullo_epi32(high_product(v, splat(d.m), d.s), splat(d.d)));
}

PLACEMENT_AVX512 void seed_stream(stream& st, uint32_t seed) {
  const __m512i a = splat(seeder_vector_step.multiplier), c = splat(seeder_vector_step.increment);
  for (int p = 0; p < phases; ++p) {
    __m512i state = _mm512_add_epi32(_mm512_mullo_epi32(load(seeder_first.multiplier[p]), splat(seed)),
                                     load(seeder_first.increment[p]));
    for (int v = 0; v < seeded_vectors; ++v) {
      // The output: the state's halves swapped, mixed with a constant.
      store(st.raw[p] + first_seeded + v * lanes, _mm512_xor_si512(_mm512_rol_epi32(state, 16), splat(random_seeder_mix)));
      state = _mm512_add_epi32(_mm512_mullo_epi32(state, a), c);
    }
  }
}

// Phase p's entry at position `at` from its three sources, untempered.
PLACEMENT_AVX512 inline __m512i make_entry(const stream& st, int p, int at) {
  __m512i first = load(st.raw[back_phase(p, back_first)] + at + back_index(p, back_first));
  __m512i next = load(st.raw[back_phase(p, back_next)] + at + back_index(p, back_next));
  __m512i shifted = load(st.raw[back_phase(p, back_shifted)] + at + back_index(p, back_shifted));
  __m512i y = _mm512_ternarylogic_epi32(first, next, splat(random_upper_mask), pick_by_mask);
  __m512i v = _mm512_xor_si512(shifted, _mm512_srli_epi32(y, 1));
  return _mm512_mask_xor_epi32(v, _mm512_test_epi32_mask(y, splat(1)), v, splat(random_twist_matrix));
}

// The tempering but its last step, which leaves the top 18 bits as they are.
PLACEMENT_AVX512 inline __m512i temper_top(__m512i v) {
  v = _mm512_xor_si512(v, _mm512_srli_epi32(v, 11));
  v = _mm512_ternarylogic_epi32(v, _mm512_slli_epi32(v, 7), splat(random_temper_b), xor_masked);
  return _mm512_ternarylogic_epi32(v, _mm512_slli_epi32(v, 15), splat(random_temper_c), xor_masked);
}

PLACEMENT_AVX512 inline __m512i temper(__m512i v) {
  v = temper_top(v);
  return _mm512_xor_si512(v, _mm512_srli_epi32(v, 18));
}

// Makes and stores phase p's entry at `at`; returns it tempered: the draws
// (the x draws, of which only the top byte counts, with their top 18 bits
// tempered).
PLACEMENT_AVX512 inline __m512i next_draws(stream& st, int p, int at) {
  __m512i v = make_entry(st, p, at);
  store(st.raw[p] + at, v);
  return p == 0 ? temper_top(v) : temper(v);
}

// The vector at first_made: its lanes below word 624 keep their seeded words.
PLACEMENT_AVX512 void make_first_vector(stream& st) {
  for (int p = 0; p < phases; ++p) {
    __mmask16 seeded = 0;
    for (int i = 0; i < lanes; ++i) seeded |= __mmask16(word_at(first_made + i, p) < words) << i;
    __m512i v = make_entry(st, p, first_made);
    store(st.raw[p] + first_made, _mm512_mask_mov_epi32(v, seeded, load(st.raw[p] + first_made)));
  }
}

// The candidates of sixteen attempts from their draws, as x + (y << 16).
PLACEMENT_AVX512 inline __m512i candidates(__m512i x_draw, __m512i choice_draw, __m512i y_draw) {
  __m512i top = _mm512_srli_epi32(x_draw, 24);  // x - 160: the draw's top byte
  __mmask16 inner = _mm512_cmple_epu32_mask(_mm512_sub_epi32(top, splat(placement_inner_x_first - placement_x_first)),
                                            splat(placement_inner_x_last - placement_inner_x_first));
  __m512i threshold = _mm512_mask_blend_epi32(inner, splat(placement_outer_threshold), splat(placement_inner_threshold));
  __mmask16 near = _mm512_cmplt_epu32_mask(remainder(choice_draw, choice_divisor), threshold);
  // Both y ranges' values, then the one the choice picks: neither waits for
  // the choice.
  __m512i near_y = _mm512_add_epi32(remainder(y_draw, near_divisor), splat(placement_near_y_first));
  __m512i far_y = _mm512_add_epi32(remainder(y_draw, far_divisor), splat(placement_far_y_first));
  __m512i y = _mm512_mask_blend_epi32(near, far_y, near_y);
  __m512i x = _mm512_add_epi32(top, splat(placement_x_first));
  return _mm512_or_si512(x, _mm512_slli_epi32(y, 16));
}

// The lanes of `xy` at least the spacing away from `site` (both x + (y << 16)),
// among `lanes_in`.
PLACEMENT_AVX512 inline __mmask16 clear_of(__mmask16 lanes_in, __m512i xy, __m512i site) {
  __m512i d = _mm512_sub_epi16(xy, site);  // dx and dy in the two 16-bit halves
  return _mm512_mask_cmpge_epi32_mask(lanes_in, _mm512_madd_epi16(d, d), splat(uint32_t(tower_spacing_squared)));
}

// The squared distance from each candidate of `xy` to its nearest site:
// every batch takes all six, the unrecorded ones far_site(), so that the
// distances do not wait for each other.
constexpr int sites_checked = tower_limit - 1;  // the last tower ends placement when recorded
PLACEMENT_AVX512 inline __m512i nearest_site(__m512i xy, const __m512i* sites) {
  static_assert(sites_checked == 6);
  __m512i d[sites_checked];
  for (int k = 0; k < sites_checked; ++k) {
    __m512i dxy = _mm512_sub_epi16(xy, sites[k]);
    d[k] = _mm512_madd_epi16(dxy, dxy);
  }
  return _mm512_min_epu32(_mm512_min_epu32(_mm512_min_epu32(d[0], d[1]), _mm512_min_epu32(d[2], d[3])),
                          _mm512_min_epu32(d[4], d[5]));
}

// Each step of the placement loop takes two batches, so that the second's
// draws and tests overlap the first's.
constexpr int batches_a_step = 2;
constexpr int step_attempts = batches_a_step * lanes;

// The lanes of the batch from attempt a on that are below the attempt limit.
inline __mmask16 below_limit(int a) {
  const int left = placement_attempt_limit - a;
  return left >= lanes ? __mmask16(0xFFFF) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
}

// Records the clear candidates of one step (bit b * 16 + i of `clear`: lane i
// of batch b) in attempt order; true when the last tower is recorded
// (attempts then counts up to it), or a site too close to an earlier one.
PLACEMENT_AVX512 bool record_clear(const __m512i* xy, uint32_t clear, int step_first, tower_sites& out,
                                   __m512i* sites, int32_t closest_squared) {
  static_assert(batches_a_step == 2, "two batches' lanes in one 32-bit mask");
  alignas(64) uint32_t packed[step_attempts];
  _mm512_store_si512(packed, xy[0]);
  _mm512_store_si512(packed + lanes, xy[1]);
  while (clear != 0) {
    int j = __builtin_ctz(clear);
    out.x[out.count] = int32_t(packed[j] & 0xFFFF);
    out.y[out.count] = int32_t(packed[j] >> 16);
    sites[out.count] = splat(packed[j]);
    if (++out.count == tower_limit || last_site_too_close(out, closest_squared)) {
      out.attempts = step_first + j + 1;
      return true;
    }
    // The later attempts, checked against the new site as well.
    const uint32_t later = clear & ~((2u << j) - 1);
    const __m512i site = sites[out.count - 1];
    clear = uint32_t(clear_of(__mmask16(later), xy[0], site)) |
            uint32_t(clear_of(__mmask16(later >> lanes), xy[1], site)) << lanes;
  }
  return false;
}

PLACEMENT_AVX512 tower_sites place_one_seed(stream& st, uint32_t seed, int32_t closest_squared) {
  seed_stream(st, seed);
  make_first_vector(st);
  tower_sites out;
  __m512i sites[tower_limit];
  for (__m512i& site : sites) site = far_site();
  int at = origin;
  for (int a = 0; a < placement_attempt_limit; a += step_attempts, at += step_attempts) {
    if (at + step_attempts > capacity) {
      for (int p = 0; p < phases; ++p) std::memmove(st.raw[p], st.raw[p] + at - kept, kept * sizeof(uint32_t));
      at = kept;
    }
    __m512i xy[batches_a_step];
    uint32_t clear = 0;
    for (int b = 0; b < batches_a_step; ++b) {
      const int entry = at + b * lanes;
      xy[b] = candidates(next_draws(st, 0, entry), next_draws(st, 1, entry), next_draws(st, 2, entry));
      // The last batches may reach past the attempt limit.
      clear |= uint32_t(_mm512_mask_cmpge_epu32_mask(below_limit(a + b * lanes), nearest_site(xy[b], sites),
                                                     splat(uint32_t(tower_spacing_squared))))
               << (b * lanes);
    }
    if (clear != 0 && record_clear(xy, clear, a, out, sites, closest_squared)) return out;
  }
  out.attempts = placement_attempt_limit;
  return out;
}

}  // namespace

PLACEMENT_AVX512 void place_seeds_avx512(const uint32_t* seeds, size_t count, tower_sites* out,
                                         int32_t closest_squared) {
  stream st;
  for (size_t i = 0; i < count; ++i) out[i] = place_one_seed(st, seeds[i], closest_squared);
}

}  // namespace vxlforge::detail

#endif
