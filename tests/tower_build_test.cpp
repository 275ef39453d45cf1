#include "towers/tower_build.h"

#include "towers/detail/tower_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "world/world.h"

using namespace vxlforge;

namespace {

constexpr packed_color red = 0x80ff0000u;
constexpr packed_color terrain = 0x80405060u;

// Every voxel's flag and colour, so two worlds can be compared whole.
struct voxel_dump {
  std::vector<uint64_t> solid;
  std::vector<packed_color> color;
  bool operator==(const voxel_dump&) const = default;
};

voxel_dump dump(const world& w) {
  voxel_dump d{{w.solid.begin(), w.solid.end()}, std::vector<packed_color>(voxel_count)};
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y)
      for (int z = 0; z < world_depth; ++z) d.color[voxel_index(x, y, z)] = voxel_color(w, x, y, z);
  return d;
}

// An empty world (every voxel air, colour 0) to build in.
class tower_build : public testing::Test {
 protected:
  // Flat terrain as the terrain stage leaves it: every column solid at
  // levels 0..g, one colour in all 64 levels.
  void flat_ground(int g) {
    for (int x = 0; x < world_size; ++x)
      for (int y = 0; y < world_size; ++y) set_column_color(w, x, y, terrain);
    std::fill(w.ground_height.begin(), w.ground_height.end(), g);
    std::fill(w.solid.begin(), w.solid.end(), (uint64_t(2) << g) - 1);
  }

  bool solid(int x, int y, int z) const { return voxel_solid(w, x, y, z) != 0; }
  packed_color color(int x, int y, int z) const { return voxel_color(w, x, y, z); }

  int count_solid() const {
    int n = 0;
    for (uint64_t m : w.solid) n += std::popcount(m);
    return n;
  }

  // Every voxel whose flag or colour differs from an all-zero world.
  int count_touched() const {
    int n = 0;
    for (int x = 0; x < world_size; ++x)
      for (int y = 0; y < world_size; ++y)
        for (int z = 0; z < world_depth; ++z) n += solid(x, y, z) || color(x, y, z) != 0;
    return n;
  }

  world w = make_world();
};

}  // namespace

TEST(tower_shading, scale_color) {
  EXPECT_EQ(scale_color(0x80ffa500u, 0.375f), 0x805f3d00u);
  EXPECT_EQ(scale_color(0x80ffa500u, 1.0f), 0x80ffa500u);
  EXPECT_EQ(scale_color(0x807828ffu, 1.0f), 0x807828ffu);
  EXPECT_EQ(scale_color(0x80ffffffu, 0.0f), 0x80000000u);  // top byte kept
  // 255 × 0.66975307f = 170.787..., truncated to 170.
  EXPECT_EQ(scale_color(red, 0.66975307f), 0x80aa0000u);
}

TEST(tower_shading, floor_shade_values) {
  EXPECT_EQ(floor_shade(0, 0), 0.375f);
  EXPECT_EQ(floor_shade(0, 9), 0.75f);
  EXPECT_EQ(floor_shade(0, -9), 0.75f);
  EXPECT_EQ(floor_shade(4, 3), 0.66975307f);
  for (int j = -9; j <= 9; ++j) {
    EXPECT_EQ(floor_shade(-9, j), 0.5f) << "j " << j;
    EXPECT_EQ(floor_shade(9, j), 1.0f) << "j " << j;
  }
}

TEST_F(tower_build, fill_column_bounds) {
  fill_column(w, 10, 20, 5, 5, red);
  fill_column(w, 10, 21, 6, 5, red);
  EXPECT_EQ(count_solid(), 1);
  EXPECT_TRUE(solid(10, 20, 5));
  EXPECT_EQ(color(10, 20, 5), red);
  // A bad call stays inside its own column.
  fill_column(w, 10, 22, -3, 70, red);
  fill_column(w, -1, 22, 0, 10, red);
  fill_column(w, 10, 512, 0, 10, red);
  EXPECT_EQ(count_solid(), 1 + 64);
  EXPECT_FALSE(solid(10, 21, 63));
  EXPECT_FALSE(solid(10, 23, 0));
}

