// Whole maps pinned by size and digest. Every stage is checked against its
// own known values elsewhere; this pins the complete file for seeds with six
// and with seven towers, with and without start regions, so that any
// compiler, optimisation level or sanitizer build that changes a single byte
// of a map fails here. Every build the test workflows make runs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cli/tool.h"
#include "tests/consumer/map_digest.h"
#include "vxl/vxl_writer.h"
#include "generate/generate.h"
#include "terrain/noise_layer.h"
#include "world/world.h"

using namespace vxlforge;


TEST(map_digest, known_seeds_give_the_same_bytes_in_every_build) {
  // The per-path runs (tests/CMakeLists.txt) name their path; one the
  // processor lacks is skipped rather than run on another path.
  const char* forced = getenv("VXLFORGE_NOISE_PATH");
  noise_path named;
  if (forced != nullptr && noise_path_from_name(forced, named) && !noise_path_available(named))
    GTEST_SKIP() << "this processor has no " << forced << " path";
  struct known_map {
    int32_t seed;
    bool start_regions;
    size_t size;
    uint64_t digest;
  };
  const known_map maps[] = {
      {0, false, 2136668, 0xf818fa9c18e18648},   {0, true, 2136668, 0xf30dda7be9d6e2bc},
      {1, false, 2136856, 0x804139d9b5ff3666},   {1, true, 2136856, 0x51683c75fdc03a0a},
      {151, false, 2129448, 0x065b7d51e2e31189}, {151, true, 2129448, 0x4459969d6ecce989},
      {2, false, 2135432, 0x1f4441e172655eb7},   {2, true, 2135432, 0x82783d3ecc120b7a},
      {42, false, 2136416, 0x1987013488a54725},  {42, true, 2136416, 0xf3598ca700b09b1c},
      {-1, false, 2136664, 0xfb106c65008d6874},  {-1, true, 2136664, 0x12ace292d12297f7},
      {2147483647, false, 2135764, 0x5c64e4aad32cb6d3}, {2147483647, true, 2135764, 0x4988b493006f1f00},
      {-817, false, 2131384, 0x560b8e66be49efbe}, {-817, true, 2131384, 0xd6202a62b75fffb2},
      {-577, false, 2129876, 0xccdb68a564dccd01}, {-577, true, 2129876, 0x05de2989837f207a},
  };
  // The seeds whose placement runs out of attempts with six towers.
  auto tower_count_of = [](int32_t seed) { return seed == 151 || seed == -817 || seed == -577 ? 6 : 7; };
  // One world reused for every map, as a batch tool would.
  world w;
  for (const known_map& m : maps) {
    SCOPED_TRACE(testing::Message() << "seed " << m.seed << " start regions " << m.start_regions);
    generate_world(w, uint32_t(m.seed), {.start_regions = m.start_regions, .path = noise_path_chosen(noise_path_request())});
    EXPECT_EQ(w.tower_count, tower_count_of(m.seed));
    EXPECT_EQ(w.placement_attempts == 5000, w.tower_count == 6);
    std::vector<uint8_t> bytes = encode_map(w);
    EXPECT_EQ(bytes.size(), m.size);
    const uint64_t digest = map_digest(bytes.data(), bytes.size());
    EXPECT_EQ(digest, m.digest) << std::hex << " digest 0x" << digest;
    // The encoder's column pass in each kind of lanes this processor has.
    for (encode_lanes lanes : {encode_lanes::none, encode_lanes::avx2, encode_lanes::avx512}) {
      if (!encode_lanes_available(lanes)) continue;
      const std::vector<uint8_t> in_lanes = encode_map(w, lanes);
      EXPECT_EQ(map_digest(in_lanes.data(), in_lanes.size()), m.digest) << "lanes " << int(lanes);
    }
  }
}
