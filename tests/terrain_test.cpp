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
#include "terrain/fields_reference.h"
#include "terrain/terrain_reference.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

float field_min(const std::vector<float>& f) { return *std::min_element(f.begin(), f.end()); }
float field_max(const std::vector<float>& f) { return *std::max_element(f.begin(), f.end()); }

std::vector<uint32_t> field_bits(const std::vector<float>& f) {
  std::vector<uint32_t> out(f.size());
  std::memcpy(out.data(), f.data(), sizeof(float) * f.size());
  return out;
}

// Fresh scratch fields, a world and a random source for each test.
class terrain_test : public testing::Test {
 protected:
  float& height_at(int x, int y) { return f.height_field[column_index(x, y)]; }
  int32_t ground_at(int x, int y) const { return w.ground_height[column_index(x, y)]; }

  // A flat land world at height h; the colour tests then shape single columns.
  void flat_world(float h, int32_t ground) {
    std::fill(f.height_field.begin(), f.height_field.end(), h);
    std::fill(w.ground_height.begin(), w.ground_height.end(), ground);
  }

  terrain_fields f = make_terrain_fields();
  world w = make_world();
  random_source r;
};

using terrain_height = terrain_test;
using terrain_color = terrain_test;
using terrain = terrain_test;

// The number that follows `count` draws of a fresh stream for `seed`.
uint32_t stream_number_after(int32_t seed, int count) {
  random_source fresh;
  random_seed(fresh, seed);
  for (int i = 0; i < count; ++i) random_next(fresh);
  return random_next(fresh);
}

}  // namespace

// Seed 1, the height phase one step at a time, against the known values.
TEST_F(terrain_height, seed_one_step_by_step) {
  random_seed(r, 1);
  sum_octave_layers(f, r);
  EXPECT_EQ(height_at(0, 0), 34.7040558f);
  EXPECT_EQ(field_min(f.height_field), 21.4469395f);
  EXPECT_EQ(field_max(f.height_field), 43.2148285f);

  subtract_field_minimum(f.height_field.data());
  EXPECT_EQ(height_at(0, 0), 13.2571163f);
  EXPECT_EQ(field_min(f.height_field), 0.0f);
  EXPECT_EQ(field_max(f.height_field), 21.767889f);
  std::vector<uint32_t> after_minimum = field_bits(f.height_field);
  random_seed(r, 1);
  sum_octave_layers(f, r);
  normalise_height(f);  // the maximum is below 36: the rescale changes nothing
  EXPECT_EQ(field_bits(f.height_field), after_minimum);

  lower_height(f, r);
  EXPECT_EQ(height_at(0, 0), 10.1786871f);

  overlay_height(f, r);
  EXPECT_EQ(height_at(0, 0), 10.2297668f);
  EXPECT_EQ(field_min(f.height_field), -3.05580211f);
  EXPECT_EQ(field_max(f.height_field), 18.6704731f);

  set_ground_columns(f, w);
  int64_t total = 0;
  int zeros = 0;
  for (int i = 0; i < column_count; ++i) {
    total += w.ground_height[i];
    zeros += w.ground_height[i] == 0;
  }
  EXPECT_EQ(*std::min_element(w.ground_height.begin(), w.ground_height.end()), 0);
  EXPECT_EQ(*std::max_element(w.ground_height.begin(), w.ground_height.end()), 18);
  EXPECT_EQ(zeros, 11079);
  EXPECT_EQ(total, 1866713);
  EXPECT_EQ(ground_at(0, 0), 10);
  EXPECT_EQ(ground_at(1, 0), 9);
  EXPECT_EQ(ground_at(256, 256), 8);

  // Twenty draws so far: the next is the 21st of the stream.
  EXPECT_EQ(random_next(r), stream_number_after(1, 20));
}

