// Internal to the terrain library: the per-column arithmetic of the
// terrain's whole-field passes (the octave and detail sums, the height pass,
// the colour pass, smoothstep01) written once for any number of double lanes,
// on the lane types of noise_lanes.h. The one-lane instances of smoothstep,
// the overlay and the ground level are definitions themselves (smoothstep01
// and the height steps one by one use them); terrain_column_color is the
// colour's definition in plain double steps (terrain.cpp). The whole-field
// kernels built on it (terrain_kernels) are instantiated for one lane in
// terrain.cpp, for two, four and eight in terrain_sse2.cpp,
// terrain_avx2.cpp and terrain_avx512.cpp, for two on arm64 in
// terrain_neon.cpp and for two of WebAssembly SIMD in terrain_simd128.cpp.
//
// On top of the lane type's arithmetic, each lane width has here:
//   load_floats(p)            width floats from p, widened to double
//   sqrt_lanes(v)             the correctly rounded square root per lane
//   trunc_lanes(v)            v truncated toward zero (values in int32 range)
//   less_lanes(a, b)          a < b per lane (false for NaN), as a mask
//   select_lanes(m, a, b)     a where the mask is set, else b
//   ground_zero(p)            mask of the lanes whose int32 ground_height is 0
//   mask_bits(m)              a mask as bits, lane i at bit i
//   store_colors(at, r, g, b) make_color of the truncated channels, stored
//   trunc_channel(v)          trunc_lanes(v) for v in 0 .. 2^31 (a colour
//                             channel), one rounding instruction where the
//                             instruction set has it
// and float lanes of the same width beside the doubles, for the steps whose
// result is the same when done in float (overlay_step and the others below,
// each with its proof):
//   load_float_lanes(p, L)    width floats from p, as floats
//   widen_lanes(f, L)         the float lanes as double lanes, exactly
//   narrow_lanes(v, L)        the double lanes rounded to float lanes
//   store_float_lanes(p, f, L) the float lanes stored at p
//   store_ground_floats(g, s, f, L)  store_ground of the float heights f
//                             clamped to 0..62 (NaN to 0), as ground_of
// with the compiler's vector operators for float arithmetic on them (one
// IEEE float operation per lane).
// Every lane does exactly the IEEE double operations of the scalar code, in
// its order: a select only picks between values both computed the same way,
// so the bits never depend on the width.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "terrain/detail/noise_lanes.h"
#include "terrain/noise_layer.h"
#include "world/world.h"

