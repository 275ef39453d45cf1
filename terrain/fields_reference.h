// Reference: noise layers and whole-field operations one at a time, on 512 x
// 512 float fields (element (x, y) at x * 512 + y, the layout of
// height_field, work_field and detail_field). The terrain builder's fused
// passes (terrain/terrain.h) do this work in fewer sweeps; these are the
// plain forms that tests and benchmarks hold them to, and the reference
// height steps (terrain/terrain_reference.h) are made of them. Every operation visits the elements in index order, works in
// place and allocates nothing; none draws random numbers, the caller passes
// the noise z and the shifts in.
//
//   fill_noise_layer(field, px, py, z, lo, hi)
//        one layer of noise3_periodic with px x py lattice cells across the
//        field, mapped so that noise -1.2..1.2 spans about lo..hi (not clamped)
//   fill_shaped_noise_layer(field, px, py, z, lo, hi, shape)
//        the same mapped value g reshaped to g + (g^3 - g) * shape before the
//        range; a positive shape pulls mid values down (the terrain uses 0.5)
//   copy_shifted_field(dst, src, row_shift, column_shift)
//        dst[x][y] = src[(x + row_shift) & 511][(y + column_shift) & 511]
//   add_scaled_field(dst, src, scale)   dst[i] = scale * src[i] + dst[i]
//   subtract_field_minimum(field)       lower the field so its minimum is 0
//   limit_field_maximum(field, limit)   rescale so the maximum is at most limit
//   smoothstep01(t)                     3t^2 - 2t^3 with t clamped to [0, 1]
//
// Periods are powers of two from 2 to 256; z is a float from 0 to 64. The two
// fields given to one operation must be different arrays.
//
// The two fills give exactly the values of one noise3_periodic call per
// element, but work lattice cell by lattice cell, the two halves of the rows
// on two threads and, on x86-64 and arm64, several samples at a time in SIMD
// double lanes (terrain/noise_layer.h). add_scaled_field, subtract_field_minimum
// and limit_field_maximum run in the same lanes (terrain/detail/terrain_lanes.h),
// always on the best path the processor has (noise_path_best()); every path
// gives the same values.
#pragma once

#include <cstdint>

namespace vxlforge {

void fill_noise_layer(float* field, int32_t period_x, int32_t period_y, float z, float lo, float hi);
void fill_shaped_noise_layer(float* field, int32_t period_x, int32_t period_y, float z, float lo,
                             float hi, float shape);
void copy_shifted_field(float* dst, const float* src, uint32_t row_shift, uint32_t column_shift);
void add_scaled_field(float* dst, const float* src, float scale);
void subtract_field_minimum(float* field);
void limit_field_maximum(float* field, float limit);
double smoothstep01(float t);

}  // namespace vxlforge