TEST_F(terrain_height, ground_columns_truncate_and_clamp) {
  struct level_case { float h; int32_t g; };
  const level_case cases[] = {{61.99f, 61}, {-0.7f, 0}, {0.99f, 0}, {1.0f, 1}, {-50, 0}, {62, 62},
                              {62.9f, 62}, {63, 62}, {1e9f, 62}, {-1e30f, 0}, {10.5f, 10}, {NAN, 0}};
  std::fill(f.height_field.begin(), f.height_field.end(), 5.0f);
  std::fill(w.solid.begin(), w.solid.end(), ~uint64_t(0));  // stale contents are overwritten
  for (int i = 0; i < int(std::size(cases)); ++i) height_at(i, 3 * i) = cases[i].h;
  set_ground_columns(f, w);
  for (int i = 0; i < int(std::size(cases)); ++i) {
    const int x = i, y = 3 * i;
    EXPECT_EQ(ground_at(x, y), cases[i].g) << "h = " << cases[i].h;
    for (int z = 0; z < world_depth; ++z)
      ASSERT_EQ(voxel_solid(w, x, y, z), z <= cases[i].g ? 1 : 0) << "h = " << cases[i].h << " level " << z;
  }
  EXPECT_EQ(ground_at(511, 511), 5);
  EXPECT_EQ(w.solid[column_index(511, 511)], 0x3fu);
}

// The overlay counts fully at height <= 0, a quarter at >= 4, 0.625 at 2.
TEST_F(terrain_height, overlay_weight_falls_with_height) {
  const float heights[] = {-3, 0, 2, 4, 9};
  const double weights[] = {1, 1, 0.625, 0.25, 0.25};
  for (int i = 0; i < column_count; ++i) f.height_field[i] = heights[i % 5];
  random_seed(r, 7);
  overlay_height(f, r);  // work_field keeps the overlay layer
  for (int i = 0; i < column_count; ++i) {
    const double expected = weights[i % 5] * double(f.work_field[i]) + double(heights[i % 5]);
    ASSERT_EQ(f.height_field[i], float(expected)) << "element " << i;
  }
  EXPECT_GE(field_min(f.work_field), -1.25f);
  EXPECT_LE(field_max(f.work_field), 1.25f);
  EXPECT_NE(field_min(f.work_field), field_max(f.work_field));
}

TEST_F(terrain, seed_one_end_to_end) {
  random_seed(r, 1);
  build_terrain(w, r, f);
  // Exactly 23 draws: the next one is the 24th of a fresh stream.
  EXPECT_EQ(random_next(r), stream_number_after(1, 23));

  EXPECT_EQ(height_at(0, 0), 10.8147974f);
  EXPECT_EQ(ground_at(0, 0), 10);  // the detail leaves the columns alone
  struct color_case { int x, y; packed_color c; };
  const color_case colors[] = {{0, 0, 0x80767E61}, {1, 0, 0x80778061}, {256, 256, 0x807B8761}, {511, 511, 0x80798164}};
  for (const color_case& c : colors)
    for (int z = 0; z < world_depth; ++z)
      ASSERT_EQ(voxel_color(w, c.x, c.y, z), c.c) << c.x << "," << c.y << " level " << z;

  // One colour per column, every level; the terrain makes no override.
  EXPECT_EQ(w.override_count, 0u);
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) {
      const int g = ground_at(x, y);
      ASSERT_EQ(w.column_color[column_index(x, y)] >> 24, 0x80u) << x << "," << y;
      ASSERT_EQ(w.solid[column_index(x, y)], (uint64_t(2) << g) - 1) << x << "," << y << " ground " << g;
    }

  // The builder with fields of its own makes the same world.
  world alone = make_world();
  random_source again;
  random_seed(again, 1);
  build_terrain(alone, again);
  EXPECT_EQ(alone.solid, w.solid);
  EXPECT_EQ(alone.column_color, w.column_color);
  EXPECT_EQ(alone.ground_height, w.ground_height);
}

TEST_F(terrain_color, flat_land_by_height) {
  struct flat_case { float h; packed_color c; };
  const flat_case cases[] = {{-2, 0x807B8959}, {0, 0x807B8959}, {4, 0x807B8959}, {14, 0x809CA38B},
                             {24, 0x80BDBDBD}, {40, 0x80BDBDBD}};
  for (const flat_case& c : cases) {
    flat_world(c.h, 3);
    EXPECT_EQ(terrain_column_color(f, w, 100, 200), c.c) << "h = " << c.h;
    EXPECT_EQ(terrain_column_color(f, w, 0, 0), c.c) << "h = " << c.h;
  }
}