namespace vxlforge {

// What the height pass does after the octaves; see height_rows.
struct height_steps {
  float minimum;   // subtracted first (subtract_field_minimum): the field's smallest element
  bool rescale;    // then multiplied by factor (limit_field_maximum)
  double factor;
  double lower;    // then lowered by this (lower_height)
};

// The kernels of one path, for the terrain builder.
struct terrain_kernels {
  // Each of them but field_extremes works on rows x_first .. x_last - 1 of its fields,
  // which are different arrays.
  void (*add_scaled_rows)(float* dst, const float* src, double scale, int x_first, int x_last);
  void (*add_shifted_rows)(float* layer, const float* sum, uint32_t row_shift, uint32_t column_shift, int x_first,
                           int x_last);
  void (*field_extremes)(const float* field, float& lo, float& hi);
  void (*height_rows)(float* height, const float* overlay, const height_steps& steps, int32_t* ground_height,
                      uint64_t* solid, int x_first, int x_last);
  void (*color_rows)(const float* height, const int32_t* ground_height, packed_color* colors, int x_first,
                     int x_last);
};

// The kernels of each path; the x86 ones exist only in x86-64 builds, the
// NEON one only in arm64 builds, the simd128 one only in WebAssembly builds
// with SIMD.
extern const terrain_kernels terrain_kernels_scalar;
extern const terrain_kernels terrain_kernels_neon;
extern const terrain_kernels terrain_kernels_simd128;
extern const terrain_kernels terrain_kernels_sse2;
extern const terrain_kernels terrain_kernels_avx2;
extern const terrain_kernels terrain_kernels_avx512;

// The table of a path (an unavailable one gives the best available).
const terrain_kernels& terrain_kernels_on(noise_path path);

namespace {

// Every lane type's own load of width floats (terrain/detail/noise_lanes.h).
template <class L>
NOISE_LANES_TARGET inline typename L::D load_floats(const float* p, L) {
  return L::load_lanes(p);
}

inline double sqrt_lanes(double v) { return std::sqrt(v); }
inline double trunc_lanes(double v) { return double(int32_t(v)); }
inline bool less_lanes(double a, double b) { return a < b; }
inline bool at_least_lanes(double a, double b) { return a >= b; }
inline void store_floats(float* p, double v) { p[0] = float(v); }
inline void store_ground(int32_t* ground, uint64_t* solid, double g) {
  ground[0] = int32_t(g);
  solid[0] = (uint64_t(2) << ground[0]) - 1;  // levels 0..g: g is at most 62
}
inline double select_lanes(bool m, double a, double b) { return m ? a : b; }
inline bool ground_zero(const int32_t* p, lanes1) { return p[0] == 0; }
inline int mask_bits(bool m) { return int(m); }
inline void store_colors(packed_color* at, double red, double green, double blue) {
  at[0] = make_color(uint32_t(red), uint32_t(green), uint32_t(blue));
}
inline double trunc_channel(double v) { return trunc_lanes(v); }
inline float load_float_lanes(const float* p, lanes1) { return p[0]; }
inline double widen_lanes(float f, lanes1) { return double(f); }
inline float narrow_lanes(double v, lanes1) { return float(v); }
inline void store_float_lanes(float* p, float f, lanes1) { p[0] = f; }
inline void store_ground_floats(int32_t* ground, uint64_t* solid, float h, lanes1) {
  const float capped = h >= 62.0f ? 62.0f : h;
  store_ground(ground, solid, h >= 0.0f ? capped : 0.0f);
}

#if defined(__x86_64__)
inline __m128d sqrt_lanes(__m128d v) { return _mm_sqrt_pd(v); }
inline __m128d trunc_lanes(__m128d v) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(v)); }
inline __m128d less_lanes(__m128d a, __m128d b) { return _mm_cmplt_pd(a, b); }
inline __m128d at_least_lanes(__m128d a, __m128d b) { return _mm_cmpge_pd(a, b); }
inline void store_floats(float* p, __m128d v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(v)); }
inline void store_ground(int32_t* ground, uint64_t* solid, __m128d g) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ground), _mm_cvttpd_epi32(g));
  solid[0] = (uint64_t(2) << ground[0]) - 1;  // SSE2 has no per-lane shift
  solid[1] = (uint64_t(2) << ground[1]) - 1;
}
inline __m128d select_lanes(__m128d m, __m128d a, __m128d b) {
  return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
}
inline __m128d ground_zero(const int32_t* p, lanes2) {
  const __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_cmpeq_epi32(g, _mm_setzero_si128());
  return _mm_castsi128_pd(_mm_unpacklo_epi32(zero, zero));
}
inline int mask_bits(__m128d m) { return _mm_movemask_pd(m); }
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
inline __m128d trunc_channel(__m128d v) { return trunc_lanes(v); }  // SSE2 has no rounding instruction
// Two floats in the low lanes of an __m128.
inline __m128 load_float_lanes(const float* p, lanes2) {
  return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
}
inline __m128d widen_lanes(__m128 f, lanes2) { return _mm_cvtps_pd(f); }
inline __m128 narrow_lanes(__m128d v, lanes2) { return _mm_cvtpd_ps(v); }
inline void store_float_lanes(float* p, __m128 f, lanes2) { _mm_storel_pi(reinterpret_cast<__m64*>(p), f); }
// maxps gives its second operand where the first is NaN: a NaN height
// clamps to 0, -0 to +0.
inline __m128 ground_clamped_floats(__m128 h) {
  return _mm_min_ps(_mm_max_ps(h, _mm_setzero_ps()), _mm_set1_ps(62.0f));
}
inline void store_ground_floats(int32_t* ground, uint64_t* solid, __m128 h, lanes2) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ground), _mm_cvttps_epi32(ground_clamped_floats(h)));
  solid[0] = (uint64_t(2) << ground[0]) - 1;
  solid[1] = (uint64_t(2) << ground[1]) - 1;
}

#define TERRAIN_AVX2 __attribute__((target("avx2")))
TERRAIN_AVX2 inline __m256d sqrt_lanes(__m256d v) { return _mm256_sqrt_pd(v); }
TERRAIN_AVX2 inline __m256d trunc_lanes(__m256d v) { return _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v)); }
TERRAIN_AVX2 inline __m256d less_lanes(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
TERRAIN_AVX2 inline __m256d at_least_lanes(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
TERRAIN_AVX2 inline void store_floats(float* p, __m256d v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
TERRAIN_AVX2 inline void store_ground(int32_t* ground, uint64_t* solid, __m256d g) {
  const __m128i levels = _mm256_cvttpd_epi32(g);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ground), levels);
  const __m256i two = _mm256_set1_epi64x(2), one = _mm256_set1_epi64x(1);
  const __m256i masks = _mm256_sub_epi64(_mm256_sllv_epi64(two, _mm256_cvtepi32_epi64(levels)), one);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(solid), masks);
}
TERRAIN_AVX2 inline __m256d select_lanes(__m256d m, __m256d a, __m256d b) { return _mm256_blendv_pd(b, a, m); }
TERRAIN_AVX2 inline __m256d ground_zero(const int32_t* p, lanes4) {
  const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(g, _mm_setzero_si128())));
}
TERRAIN_AVX2 inline int mask_bits(__m256d m) { return _mm256_movemask_pd(m); }
TERRAIN_AVX2 inline void store_colors(packed_color* at, __m256d red, __m256d green, __m256d blue) {
  const __m128i c = packed_colors(_mm256_cvttpd_epi32(red), _mm256_cvttpd_epi32(green), _mm256_cvttpd_epi32(blue));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), c);
}
// Toward zero without the round trip through int32: the same value for any
// v in 0 .. 2^31 (no zero's sign or int32 overflow to tell them apart).
TERRAIN_AVX2 inline __m256d trunc_channel(__m256d v) {
  return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
TERRAIN_AVX2 inline __m128 load_float_lanes(const float* p, lanes4) { return _mm_loadu_ps(p); }
TERRAIN_AVX2 inline __m256d widen_lanes(__m128 f, lanes4) { return _mm256_cvtps_pd(f); }
TERRAIN_AVX2 inline __m128 narrow_lanes(__m256d v, lanes4) { return _mm256_cvtpd_ps(v); }
TERRAIN_AVX2 inline void store_float_lanes(float* p, __m128 f, lanes4) { _mm_storeu_ps(p, f); }
TERRAIN_AVX2 inline void store_ground_floats(int32_t* ground, uint64_t* solid, __m128 h, lanes4) {
  const __m128i levels = _mm_cvttps_epi32(ground_clamped_floats(h));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ground), levels);
  const __m256i two = _mm256_set1_epi64x(2), one = _mm256_set1_epi64x(1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(solid),
                      _mm256_sub_epi64(_mm256_sllv_epi64(two, _mm256_cvtepi32_epi64(levels)), one));
}
#undef TERRAIN_AVX2

