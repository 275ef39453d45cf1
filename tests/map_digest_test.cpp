// Whole maps pinned by size and digest. Every stage is checked against its
// own known values elsewhere; this pins the complete file for a few seeds so
// that any compiler, optimisation level or sanitizer build that changes a
// single byte of a map fails here. Every build the test workflows make runs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mapfile/vxl_writer.h"
#include "random/random.h"
#include "towers/generate.h"
#include "world/world.h"

namespace {

// 64-bit FNV-1a: small, stable across platforms and libraries.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The bytes vxlforge -s seed [-d] writes, made in this process.
std::vector<uint8_t> map_bytes(int32_t seed, int32_t debug) {
  reset_world();
  debug_mode = debug;
  random_seed(seed);
  generate_world();
  std::vector<uint8_t> bytes;
  encode_map(bytes);
  return bytes;
}

}  // namespace

TEST(map_digest, known_seeds_give_the_same_bytes_in_every_build) {
  struct known_map {
    int32_t seed;
    int32_t debug;
    size_t size;
    uint64_t digest;
  };
  const known_map maps[] = {
      {0, 0, 2136668, 0xf818fa9c18e18648},   {0, 1, 2136668, 0xf30dda7be9d6e2bc},
      {1, 0, 2136856, 0x804139d9b5ff3666},   {1, 1, 2136856, 0x51683c75fdc03a0a},
      {151, 0, 2129448, 0x065b7d51e2e31189}, {151, 1, 2129448, 0x4459969d6ecce989},
  };
  for (const known_map& m : maps) {
    std::vector<uint8_t> bytes = map_bytes(m.seed, m.debug);
    EXPECT_EQ(bytes.size(), m.size) << "seed " << m.seed << " debug " << m.debug;
    EXPECT_EQ(fnv1a(bytes), m.digest) << "seed " << m.seed << " debug " << m.debug << std::hex
                                      << " digest 0x" << fnv1a(bytes);
  }
}
