// The random source: an MT19937 generator whose 624 state words are filled
// by a small rotating linear congruential seeder, not by the usual MT19937
// initialisation. Every random choice of a generation comes from one
// random_source value, in a fixed order, so one seed always gives the same
// map. The source is a plain value: each generation owns its own, and any
// number of them can draw at the same time in different threads.
//
//   random_seed(r, seed)        restart the stream from a seed
//   random_next(r)              next 32-bit number (seeds with 0 if never seeded)
//   random_unit(r)              next number times 2^-32, in [0, 1)
//   random_between(r, lo, hi)   lo + next % (hi - lo + 1), both ends included
//
// The seeding generator's own steps are internal (random/detail/seeder.h).
//
// Each drawing call consumes exactly one 32-bit number. A default-constructed
// source is "never seeded": its first draw seeds it with 0.
#pragma once

#include <cstdint>

namespace vxlforge {

constexpr uint32_t random_state_words = 624;

// The seeder's step and output mix, and MT19937's constants: named here for
// every implementation of the stream (random.cpp, and the many-seed lanes of
// generate/placement_stage.h).
constexpr uint32_t random_seeder_multiplier = 2147001325u;
constexpr uint32_t random_seeder_increment = 715136305u;
constexpr uint32_t random_seeder_mix = 0x31415926u;
constexpr uint32_t random_shift_distance = 397;  // word k mixes with word k + 397
constexpr uint32_t random_twist_matrix = 0x9908B0DFu;
constexpr uint32_t random_upper_mask = 0x80000000u;
constexpr uint32_t random_temper_b = 0x9D2C5680u;
constexpr uint32_t random_temper_c = 0xEFC60000u;

struct random_source {
  uint32_t state[random_state_words] = {};        // the MT19937 state block
  uint32_t position = random_state_words + 1;     // 0..623 next word, 624 used up, above: never seeded
  uint32_t seeder_state = 0;                      // state of the seeding generator
};

void random_seed(random_source& r, int32_t seed);
uint32_t random_next(random_source& r);
double random_unit(random_source& r);
uint32_t random_between(random_source& r, uint32_t lo, uint32_t hi);

}  // namespace vxlforge
