#include "terrain/terrain.h"

#include "terrain/fields.h"

terrain_fields make_terrain_fields() {
  terrain_fields f;
  f.height_field.assign(column_count, 0.0f);
  f.work_field.assign(column_count, 0.0f);
  f.detail_field.assign(column_count, 0.0f);
  return f;
}

void build_terrain(world& w, random_source& r) {
  terrain_fields f = make_terrain_fields();
  build_terrain(w, r, f);
}

void build_terrain(world& w, random_source& r, terrain_fields& f) {
  build_terrain_height(f, r, w);
  color_terrain(f, r, w);
}

void build_terrain_height(terrain_fields& f, random_source& r, world& w) {
  sum_octave_layers(f, r);
  normalise_height(f);
  lower_height(f, r);
  overlay_height(f, r);
  set_ground_columns(f, w);
}

// The z slice of one noise layer, drawn just before the layer is filled.
// The largest draws round up to exactly 64.
float draw_layer_z(random_source& r) { return float(random_unit(r) * 64.0); }

struct octave {
  int32_t period;  // lattice cells across the field, both axes
  float hi;        // top of the layer's range; every layer starts at 0
  bool shaped;     // filled with the cubic shaping, shape 0.5
};

static constexpr octave octaves[6] = {
    {2, 6, false}, {4, 16, false}, {8, 20, false}, {16, 12, false}, {32, 8, true}, {64, 3, false},
};

static void fill_octave(float* field, const octave& o, float z) {
  if (o.shaped)
    fill_shaped_noise_layer(field, o.period, o.period, z, 0, o.hi, 0.5f);
  else
    fill_noise_layer(field, o.period, o.period, z, 0, o.hi);
}

void sum_octave_layers(terrain_fields& f, random_source& r) {
  float* height = f.height_field.data();
  float* work = f.work_field.data();
  // The first two draws are discarded, but they are part of the sequence:
  // every later draw depends on them having been taken.
  random_next(r);
  random_unit(r);
  fill_octave(height, octaves[0], draw_layer_z(r));
  for (int layer = 1; layer < 6; ++layer) {
    // Separate statements: the column shift is drawn before the row shift.
    uint32_t column_shift = random_next(r);
    uint32_t row_shift = random_next(r);
    copy_shifted_field(work, height, row_shift, column_shift);
    fill_octave(height, octaves[layer], draw_layer_z(r));
    add_scaled_field(work, height, 1);
    f.height_field = f.work_field;
  }
}

void normalise_height(terrain_fields& f) {
  subtract_field_minimum(f.height_field.data());
  limit_field_maximum(f.height_field.data(), 36);
}

void lower_height(terrain_fields& f, random_source& r) {
  double v = random_unit(r) * 5.0 - 1.0;  // one amount, -1 <= v < 4, for the whole field
  for (float& h : f.height_field) h = float(double(h) - v);
}

void overlay_height(terrain_fields& f, random_source& r) {
  float* height = f.height_field.data();
  const float* overlay = f.work_field.data();
  fill_noise_layer(f.work_field.data(), 64, 64, draw_layer_z(r), -1, 1);
  for (int i = 0; i < column_count; ++i) {
    double h = double(height[i]);
    float t = float(1.0 - h * 0.25);
    double s = smoothstep01(t);
    height[i] = float((s * 0.75 + 0.25) * double(overlay[i]) + h);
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

void set_ground_columns(const terrain_fields& f, world& w) {
  for (int i = 0; i < column_count; ++i) {
    int32_t g = ground_level(f.height_field[i]);
    w.ground_height[i] = g;
    // Levels 0..g solid: g + 1 low bits (g is at most 62, so the shift is defined).
    w.solid[i] = (uint64_t(1) << (g + 1)) - 1;
  }
}
