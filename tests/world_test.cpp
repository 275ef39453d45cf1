#include "world/world.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

TEST(world, index_layout) {
  EXPECT_EQ(voxel_index(0, 0, 63), 63);
  EXPECT_EQ(voxel_index(1, 0, 0), 32768);
  EXPECT_EQ(voxel_index(0, 1, 0), 64);
  EXPECT_EQ(voxel_index(511, 511, 63), 16777215);
  EXPECT_EQ(column_index(511, 511), 262143);
}

TEST(world, packed_color_layout_and_byte_order) {
  packed_color c = make_color(255, 165, 0);
  EXPECT_EQ(c, 0x80ffa500u);
  unsigned char bytes[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
  const unsigned char expected[4] = {0x00, 0xa5, 0xff, 0x80};
  EXPECT_EQ(std::memcmp(bytes, expected, 4), 0);
  EXPECT_EQ(make_color(48, 208, 48), 0x8030d030u);
  EXPECT_EQ(make_color(96, 96, 255), 0x806060ffu);
}

TEST(world, tower_record_field_order) {
  EXPECT_EQ(sizeof(tower), 16u);
  EXPECT_EQ(offsetof(tower, top_level), 8u);
  EXPECT_EQ(offsetof(tower, red), 12u);
  EXPECT_EQ(offsetof(tower, unused), 15u);
}

TEST(world, a_new_world_is_empty) {
  world w = make_world();
  for (int x = 0; x < world_size; x += 37)
    for (int y = 0; y < world_size; y += 41)
      for (int z = 0; z < world_depth; ++z) {
        ASSERT_EQ(voxel_solid(w, x, y, z), 0) << x << "," << y << " level " << z;
        ASSERT_EQ(voxel_color(w, x, y, z), 0u) << x << "," << y << " level " << z;
      }
  EXPECT_EQ(w.ground_height[column_index(300, 20)], 0);
  EXPECT_EQ(w.tower_count, 0);
  EXPECT_EQ(w.override_count, 0u);
  EXPECT_FALSE(w.band);
}

// set_voxel writes the colour and solid = (colour != 0); set_voxel_color
// leaves the flag alone; neighbouring voxels and columns keep theirs.
TEST(world, voxel_writes_touch_one_voxel) {
  world w = make_world();
  set_column_color(w, 10, 20, 0x80112233u);
  set_voxel(w, 10, 20, 5, 0x80ff0000u);
  set_voxel(w, 10, 20, 63, 0x8000ff00u);
  set_voxel_color(w, 10, 20, 0, 0x800000ffu);
  EXPECT_EQ(voxel_solid(w, 10, 20, 5), 1);
  EXPECT_EQ(voxel_solid(w, 10, 20, 63), 1);
  EXPECT_EQ(voxel_solid(w, 10, 20, 0), 0);
  EXPECT_EQ(w.solid[column_index(10, 20)], (uint64_t(1) << 5) | (uint64_t(1) << 63));
  EXPECT_EQ(voxel_color(w, 10, 20, 5), 0x80ff0000u);
  EXPECT_EQ(voxel_color(w, 10, 20, 63), 0x8000ff00u);
  EXPECT_EQ(voxel_color(w, 10, 20, 0), 0x800000ffu);
  EXPECT_EQ(voxel_color(w, 10, 20, 4), 0x80112233u);
  EXPECT_EQ(voxel_color(w, 10, 21, 5), 0u);
  EXPECT_EQ(voxel_color(w, 11, 20, 5), 0u);

  set_voxel(w, 10, 20, 5, 0);  // colour 0 empties
  EXPECT_EQ(voxel_solid(w, 10, 20, 5), 0);
  EXPECT_EQ(voxel_color(w, 10, 20, 5), 0u);
  // A voxel set to its column's colour needs no override.
  set_voxel(w, 300, 300, 7, 0);
  EXPECT_EQ(w.override_count, 3u);
}

// Enough overrides to grow the table several times: every one stays found.
TEST(world, override_table_keeps_every_voxel_through_growth) {
  world w = make_world();
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y)
      for (int z = 0; z < world_depth; z += 3) set_voxel(w, x * 8, y * 8, z, make_color(x, y, z));
  EXPECT_EQ(w.override_count, 64u * 64u * 22u);
  EXPECT_LE(2 * size_t(w.override_count), w.overrides.size());
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y)
      for (int z = 0; z < world_depth; ++z) {
        packed_color expected = z % 3 == 0 ? make_color(x, y, z) : 0u;
        ASSERT_EQ(voxel_color(w, x * 8, y * 8, z), expected) << x * 8 << "," << y * 8 << " level " << z;
        ASSERT_EQ(voxel_solid(w, x * 8, y * 8, z), z % 3 == 0 ? 1 : 0);
      }
}

