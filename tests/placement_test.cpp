#include "towers/placement.h"

#include "towers/detail/placement_parts.h"

#include <gtest/gtest.h>

#include <vector>

#include "random/random.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

struct site {
  int x;
  int y;
};

// Seeds the stream and burns the 23 numbers the terrain stage takes, so that
// placement sees the draws it sees in a real run without building terrain.
void seed_past_terrain(random_source& r, int32_t seed) {
  random_seed(r, seed);
  for (int k = 0; k < 23; ++k) random_next(r);
}

// The number that follows `count` draws after seeding.
uint32_t stream_number_after(int32_t seed, int count) {
  random_source r;
  random_seed(r, seed);
  for (int k = 0; k < count; ++k) random_next(r);
  return random_next(r);
}

void expect_sites(const world& w, const std::vector<site>& expected) {
  ASSERT_EQ(w.tower_count, int(expected.size()));
  for (int k = 0; k < w.tower_count; ++k) {
    const tower& t = w.tower_list[k];
    EXPECT_EQ(t.x, expected[k].x) << "tower " << k;
    EXPECT_EQ(t.y, expected[k].y) << "tower " << k;
    EXPECT_EQ(make_color(t.red, t.green, t.blue), tower_palette_color(k)) << "tower " << k;
    EXPECT_EQ(t.unused, 0) << "tower " << k;
    // Flat zero ground in this fixture: every top level is 32.
    EXPECT_EQ(t.top_level, 32) << "tower " << k;
  }
}

struct seed_case {
  int32_t seed;
  int attempts;
  std::vector<site> sites;
};

const seed_case seed_cases[] = {
    {0, 123, {{311, 224}, {179, 226}, {333, 331}, {249, 124}, {217, 330}, {401, 98}, {415, 206}}},
    {1, 456, {{165, 270}, {288, 383}, {279, 160}, {310, 269}, {376, 191}, {388, 344}, {171, 148}}},
    {151, 5000, {{216, 276}, {371, 343}, {380, 215}, {225, 143}, {219, 387}, {397, 110}}},
};

}  // namespace

TEST(placement, sites_attempts_and_draw_count_for_known_seeds) {
  for (const seed_case& c : seed_cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    world w = make_world();
    random_source r;
    seed_past_terrain(r, c.seed);
    int attempts = place_towers(w, r);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(w.placement_attempts, c.attempts);
    expect_sites(w, c.sites);
    // Three draws per attempt and not one more, even once the seventh
    // tower is recorded.
    uint32_t next = random_next(r);
    EXPECT_EQ(next, stream_number_after(c.seed, 23 + 3 * c.attempts));
  }
}

TEST(placement, palette_colours) {
  const packed_color expected[7] = {0x80ff0000u, 0x80ffa500u, 0x80ffff00u, 0x8000c000u,
                                    0x804040ffu, 0x807828ffu, 0x80c800ffu};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(tower_palette_color(k), expected[k]) << "index " << k;
}

TEST(placement, threshold_edges) {
  const int cases[][2] = {{160, 90}, {191, 90}, {192, 70}, {256, 70},
                          {320, 70}, {321, 90}, {415, 90}};
  for (const auto& c : cases) EXPECT_EQ(placement_threshold(c[0]), c[1]) << "x " << c[0];
}

// Finds in the seed-0 stream the first attempt whose choice equals the
// threshold `p`, replays placement from that attempt with no tower in the
// way, and checks the recorded y comes from the wide range 96..416.
static void check_choice_at_threshold(int p) {
  SCOPED_TRACE(testing::Message() << "threshold " << p);
  random_source scan;
  seed_past_terrain(scan, 0);
  for (int attempt = 0; attempt < 20000; ++attempt) {
    int x = 160 + int(256.0 * random_unit(scan));
    uint32_t choice = random_next(scan) % 100u;
    uint32_t y_number = random_next(scan);
    if (placement_threshold(x) != p || choice != uint32_t(p)) continue;
    int wide_y = int(96 + y_number % 321u);
    int narrow_y = int(176 + y_number % 161u);
    ASSERT_NE(wide_y, narrow_y);
    world w = make_world();
    random_source r;
    seed_past_terrain(r, 0);
    for (int k = 0; k < 3 * attempt; ++k) random_next(r);
    place_towers(w, r);
    ASSERT_GE(w.tower_count, 1);
    EXPECT_EQ(w.tower_list[0].x, x);  // the first candidate is always accepted
    EXPECT_EQ(w.tower_list[0].y, wide_y);
    return;
  }
  FAIL() << "no attempt with choice == threshold in the stream";
}

