#include "terrain/terrain.h"

#include <cstring>

#include "random/random.h"
#include "terrain/fields.h"

void build_terrain() {
  build_terrain_height();
  color_terrain();
}

void build_terrain_height() {
  sum_octave_layers();
  normalise_height();
  lower_height();
  overlay_height();
  set_ground_columns();
}

// The z slice of one noise layer, drawn just before the layer is filled.
// The largest draws round up to exactly 64.
float draw_layer_z() { return float(random_unit() * 64.0); }

struct octave {
  int32_t period;  // lattice cells across the field, both axes
  float hi;        // top of the layer's range; every layer starts at 0
  bool shaped;     // filled with the cubic shaping, shape 0.5
};

static const octave octaves[6] = {
    {2, 6, false}, {4, 16, false}, {8, 20, false}, {16, 12, false}, {32, 8, true}, {64, 3, false},
};

static void fill_octave(const octave& o, float z) {
  if (o.shaped)
    fill_shaped_noise_layer(height_field, o.period, o.period, z, 0, o.hi, 0.5f);
  else
    fill_noise_layer(height_field, o.period, o.period, z, 0, o.hi);
}

void sum_octave_layers() {
  // The first two draws are discarded, but they are part of the sequence:
  // every later draw depends on them having been taken.
  random_next();
  random_unit();
  fill_octave(octaves[0], draw_layer_z());
  for (int layer = 1; layer < 6; ++layer) {
    // Separate statements: the column shift is drawn before the row shift.
    uint32_t column_shift = random_next();
    uint32_t row_shift = random_next();
    copy_shifted_field(work_field, height_field, row_shift, column_shift);
    fill_octave(octaves[layer], draw_layer_z());
    add_scaled_field(work_field, height_field, 1);
    std::memcpy(height_field, work_field, sizeof(height_field));
  }
}

void normalise_height() {
  subtract_field_minimum(height_field);
  limit_field_maximum(height_field, 36);
}

void lower_height() {
  double v = random_unit() * 5.0 - 1.0;  // one amount, -1 <= v < 4, for the whole field
  for (float& h : height_field) h = float(double(h) - v);
}

void overlay_height() {
  fill_noise_layer(work_field, 64, 64, draw_layer_z(), -1, 1);
  for (int i = 0; i < column_count; ++i) {
    double h = double(height_field[i]);
    float t = float(1.0 - h * 0.25);
    double s = smoothstep01(t);
    height_field[i] = float((s * 0.75 + 0.25) * double(work_field[i]) + h);
  }
}

// trunc toward zero, then clamped to 0..62. Clamping first on the double
// gives the same levels and keeps the conversion defined for any value.
static int32_t ground_level(float height) {
  double h = double(height);
  if (!(h >= 0.0)) return 0;
  if (h >= 62.0) return 62;
  return int32_t(h);
}

void set_ground_columns() {
  for (int x = 0; x < world_size; ++x) {
    for (int y = 0; y < world_size; ++y) {
      int32_t g = ground_level(height_field[column_index(x, y)]);
      ground_height[column_index(x, y)] = g;
      uint8_t* column = world_solid + voxel_index(x, y, 0);
      std::memset(column, 1, size_t(g) + 1);
      std::memset(column + g + 1, 0, size_t(world_depth - 1 - g));
    }
  }
}
