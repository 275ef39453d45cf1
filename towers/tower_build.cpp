#include "towers/tower_build.h"

#include "towers/detail/tower_parts.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vxlforge {

packed_color scale_color(packed_color color, float factor) {
  // byte × factor is exact in double; the conversion truncates toward zero.
  uint32_t red = uint32_t(double((color >> 16) & 0xffu) * double(factor));
  uint32_t green = uint32_t(double((color >> 8) & 0xffu) * double(factor));
  uint32_t blue = uint32_t(double(color & 0xffu) * double(factor));
  return (color & 0xff000000u) | (red << 16) | (green << 8) | blue;
}

void fill_column(world& w, int x, int y, int first, int last, packed_color color) {
  // Callers keep the column inside the world and the levels in 0..63; the
  // guard only stops a bad call from writing into a neighbouring column.
  if (x < 0 || x >= world_size || y < 0 || y >= world_size) return;
  if (first < 0) first = 0;
  if (last > world_depth - 1) last = world_depth - 1;
  set_voxel_levels(w, x, y, first, last, color);
}

// The largest d >= 0 with d * d < room, or -1 when room <= 0.
static int half_height(int room) {
  int d = -1;
  while ((d + 1) * (d + 1) < room) ++d;
  return d;
}

// Column by column: in column (dx, dy) the ball holds the levels with dz * dz
// < r * r - dx * dx - dy * dy, one run of levels, cut to the slice and to
// 0..63. A fill writes one colour, so the order of its voxels does not change
// the result.
void fill_ball_slice(world& w, int x, int y, int zc, int r, packed_color color, int dz_first, int dz_last) {
  const int rr = r * r;
  for (int dx = -r; dx <= r; ++dx) {
    for (int dy = -r; dy <= r; ++dy) {
      const int h = half_height(rr - dx * dx - dy * dy);
      const int first = std::max({zc + dz_first, zc - h, 0});
      const int last = std::min({zc + dz_last, zc + h, world_depth - 1});
      // Columns wrap by the low nine bits of the two's-complement value.
      set_voxel_levels(w, (x + dx) & 511, (y + dy) & 511, first, last, color);
    }
  }
}

void fill_ball(world& w, int x, int y, int zc, int r, packed_color color) {
  fill_ball_slice(w, x, y, zc, r, color, -r, r);
}

float floor_shade(int i, int j) {
  const double c18 = double(std::bit_cast<float>(0x3d638e39u));  // 0.055555556, nearest 1/18
  const double c9 = double(std::bit_cast<float>(0x3de38e39u));   // 0.11111111, nearest 1/9
  float a = float(0.5 + double(i + 9) * c18 * 0.5);
  float d = float(std::sqrt(double(i * i + j * j)));
  double b = 0.5 + double(d) * c9 * 0.5;
  if (b > 1.0) b = 1.0;
  float f = float(double(a) * b);
  return f;
}

bool tower_fits(int x, int y, int top_level) {
  return x >= 9 && x <= 502 && y >= 9 && y <= 502 && top_level >= -1 && top_level <= 60;
}

static void build_shaft(world& w, int x, int y, int top_level, packed_color color) {
  for (int i = -6; i <= 6; ++i) {
    for (int k = -6; k <= 6; ++k) {
      if (i * i + k * k > 42) continue;
      // Each column starts above its own ground, so the shaft follows the
      // terrain under it and leaves columns already reaching t + 1 alone.
      int ground = w.ground_height[column_index(x + i, y + k)];
      fill_column(w, x + i, y + k, ground + 1, top_level + 1, color);
    }
  }
}

static void shade_floor(world& w, int x, int y, int top_level, packed_color color) {
  // Colours only: the whole 19 × 19 square is shaded whether solid or not.
  for (int i = -9; i <= 9; ++i) {
    for (int j = -9; j <= 9; ++j) {
      set_voxel_color(w, x + i, y + j, top_level + 1, scale_color(color, floor_shade(i, j)));
    }
  }
}

void build_tower(world& w, int x, int y, int top_level, packed_color color) {
  if (!tower_fits(x, y, top_level)) return;
  int ground = w.ground_height[column_index(x, y)];
  fill_ball(w, x, y, ground, 12, color);                          // mound
  build_shaft(w, x, y, top_level, color);                         // shaft
  fill_ball_slice(w, x, y, top_level + 1, 9, color, -3, 0);       // platform
  fill_ball_slice(w, x, y, top_level + 2, 8, color, 0, 0);        // rim disc
  fill_ball_slice(w, x, y, top_level + 2, 7, 0, 0, 0);            // carve inside the rim
  shade_floor(w, x, y, top_level, color);
}

}  // namespace vxlforge
