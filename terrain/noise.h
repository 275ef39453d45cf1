// Periodic gradient noise: three-dimensional gradient noise on the integer
// lattice with a quintic fade, gradients chosen by hashing each lattice
// corner through a fixed permutation table, and trilinear blending. Each axis
// can wrap on its own, so noise sampled over one period of x and y tiles.
//
//   noise3_periodic(x, y, z, wrap_x, wrap_y, wrap_z)
//                          noise at (x, y, z), in [-2, 2]; wrap 0 = no wrap,
//                          wraps of 256 and above act as 256; a wrap repeats
//                          exactly only when it is a power of two
//   noise_grad(hash, x, y, z)  dot product with one of 12 gradients (low 4 bits)
//   noise_lerp(a, b, t)    a + (b - a) * t
//                          (noise_grad and noise_lerp are the one-sample
//                          steps of noise3_periodic, exposed for tests)
//   noise_fade(t)          6t^5 - 15t^4 + 10t^3, evaluated in a fixed order
//
// The two steps of noise3_periodic that depend on one axis or on the lattice
// cell alone, for callers that sample many points of one cell or one row
// (the noise layers):
//   noise_axis(v, wrap)    the wrapped corners, the fraction, fraction - 1
//                          and the fade weight of one coordinate
//   noise_corner_hashes(x, y, z, hashes)
//                          the eight corner hashes of a cell, corner (i, j, k)
//                          at index i + 2j + 4k
//
// noise_perm is a constant table: a fixed permutation of 0..255 written out
// twice, so that a hash step can add a coordinate of up to 255 to a table
// value without wrapping. Nothing here has mutable state. All arithmetic is
// double precision, with values rounded to float at fixed points; those
// points are part of every map's definition.
//
// On an axis that does not wrap, callers keep floor(x) in 0..510 and floor(y),
// floor(z) in 0..255. Outside that range the result is meaningless but the
// table lookups stay inside the table.
#pragma once

#include <cstdint>

namespace vxlforge {

constexpr int noise_perm_size = 512;

extern const int32_t noise_perm[noise_perm_size];  // permutation, then the same again

// One coordinate of a noise sample, split at its lattice cell.
struct noise_axis_point {
  int32_t corner0;  // the cell, masked by the axis's wrap
  int32_t corner1;  // the next cell, masked by the axis's wrap
  float fraction;   // coordinate minus the unmasked cell
  float fraction1;  // fraction - 1, from the stored fraction
  float fade;       // noise_fade(fraction)
};

double noise3_periodic(float x, float y, float z, int32_t wrap_x, int32_t wrap_y, int32_t wrap_z);
double noise_grad(int32_t hash, float x, float y, float z);
double noise_lerp(float a, float b, float t);
double noise_fade(float t);
noise_axis_point noise_axis(float v, int32_t wrap);

// Table lookup at base + offset. For coordinates within the callers'
// contract the sum is already in 0..511; the unsigned sum and the mask only
// keep out-of-contract input from overflowing or reading outside the table.
inline int32_t noise_perm_at(int32_t base, int32_t offset) {
  return noise_perm[(uint32_t(base) + uint32_t(offset)) & (noise_perm_size - 1)];
}

// Inline: the layer fills call it once per lattice cell from their own loops.
inline void noise_corner_hashes(const noise_axis_point& x, const noise_axis_point& y,
                                const noise_axis_point& z, int32_t hashes[8]) {
  const int32_t a[2] = {noise_perm_at(x.corner0, 0), noise_perm_at(x.corner1, 0)};
  const int32_t y_corner[2] = {y.corner0, y.corner1};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      int32_t b = noise_perm_at(a[i], y_corner[j]);
      hashes[i + 2 * j] = noise_perm_at(b, z.corner0);
      hashes[i + 2 * j + 4] = noise_perm_at(b, z.corner1);
    }
}

}  // namespace vxlforge
