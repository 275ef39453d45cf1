// Internal to the terrain library: the per-column arithmetic of the terrain
// (the column colour of terrain_column_color and smoothstep01) written once
// for any number of double lanes, on the lane types of noise_lanes.h.
// terrain_color.cpp uses it with one lane, which is the definition itself;
// terrain_sse2.cpp and terrain_avx2.cpp instantiate the colour pass for two
// and four lanes.
//
// On top of the lane type's arithmetic, each lane width has here:
//   load_floats(p)            width floats from p, widened to double
//   sqrt_lanes(v)             the correctly rounded square root per lane
//   trunc_lanes(v)            v truncated toward zero (values in int32 range)
//   less_lanes(a, b)          a < b per lane (false for NaN), as a mask
//   select_lanes(m, a, b)     a where the mask is set, else b
//   ground_zero(p)            mask of the lanes whose int32 ground_height is 0
//   store_colors(at, r, g, b) make_color of the truncated channels, stored
// Every lane does exactly the IEEE double operations of the scalar code, in
// its order: a select only picks between values both computed the same way,
// so the bits never depend on the width.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "terrain/noise_lanes.h"
#include "world/world.h"

// The colour pass over rows x_first .. x_last - 1 on each path; the SIMD ones
// exist only in x86-64 builds.
void color_rows_sse2(const float* height, const int32_t* ground_height, packed_color* colors, int x_first,
                     int x_last);
void color_rows_avx2(const float* height, const int32_t* ground_height, packed_color* colors, int x_first,
                     int x_last);

namespace {

inline double load_floats(const float* p, lanes1) { return double(p[0]); }
inline double sqrt_lanes(double v) { return std::sqrt(v); }
inline double trunc_lanes(double v) { return double(int32_t(v)); }
inline bool less_lanes(double a, double b) { return a < b; }
inline double select_lanes(bool m, double a, double b) { return m ? a : b; }
inline bool ground_zero(const int32_t* p, lanes1) { return p[0] == 0; }
inline void store_colors(packed_color* at, double red, double green, double blue) {
  at[0] = make_color(uint32_t(red), uint32_t(green), uint32_t(blue));
}

#if defined(__x86_64__)
inline __m128d load_floats(const float* p, lanes2) {
  return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
}
inline __m128d sqrt_lanes(__m128d v) { return _mm_sqrt_pd(v); }
inline __m128d trunc_lanes(__m128d v) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(v)); }
inline __m128d less_lanes(__m128d a, __m128d b) { return _mm_cmplt_pd(a, b); }
inline __m128d select_lanes(__m128d m, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
}
inline __m128d ground_zero(const int32_t* p, lanes2) {
  const __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_cmpeq_epi32(g, _mm_setzero_si128());
  return _mm_castsi128_pd(_mm_unpacklo_epi32(zero, zero));
}
// The channels are whole numbers in 0..255, so the int32 truncation is the
// scalar code's conversion to uint32_t, and the sum is make_color's.
inline __m128i packed_colors(__m128i red, __m128i green, __m128i blue) {
  return _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(_mm_set1_epi32(int32_t(0x80000000u)), _mm_slli_epi32(red, 16)),
                                     _mm_slli_epi32(green, 8)),
                       blue);
}
inline void store_colors(packed_color* at, __m128d red, __m128d green, __m128d blue) {
  const __m128i c = packed_colors(_mm_cvttpd_epi32(red), _mm_cvttpd_epi32(green), _mm_cvttpd_epi32(blue));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), c);
}

#define TERRAIN_AVX2 __attribute__((target("avx2")))
TERRAIN_AVX2 inline __m256d load_floats(const float* p, lanes4) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
TERRAIN_AVX2 inline __m256d sqrt_lanes(__m256d v) { return _mm256_sqrt_pd(v); }
TERRAIN_AVX2 inline __m256d trunc_lanes(__m256d v) { return _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v)); }
TERRAIN_AVX2 inline __m256d less_lanes(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
TERRAIN_AVX2 inline __m256d select_lanes(__m256d m, __m256d a, __m256d b) { return _mm256_blendv_pd(b, a, m); }
TERRAIN_AVX2 inline __m256d ground_zero(const int32_t* p, lanes4) {
  const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(g, _mm_setzero_si128())));
}
TERRAIN_AVX2 inline void store_colors(packed_color* at, __m256d red, __m256d green, __m256d blue) {
  const __m128i c = packed_colors(_mm256_cvttpd_epi32(red), _mm256_cvttpd_epi32(green), _mm256_cvttpd_epi32(blue));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), c);
}
#undef TERRAIN_AVX2
#endif

// smoothstep01 of a value already rounded to float: 0 below 0, 1 above 1,
// else s = t * t, 3 * s - (s * t + s * t) in exactly that order.
template <class D>
NOISE_LANES_TARGET inline D smoothstep_lanes(D t, D zero, D one, D three) {
  const D s = t * t;
  const D a = three * s;
  D b = s * t;
  b = b + b;
  return select_lanes(less_lanes(t, zero), zero, select_lanes(less_lanes(one, t), one, a - b));
}

