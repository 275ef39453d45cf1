#include "terrain/fields_reference.h"

#include <cstring>

#include "terrain/noise_layer.h"
#include "terrain/detail/terrain_lanes.h"
#include "world/world.h"

namespace vxlforge {

void fill_noise_layer(float* field, int32_t period_x, int32_t period_y, float z, float lo, float hi) {
  fill_noise_layer_on(noise_path_best(), field, {period_x, period_y, z, lo, hi, false, 0.0f});
}

void fill_shaped_noise_layer(float* field, int32_t period_x, int32_t period_y, float z, float lo,
                             float hi, float shape) {
  fill_noise_layer_on(noise_path_best(), field, {period_x, period_y, z, lo, hi, true, shape});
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
  terrain_kernels_on(noise_path_best()).add_scaled_rows(dst, src, double(scale), 0, world_size);
}

void subtract_field_minimum(float* field) {
  float m, largest;
  terrain_kernels_on(noise_path_best()).field_extremes(field, m, largest);
  for (int i = 0; i < column_count; ++i) field[i] = float(double(field[i]) - double(m));
}

void limit_field_maximum(float* field, float limit) {
  float smallest, m;
  terrain_kernels_on(noise_path_best()).field_extremes(field, smallest, m);
  if (!(m > limit)) return;
  // A uniform rescale, not a clip: the ratio stays in double.
  double factor = double(limit) / double(m);
  for (int i = 0; i < column_count; ++i) field[i] = float(factor * double(field[i]));
}

double smoothstep01(float t) { return smoothstep_lanes(double(t), 0.0, 1.0, 3.0); }

}  // namespace vxlforge