// Eight lanes in the compiler's vector operations (see lanes8); masks are
// 64-bit integer lanes of all ones or all zeros.
LANES8_BEGIN
typedef int64x8 mask8;

// Eight int32 lanes widened to doubles and to int64, whole in the AVX-512
// files (as widen8), element-wise casts elsewhere; the same values.
#if defined(NOISE_LANES_AVX512)
NOISE_LANES_TARGET inline __m512d int_to_double8(int32x8 v) { return _mm512_maskz_cvtepi32_pd(0xFF, __m256i(v)); }
NOISE_LANES_TARGET inline int64x8 int_to_int64x8(int32x8 v) {
  return int64x8(_mm512_maskz_cvtepi32_epi64(0xFF, __m256i(v)));
}
#else
inline __m512d int_to_double8(int32x8 v) { return __builtin_convertvector(v, __m512d); }
inline int64x8 int_to_int64x8(int32x8 v) { return __builtin_convertvector(v, int64x8); }
#endif
#if defined(NOISE_LANES_AVX512)
// All lanes selected, so the pass-through operand is never used.
NOISE_LANES_TARGET inline __m512d sqrt_lanes(__m512d v) { return _mm512_mask_sqrt_pd(v, 0xFF, v); }
#else
inline __m512d sqrt_lanes(__m512d v) {
  for (int i = 0; i < 8; ++i) v[i] = std::sqrt(v[i]);
  return v;
}
#endif
NOISE_LANES_TARGET inline __m512d trunc_lanes(__m512d v) {
  return int_to_double8(__builtin_convertvector(v, int32x8));
}
NOISE_LANES_TARGET inline mask8 less_lanes(__m512d a, __m512d b) { return (mask8)(a < b); }
NOISE_LANES_TARGET inline mask8 at_least_lanes(__m512d a, __m512d b) { return (mask8)(a >= b); }
NOISE_LANES_TARGET inline void store_floats(float* p, __m512d v) {
  const float8 f = __builtin_convertvector(v, float8);
  std::memcpy(p, &f, sizeof f);
}
NOISE_LANES_TARGET inline void store_ground(int32_t* ground, uint64_t* solid, __m512d g) {
  const int32x8 levels = __builtin_convertvector(g, int32x8);
  std::memcpy(ground, &levels, sizeof levels);
  const int64x8 two = {2, 2, 2, 2, 2, 2, 2, 2};
  const int64x8 masks = (two << int_to_int64x8(levels)) - 1;  // levels 0..g, g at most 62
  std::memcpy(solid, &masks, sizeof masks);
}
NOISE_LANES_TARGET inline __m512d select_lanes(mask8 m, __m512d a, __m512d b) {
  return (__m512d)((m & (mask8)a) | (~m & (mask8)b));
}
NOISE_LANES_TARGET inline mask8 ground_zero(const int32_t* p, lanes8) {
  int32x8 g;
  std::memcpy(&g, p, sizeof g);
  return int_to_int64x8(g == 0);
}
NOISE_LANES_TARGET inline int mask_bits(mask8 m) {
  int bits = 0;
  for (int i = 0; i < 8; ++i) bits |= int(m[i] & 1) << i;
  return bits;
}
NOISE_LANES_TARGET inline void store_colors(packed_color* at, __m512d red, __m512d green, __m512d blue) {
  const uint32x8 r = (uint32x8)__builtin_convertvector(red, int32x8);
  const uint32x8 g = (uint32x8)__builtin_convertvector(green, int32x8);
  const uint32x8 b = (uint32x8)__builtin_convertvector(blue, int32x8);
  const uint32x8 c = 0x80000000u + (r << 16) + (g << 8) + b;  // make_color, as packed_colors above
  std::memcpy(at, &c, sizeof c);
}
NOISE_LANES_TARGET inline __m512d trunc_channel(__m512d v) { return trunc_lanes(v); }
NOISE_LANES_TARGET inline float8 load_float_lanes(const float* p, lanes8) {
  float8 f;
  std::memcpy(&f, p, sizeof f);
  return f;
}
NOISE_LANES_TARGET inline __m512d widen_lanes(float8 f, lanes8) { return widen8(f); }
NOISE_LANES_TARGET inline float8 narrow_lanes(__m512d v, lanes8) { return lanes8::to_floats(v); }
NOISE_LANES_TARGET inline void store_float_lanes(float* p, float8 f, lanes8) { std::memcpy(p, &f, sizeof f); }
NOISE_LANES_TARGET inline void store_ground_floats(int32_t* ground, uint64_t* solid, float8 h, lanes8) {
  const __m512d g = widen8(h), zero = lanes8::splat(0.0), top = lanes8::splat(62.0);
  const __m512d capped = select_lanes(at_least_lanes(g, top), top, g);
  store_ground(ground, solid, select_lanes(at_least_lanes(g, zero), capped, zero));
}
LANES8_END
#endif