TEST_F(tower_build, ball_radius_zero_and_one) {
  fill_ball(w, 100, 100, 30, 0, red);
  EXPECT_EQ(count_touched(), 0);
  fill_ball(w, 100, 100, 30, 1, red);
  EXPECT_EQ(count_solid(), 1);
  EXPECT_TRUE(solid(100, 100, 30));
  EXPECT_EQ(color(100, 100, 30), red);
  fill_ball_slice(w, 200, 200, 30, 5, red, 1, 0);  // empty dz range
  EXPECT_EQ(count_solid(), 1);
}

TEST_F(tower_build, ball_wraps_columns_and_skips_levels) {
  // Radius 2: dz = 0 and dz = ±1 each cover the 3 × 3 square (dx² + dy² < 4
  // and < 3), dz = ±2 nothing. Centred on level 0 the dz < 0 half is skipped.
  fill_ball(w, 0, 511, 0, 2, red);
  EXPECT_EQ(count_solid(), 18);
  for (int x : {511, 0, 1}) {
    for (int y : {510, 511, 0}) {
      EXPECT_TRUE(solid(x, y, 0)) << "(" << x << ", " << y << ")";
      EXPECT_TRUE(solid(x, y, 1)) << "(" << x << ", " << y << ")";
    }
  }
  w = make_world();
  fill_ball_slice(w, 511, 0, 63, 2, red, -2, 2);
  EXPECT_EQ(count_solid(), 18);
  EXPECT_TRUE(solid(0, 511, 62));
  EXPECT_TRUE(solid(510, 1, 63));
}

// The balls are filled a column at a time; the definition visits dz, dx, dy
// one voxel at a time. On rough ground with earlier tower voxels, near the
// edges of the world and of the column, both leave the same world.
TEST_F(tower_build, ball_slices_match_the_voxel_by_voxel_definition) {
  struct ball_case { int x, y, zc, r, dz_first, dz_last; packed_color color; };
  const ball_case cases[] = {
      {100, 200, 20, 12, -12, 12, red}, {0, 511, 3, 7, -7, 7, 0x8000ff00u}, {511, 0, 60, 5, -5, 5, terrain},
      {250, 250, 41, 9, -3, 0, red},    {250, 250, 43, 7, 0, 0, 0},         {3, 300, 0, 12, -12, 12, 0},
      {300, 509, 62, 8, 0, 0, red},     {40, 40, 30, 1, -1, 1, red},        {40, 40, 30, 0, 0, 0, red},
      {60, 60, 10, 6, 2, 5, red},       {60, 60, 10, 6, 5, 2, red},
  };
  for (const ball_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ball at " << c.x << "," << c.y << "," << c.zc << " r " << c.r << " dz "
                                    << c.dz_first << ".." << c.dz_last);
    world by_voxel = make_world();
    for (world* v : {&w, &by_voxel}) {
      for (int x = 0; x < world_size; ++x)
        for (int y = 0; y < world_size; ++y) {
          set_column_color(*v, x, y, terrain);
          v->solid[column_index(x, y)] = (uint64_t(2) << ((x * 7 + y * 3) % 40)) - 1;
        }
      fill_column(*v, c.x, (c.y + 1) & 511, 5, 50, 0x80123456u);  // earlier tower voxels
    }
    fill_ball_slice(w, c.x, c.y, c.zc, c.r, c.color, c.dz_first, c.dz_last);
    for (int dz = c.dz_first; dz <= c.dz_last; ++dz)
      for (int dx = -c.r; dx <= c.r; ++dx)
        for (int dy = -c.r; dy <= c.r; ++dy) {
          const int z = c.zc + dz;
          if (z < 0 || z >= world_depth || dx * dx + dy * dy + dz * dz >= c.r * c.r) continue;
          set_voxel(by_voxel, (c.x + dx) & 511, (c.y + dy) & 511, z, c.color);
        }
    EXPECT_EQ(w.solid, by_voxel.solid);
    EXPECT_EQ(w.override_count, by_voxel.override_count);
    for (int dx = -c.r - 1; dx <= c.r + 1; ++dx)
      for (int dy = -c.r - 1; dy <= c.r + 2; ++dy)
        for (int z = 0; z < world_depth; ++z) {
          const int x = (c.x + dx) & 511, y = (c.y + dy) & 511;
          ASSERT_EQ(voxel_color(w, x, y, z), voxel_color(by_voxel, x, y, z)) << x << "," << y << " level " << z;
        }
    w = make_world();
  }
}