// Painting a whole column replaces the colours its overrides held too.
TEST(world, column_colour_covers_earlier_overrides) {
  world w = make_world();
  set_column_color(w, 3, 4, 0x80101010u);
  set_voxel(w, 3, 4, 9, 0x80ff0000u);
  set_voxel(w, 3, 4, 10, 0);
  set_column_color(w, 3, 4, 0x80202020u);
  for (int z = 0; z < world_depth; ++z) EXPECT_EQ(voxel_color(w, 3, 4, z), 0x80202020u) << "level " << z;
  EXPECT_EQ(voxel_solid(w, 3, 4, 9), 1);
  EXPECT_EQ(voxel_solid(w, 3, 4, 10), 0);
}

TEST(world, band_shows_at_its_level_only_when_on) {
  world w = make_world();
  set_column_color(w, 226, 7, 0x80111111u);
  set_column_color(w, 227, 7, 0x80111111u);
  set_voxel(w, 226, 7, band_level, 0x80ff0000u);
  EXPECT_EQ(voxel_color(w, 226, 7, band_level), 0x80ff0000u);
  w.band = true;
  EXPECT_EQ(voxel_color(w, 226, 7, band_level), band_color_even);
  EXPECT_EQ(voxel_color(w, 227, 7, band_level), band_color_odd);
  EXPECT_EQ(voxel_color(w, 226, 7, band_level - 1), 0x80111111u);
  EXPECT_EQ(stored_voxel_color(w, 226, 7, band_level), 0x80ff0000u);
  const int edges[][2] = {{225, 0}, {226, int(band_color_even)}, {285, int(band_color_odd)}, {286, 0}};
  for (const auto& e : edges) EXPECT_EQ(band_color(e[0]), packed_color(e[1])) << "x " << e[0];
}

TEST(world, flip_levels_reverses_the_bits) {
  EXPECT_EQ(flip_levels(1), uint64_t(1) << 63);
  EXPECT_EQ(flip_levels(0x3f), 0xfc00000000000000ull);  // levels 0..5 become 58..63
  EXPECT_EQ(flip_levels(0x0123456789abcdefull), 0xf7b3d591e6a2c480ull);
  EXPECT_EQ(flip_levels(flip_levels(0xdeadbeefcafef00dull)), 0xdeadbeefcafef00dull);
}

TEST(world, clear_world_empties_every_part) {
  world w = make_world();
  set_column_color(w, 1, 2, 0x80abcdefu);
  set_voxel(w, 5, 6, 7, 0x80ff0000u);
  w.ground_height[9] = 30;
  w.tower_count = 2;
  w.tower_list[1].x = 200;
  w.placement_attempts = 40;
  w.debug_mode = 1;
  w.band = true;
  clear_world(w);
  EXPECT_EQ(voxel_color(w, 1, 2, 0), 0u);
  EXPECT_EQ(voxel_color(w, 5, 6, 7), 0u);
  EXPECT_EQ(voxel_solid(w, 5, 6, 7), 0);
  EXPECT_FALSE(column_has_overrides(w, 5, 6));
  EXPECT_EQ(w.override_count, 0u);
  EXPECT_EQ(w.ground_height[9], 0);
  EXPECT_EQ(w.tower_count, 0);
  EXPECT_EQ(w.tower_list[1].x, 0);
  EXPECT_EQ(w.placement_attempts, 0);
  EXPECT_EQ(w.debug_mode, 0);
  EXPECT_FALSE(w.band);
  // The emptied table still works.
  set_voxel(w, 5, 6, 8, 0x8000ff00u);
  EXPECT_EQ(voxel_color(w, 5, 6, 8), 0x8000ff00u);
  EXPECT_EQ(voxel_color(w, 5, 6, 7), 0u);
}
