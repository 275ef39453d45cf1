// The placement stage without terrain against whole generation, and each
// SIMD path of the many-seed stage against the one-seed definition.
#include "generate/placement_stage.h"

#include <gtest/gtest.h>

#include <vector>

#include "generate/generate.h"

using namespace vxlforge;

namespace {

bool same_sites(const tower_sites& a, const tower_sites& b) {
  bool same = a.count == b.count && a.attempts == b.attempts;
  for (int k = 0; same && k < a.count; ++k) same = a.x[k] == b.x[k] && a.y[k] == b.y[k];
  return same;
}

void expect_same_sites(const tower_sites& got, const tower_sites& want, uint32_t seed) {
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  ASSERT_EQ(got.count, want.count);
  EXPECT_EQ(got.attempts, want.attempts);
  for (int k = 0; k < want.count; ++k) {
    EXPECT_EQ(got.x[k], want.x[k]) << "site " << k;
    EXPECT_EQ(got.y[k], want.y[k]) << "site " << k;
  }
}

// Seeds 0, 1 and 151 with their known sites; 419 and 978 end with six
// towers, 22908 and 29850 with five (about one seed in 8,500), 1139510542
// with four (one of three in the whole seed space); the rest spread over
// the 32-bit space.
const uint32_t table_seeds[] = {0,          1,           151,         419,        978,        22908,
                                29850,      1139510542u, 2147483647u, 2147483648u, 4294967295u};

TEST(PlacementStage, SitesOfTheStageAloneEqualThoseOfWholeGeneration) {
  world w;
  for (uint32_t seed : table_seeds) {
    generate_world(w, seed, {.threads = 1});
    expect_same_sites(generate_placement(seed), recorded_sites(w), seed);
  }
  tower_sites zero = generate_placement(0), one = generate_placement(1), six = generate_placement(151);
  EXPECT_EQ(zero.count, 7);
  EXPECT_EQ(zero.attempts, 123);
  EXPECT_EQ(one.attempts, 456);
  EXPECT_EQ((std::vector<int>{one.x[0], one.y[0], one.x[6], one.y[6]}), (std::vector<int>{165, 270, 171, 148}));
  EXPECT_EQ(six.count, 6);
  EXPECT_EQ(six.attempts, 5000);
  EXPECT_EQ((std::vector<int>{six.x[5], six.y[5]}), (std::vector<int>{397, 110}));
  EXPECT_EQ(generate_placement(22908).count, 5);
  EXPECT_EQ(generate_placement(1139510542u).count, 4);
}

// A few thousand seeds: a run from 0, the table, and a stride over the space.
std::vector<uint32_t> many_seeds() {
  std::vector<uint32_t> seeds(table_seeds, table_seeds + std::size(table_seeds));
  for (uint32_t s = 0; s < 2000; ++s) seeds.push_back(s);
  for (uint32_t k = 0; k < 2000; ++k) seeds.push_back(k * 2654435761u);
  return seeds;
}

TEST(PlacementStage, EverySimdPathEqualsTheOneSeedDefinition) {
  std::vector<uint32_t> seeds = many_seeds();
  std::vector<tower_sites> want(seeds.size());
  for (size_t i = 0; i < seeds.size(); ++i) want[i] = generate_placement(seeds[i]);
  for (noise_path path : {noise_path::scalar, noise_path::sse2, noise_path::avx2, noise_path::avx512}) {
    SCOPED_TRACE(noise_path_name(path));
    if (!noise_path_available(path)) continue;  // not on this processor
    std::vector<tower_sites> got(seeds.size());
    generate_placements(seeds.data(), seeds.size(), got.data(), path);
    for (size_t i = 0; i < seeds.size(); ++i) expect_same_sites(got[i], want[i], seeds[i]);
  }
}

// With a closest distance, a seed's placement ends at its first site too
// close to an earlier one (the whole placement when there is none), on
// the SIMD paths; the one-seed path places every seed in full.
TEST(PlacementStage, PlacementEndsAtTheFirstSiteTooCloseToAnEarlierOne) {
  std::vector<uint32_t> seeds = many_seeds();
  for (int32_t closest : {100 * 100, 128 * 128, 140 * 140 + 1}) {
    size_t ended_early = 0;
    for (noise_path path : {noise_path::scalar, noise_path::avx2, noise_path::avx512}) {
      SCOPED_TRACE(testing::Message() << noise_path_name(path) << ", closest squared " << closest);
      if (!noise_path_available(path)) continue;  // not on this processor
      const bool ends_early = path == noise_path::avx2 || path == noise_path::avx512;
      std::vector<tower_sites> got(seeds.size());
      generate_placements(seeds.data(), seeds.size(), got.data(), path, closest);
      for (size_t i = 0; i < seeds.size(); ++i) {
        const tower_sites whole = generate_placement(seeds[i]);
        int first_close = whole.count;  // the first site closer than `closest` to an earlier one
        for (int k = 1; k < whole.count && first_close == whole.count; ++k)
          for (int j = 0; j < k; ++j) {
            const int dx = whole.x[k] - whole.x[j], dy = whole.y[k] - whole.y[j];
            if (dx * dx + dy * dy < closest) first_close = k;
          }
        if (first_close == whole.count || !ends_early) {
          expect_same_sites(got[i], whole, seeds[i]);  // in full: nothing too close, or a path that does not end early
          continue;
        }
        ++ended_early;
        ASSERT_EQ(got[i].count, first_close + 1) << "seed " << seeds[i];
        for (int k = 0; k <= first_close; ++k) EXPECT_TRUE(got[i].x[k] == whole.x[k] && got[i].y[k] == whole.y[k]) << k;
        EXPECT_GT(got[i].attempts, 0);
        EXPECT_LE(got[i].attempts, whole.attempts);
      }
    }
    if (noise_path_available(noise_path::avx512) && closest > 100 * 100) {
      EXPECT_GT(ended_early, seeds.size() / 2) << closest;
    }
  }
}

TEST(PlacementStage, TheSimdPathsAgreeWithEachOther) {
  std::vector<uint32_t> seeds = many_seeds();
  std::vector<tower_sites> avx2(seeds.size()), avx512(seeds.size());
  if (!noise_path_available(noise_path::avx512)) GTEST_SKIP() << "no AVX-512 on this processor";
  generate_placements(seeds.data(), seeds.size(), avx2.data(), noise_path::avx2);
  generate_placements(seeds.data(), seeds.size(), avx512.data(), noise_path::avx512);
  for (size_t i = 0; i < seeds.size(); ++i) expect_same_sites(avx512[i], avx2[i], seeds[i]);
}

#if defined(__x86_64__)
}  // namespace
namespace vxlforge::detail {
// The lanes with one lane reading its neighbour's words (tests/placement_wrong_lane_*.cpp).
void place_seeds_avx2_wrong_lane(const uint32_t* seeds, size_t count, tower_sites* out);
void place_seeds_avx512_wrong_lane(const uint32_t* seeds, size_t count, tower_sites* out, int32_t closest_squared);
}  // namespace vxlforge::detail
namespace {

struct wrong_lane_case {
  const char* name;
  noise_path path;  // the processor must have this path's lanes
  void (*place)(const uint32_t*, size_t, tower_sites*);
};

TEST(PlacementStage, TheComparisonCatchesOneWrongLane) {
  const wrong_lane_case cases[] = {
      {"avx2", noise_path::avx2, detail::place_seeds_avx2_wrong_lane},
      {"avx512", noise_path::avx512,
       [](const uint32_t* seeds, size_t count, tower_sites* out) { detail::place_seeds_avx512_wrong_lane(seeds, count, out, 0); }},
  };
  std::vector<uint32_t> seeds = many_seeds();
  for (const wrong_lane_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!noise_path_available(c.path)) continue;  // not on this processor
    std::vector<tower_sites> got(seeds.size());
    c.place(seeds.data(), seeds.size(), got.data());
    size_t differ = 0;
    for (size_t i = 0; i < seeds.size(); ++i) differ += !same_sites(got[i], generate_placement(seeds[i]));
    EXPECT_GT(differ, seeds.size() / 2) << "a wrong lane must change most seeds' sites";
  }
}
#endif

TEST(PlacementStage, BatchesOfAnySizeAndOrderGiveEachSeedItsOwnSites) {
  // The stream buffer is reused from seed to seed: a five-tower seed (many
  // words) before and after short ones must leave nothing behind.
  std::vector<uint32_t> seeds = {22908, 0, 22908, 1, 151, 0};
  std::vector<tower_sites> got(seeds.size());
  generate_placements(seeds.data(), seeds.size(), got.data());
  for (size_t i = 0; i < seeds.size(); ++i) expect_same_sites(got[i], generate_placement(seeds[i]), seeds[i]);
  generate_placements(seeds.data(), 0, got.data());  // no seeds: nothing to do
}

}  // namespace