TEST_F(tower_build, colour_zero_empties) {
  fill_column(w, 50, 50, 0, 63, red);
  fill_ball(w, 50, 50, 10, 3, 0);
  fill_ball_slice(w, 50, 50, 40, 2, 0, 0, 0);
  fill_column(w, 50, 50, 60, 61, 0);
  for (int z = 0; z < 64; ++z) {
    bool emptied = (z >= 8 && z <= 12) || z == 40 || z == 60 || z == 61;
    EXPECT_EQ(solid(50, 50, z), !emptied) << "level " << z;
    EXPECT_EQ(color(50, 50, z), emptied ? 0u : red) << "level " << z;
  }
}

// A tower at (100, 200) with top level 42 on flat ground 10: the mound
// reaches level 21 at most, far below the platform (40..43) and ring (44).
class tower_on_flat_ground : public tower_build {
 protected:
  static constexpr int x = 100, y = 200, t = 42, g = 10;
  void SetUp() override { flat_ground(g); }
};

TEST_F(tower_on_flat_ground, floor_shading_colours) {
  build_tower(w, x, y, t, red);
  const int z = t + 1;
  EXPECT_EQ(color(x, y, z), 0x805f0000u);
  EXPECT_EQ(color(x, y - 9, z), 0x80bf0000u);
  EXPECT_EQ(color(x, y + 9, z), 0x80bf0000u);
  EXPECT_EQ(color(x + 4, y + 3, z), 0x80aa0000u);
  for (int j = -9; j <= 9; ++j) {
    EXPECT_EQ(color(x - 9, y + j, z), 0x807f0000u) << "j " << j;
    EXPECT_EQ(color(x + 9, y + j, z), red) << "j " << j;
  }
  // Colours only: the floor is solid, the square's corners stay air.
  EXPECT_TRUE(solid(x, y, z));
  EXPECT_FALSE(solid(x + 9, y + 9, z));
  EXPECT_FALSE(solid(x + 9, y, z));
  EXPECT_EQ(color(x + 10, y, z), terrain);  // outside the square
}

TEST_F(tower_on_flat_ground, platform_ring_and_carving) {
  build_tower(w, x, y, t, red);
  // Platform levels t-2..t+1 are discs dx² + dy² below 72, 77, 80, 81; the
  // ring on t+2 is 49 <= dx² + dy² < 64; nothing above it.
  struct level_case {
    int z, inner, outer;
  } levels[] = {{t - 2, 0, 72}, {t - 1, 0, 77}, {t, 0, 80}, {t + 1, 0, 81},
                {t + 2, 49, 64}, {t + 3, 0, 0}};
  for (const level_case& c : levels) {
    int count = 0;
    for (int i = -12; i <= 12; ++i) {
      for (int j = -12; j <= 12; ++j) {
        int d2 = i * i + j * j;
        bool expected = d2 >= c.inner && d2 < c.outer;
        ASSERT_EQ(solid(x + i, y + j, c.z), expected)
            << "level " << c.z << " offset (" << i << ", " << j << ")";
        if (expected && c.z != t + 1) {
          ASSERT_EQ(color(x + i, y + j, c.z), red) << "level " << c.z << " offset (" << i << ", " << j << ")";
        }
        count += expected;
      }
    }
    if (c.z == t + 2) {
      EXPECT_EQ(count, 48);
    }
  }
}

TEST_F(tower_on_flat_ground, shaft_columns) {
  build_tower(w, x, y, t, red);
  // Between the mound (up to level 21 here) and the platform (from t - 2),
  // exactly the columns with i² + k² <= 42 are solid.
  int shaft_columns = 0;
  for (int i = -8; i <= 8; ++i) {
    for (int k = -8; k <= 8; ++k) {
      bool in_shaft = i * i + k * k <= 42;
      for (int z = 22; z < t - 2; ++z) {
        ASSERT_EQ(solid(x + i, y + k, z), in_shaft) << "offset (" << i << ", " << k << ") level " << z;
      }
      shaft_columns += in_shaft;
    }
  }
  EXPECT_EQ(shaft_columns, 137);
  EXPECT_EQ(color(x + 6, y + 2, 30), red);
  EXPECT_FALSE(solid(x + 6, y + 3, 30));
}

