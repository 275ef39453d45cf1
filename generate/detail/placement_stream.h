// Internal: what the SIMD placement lanes (the walk of
// generate/detail/placement_walk.h for AVX2 and WebAssembly, and
// generate/placement_avx512.cpp) share about a seed's stream kept in three
// phases (generate/placement_stage.h tells how) and about their divisions.
//
//   back_phase(p, back), back_index(p, back)
//       where the word `back` words behind an entry of phase p is: its phase
//       and how many entries behind (the entries of one phase are 3 words
//       apart)
//   make_divisor(d)   the multiplier and shift that divide every 32-bit
//                     value by d exactly; choice_divisor, near_divisor and
//                     far_divisor are placement's three
#pragma once

#include <cstdint>

#include "random/random.h"
#include "terrain/terrain.h"
#include "towers/placement.h"

namespace vxlforge::detail {

constexpr int stream_words = int(random_state_words);
constexpr int stream_phases = placement_draws_per_attempt;  // x, choice, y
static_assert(stream_phases == 3, "each attempt draws x, choice and y");
// A word of the stream is made from the words this far behind it.
constexpr int back_first = stream_words;                                 // n - 624
constexpr int back_next = stream_words - 1;                              // n - 623
constexpr int back_shifted = stream_words - int(random_shift_distance);  // n - 227
// Placement's first draw is stream word 624 + 23 (the terrain's come first).
constexpr int first_placement_word = stream_words + terrain_draw_count;

constexpr int back_phase(int p, int back) { return ((p - back) % stream_phases + stream_phases) % stream_phases; }
constexpr int back_index(int p, int back) { return (p - back - back_phase(p, back)) / stream_phases; }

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

}  // namespace vxlforge::detail
