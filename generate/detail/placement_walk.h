// Internal to the placement stage: the walk of generate/placement_stage.h
// (how it works is told there) written once over a lane type of eight
// 32-bit lanes, for generate/placement_avx2.cpp (AVX2, its lanes in
// generate/detail/placement_avx2_lanes.h) and
// generate/placement_simd128.cpp (WebAssembly SIMD).
//
// A lane type L supplies V (eight uint32 lanes) and:
//   splat(v), load(p), store(p, v)      eight words
//   add, sub, mul (low 32 bits), bit_and, bit_or, bit_xor (a, b)
//   and_not(a, b)                        ~a & b
//   shift_left(v, n), shift_right(v, n)  logical shifts of each lane
//   odd_lanes(v)                         all ones where bit 0 is set, else 0
//   greater(a, b)                        all ones where a > b as int32
//   select(m, a, b)                      a where the mask m is set, else b
//   mul_high(v, m)                       (v * m) >> 32 of each lane, unsigned
//   lane_numbers()                       0, 1, ..., 7
//   near_lanes(xy, site, limit)          all ones where the squared distance
//                                        of x + (y << 16) to site is below limit
//   lane_bits(m)                         the mask as bits, lane i at bit i
//
// A file that compiles this for another instruction set defines
// PLACEMENT_LANES_TARGET (for example __attribute__((target("avx2"))))
// before including it; everything here is in an anonymous namespace, so
// each file has its own copy compiled for its own target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "generate/detail/placement_lanes.h"
#include "generate/detail/placement_stream.h"

#ifndef PLACEMENT_LANES_TARGET
#define PLACEMENT_LANES_TARGET
#endif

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

template <class L>
PLACEMENT_LANES_TARGET inline typename L::V remainder(typename L::V v, divisor d) {
  const typename L::V q = L::shift_right(L::mul_high(v, d.m), d.s);
  return L::sub(v, L::mul(q, L::splat(d.d)));
}

// The 624 seeded words, the seeder's outputs for steps 1..624: word n is
// output n + 1, at phase p and index i with n = 3 i + p - 1; each vector holds
// 8 consecutive indices (steps 3 apart), each 24 steps after the last.
template <class L>
PLACEMENT_LANES_TARGET void seed_stream(stream& st, uint32_t seed) {
  using V = typename L::V;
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
  const V a = L::splat(jump_multiplier), c = L::splat(jump_increment);
  for (int p = 0; p < phases; ++p) {
    uint32_t first[lanes];
    for (int k = 0; k < lanes; ++k) first[k] = states[phases * k + p + first_word_at + 1];  // step n + 1 of word n
    V state = L::load(first);
    for (int i = 0; i < first_made + lanes; i += lanes) {
      const V swapped = L::bit_or(L::shift_left(state, 16), L::shift_right(state, 16));
      L::store(st.raw[p] + i, L::bit_xor(swapped, L::splat(random_seeder_mix)));
      state = L::add(L::mul(state, a), c);
    }
  }
  st.base = 0;
  st.end = first_made;
}

template <class L>
PLACEMENT_LANES_TARGET typename L::V temper(typename L::V v) {
  v = L::bit_xor(v, L::shift_right(v, 11));
  v = L::bit_xor(v, L::bit_and(L::shift_left(v, 7), L::splat(random_temper_b)));
  v = L::bit_xor(v, L::bit_and(L::shift_left(v, 15), L::splat(random_temper_c)));
  return L::bit_xor(v, L::shift_right(v, 18));
}

// Phase p's entry at `at` (an index into the arrays) from its three sources.
template <class L>
PLACEMENT_LANES_TARGET typename L::V make_entry(const stream& st, int p, int64_t at) {
  using V = typename L::V;
  const uint32_t* first = st.raw[back_phase(p, back_first)] + at + back_index(p, back_first);
  const uint32_t* next = st.raw[back_phase(p, back_next)] + at + back_index(p, back_next);
  const uint32_t* shifted = st.raw[back_phase(p, back_shifted)] + at + back_index(p, back_shifted);
  const V y = L::bit_or(L::bit_and(L::load(first), L::splat(random_upper_mask)),
                        L::and_not(L::splat(random_upper_mask), L::load(next)));
  return L::bit_xor(L::bit_xor(L::load(shifted), L::shift_right(y, 1)),
                    L::bit_and(L::odd_lanes(y), L::splat(random_twist_matrix)));
}

