#include "random/random.h"

uint32_t random_state[random_state_words];
uint32_t random_position = random_state_words + 1;  // never seeded
uint32_t random_seeder_state = 0;

uint32_t random_seeder_next() {
  uint32_t s = random_seeder_state * 2147001325u + 715136305u;
  random_seeder_state = s;
  // Output from the new state: its halves swapped, mixed with a constant.
  return ((s << 16) + (s >> 16)) ^ 0x31415926u;
}

uint32_t random_seeder_swap(uint32_t value) {
  uint32_t old = random_seeder_state;
  random_seeder_state = value;
  return old;
}

void random_seed(int32_t seed) {
  // Seeding borrows the seeder and hands its state back, so it is a pure
  // function of the seed.
  uint32_t saved = random_seeder_swap(static_cast<uint32_t>(seed));
  for (uint32_t k = 0; k < random_state_words; ++k) random_state[k] = random_seeder_next();
  random_seeder_swap(saved);
  random_position = random_state_words;
}

// Standard MT19937 block step, in place: words from k = 227 on already mix
// with words renewed earlier in the same pass.
static void regenerate_block() {
  for (uint32_t k = 0; k < random_state_words; ++k) {
    uint32_t y = (random_state[k] & 0x80000000u) |
                 (random_state[(k + 1) % random_state_words] & 0x7FFFFFFFu);
    random_state[k] = random_state[(k + 397) % random_state_words] ^ (y >> 1) ^
                      ((y & 1u) ? 0x9908B0DFu : 0u);
  }
}

uint32_t random_next() {
  if (random_position > random_state_words) random_seed(0);
  if (random_position == random_state_words) {
    regenerate_block();
    random_position = 0;
  }
  uint32_t y = random_state[random_position++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

double random_unit() {
  // Exact: a 32-bit integer times a power of two.
  return static_cast<double>(random_next()) * 0x1p-32;
}

uint32_t random_between(uint32_t lo, uint32_t hi) {
  uint32_t r = random_next();
  return lo + r % (hi - lo + 1u);
}
