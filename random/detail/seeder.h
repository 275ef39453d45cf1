// Internal to the random library: the seeding generator that random_seed
// (random/random.h) borrows, for its own file and the tests.
//
//   random_seeder_next(r)       one step of the seeding generator
//   random_seeder_swap(r, v)    replace the seeder's state, return the old one
#pragma once

#include <cstdint>

#include "random/random.h"

namespace vxlforge {

uint32_t random_seeder_next(random_source& r);
uint32_t random_seeder_swap(random_source& r, uint32_t value);

}  // namespace vxlforge