// Makes entries until index `need` (absolute, not yet minus base) exists.
template <class L>
PLACEMENT_LANES_TARGET void extend_stream(stream& st, int64_t need) {
  using V = typename L::V;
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
      V v = make_entry<L>(st, p, at);
      if (st.end == first_made) {  // the seeded words among the first made keep their values
        const V word = L::add(L::mul(L::add(L::lane_numbers(), L::splat(first_made)), L::splat(phases)),
                              L::splat(uint32_t(p + first_word_at)));
        v = L::select(L::greater(L::splat(words), word), L::load(st.raw[p] + at), v);
      }
      L::store(st.raw[p] + at, v);
      L::store(st.drawn[p] + at, temper<L>(v));
    }
    st.end += lanes;
  }
}

// The candidates of 8 attempts from their draws, as x + (y << 16).
template <class L>
PLACEMENT_LANES_TARGET typename L::V candidates(const stream& st, int64_t at) {
  using V = typename L::V;
  const V x = L::add(L::shift_right(L::load(st.drawn[0] + at), 24), L::splat(placement_x_first));
  const V inner = L::bit_and(L::greater(x, L::splat(placement_inner_x_first - 1)),
                             L::greater(L::splat(placement_inner_x_last + 1), x));
  const V threshold = L::sub(L::splat(placement_outer_threshold),
                             L::bit_and(inner, L::splat(placement_outer_threshold - placement_inner_threshold)));
  const V near = L::greater(threshold, remainder<L>(L::load(st.drawn[1] + at), choice_divisor));
  const V y_draw = L::load(st.drawn[2] + at);
  const V near_y = L::add(remainder<L>(y_draw, near_divisor), L::splat(placement_near_y_first));
  const V far_y = L::add(remainder<L>(y_draw, far_divisor), L::splat(placement_far_y_first));
  return L::bit_or(x, L::shift_left(L::select(near, near_y, far_y), 16));
}

// Lanes of `xy` at least the spacing away from every site (x + (y << 16)).
template <class L>
PLACEMENT_LANES_TARGET unsigned clear_lanes(typename L::V xy, const typename L::V* sites, int count) {
  typename L::V clear = L::splat(0xFFFFFFFFu);
  for (int k = 0; k < count; ++k)
    clear = L::and_not(L::near_lanes(xy, sites[k], uint32_t(tower_spacing_squared)), clear);
  return L::lane_bits(clear);
}

// Records the clear candidates of one batch in attempt order; true when the
// seventh is recorded (attempts then counts up to it), or a site too close
// to an earlier one (last_site_too_close).
template <class L>
PLACEMENT_LANES_TARGET bool record_clear(typename L::V xy, unsigned clear, int batch_first, tower_sites& out,
                                         typename L::V* sites, int32_t closest_squared) {
  alignas(32) uint32_t words_of[lanes];
  L::store(words_of, xy);
  int32_t packed[lanes];
  std::memcpy(packed, words_of, sizeof packed);
  while (clear != 0) {
    int j = __builtin_ctz(clear);
    int x = packed[j] & 0xFFFF, y = packed[j] >> 16;
    out.x[out.count] = x;
    out.y[out.count] = y;
    sites[out.count] = L::splat(uint32_t(packed[j]));
    if (++out.count == tower_limit || last_site_too_close(out, closest_squared)) {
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

template <class L>
PLACEMENT_LANES_TARGET tower_sites place_one_seed(stream& st, uint32_t seed, int32_t closest_squared) {
  static_assert(placement_attempt_limit % lanes == 0, "every batch is whole");
  seed_stream<L>(st, seed);
  tower_sites out;
  typename L::V sites[tower_limit];
  for (int a = 0; a < placement_attempt_limit; a += lanes) {
    int64_t entry = origin + a;  // attempt a's draws
    if (st.end < entry + lanes) extend_stream<L>(st, entry + lanes + made_ahead);
    const typename L::V xy = candidates<L>(st, entry - st.base);
    unsigned clear = clear_lanes<L>(xy, sites, out.count);
    if (clear != 0 && record_clear<L>(xy, clear, a, out, sites, closest_squared)) return out;
  }
  out.attempts = placement_attempt_limit;
  return out;
}

template <class L>
PLACEMENT_LANES_TARGET void place_seeds_in(const uint32_t* seeds, size_t count, tower_sites* out,
                                           int32_t closest_squared) {
  stream st;
  for (size_t i = 0; i < count; ++i) out[i] = place_one_seed<L>(st, seeds[i], closest_squared);
}

}  // namespace
}  // namespace vxlforge::detail
