#include "terrain/terrain.h"

#include <bit>
#include <cmath>

#include "terrain/fields.h"

void add_terrain_detail(terrain_fields& f, random_source& r) {
  float* height = f.height_field.data();
  float* work = f.work_field.data();
  float* detail = f.detail_field.data();
  fill_noise_layer(work, 32, 32, draw_layer_z(r), 0, 1);
  fill_noise_layer(detail, 128, 128, draw_layer_z(r), 0, std::bit_cast<float>(0x3E4CCCCDu));  // 0.2f
  add_scaled_field(work, detail, 1);
  fill_noise_layer(detail, 256, 256, draw_layer_z(r), 0, std::bit_cast<float>(0x3DAAAAABu));  // 1/12f
  add_scaled_field(work, detail, 1);
  add_scaled_field(height, work, 1);
}

static double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Land base colour at height factor A, pulled toward grey 120 by steepness E.
static int land_channel(float A, float E, double top_step, double base) {
  int c0 = int(double(A) * top_step + base);
  return int(double(120 - c0) * double(E) + double(c0));
}

packed_color terrain_column_color(const terrain_fields& f, const world& w, int x, int y) {
  const float* height_field = f.height_field.data();
  const int mask = world_size - 1;
  const int x_next = (x + 1) & mask, x_prev = (x + mask) & mask, y_prev = (y + mask) & mask;
  const double h = double(height_field[column_index(x, y)]);

  const float step_005 = std::bit_cast<float>(0x3D4CCCCDu);  // 0.05f
  float A = float(smoothstep01(float((h - 4.0) * double(step_005))));
  // Slope: half the central difference across rows, but a one-sided,
  // unhalved difference to the previous column.
  float dx = float((double(height_field[column_index(x_next, y)]) -
                    double(height_field[column_index(x_prev, y)])) * 0.5);
  double dy = h - double(height_field[column_index(x, y_prev)]);
  float D = float(dy * dy + double(dx) * double(dx));
  float E = float(smoothstep01(float(double(D) * 0.625)));
  double F = clamp01((double(dx) * 0.6 + 0.8) / std::sqrt(double(D) + 1.0));
  double S = F * double(std::bit_cast<float>(0x3F333333u)) + 0.3;  // 0.7f: 0.699999988...

  int r1, g1, b1;
  double shade;
  if (w.ground_height[column_index(x, y)] != 0) {
    r1 = land_channel(A, E, 76.0, 144.0);
    g1 = land_channel(A, E, 60.0, 160.0);
    b1 = land_channel(A, E, 116.0, 104.0);
    shade = S;
  } else {
    // Ground level 0: coloured by depth alone, no slope shading.
    const double third = std::bit_cast<double>(0x3FD5555555555555ull);  // 1/3
    double K = clamp01(1.0 - (h + 0.5) * third);
    r1 = int(144.0 - 14.0 * K);
    g1 = int(160.0 + 10.0 * K);
    b1 = int(104.0 + 96.0 * K);
    shade = 1.0;
  }
  uint32_t red = uint32_t(double(r1) * shade);
  uint32_t green = uint32_t(double(g1) * shade);
  uint32_t blue = uint32_t(double(b1) * shade);
  return make_color(red, green, blue);
}

void color_terrain(terrain_fields& f, random_source& r, world& w) {
  add_terrain_detail(f, r);
  // One colour for every level of the column, solid or not.
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) set_column_color(w, x, y, terrain_column_color(f, w, x, y));
}
