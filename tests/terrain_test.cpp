#include "terrain/terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "random/random.h"
#include "terrain/fields.h"
#include "world/world.h"

namespace {

float field_min(const float* f) { return *std::min_element(f, f + column_count); }
float field_max(const float* f) { return *std::max_element(f, f + column_count); }

std::vector<uint32_t> field_bits(const float* f) {
  std::vector<uint32_t> out(column_count);
  std::memcpy(out.data(), f, sizeof(float) * column_count);
  return out;
}

float& height_at(int x, int y) { return height_field[column_index(x, y)]; }

// A flat land world at height h; the colour tests then shape single columns.
void flat_world(float h, int32_t ground) {
  std::fill(height_field, height_field + column_count, h);
  std::fill(ground_height, ground_height + column_count, ground);
}

}  // namespace

// Seed 1, the height phase one step at a time, against the known values.
TEST(terrain_height, seed_one_step_by_step) {
  random_seed(1);
  sum_octave_layers();
  EXPECT_EQ(height_at(0, 0), 34.7040558f);
  EXPECT_EQ(field_min(height_field), 21.4469395f);
  EXPECT_EQ(field_max(height_field), 43.2148285f);

  subtract_field_minimum(height_field);
  EXPECT_EQ(height_at(0, 0), 13.2571163f);
  EXPECT_EQ(field_min(height_field), 0.0f);
  EXPECT_EQ(field_max(height_field), 21.767889f);
  std::vector<uint32_t> after_minimum = field_bits(height_field);
  random_seed(1);
  sum_octave_layers();
  normalise_height();  // the maximum is below 36: the rescale changes nothing
  EXPECT_EQ(field_bits(height_field), after_minimum);

  lower_height();
  EXPECT_EQ(height_at(0, 0), 10.1786871f);

  overlay_height();
  EXPECT_EQ(height_at(0, 0), 10.2297668f);
  EXPECT_EQ(field_min(height_field), -3.05580211f);
  EXPECT_EQ(field_max(height_field), 18.6704731f);

  set_ground_columns();
  int64_t total = 0;
  int zeros = 0;
  for (int i = 0; i < column_count; ++i) {
    total += ground_height[i];
    zeros += ground_height[i] == 0;
  }
  EXPECT_EQ(*std::min_element(ground_height, ground_height + column_count), 0);
  EXPECT_EQ(*std::max_element(ground_height, ground_height + column_count), 18);
  EXPECT_EQ(zeros, 11079);
  EXPECT_EQ(total, 1866713);
  EXPECT_EQ(ground_height[column_index(0, 0)], 10);
  EXPECT_EQ(ground_height[column_index(1, 0)], 9);
  EXPECT_EQ(ground_height[column_index(256, 256)], 8);

  // Twenty draws so far: the next is the 21st of the stream.
  uint32_t next = random_next();
  random_seed(1);
  for (int i = 0; i < 20; ++i) random_next();
  EXPECT_EQ(next, random_next());
}

TEST(terrain_height, ground_columns_truncate_and_clamp) {
  struct level_case { float h; int32_t g; };
  const level_case cases[] = {{61.99f, 61}, {-0.7f, 0}, {0.99f, 0}, {1.0f, 1}, {-50, 0}, {62, 62},
                              {62.9f, 62}, {63, 62}, {1e9f, 62}, {-1e30f, 0}, {10.5f, 10}, {NAN, 0}};
  std::fill(height_field, height_field + column_count, 5.0f);
  std::fill(world_solid, world_solid + voxel_count, uint8_t(7));  // stale contents are overwritten
  for (int i = 0; i < int(std::size(cases)); ++i) height_at(i, 3 * i) = cases[i].h;
  set_ground_columns();
  for (int i = 0; i < int(std::size(cases)); ++i) {
    const int x = i, y = 3 * i;
    EXPECT_EQ(ground_height[column_index(x, y)], cases[i].g) << "h = " << cases[i].h;
    for (int z = 0; z < world_depth; ++z)
      ASSERT_EQ(world_solid[voxel_index(x, y, z)], z <= cases[i].g ? 1 : 0) << "h = " << cases[i].h << " level " << z;
  }
  EXPECT_EQ(ground_height[column_index(511, 511)], 5);
}

// The overlay counts fully at height <= 0, a quarter at >= 4, 0.625 at 2.
TEST(terrain_height, overlay_weight_falls_with_height) {
  const float heights[] = {-3, 0, 2, 4, 9};
  const double weights[] = {1, 1, 0.625, 0.25, 0.25};
  for (int i = 0; i < column_count; ++i) height_field[i] = heights[i % 5];
  random_seed(7);
  overlay_height();  // work_field keeps the overlay layer
  for (int i = 0; i < column_count; ++i) {
    const double expected = weights[i % 5] * double(work_field[i]) + double(heights[i % 5]);
    ASSERT_EQ(height_field[i], float(expected)) << "element " << i;
  }
  EXPECT_GE(field_min(work_field), -1.25f);
  EXPECT_LE(field_max(work_field), 1.25f);
  EXPECT_NE(field_min(work_field), field_max(work_field));
}

