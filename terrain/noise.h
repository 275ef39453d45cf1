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
//   noise_fade(t)          6t^5 - 15t^4 + 10t^3, evaluated in a fixed order
//   noise_perm_extend()    copy entries 0..255 of noise_perm to 256..511
//
// noise_perm[0..255] is a fixed permutation of 0..255; the first call of
// noise3_periodic fills the second half and sets noise_perm_ready. All
// arithmetic is double precision, with values rounded to float at fixed
// points; those points are part of every map's definition.
//
// On an axis that does not wrap, callers keep floor(x) in 0..510 and floor(y),
// floor(z) in 0..255. Outside that range the result is meaningless but the
// table lookups stay inside the table.
#pragma once

#include <cstdint>

constexpr int noise_perm_size = 512;

extern int32_t noise_perm[noise_perm_size];  // permutation, then a copy of it
extern int32_t noise_perm_ready;             // 1 once the copy has been made

double noise3_periodic(float x, float y, float z, int32_t wrap_x, int32_t wrap_y, int32_t wrap_z);
double noise_grad(int32_t hash, float x, float y, float z);
double noise_lerp(float a, float b, float t);
double noise_fade(float t);
void noise_perm_extend();
