#include "terrain/fields.h"

#include <bit>
#include <cstring>

#include "terrain/noise.h"
#include "world/world.h"

// Noise is mapped with the float nearest 5/6, used at its float value.
static const double noise_scale = double(std::bit_cast<float>(0x3F555555u));  // 0.8333333134651184

// Noise mapped towards 0..1: (n * K + 1) * 0.5, kept in double.
static double mapped_noise(float X, float Y, float z, int32_t period_x, int32_t period_y) {
  double n = noise3_periodic(X, Y, z, period_x, period_y, 0);
  return (n * noise_scale + 1.0) * 0.5;
}

// Lattice step per element along one axis: period / 512, stored as float.
static float lattice_step(int32_t period) { return float(double(period) * 0.001953125); }

// One pass over the field: each element gets the noise mapped towards 0..1,
// optionally shaped by the cubic g + (g^3 - g) * shape, then scaled into
// lo..hi. Both layer kinds share it so that their sampling stays identical.
static void fill_layer(float* field, int32_t period_x, int32_t period_y, float z, float lo, float hi,
                       bool shaped, float shape) {
  float sx = lattice_step(period_x), sy = lattice_step(period_y);
  float range = float(double(hi) - double(lo));
  for (int x = 0; x < world_size; ++x) {
    float X = float(double(x) * double(sx));
    float* row = field + column_index(x, 0);
    for (int y = 0; y < world_size; ++y) {
      float Y = float(double(y) * double(sy));
      double g = mapped_noise(X, Y, z, period_x, period_y);
      if (shaped) g = ((g * g) * g - g) * double(shape) + g;
      row[y] = float(g * double(range) + double(lo));
    }
  }
}

void fill_noise_layer(float* field, int32_t period_x, int32_t period_y, float z, float lo, float hi) {
  fill_layer(field, period_x, period_y, z, lo, hi, false, 0.0f);
}

void fill_shaped_noise_layer(float* field, int32_t period_x, int32_t period_y, float z, float lo,
                             float hi, float shape) {
  fill_layer(field, period_x, period_y, z, lo, hi, true, shape);
}

// Whole rows move by the row shift; within a row the columns rotate by the
// column shift, which is two block copies. Bit patterns are copied unchanged.
void copy_shifted_field(float* dst, const float* src, uint32_t row_shift, uint32_t column_shift) {
  const uint32_t mask = world_size - 1;
  const uint32_t c = column_shift & mask;
  for (uint32_t x = 0; x < uint32_t(world_size); ++x) {
    const float* from = src + column_index(int((x + row_shift) & mask), 0);
    float* to = dst + column_index(int(x), 0);
    std::memcpy(to, from + c, (world_size - c) * sizeof(float));
    std::memcpy(to + (world_size - c), from, c * sizeof(float));
  }
}

void add_scaled_field(float* dst, const float* src, float scale) {
  for (int i = 0; i < column_count; ++i) dst[i] = float(double(scale) * double(src[i]) + double(dst[i]));
}

void subtract_field_minimum(float* field) {
  float m = field[0];
  for (int i = 1; i < column_count; ++i)
    if (field[i] < m) m = field[i];
  for (int i = 0; i < column_count; ++i) field[i] = float(double(field[i]) - double(m));
}

void limit_field_maximum(float* field, float limit) {
  float m = field[0];
  for (int i = 1; i < column_count; ++i)
    if (field[i] > m) m = field[i];
  if (!(m > limit)) return;
  // A uniform rescale, not a clip; the ratio stays in double.
  double factor = double(limit) / double(m);
  for (int i = 0; i < column_count; ++i) field[i] = float(factor * double(field[i]));
}

double smoothstep01(float t) {
  double d = double(t);
  if (d < 0.0) return 0.0;
  if (d > 1.0) return 1.0;
  double s = d * d;
  double a = 3.0 * s;
  double b = s * d;
  b = b + b;
  return a - b;
}