TEST(terrain, seed_one_end_to_end) {
  random_seed(1);
  build_terrain();
  // Exactly 23 draws: the next one is the 24th of a fresh stream.
  uint32_t next = random_next();
  random_seed(1);
  for (int i = 0; i < 23; ++i) random_next();
  EXPECT_EQ(next, random_next());

  EXPECT_EQ(height_at(0, 0), 10.8147974f);
  EXPECT_EQ(ground_height[column_index(0, 0)], 10);  // the detail leaves the columns alone
  struct color_case { int x, y; packed_color c; };
  const color_case colors[] = {{0, 0, 0x80767E61}, {1, 0, 0x80778061}, {256, 256, 0x807B8761}, {511, 511, 0x80798164}};
  for (const color_case& c : colors)
    for (int z = 0; z < world_depth; ++z)
      ASSERT_EQ(world_color[voxel_index(c.x, c.y, z)], c.c) << c.x << "," << c.y << " level " << z;

  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) {
      const int g = ground_height[column_index(x, y)];
      const packed_color c = world_color[voxel_index(x, y, 0)];
      ASSERT_EQ(c >> 24, 0x80u) << x << "," << y;
      for (int z = 0; z < world_depth; ++z) {
        ASSERT_EQ(world_solid[voxel_index(x, y, z)], z <= g ? 1 : 0) << x << "," << y << " level " << z;
        ASSERT_EQ(world_color[voxel_index(x, y, z)], c) << x << "," << y << " level " << z;
      }
    }
}

TEST(terrain_color, flat_land_by_height) {
  struct flat_case { float h; packed_color c; };
  const flat_case cases[] = {{-2, 0x807B8959}, {0, 0x807B8959}, {4, 0x807B8959}, {14, 0x809CA38B},
                             {24, 0x80BDBDBD}, {40, 0x80BDBDBD}};
  for (const flat_case& c : cases) {
    flat_world(c.h, 3);
    EXPECT_EQ(terrain_column_color(100, 200), c.c) << "h = " << c.h;
    EXPECT_EQ(terrain_column_color(0, 0), c.c) << "h = " << c.h;
  }
}

// D >= 1.6 makes E = 1: every channel is trunc(120 * S).
TEST(terrain_color, steep_land_is_grey) {
  // Along y: dy = 2, dx = 0, D = 4, F = 0.8 / sqrt(5), S = 0.5504..., 120 S = 66.05.
  flat_world(10, 3);
  height_at(50, 49) = 8;
  EXPECT_EQ(terrain_column_color(50, 50), 0x80424242u);
  // Along x: dx = 1.5, dy = 0, D = 2.25, F = 1.7 / sqrt(3.25), S = 0.9600..., 120 S = 115.2.
  flat_world(10, 3);
  height_at(51, 50) = 13;
  EXPECT_EQ(terrain_column_color(50, 50), 0x80737373u);
  // Falling toward larger x: F = (0.8 - 0.9) / sqrt(3.25) < 0 is clamped to 0, S = 0.3.
  height_at(51, 50) = 7;
  EXPECT_EQ(terrain_column_color(50, 50), 0x80242424u);
}

TEST(terrain_color, ground_zero_palette_by_depth_only) {
  struct zero_case { float h; packed_color c; };
  const zero_case cases[] = {{-7, 0x8082AAC8}, {-0.5f, 0x8082AAC8}, {0, 0x8084A8B8}, {2.5f, 0x8090A068}, {5, 0x8090A068}};
  for (const zero_case& c : cases) {
    flat_world(c.h, 0);
    EXPECT_EQ(terrain_column_color(20, 30), c.c) << "h = " << c.h;
    // No slope shading: steep neighbours change nothing.
    height_at(21, 30) = c.h + 5;
    height_at(20, 29) = c.h - 5;
    EXPECT_EQ(terrain_column_color(20, 30), c.c) << "steep, h = " << c.h;
  }
}

// A column's colour reads H at itself, the next and previous row and the
// previous column, wrapping at the edges: changing one element changes at
// most those four columns.
TEST(terrain_color, one_height_reaches_four_columns_with_wrap) {
  fill_noise_layer(height_field, 8, 8, 3.5f, 0, 20);
  std::fill(ground_height, ground_height + column_count, 5);
  std::vector<packed_color> before(column_count);
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) before[column_index(x, y)] = terrain_column_color(x, y);

  const std::pair<int, int> changed[] = {{0, 0}, {511, 511}, {0, 300}, {300, 0}};
  for (const auto& [cx, cy] : changed) {
    const float saved = height_at(cx, cy);
    height_at(cx, cy) = saved + 3;
    std::set<std::pair<int, int>> differ;
    for (int x = 0; x < world_size; ++x)
      for (int y = 0; y < world_size; ++y)
        if (terrain_column_color(x, y) != before[column_index(x, y)]) differ.insert({x, y});
    const std::set<std::pair<int, int>> expected = {
        {cx, cy}, {(cx + 1) % 512, cy}, {(cx + 511) % 512, cy}, {cx, (cy + 1) % 512}};
    EXPECT_EQ(differ, expected) << "changed " << cx << "," << cy;
    height_at(cx, cy) = saved;
  }
}

TEST(terrain_color, color_terrain_fills_every_level) {
  random_seed(5);
  build_terrain_height();
  std::fill(world_color, world_color + voxel_count, 0u);
  color_terrain();
  for (int x = 0; x < world_size; x += 7)
    for (int y = 0; y < world_size; y += 5) {
      const packed_color c = terrain_column_color(x, y);
      for (int z = 0; z < world_depth; ++z)
        ASSERT_EQ(world_color[voxel_index(x, y, z)], c) << x << "," << y << " level " << z;
    }
}