#if defined(__aarch64__)
// The conversions to integers go through int64 (FCVTZS truncates toward
// zero), so every value in int32 range gives the scalar code's int32_t(v),
// a zero's sign included.
inline float64x2_t sqrt_lanes(float64x2_t v) { return vsqrtq_f64(v); }
inline float64x2_t trunc_lanes(float64x2_t v) { return vcvtq_f64_s64(vcvtq_s64_f64(v)); }
inline uint64x2_t less_lanes(float64x2_t a, float64x2_t b) { return vcltq_f64(a, b); }
inline uint64x2_t at_least_lanes(float64x2_t a, float64x2_t b) { return vcgeq_f64(a, b); }
inline void store_floats(float* p, float64x2_t v) { vst1_f32(p, vcvt_f32_f64(v)); }
inline void store_ground(int32_t* ground, uint64_t* solid, float64x2_t g) {
  const int64x2_t levels = vcvtq_s64_f64(g);
  vst1_s32(ground, vmovn_s64(levels));
  vst1q_u64(solid, vsubq_u64(vshlq_u64(vdupq_n_u64(2), levels), vdupq_n_u64(1)));
}
inline float64x2_t select_lanes(uint64x2_t m, float64x2_t a, float64x2_t b) { return vbslq_f64(m, a, b); }
inline uint64x2_t ground_zero(const int32_t* p, lanes2_neon) {
  const uint32x2_t zero = vceqz_s32(vld1_s32(p));
  return vreinterpretq_u64_s64(vmovl_s32(vreinterpret_s32_u32(zero)));  // each all-ones widened to 64 bits
}
inline int mask_bits(uint64x2_t m) { return int(vgetq_lane_u64(m, 0) & 1) | int(vgetq_lane_u64(m, 1) & 1) << 1; }
// The channels are whole numbers in 0..255, as for SSE2: make_color's sum.
inline void store_colors(packed_color* at, float64x2_t red, float64x2_t green, float64x2_t blue) {
  const uint32x2_t r = vmovn_u64(vreinterpretq_u64_s64(vcvtq_s64_f64(red)));
  const uint32x2_t g = vmovn_u64(vreinterpretq_u64_s64(vcvtq_s64_f64(green)));
  const uint32x2_t b = vmovn_u64(vreinterpretq_u64_s64(vcvtq_s64_f64(blue)));
  const uint32x2_t c = vadd_u32(vadd_u32(vadd_u32(vdup_n_u32(0x80000000u), vshl_n_u32(r, 16)), vshl_n_u32(g, 8)), b);
  vst1_u32(at, c);
}
inline float64x2_t trunc_channel(float64x2_t v) { return trunc_lanes(v); }
inline float32x2_t load_float_lanes(const float* p, lanes2_neon) { return vld1_f32(p); }
inline float64x2_t widen_lanes(float32x2_t f, lanes2_neon) { return vcvt_f64_f32(f); }
inline float32x2_t narrow_lanes(float64x2_t v, lanes2_neon) { return vcvt_f32_f64(v); }
inline void store_float_lanes(float* p, float32x2_t f, lanes2_neon) { vst1_f32(p, f); }
// FMAXNM gives the number where one operand is NaN: a NaN height clamps to
// 0, -0 to +0.
inline void store_ground_floats(int32_t* ground, uint64_t* solid, float32x2_t h, lanes2_neon) {
  const float32x2_t g = vminnm_f32(vmaxnm_f32(h, vdup_n_f32(0.0f)), vdup_n_f32(62.0f));
  const int64x2_t levels = vmovl_s32(vcvt_s32_f32(g));
  vst1_s32(ground, vmovn_s64(levels));
  vst1q_u64(solid, vsubq_u64(vshlq_u64(vdupq_n_u64(2), levels), vdupq_n_u64(1)));
}
#endif

