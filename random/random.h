// The random source: one process-wide MT19937 generator whose 624 state words
// are filled by a small rotating linear congruential seeder, not by the usual
// MT19937 initialisation. Every random choice of a run comes from here, in a
// fixed order, so one seed always gives the same map.
//
//   random_seed(seed)          restart the stream from a seed
//   random_next()              next 32-bit number (seeds with 0 if never seeded)
//   random_unit()              next number times 2^-32, in [0, 1)
//   random_between(lo, hi)     lo + next % (hi - lo + 1), both ends included
//
// Each drawing call consumes exactly one 32-bit number.
#pragma once

#include <cstdint>

constexpr uint32_t random_state_words = 624;

extern uint32_t random_state[random_state_words];
extern uint32_t random_position;      // 0..623 next word, 624 used up, above: never seeded
extern uint32_t random_seeder_state;  // state of the seeding generator

void random_seed(int32_t seed);
uint32_t random_next();
double random_unit();
uint32_t random_between(uint32_t lo, uint32_t hi);

uint32_t random_seeder_next();
uint32_t random_seeder_swap(uint32_t value);