// D >= 1.6 makes E = 1: every channel is trunc(120 * S).
TEST_F(terrain_color, steep_land_is_grey) {
  // Along y: dy = 2, dx = 0, D = 4, F = 0.8 / sqrt(5), S = 0.5504..., 120 S = 66.05.
  flat_world(10, 3);
  height_at(50, 49) = 8;
  EXPECT_EQ(terrain_column_color(f, w, 50, 50), 0x80424242u);
  // Along x: dx = 1.5, dy = 0, D = 2.25, F = 1.7 / sqrt(3.25), S = 0.9600..., 120 S = 115.2.
  flat_world(10, 3);
  height_at(51, 50) = 13;
  EXPECT_EQ(terrain_column_color(f, w, 50, 50), 0x80737373u);
  // Falling toward larger x: F = (0.8 - 0.9) / sqrt(3.25) < 0 is clamped to 0, S = 0.3.
  height_at(51, 50) = 7;
  EXPECT_EQ(terrain_column_color(f, w, 50, 50), 0x80242424u);
}

TEST_F(terrain_color, ground_zero_palette_by_depth_only) {
  struct zero_case { float h; packed_color c; };
  const zero_case cases[] = {{-7, 0x8082AAC8}, {-0.5f, 0x8082AAC8}, {0, 0x8084A8B8}, {2.5f, 0x8090A068}, {5, 0x8090A068}};
  for (const zero_case& c : cases) {
    flat_world(c.h, 0);
    EXPECT_EQ(terrain_column_color(f, w, 20, 30), c.c) << "h = " << c.h;
    // No slope shading: steep neighbours change nothing.
    height_at(21, 30) = c.h + 5;
    height_at(20, 29) = c.h - 5;
    EXPECT_EQ(terrain_column_color(f, w, 20, 30), c.c) << "steep, h = " << c.h;
  }
}

// A column's colour reads H at itself, the next and previous row and the
// previous column, wrapping at the edges: changing one element changes at
// most those four columns.
TEST_F(terrain_color, one_height_reaches_four_columns_with_wrap) {
  fill_noise_layer(f.height_field.data(), 8, 8, 3.5f, 0, 20);
  std::fill(w.ground_height.begin(), w.ground_height.end(), 5);
  std::vector<packed_color> before(column_count);
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) before[column_index(x, y)] = terrain_column_color(f, w, x, y);

  const std::pair<int, int> changed[] = {{0, 0}, {511, 511}, {0, 300}, {300, 0}};
  for (const auto& [cx, cy] : changed) {
    const float saved = height_at(cx, cy);
    height_at(cx, cy) = saved + 3;
    std::set<std::pair<int, int>> differ;
    for (int x = 0; x < world_size; ++x)
      for (int y = 0; y < world_size; ++y)
        if (terrain_column_color(f, w, x, y) != before[column_index(x, y)]) differ.insert({x, y});
    const std::set<std::pair<int, int>> expected = {
        {cx, cy}, {(cx + 1) % 512, cy}, {(cx + 511) % 512, cy}, {cx, (cy + 1) % 512}};
    EXPECT_EQ(differ, expected) << "changed " << cx << "," << cy;
    height_at(cx, cy) = saved;
  }
}

TEST_F(terrain_color, color_terrain_fills_every_level) {
  random_seed(r, 5);
  build_terrain_height(f, r, w);
  set_voxel(w, 14, 10, 40, 0x80ff0000u);  // an earlier colour is painted over
  color_terrain(f, r, w);
  for (int x = 0; x < world_size; x += 7)
    for (int y = 0; y < world_size; y += 5) {
      const packed_color c = terrain_column_color(f, w, x, y);
      for (int z = 0; z < world_depth; ++z)
        ASSERT_EQ(voxel_color(w, x, y, z), c) << x << "," << y << " level " << z;
    }
}