#if defined(__wasm_simd128__)
// The conversions to integers truncate toward zero (i32x4.trunc_sat), so
// every value in int32 range gives the scalar code's int32_t(v); the clamps
// and comparisons are the scalar code's, lane by lane.
inline wasm_doubles sqrt_lanes(wasm_doubles v) { return wasm_doubles(wasm_f64x2_sqrt(v128_t(v))); }
inline wasm_doubles trunc_lanes(wasm_doubles v) {
  return __builtin_convertvector(__builtin_convertvector(v, wasm_ints), wasm_doubles);
}
inline wasm_masks less_lanes(wasm_doubles a, wasm_doubles b) { return a < b; }
inline wasm_masks at_least_lanes(wasm_doubles a, wasm_doubles b) { return a >= b; }
inline void store_floats(float* p, wasm_doubles v) { lanes2_wasm::store<1>(p, v); }
inline void store_ground(int32_t* ground, uint64_t* solid, wasm_doubles g) {
  const wasm_ints levels = __builtin_convertvector(g, wasm_ints);
  for (int i = 0; i < 2; ++i) {
    ground[i] = levels[i];
    solid[i] = (uint64_t(2) << ground[i]) - 1;
  }
}
inline wasm_doubles select_lanes(wasm_masks m, wasm_doubles a, wasm_doubles b) {
  return wasm_doubles((wasm_masks(a) & m) | (wasm_masks(b) & ~m));
}
inline wasm_masks ground_zero(const int32_t* p, lanes2_wasm) { return wasm_masks{p[0], p[1]} == 0; }
inline int mask_bits(wasm_masks m) { return int(m[0] & 1) | int(m[1] & 1) << 1; }
// The channels are whole numbers in 0..255, as for SSE2: make_color's sum.
inline void store_colors(packed_color* at, wasm_doubles red, wasm_doubles green, wasm_doubles blue) {
  const wasm_ints r = __builtin_convertvector(red, wasm_ints), g = __builtin_convertvector(green, wasm_ints),
                  b = __builtin_convertvector(blue, wasm_ints);
  for (int i = 0; i < 2; ++i) at[i] = make_color(uint32_t(r[i]), uint32_t(g[i]), uint32_t(b[i]));
}
inline wasm_doubles trunc_channel(wasm_doubles v) { return trunc_lanes(v); }
inline wasm_floats load_float_lanes(const float* p, lanes2_wasm) {
  wasm_floats f;
  std::memcpy(&f, p, sizeof f);
  return f;
}
inline wasm_doubles widen_lanes(wasm_floats f, lanes2_wasm) { return __builtin_convertvector(f, wasm_doubles); }
inline wasm_floats narrow_lanes(wasm_doubles v, lanes2_wasm) { return __builtin_convertvector(v, wasm_floats); }
inline void store_float_lanes(float* p, wasm_floats f, lanes2_wasm) { std::memcpy(p, &f, sizeof f); }
inline void store_ground_floats(int32_t* ground, uint64_t* solid, wasm_floats h, lanes2_wasm) {
  for (int i = 0; i < 2; ++i) store_ground_floats(ground + i, solid + i, h[i], lanes1{});
}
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

// The steps that the passes do in float lanes, each equal to its double
// form rounded to float (terrain_kernels_test checks them on many values).
// F is float or a lane type's float lanes.
//
// float(a + b) of floats a, b done in double is the float sum a + b: double
// carries more than twice float's precision plus two bits, so rounding first
// to double and then to float gives the correctly rounded float result
// (overflow included). The same holds for a - b.

// t = float(1 - h * 0.25) of the overlay, h a float: h * 0.25 is exact in
// float down to |h| of 2^-124, and below that 1 - h * 0.25 rounds to 1
// whichever way the tiny product was rounded.
template <class F>
NOISE_LANES_TARGET inline F overlay_step(F h) {
  return 1.0f - h * 0.25f;
}

// float((h - 4) * 0.05) of the height factor, for 2 <= h < 2^25: there
// h - 4 is itself a float (for h in 2..8 by Sterbenz's lemma; above 8 it is
// a multiple of h's unit in the last place, at most 2, and no larger than
// h), so the float steps round once, as the double ones do. Below 2 both
// forms are negative and from 2^25 up both exceed 1, where smoothstep01 is 0
// and 1: the height factor comes out the same for every h.
template <class F>
NOISE_LANES_TARGET inline F height_factor_step(F h) {
  return (h - 4.0f) * std::bit_cast<float>(0x3D4CCCCDu);  // 0.05f
}

// dx = float((next - previous) * 0.5) of floats whose difference is within
// float range: the difference rounded to float is the double difference
// rounded to float, and halving commutes with the rounding (below 2^-125
// the float difference is exact, so the halving rounds the same exact value
// both ways).
template <class F>
NOISE_LANES_TARGET inline F half_difference(F next, F previous) {
  return (next - previous) * 0.5f;
}

// float(D * 0.625) of a float D: the product of a float with 0.625 (three
// bits) is exact in double, so the float product, rounded once, is it.
template <class F>
NOISE_LANES_TARGET inline F steepness_step(F slope) {
  return slope * 0.625f;
}

// The constants of the colour's double steps, each in every lane.
template <class L>
struct color_constants {
  typename L::D zero, one, three, half, c06, c08, c07, c03, grey, third;
  typename L::D top_red, base_red, top_green, base_green, top_blue, base_blue;
  typename L::D deep_red, deep_green, deep_blue, water_red, water_green, water_blue;
};

template <class L>
NOISE_LANES_TARGET color_constants<L> color_constants_of() {
  const double c07 = double(std::bit_cast<float>(0x3F333333u));             // 0.7f: 0.699999988...
  const double third = std::bit_cast<double>(0x3FD5555555555555ull);        // 1/3
  return {L::splat(0.0),   L::splat(1.0),   L::splat(3.0),   L::splat(0.5),   L::splat(0.6),
          L::splat(0.8),   L::splat(c07),   L::splat(0.3),   L::splat(120.0), L::splat(third),
          L::splat(76.0),  L::splat(144.0), L::splat(60.0),  L::splat(160.0), L::splat(116.0),
          L::splat(104.0), L::splat(14.0),  L::splat(10.0),  L::splat(96.0),  L::splat(144.0),
          L::splat(160.0), L::splat(104.0)};
}