TEST_F(tower_on_flat_ground, shaft_leaves_high_ground_alone) {
  // A shaft column whose own ground reaches t + 1 keeps its terrain below the
  // platform; a shaft built from the tower column's ground would paint it.
  const int hx = x + 3, hy = y + 2;
  w.ground_height[column_index(hx, hy)] = 50;
  w.solid[column_index(hx, hy)] = (uint64_t(2) << 50) - 1;
  build_tower(w, x, y, t, red);
  for (int z = 22; z < t - 2; ++z) {
    EXPECT_EQ(color(hx, hy, z), terrain) << "level " << z;
    EXPECT_TRUE(solid(hx, hy, z)) << "level " << z;
  }
  EXPECT_FALSE(solid(hx, hy, t + 2));  // carved
  for (int z = t + 3; z <= 50; ++z) EXPECT_EQ(color(hx, hy, z), terrain) << "level " << z;
}

TEST_F(tower_on_flat_ground, mound_at_the_foot) {
  build_tower(w, x, y, t, red);
  // Radius 12 around level g, terrain inside it recoloured. Eleven columns
  // out (dx² = 121) it spans dz² < 23, levels g - 4..g + 4; twelve out, none.
  EXPECT_EQ(color(x, y, 0), red);
  EXPECT_EQ(color(x + 11, y, g - 4), red);
  EXPECT_EQ(color(x + 11, y, g - 5), terrain);
  EXPECT_TRUE(solid(x + 11, y, g + 4));
  EXPECT_EQ(color(x + 11, y, g + 4), red);
  EXPECT_FALSE(solid(x + 11, y, g + 5));
  EXPECT_EQ(color(x + 12, y, g), terrain);
  EXPECT_FALSE(solid(x + 12, y, g + 1));
}

TEST_F(tower_on_flat_ground, building_twice_changes_nothing_more) {
  build_tower(w, x, y, t, red);
  voxel_dump once = dump(w);
  build_tower(w, x, y, t, red);
  EXPECT_TRUE(dump(w) == once);
}

// The site check: x and y in 9..502, top_level in -1..60. Just outside, the
// world is left as it was; just inside, the tower is built.
TEST_F(tower_on_flat_ground, refuses_a_tower_just_outside_the_site_range) {
  const voxel_dump before = dump(w);
  struct site_case {
    int x, y, top;
  } const outside[] = {{503, y, t}, {8, y, t}, {x, 503, t}, {x, 8, t}, {x, y, 61}, {x, y, -2}, {503, 503, t}};
  for (const site_case& c : outside) {
    EXPECT_FALSE(tower_fits(c.x, c.y, c.top)) << c.x << "," << c.y << " top " << c.top;
    build_tower(w, c.x, c.y, c.top, red);
    ASSERT_TRUE(dump(w) == before) << "tower at " << c.x << "," << c.y << " top " << c.top << " changed the world";
  }
  EXPECT_TRUE(tower_fits(502, 9, 60));
  EXPECT_TRUE(tower_fits(9, 502, -1));
  build_tower(w, 502, y, t, red);  // the extreme allowed column along x
  EXPECT_EQ(color(511, y, t + 1), red);  // floor shading reaches x + 9 = 511
  EXPECT_TRUE(solid(502, y, t));
  build_tower(w, 9, 502, t, red);  // and the other corner
  EXPECT_EQ(color(0, 502, t + 1), 0x807f0000u);
  EXPECT_EQ(color(9, 511, t + 1), 0x80bf0000u);
}

TEST_F(tower_build, mound_above_a_capped_platform) {
  // Ground 55 puts the mound up to level 63 while t is capped at 60: the
  // carving on level 62 empties only dx² + dy² < 49; mound voxels outside it
  // and on level 63 stay.
  flat_ground(55);
  const int x = 300, y = 300, t = 60;
  build_tower(w, x, y, t, red);
  EXPECT_FALSE(solid(x, y, 62));
  EXPECT_FALSE(solid(x + 6, y + 3, 62));  // 45
  EXPECT_TRUE(solid(x + 7, y, 62));       // 49: ring
  EXPECT_TRUE(solid(x + 8, y + 4, 62));   // 80: mound (dz = 7, below 95)
  EXPECT_EQ(color(x + 8, y + 4, 62), red);
  EXPECT_TRUE(solid(x, y, 63));
  EXPECT_TRUE(solid(x + 8, y + 3, 63));   // 73 < 80
  EXPECT_FALSE(solid(x + 8, y + 4, 63));  // 80, not below 80
}
