#include "random/random.h"

#include "random/detail/seeder.h"

namespace vxlforge {

uint32_t random_seeder_next(random_source& r) {
  uint32_t s = r.seeder_state * random_seeder_multiplier + random_seeder_increment;
  r.seeder_state = s;
  // Output from the new state: its halves swapped, mixed with a constant.
  return ((s << 16) + (s >> 16)) ^ random_seeder_mix;
}

uint32_t random_seeder_swap(random_source& r, uint32_t value) {
  uint32_t old = r.seeder_state;
  r.seeder_state = value;
  return old;
}

void random_seed(random_source& r, int32_t seed) {
  // Seeding borrows the seeder and hands its state back, so it is a pure
  // function of the seed.
  uint32_t saved = random_seeder_swap(r, static_cast<uint32_t>(seed));
  for (uint32_t k = 0; k < random_state_words; ++k) r.state[k] = random_seeder_next(r);
  random_seeder_swap(r, saved);
  r.position = random_state_words;
}

// Standard MT19937 block step, in place: words from k = 227 on already mix
// with words renewed earlier in the same pass.
static void regenerate_block(uint32_t* state) {
  for (uint32_t k = 0; k < random_state_words; ++k) {
    uint32_t y = (state[k] & random_upper_mask) | (state[(k + 1) % random_state_words] & ~random_upper_mask);
    state[k] = state[(k + random_shift_distance) % random_state_words] ^ (y >> 1) ^ ((y & 1u) ? random_twist_matrix : 0u);
  }
}

uint32_t random_next(random_source& r) {
  if (r.position > random_state_words) random_seed(r, 0);
  if (r.position == random_state_words) {
    regenerate_block(r.state);
    r.position = 0;
  }
  uint32_t y = r.state[r.position++];
  y ^= y >> 11;
  y ^= (y << 7) & random_temper_b;
  y ^= (y << 15) & random_temper_c;
  y ^= y >> 18;
  return y;
}

double random_unit(random_source& r) {
  // Exact: a 32-bit integer times a power of two.
  return static_cast<double>(random_next(r)) * 0x1p-32;
}

uint32_t random_between(random_source& r, uint32_t lo, uint32_t hi) {
  uint32_t v = random_next(r);
  return lo + v % (hi - lo + 1u);
}

}  // namespace vxlforge