// Land base colour at height factor A, pulled toward grey 120 by steepness E:
// c0 = trunc(A * top + base), then trunc((120 - c0) * E + c0). With A and E
// in 0..1 both lie in 104..220, so trunc_channel is trunc_lanes here.
template <class D>
NOISE_LANES_TARGET inline D land_channel(D A, D E, D top, D base, D grey) {
  const D c0 = trunc_channel(A * top + base);
  return trunc_channel((grey - c0) * E + c0);
}

template <class L>
struct color_channels {
  typename L::D red, green, blue;
};

// The height factor A of width columns from their heights: stored as floats
// (A is rounded to float).
template <class L>
NOISE_LANES_TARGET inline void height_factor_lanes(const float* h_at, float* factor, const color_constants<L>& k) {
  const typename L::D t = widen_lanes(height_factor_step(load_float_lanes(h_at, L{})), L{});
  store_float_lanes(factor, narrow_lanes(smoothstep_lanes(t, k.zero, k.one, k.three), L{}), L{});
}

// The slope's share of width land colours: the steepness E (a float) and
// the shade S (a double) of the light term F, from the heights of the
// columns (h_at), of the same columns in the next and the previous row and
// of the previous columns (y - 1, wrapping).
template <class L>
NOISE_LANES_TARGET inline void slope_lanes(const float* h_at, const float* next, const float* previous,
                                           const float* before, float* steep, double* shade,
                                           const color_constants<L>& k) {
  using D = typename L::D;
  // Half the central difference across rows, but a one-sided, unhalved
  // difference to the previous column.
  const D dx = widen_lanes(half_difference(load_float_lanes(next, L{}), load_float_lanes(previous, L{})), L{});
  const D dy = load_floats(h_at, L{}) - load_floats(before, L{});
  const auto slope_float = narrow_lanes(dy * dy + dx * dx, L{});
  const D slope = widen_lanes(slope_float, L{});
  const D E = smoothstep_lanes(widen_lanes(steepness_step(slope_float), L{}), k.zero, k.one, k.three);
  store_float_lanes(steep, narrow_lanes(E, L{}), L{});
  const D F = clamp01_lanes((dx * k.c06 + k.c08) / sqrt_lanes(slope + k.one), k.zero, k.one);
  const D S = F * k.c07 + k.c03;
  std::memcpy(shade, &S, sizeof S);
}

// The shaded land colour: the base colour by the height factor A, pulled
// toward grey by the steepness E, times the shade S.
template <class L>
NOISE_LANES_TARGET inline color_channels<L> land_colors(const float* factor, const float* steep,
                                                       const double* shade, const color_constants<L>& k) {
  using D = typename L::D;
  const D A = load_floats(factor, L{}), E = load_floats(steep, L{});
  D S;
  std::memcpy(&S, shade, sizeof S);
  return {land_channel(A, E, k.top_red, k.base_red, k.grey) * S,
          land_channel(A, E, k.top_green, k.base_green, k.grey) * S,
          land_channel(A, E, k.top_blue, k.base_blue, k.grey) * S};
}

// Ground level 0: coloured by the depth factor K alone, shade 1 (no slope
// shading; a channel times 1 is the channel).
template <class L>
NOISE_LANES_TARGET inline color_channels<L> water_colors(const float* h_at, const color_constants<L>& k) {
  using D = typename L::D;
  const D K = clamp01_lanes(k.one - (load_floats(h_at, L{}) + k.half) * k.third, k.zero, k.one);
  return {trunc_channel(k.water_red - k.deep_red * K), trunc_channel(k.water_green + k.deep_green * K),
          trunc_channel(k.water_blue + k.deep_blue * K)};
}

// The colours of width columns of one row from their heights (h_at), their
// ground_height (ground), their height factors and their slope terms; to
// out. Where all the lanes are land (or all ground level 0) only that
// palette is worked out: the select between the two would pick it in every
// lane.
template <class L>
NOISE_LANES_TARGET inline void color_lanes(const float* h_at, const int32_t* ground, const float* factor,
                                           const float* steep, const double* shade, packed_color* out,
                                           const color_constants<L>& k) {
  constexpr int all = (1 << L::width) - 1;
  const auto water = ground_zero(ground, L{});
  const int water_bits = mask_bits(water);
  color_channels<L> c;
  if (water_bits == 0) {
    c = land_colors<L>(factor, steep, shade, k);
  } else if (water_bits == all) {
    c = water_colors<L>(h_at, k);
  } else {
    const color_channels<L> land = land_colors<L>(factor, steep, shade, k);
    const color_channels<L> deep = water_colors<L>(h_at, k);
    c = {select_lanes(water, deep.red, land.red), select_lanes(water, deep.green, land.green),
         select_lanes(water, deep.blue, land.blue)};
  }
  store_colors(out, c.red, c.green, c.blue);
}