TEST(placement, choice_equal_to_threshold_takes_wide_range) {
  check_choice_at_threshold(70);
  check_choice_at_threshold(90);
}

TEST(placement, spacing_rejects_below_100_columns_only) {
  world w = make_world();
  EXPECT_TRUE(sites_clear(recorded_sites(w), 200, 200));  // no tower yet
  add_tower(w, 200, 200);
  add_tower(w, 400, 400);
  struct spacing_case {
    int x, y;
    bool clear;
  } cases[] = {
      {300, 200, true},   // 100 along x: squared distance exactly 10000
      {200, 100, true},   // 100 along y
      {260, 280, true},   // 60 and 80
      {299, 200, false},  // 99 along x
      {200, 299, false},
      {259, 279, false},
      {200, 200, false},  // on the tower
      {330, 330, false},  // clear of the first, too close to the second
  };
  for (const spacing_case& c : cases) {
    EXPECT_EQ(sites_clear(recorded_sites(w), c.x, c.y), c.clear) << "(" << c.x << ", " << c.y << ")";
  }
}

TEST(placement, add_tower_top_level_cap_and_palette_order) {
  world w = make_world();
  w.ground_height[column_index(200, 150)] = 27;
  w.ground_height[column_index(300, 150)] = 28;
  w.ground_height[column_index(400, 150)] = 62;
  w.ground_height[column_index(200, 350)] = 5;
  add_tower(w, 200, 150);
  add_tower(w, 300, 150);
  add_tower(w, 400, 150);
  add_tower(w, 200, 350);
  ASSERT_EQ(w.tower_count, 4);
  const int expected_top[4] = {59, 60, 60, 37};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(w.tower_list[k].top_level, expected_top[k]) << "tower " << k;
    EXPECT_EQ(make_color(w.tower_list[k].red, w.tower_list[k].green, w.tower_list[k].blue),
              tower_palette_color(k))
        << "tower " << k;
  }
}

TEST(placement, add_tower_refuses_an_eighth_record) {
  // There are seven palette colours; an eighth record would read past them.
  world w = make_world();
  for (int k = 0; k < 8; ++k) add_tower(w, 100 + k, 100);
  EXPECT_EQ(w.tower_count, 7);
  EXPECT_EQ(w.tower_list[6].x, 106);
}

TEST(placement, start_region_columns) {
  world w = make_world();
  set_voxel(w, 128, 200, 3, 0x80ff0000u);  // a tower voxel in a painted column
  set_voxel(w, 128, 200, 4, 0);            // and a carved one
  set_voxel(w, 130, 200, 3, 0x80ff0000u);  // one outside
  paint_start_regions(w);
  auto painted = [&w](int x, int y) -> packed_color {
    packed_color c = voxel_color(w, x, y, 0);
    for (int z = 1; z < 64; ++z) {
      if (voxel_color(w, x, y, z) != c) return 0xdeadbeefu;  // levels disagree
    }
    return c;
  };
  int blue = 0, green = 0;
  for (int x = 0; x < 512; ++x) {
    for (int y = 0; y < 512; ++y) {
      packed_color c = painted(x, y);
      if (x == 130 && y == 200) continue;
      ASSERT_TRUE(c == 0 || c == start_region_blue || c == start_region_green)
          << "column (" << x << ", " << y << ") colour " << std::hex << c;
      blue += c == start_region_blue;
      green += c == start_region_green;
    }
  }
  EXPECT_EQ(blue, 256 + 112 + 112);
  EXPECT_EQ(green, 256 + 112 + 112 - 1);  // (384, 128) lies on two lines
  struct column_case {
    int x, y;
    packed_color color;
  } cases[] = {
      {128, 128, start_region_blue},  {128, 383, start_region_blue},
      {128, 384, 0},                  {16, 128, start_region_blue},
      {15, 128, 0},                   {127, 384, start_region_blue},
      {16, 384, start_region_blue},   {384, 384, start_region_green},
      {384, 128, start_region_green}, {495, 384, start_region_green},
      {496, 384, 0},                  {384, 385, 0},
      {384, 127, 0},                  {128, 127, 0},
  };
  for (const column_case& c : cases) {
    EXPECT_EQ(painted(c.x, c.y), c.color) << "column (" << c.x << ", " << c.y << ")";
  }
  EXPECT_EQ(voxel_color(w, 130, 200, 3), 0x80ff0000u);
  // Colours only: the solid flags are as they were.
  for (int z = 0; z < 64; ++z) {
    EXPECT_EQ(voxel_solid(w, 128, 200, z), z == 3 ? 1 : 0) << "level " << z;
  }
}