// v clamped to [0, 1]: below 0 becomes 0, above 1 becomes 1.
template <class D>
NOISE_LANES_TARGET inline D clamp01_lanes(D v, D zero, D one) {
  return select_lanes(less_lanes(v, zero), zero, select_lanes(less_lanes(one, v), one, v));
}

// The constants of the colour, each in every lane.
template <class L>
struct color_constants {
  typename L::D zero, one, three, half, four, step_005, c0625, c06, c08, c07, c03, grey, third;
  typename L::D top_red, base_red, top_green, base_green, top_blue, base_blue;
  typename L::D deep_red, deep_green, deep_blue, water_red, water_green, water_blue;
};

template <class L>
NOISE_LANES_TARGET color_constants<L> color_constants_of() {
  const double step_005 = double(std::bit_cast<float>(0x3D4CCCCDu));        // 0.05f
  const double c07 = double(std::bit_cast<float>(0x3F333333u));             // 0.7f: 0.699999988...
  const double third = std::bit_cast<double>(0x3FD5555555555555ull);        // 1/3
  return {L::splat(0.0),   L::splat(1.0),   L::splat(3.0),   L::splat(0.5),   L::splat(4.0),
          L::splat(step_005), L::splat(0.625), L::splat(0.6), L::splat(0.8), L::splat(c07),
          L::splat(0.3),   L::splat(120.0), L::splat(third), L::splat(76.0),  L::splat(144.0),
          L::splat(60.0),  L::splat(160.0), L::splat(116.0), L::splat(104.0), L::splat(14.0),
          L::splat(10.0),  L::splat(96.0),  L::splat(144.0), L::splat(160.0), L::splat(104.0)};
}

// Land base colour at height factor A, pulled toward grey 120 by steepness E:
// c0 = trunc(A * top + base), then trunc((120 - c0) * E + c0).
template <class D>
NOISE_LANES_TARGET inline D land_channel(D A, D E, D top, D base, D grey) {
  const D c0 = trunc_lanes(A * top + base);
  return trunc_lanes((grey - c0) * E + c0);
}

// The colours of width columns of one row: h, next, previous and before
// point at the heights of the columns themselves, of the same columns in the
// next and the previous row, and of the previous columns (y - 1, wrapping);
// ground at their ground_height; the colours go to out.
template <class L>
NOISE_LANES_TARGET inline void color_lanes(const float* h_at, const float* next, const float* previous,
                                           const float* before, const int32_t* ground, packed_color* out,
                                           const color_constants<L>& k) {
  using D = typename L::D;
  const D h = load_floats(h_at, L{});
  const D A = L::round_float(smoothstep_lanes(L::round_float((h - k.four) * k.step_005), k.zero, k.one, k.three));
  // Slope: half the central difference across rows, but a one-sided,
  // unhalved difference to the previous column.
  const D dx = L::round_float((load_floats(next, L{}) - load_floats(previous, L{})) * k.half);
  const D dy = h - load_floats(before, L{});
  const D slope = L::round_float(dy * dy + dx * dx);
  const D E = L::round_float(smoothstep_lanes(L::round_float(slope * k.c0625), k.zero, k.one, k.three));
  const D F = clamp01_lanes((dx * k.c06 + k.c08) / sqrt_lanes(slope + k.one), k.zero, k.one);
  const D S = F * k.c07 + k.c03;
  // Ground level 0: coloured by depth alone, shade 1 (no slope shading).
  const D K = clamp01_lanes(k.one - (h + k.half) * k.third, k.zero, k.one);
  const auto water = ground_zero(ground, L{});
  const D red = select_lanes(water, trunc_lanes(k.water_red - k.deep_red * K),
                             land_channel(A, E, k.top_red, k.base_red, k.grey));
  const D green = select_lanes(water, trunc_lanes(k.water_green + k.deep_green * K),
                               land_channel(A, E, k.top_green, k.base_green, k.grey));
  const D blue = select_lanes(water, trunc_lanes(k.water_blue + k.deep_blue * K),
                              land_channel(A, E, k.top_blue, k.base_blue, k.grey));
  const D shade = select_lanes(water, k.one, S);
  store_colors(out, red * shade, green * shade, blue * shade);
}

// Colours of rows x_first .. x_last - 1 of a world from its detailed heights.
template <class L>
NOISE_LANES_TARGET void color_rows(const float* height, const int32_t* ground_height, packed_color* colors,
                                   int x_first, int x_last) {
  const color_constants<L> k = color_constants_of<L>();
  constexpr int mask = world_size - 1;
  for (int x = x_first; x < x_last; ++x) {
    const float* row = height + column_index(x, 0);
    const float* next = height + column_index((x + 1) & mask, 0);
    const float* previous = height + column_index((x + mask) & mask, 0);
    const int32_t* ground = ground_height + column_index(x, 0);
    packed_color* out = colors + column_index(x, 0);
    // The first lanes' previous columns wrap: y - 1 of column 0 is 511.
    float before[L::width];
    before[0] = row[mask];
    for (int i = 1; i < L::width; ++i) before[i] = row[i - 1];
    color_lanes<L>(row, next, previous, before, ground, out, k);
    for (int y = L::width; y < world_size; y += L::width)
      color_lanes<L>(row + y, next + y, previous + y, row + y - 1, ground + y, out + y, k);
  }
}

}  // namespace