// Colours of rows x_first .. x_last - 1 of a world from its detailed
// heights. The heights are finite and below 2^126 in magnitude (the
// terrain's lie within a few hundred), so A, E and K lie in 0..1, every
// channel before shading in 104..220, and the float steps above apply: the
// height factor's t, dx and the steepness's t are done in float lanes.
// Each row is done in three short loops, its height factors, then its slope
// terms, then its colours, so that more columns are in flight at once than
// in one long loop; the terms wait in a row's worth of stack.
template <class L>
NOISE_LANES_TARGET void color_rows(const float* height, const int32_t* ground_height, packed_color* colors,
                                   int x_first, int x_last) {
  const color_constants<L> k = color_constants_of<L>();
  constexpr int mask = world_size - 1;
  float factor[world_size], steep[world_size];
  double shade[world_size];
  for (int x = x_first; x < x_last; ++x) {
    const float* row = height + column_index(x, 0);
    const float* next = height + column_index((x + 1) & mask, 0);
    const float* previous = height + column_index((x + mask) & mask, 0);
    for (int y = 0; y < world_size; y += L::width) height_factor_lanes<L>(row + y, factor + y, k);
    // The first lanes' previous columns wrap: y - 1 of column 0 is 511.
    float before[L::width];
    before[0] = row[mask];
    for (int i = 1; i < L::width; ++i) before[i] = row[i - 1];
    slope_lanes<L>(row, next, previous, before, steep, shade, k);
    for (int y = L::width; y < world_size; y += L::width)
      slope_lanes<L>(row + y, next + y, previous + y, row + y - 1, steep + y, shade + y, k);
    const int32_t* ground = ground_height + column_index(x, 0);
    packed_color* out = colors + column_index(x, 0);
    for (int y = 0; y < world_size; y += L::width)
      color_lanes<L>(row + y, ground + y, factor + y, steep + y, shade + y, out + y, k);
  }
}

// ---- height phase -------------------------------------------------------------

// float(scale * p + s): add_scaled_field's element, the product first.
template <class D>
NOISE_LANES_TARGET inline D scaled_sum_lanes(D scale, D p, D s) {
  return scale * p + s;
}

// out[i] = float(scale * product[i] + sum[i]) for n elements, width at a
// time and the rest one by one.
template <class L>
NOISE_LANES_TARGET inline void add_span(float* out, const float* product, const float* sum, int n, double scale) {
  const typename L::D k = L::splat(scale);
  int i = 0;
  for (; i + L::width <= n; i += L::width)
    store_floats(out + i, scaled_sum_lanes(k, load_floats(product + i, L{}), load_floats(sum + i, L{})));
  for (; i < n; ++i)
    store_floats(out + i, scaled_sum_lanes(scale, load_floats(product + i, lanes1{}), load_floats(sum + i, lanes1{})));
}

// With scale 1 the element is float(1 * p + s) = float(p + s), which is the
// float sum p + s (see the float steps above). These loops are therefore
// plain float additions, which the compiler widens to the target's full
// vector width (eight floats per AVX2 instruction). dst and src never
// overlap.
NOISE_LANES_TARGET inline void add_floats_into(float* __restrict dst, const float* __restrict src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = dst[i] + src[i];
}

// add_scaled_field: dst[i] = float(scale * src[i] + dst[i]), on rows x_first
// .. x_last - 1.
template <class L>
NOISE_LANES_TARGET void add_scaled_rows(float* dst, const float* src, double scale, int x_first, int x_last) {
  const int first = column_index(x_first, 0), n = column_index(x_last, 0) - first;
  if (scale == 1.0) add_floats_into(dst + first, src + first, n);
  else add_span<L>(dst + first, src + first, dst + first, n, scale);
}

// layer[x][y] = float(1 * layer[x][y] + sum[(x + row_shift) & 511][(y +
// column_shift) & 511]): copy_shifted_field of the running sum, then
// add_scaled_field of the new layer into it with scale 1, in one pass and
// into the layer's field (float additions, as in add_scaled_rows). Each
// shifted row is two runs of the old one.
template <class L>
NOISE_LANES_TARGET void add_shifted_rows(float* layer, const float* sum, uint32_t row_shift, uint32_t column_shift,
                                         int x_first, int x_last) {
  constexpr uint32_t mask = world_size - 1;
  const int c = int(column_shift & mask);
  for (uint32_t x = uint32_t(x_first); x < uint32_t(x_last); ++x) {
    const float* from = sum + column_index(int((x + row_shift) & mask), 0);
    float* to = layer + column_index(int(x), 0);
    add_floats_into(to, from + c, world_size - c);
    add_floats_into(to + (world_size - c), from, c);
  }
}

