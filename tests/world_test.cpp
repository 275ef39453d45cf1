#include "world/world.h"

#include <gtest/gtest.h>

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

TEST(world, starts_empty_and_reset_restores_it) {
  // Nothing has touched the grids yet in this process.
  for (int i = 0; i < voxel_count; i += 4099) {
    ASSERT_EQ(world_solid[i], 0) << "voxel " << i;
    ASSERT_EQ(world_color[i], 0u) << "voxel " << i;
  }
  EXPECT_EQ(tower_count, 0);
  world_solid[12345] = 1;
  world_color[777] = 0x80112233u;
  ground_height[5] = 9;
  height_field[7] = 1.5f;
  tower_count = 3;
  debug_mode = 1;
  reset_world();
  EXPECT_EQ(world_solid[12345], 0);
  EXPECT_EQ(world_color[777], 0u);
  EXPECT_EQ(ground_height[5], 0);
  EXPECT_EQ(height_field[7], 0.0f);
  EXPECT_EQ(tower_count, 0);
  EXPECT_EQ(debug_mode, 0);
}