// The smallest and the largest element, as a scan from element 0 that takes
// each element strictly smaller (larger) than the one held. Each lane of two
// sets of float lanes scans its own share from element 0's value (float
// comparisons are those of the doubles); the lanes' results then meet the
// same way. Two elements that compare equal have the same bits unless they
// are zeros of both signs, so only a zero result needs the order of the
// elements: then the one-lane scan decides.
template <class L>
NOISE_LANES_TARGET void field_extremes(const float* field, float& lo, float& hi) {
  if constexpr (L::width == 1) {
    double low = field[0], high = low;
    for (int i = 0; i < column_count; ++i) {
      const double v = field[i];
      low = select_lanes(less_lanes(v, low), v, low);
      high = select_lanes(less_lanes(high, v), v, high);
    }
    lo = float(low);
    hi = float(high);
  } else {
    constexpr int w = L::width;
    float start[w];
    for (float& v : start) v = field[0];
    auto low0 = load_float_lanes(start, L{}), low1 = low0, high0 = low0, high1 = low0;
    for (int i = 0; i < column_count; i += 2 * w) {
      const auto v0 = load_float_lanes(field + i, L{}), v1 = load_float_lanes(field + i + w, L{});
      low0 = v0 < low0 ? v0 : low0;
      low1 = v1 < low1 ? v1 : low1;
      high0 = high0 < v0 ? v0 : high0;
      high1 = high1 < v1 ? v1 : high1;
    }
    float low_lanes[2 * w], high_lanes[2 * w];
    store_float_lanes(low_lanes, low0, L{});
    store_float_lanes(low_lanes + w, low1, L{});
    store_float_lanes(high_lanes, high0, L{});
    store_float_lanes(high_lanes + w, high1, L{});
    lo = low_lanes[0];
    hi = high_lanes[0];
    for (int j = 1; j < 2 * w; ++j) {
      if (low_lanes[j] < lo) lo = low_lanes[j];
      if (high_lanes[j] > hi) hi = high_lanes[j];
    }
    if (lo == 0.0f || hi == 0.0f) field_extremes<lanes1>(field, lo, hi);
  }
}

// The constants of the height pass, each in every lane.
template <class L>
struct height_constants {
  typename L::D zero, one, three, quarter, three_quarters, top_level;
};

template <class L>
NOISE_LANES_TARGET height_constants<L> height_constants_of() {
  return {L::splat(0.0), L::splat(1.0), L::splat(3.0), L::splat(0.25), L::splat(0.75), L::splat(62.0)};
}

// The overlay's weight at t = float(1 - h / 4): smoothstep01(t) * 0.75 + 0.25.
template <class L>
NOISE_LANES_TARGET inline typename L::D overlay_weight(typename L::D t, const height_constants<L>& k) {
  return smoothstep_lanes(t, k.zero, k.one, k.three) * k.three_quarters + k.quarter;
}

// overlay_height's element: the overlay o counts fully at height <= 0 and a
// quarter at height >= 4: float((smoothstep01(float(1 - h / 4)) * 0.75 +
// 0.25) * o + h).
template <class L>
NOISE_LANES_TARGET inline typename L::D overlaid(typename L::D h, typename L::D o, const height_constants<L>& k) {
  return overlay_weight(L::round_float(k.one - h * k.quarter), k) * o + h;
}

// The ground level of a height, as a whole number in a double: trunc toward
// zero, clamped to 0..62. Clamping first keeps the conversion defined for
// any value; a NaN height gives 0.
template <class L>
NOISE_LANES_TARGET inline typename L::D ground_of(typename L::D h, const height_constants<L>& k) {
  const typename L::D capped = select_lanes(at_least_lanes(h, k.top_level), k.top_level, h);
  return trunc_lanes(select_lanes(at_least_lanes(h, k.zero), capped, k.zero));
}

// The height steps after the octaves in one pass over the field: each
// element is lowered by the minimum, rescaled, lowered by the drawn amount,
// blended with the overlay (rounded to float after each step, as the steps
// one by one would), and its column gets its ground level and solid levels.
// Each row is done in three short loops (the steps to the lowering, the
// blend, the ground levels), the row staying in the first level of cache
// between them: short chains of dependent steps let more elements be in
// flight at once than one long loop does.
//
// The subtraction of the minimum (a float sum) and the overlay's t
// (overlay_step) are done in float lanes, with the same results.
// The ground level is clamped and truncated in float lanes: the height is a
// float, so its comparisons and its truncation are those of its double.
template <class L>
NOISE_LANES_TARGET void height_rows(float* height, const float* overlay, const height_steps& steps,
                                    int32_t* ground_height, uint64_t* solid, int x_first, int x_last) {
  using D = typename L::D;
  const height_constants<L> k = height_constants_of<L>();
  const D factor = L::splat(steps.factor), lower = L::splat(steps.lower);
  const float minimum = steps.minimum;
  for (int row = column_index(x_first, 0); row < column_index(x_last, 0); row += world_size) {
    for (int i = row; i < row + world_size; i += L::width) {
      D h = widen_lanes(load_float_lanes(height + i, L{}) - minimum, L{});
      if (steps.rescale) h = L::round_float(factor * h);
      store_float_lanes(height + i, narrow_lanes(h - lower, L{}), L{});
    }
    for (int i = row; i < row + world_size; i += L::width) {
      const auto lowered = load_float_lanes(height + i, L{});
      const D t = widen_lanes(overlay_step(lowered), L{});
      const D o = widen_lanes(load_float_lanes(overlay + i, L{}), L{});
      store_float_lanes(height + i, narrow_lanes(overlay_weight(t, k) * o + widen_lanes(lowered, L{}), L{}), L{});
    }
    for (int i = row; i < row + world_size; i += L::width)
      store_ground_floats(ground_height + i, solid + i, load_float_lanes(height + i, L{}), L{});
  }
}

template <class L>
constexpr terrain_kernels kernels_of() {
  return {add_scaled_rows<L>, add_shifted_rows<L>, field_extremes<L>, height_rows<L>, color_rows<L>};
}

}  // namespace

}  // namespace vxlforge
