// Internal to the terrain library: the per-sample arithmetic of
// noise3_periodic written once for any number of double lanes, and the
// cell-by-cell layer walk built on it. noise.cpp uses it with one lane (that
// is noise3_periodic itself); noise_layer.cpp, noise_layer_sse2.cpp,
// noise_layer_avx2.cpp and noise_layer_avx512.cpp instantiate the walk for
// one, two, four and eight lanes, noise_layer_neon.cpp for two lanes on
// arm64 and noise_layer_simd128.cpp for two lanes of WebAssembly SIMD.
//
// A lane type L supplies D (double, __m128d, __m256d, __m512d,
// float64x2_t or wasm_doubles), its width, and:
//   splat(v)            every lane = v
//   rows<R>(p)          R rows' values p[0..R-1], each in width/R lanes
//   columns<R>(p)       width/R columns' values p[0..], repeated for R rows
//   round_float(v)      each lane rounded to the nearest float (to nearest,
//                       ties to even), kept as a double: the float stores of
//                       noise3_periodic
//   store<R>(at, v)     round each lane to float and store it: R rows of
//                       width/R floats from at, rows world_size apart
//   load_lanes(p)       width floats from p, one per lane, widened exactly
//   load_lane_pairs(a, b)  (eight lanes only) lanes 0, 1, 4, 5 of a's eight
//                       floats and lanes 2, 3, 6, 7 of b's, widened
// and, where the instruction set has them, float lanes F beside the double
// lanes (the walk's gradient sums are then float additions, see fill_cells):
//   float_rows<R>(p), float_columns<R>(p)   as rows and columns, of floats
//   float_splat(v)      every float lane = v
//   widen(f)            the float lanes as double lanes, exactly
// Arithmetic on D uses the compiler's vector operators: one IEEE double
// operation per lane, the same as the scalar code (no FMA: -ffp-contract=off
// forbids contraction, also on the AVX-512 target, which has FMA, and on
// arm64, where GCC otherwise contracts by default; no fused intrinsic is
// ever called).
//
// A file that compiles this for another instruction set defines
// NOISE_LANES_TARGET (for example __attribute__((target("avx2")))) before
// including it; everything here is in an anonymous namespace, so each file
// has its own copy compiled for its own target.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <thread>

#include "terrain/noise.h"
#include "terrain/noise_layer.h"
#include "threads/row_team.h"
#include "world/world.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace vxlforge {

#ifndef NOISE_LANES_TARGET
#define NOISE_LANES_TARGET
#endif

// The planned layer handed from noise_layer.cpp to a path's walk.
struct noise_layer_axis {
  int32_t cell_length;                   // samples per lattice cell: 512 / period
  noise_axis_point point[world_size];    // each row's or column's split coordinate
  double fraction[world_size];           // point[i].fraction, widened for the lanes
  double fraction1[world_size];          // point[i].fraction1, widened
  float fraction_float[world_size];      // point[i].fraction, for the float lanes
  float fraction1_float[world_size];     // point[i].fraction1, for the float lanes
  double fade[world_size];               // point[i].fade, widened
  bool cells_repeat;                     // every cell's fractions and fades are the first cell's
};

struct noise_layer_plan {
  noise_layer_axis x;      // rows
  noise_layer_axis y;      // columns
  noise_axis_point z;      // the one z of the layer
  bool shaped;             // apply the cubic shaping
  double shape;            // shaping strength
  double range;            // float(hi - lo), widened
  double lo;               // bottom of the range
  // Layers of small cells (see fill_small_cells): room for the x blends of
  // every cell, one table for each thread of the fill (team_thread), made
  // by that thread's first walk: a table that several threads made and
  // read would be read mostly from the other processors' caches, and made
  // there slowly too. Null for other layers.
  float* x_blend_table[max_fill_threads] = {};
  mutable bool x_blends_made[max_fill_threads] = {};  // each only by its own thread
};
static_assert(max_fill_threads == max_team_helpers + 1);

inline bool has_x_blend_tables(const noise_layer_plan& plan) { return plan.x_blend_table[0] != nullptr; }

// The cells whose x blends are tabled: at most small_cell_samples samples,
// the same fractions in every cell. The table takes 1,024 floats a sample
// (1 MiB at most, for cells of 16 x 16), as if cells were at least four
// columns wide: the eight-lane walk tables cells of two columns four
// columns a step (see fill_small_cell_pairs), twice their samples (2 MiB
// at most, for cells of 128 x 2).
constexpr int small_cell_samples = 256;
constexpr int hash_pairs = 256;  // low four bits of two hashes
constexpr int x_blends_per_sample = 4 * hash_pairs;

inline bool has_small_cells(const noise_layer_plan& plan) {
  return plan.x.cells_repeat && plan.y.cells_repeat && plan.x.cell_length * plan.y.cell_length <= small_cell_samples;
}

inline size_t x_blend_table_floats(const noise_layer_plan& plan) {
  const int columns = plan.y.cell_length < 4 ? 4 : plan.y.cell_length;
  return size_t(plan.x.cell_length) * size_t(columns) * x_blends_per_sample;
}

// One walk per path, over rows x_first .. x_last - 1: multiples of R for
// the cell walk, whole cells for the small-cell walk;
// the x86 ones exist only in x86-64 builds, the NEON one only in arm64 builds,
// the WebAssembly SIMD one only in WebAssembly builds with SIMD.
void fill_planned_layer_scalar(float* field, const noise_layer_plan& plan, int x_first, int x_last);
void fill_planned_layer_neon(float* field, const noise_layer_plan& plan, int x_first, int x_last);
void fill_planned_layer_simd128(float* field, const noise_layer_plan& plan, int x_first, int x_last);
void fill_planned_layer_sse2(float* field, const noise_layer_plan& plan, int x_first, int x_last);
void fill_planned_layer_avx2(float* field, const noise_layer_plan& plan, int x_first, int x_last);
void fill_planned_layer_avx512(float* field, const noise_layer_plan& plan, int x_first, int x_last);

// One layer filled by the given walk, planned and split as fill_noise_layer_on
// does: the paths' entry, also for tests that run a walk of their own.
using layer_walk = void (*)(float* field, const noise_layer_plan& plan, int x_first, int x_last);

// The rows of one piece of a layer fill (pieces of a small-cell layer are
// whole cells: at least a cell's length, fill_noise_layer_with).
constexpr int layer_chunk_rows = 32;
void fill_noise_layer_with(layer_walk walk, float* field, const noise_layer& layer, const blend_rooms& rooms = {});

namespace {

// One gradient per low four bits of a hash, written as the sum or difference
// of two coordinates: (c[first] + c[second] * sign) * negate. Multiplying by
// +-1 is an exact sign change, so this gives bit for bit the same double as
// writing out x + y, y - x, -(x + y) and so on, zeros' signs included, without
// a branch per corner. Rows 12..15 repeat rows 0, 1, 8 and 10.
struct gradient {
  int first;      // coordinate index: 0 = x, 1 = y, 2 = z
  int second;
  double sign;    // +1: add the second coordinate, -1: subtract it
  double negate;  // -1: negate the sum
};

constexpr gradient gradient_table[16] = {
    {0, 1, 1, 1},  {1, 0, -1, 1}, {0, 1, -1, 1}, {0, 1, 1, -1},   // x+y  y-x  x-y  -(x+y)
    {0, 2, 1, 1},  {2, 0, -1, 1}, {0, 2, -1, 1}, {0, 2, 1, -1},   // x+z  z-x  x-z  -(x+z)
    {1, 2, 1, 1},  {2, 1, -1, 1}, {1, 2, -1, 1}, {1, 2, 1, -1},   // y+z  z-y  y-z  -(y+z)
    {0, 1, 1, 1},  {1, 0, -1, 1}, {1, 2, 1, 1},  {1, 2, -1, 1},   // x+y  y-x  y+z  y-z
};

template <class D, class S>
NOISE_LANES_TARGET inline D gradient_dot(D first, D second, S sign, S negate) {
  return (first + second * sign) * negate;
}

// noise_lerp: first b - a, then the product with t, then the sum with a.
template <class D>
NOISE_LANES_TARGET inline D lerp_lanes(D a, D b, D t) {
  return (b - a) * t + a;
}

struct lanes1 {
  using D = double;
  static constexpr int width = 1;
  static constexpr D splat(double v) { return v; }
  template <int R> static D rows(const double* p) { return p[0]; }
  template <int R> static D columns(const double* p) { return p[0]; }
  static D round_float(D v) { return double(float(v)); }
  template <int R> static void store(float* at, D v) { at[0] = float(v); }
  static D load_lanes(const float* p) { return double(p[0]); }
};

#if defined(__x86_64__)
struct lanes2 {
  using D = __m128d;
  static constexpr int width = 2;
  static D splat(double v) { return _mm_set1_pd(v); }
  template <int R> static D rows(const double* p) {
    static_assert(R == 1);
    return _mm_set1_pd(p[0]);
  }
  template <int R> static D columns(const double* p) { return _mm_loadu_pd(p); }
  static D round_float(D v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
  template <int R> static void store(float* at, D v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(at), _mm_cvtpd_ps(v));
  }
  using F = __m128;  // the low two lanes
  static F float_splat(float v) { return _mm_set1_ps(v); }
  template <int R> static F float_rows(const float* p) {
    static_assert(R == 1);
    return _mm_set1_ps(p[0]);
  }
  template <int R> static F float_columns(const float* p) {
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
  }
  static D widen(F f) { return _mm_cvtps_pd(f); }
  static D load_lanes(const float* p) { return widen(float_columns<1>(p)); }
};

#define NOISE_AVX2 __attribute__((target("avx2")))
struct lanes4 {
  using D = __m256d;
  static constexpr int width = 4;
  NOISE_AVX2 static D splat(double v) { return _mm256_set1_pd(v); }
  // Two rows: lanes 0, 1 belong to the first, lanes 2, 3 to the second.
  template <int R> NOISE_AVX2 static D rows(const double* p) {
    if constexpr (R == 1) return _mm256_set1_pd(p[0]);
    else return _mm256_set_m128d(_mm_set1_pd(p[1]), _mm_set1_pd(p[0]));
  }
  template <int R> NOISE_AVX2 static D columns(const double* p) {
    if constexpr (R == 1) return _mm256_loadu_pd(p);
    else return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p));
  }
  NOISE_AVX2 static D round_float(D v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
  template <int R> NOISE_AVX2 static void store(float* at, D v) {
    __m128 f = _mm256_cvtpd_ps(v);
    if constexpr (R == 1) {
      _mm_storeu_ps(at, f);
    } else {
      _mm_storel_pi(reinterpret_cast<__m64*>(at), f);
      _mm_storeh_pi(reinterpret_cast<__m64*>(at + world_size), f);
    }
  }
  using F = __m128;
  NOISE_AVX2 static F float_splat(float v) { return _mm_set1_ps(v); }
  template <int R> NOISE_AVX2 static F float_rows(const float* p) {
    if constexpr (R == 1) return _mm_set1_ps(p[0]);
    else return _mm_set_ps(p[1], p[1], p[0], p[0]);
  }
  template <int R> NOISE_AVX2 static F float_columns(const float* p) {
    if constexpr (R == 1) return _mm_loadu_ps(p);
    else return _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(p)));
  }
  NOISE_AVX2 static D widen(F f) { return _mm256_cvtps_pd(f); }
  NOISE_AVX2 static D load_lanes(const float* p) { return widen(float_columns<1>(p)); }
};
#undef NOISE_AVX2

// Eight double lanes, written with the compiler's vector operations on the
// __m512d type instead of AVX-512 intrinsics: the AVX-512 files compile them
// for that instruction set (under NOISE_LANES_TARGET), and any other x86-64
// file compiles the same code for its own target, so the eight-lane walk and
// kernels can be checked on a processor without AVX-512. Conversions between
// doubles and floats or integers are element-wise casts: to float rounds to
// nearest, to an integer truncates toward zero, as in the scalar code.
// Everything built on these types is inlined within one file, so g++'s note
// that passing them by value outside AVX-512 changes the calling convention
// does not apply; it is silenced here.
#if defined(__GNUC__) && !defined(__clang__)
#define LANES8_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wpsabi\"")
#define LANES8_END _Pragma("GCC diagnostic pop")
#else
#define LANES8_BEGIN
#define LANES8_END
#endif
LANES8_BEGIN
typedef float float8 __attribute__((vector_size(32)));
typedef int32_t int32x8 __attribute__((vector_size(32)));
typedef uint32_t uint32x8 __attribute__((vector_size(32)));
typedef int64_t int64x8 __attribute__((vector_size(64)));

// Eight floats widened to eight doubles. g++ 12 splits the element-wise cast
// in two halves, so the AVX-512 files (which define NOISE_LANES_AVX512) use
// the one instruction that does it whole (all lanes selected: the zeroing
// never applies); the result is the same.
#if defined(NOISE_LANES_AVX512)
NOISE_LANES_TARGET inline __m512d widen8(float8 f) { return _mm512_maskz_cvtps_pd(0xFF, __m256(f)); }
#else
inline __m512d widen8(float8 f) { return __builtin_convertvector(f, __m512d); }
#endif

struct lanes8 {
  using D = __m512d;
  static constexpr int width = 8;
  NOISE_LANES_TARGET static D splat(double v) { return D{v, v, v, v, v, v, v, v}; }
  // Two rows: lanes 0..3 belong to the first, lanes 4..7 to the second.
  template <int R> NOISE_LANES_TARGET static D rows(const double* p) {
    static_assert(R == 1 || R == 2);
    if constexpr (R == 1) return splat(p[0]);
    else return D{p[0], p[0], p[0], p[0], p[1], p[1], p[1], p[1]};
  }
  template <int R> NOISE_LANES_TARGET static D columns(const double* p) {
    static_assert(R == 1 || R == 2);
    if constexpr (R == 1) {
      D v;
      std::memcpy(&v, p, sizeof v);
      return v;
    } else {
      return D{p[0], p[1], p[2], p[3], p[0], p[1], p[2], p[3]};
    }
  }
  NOISE_LANES_TARGET static float8 to_floats(D v) { return __builtin_convertvector(v, float8); }
  NOISE_LANES_TARGET static D round_float(D v) { return widen8(to_floats(v)); }
  template <int R> NOISE_LANES_TARGET static void store(float* at, D v) {
    const float8 f = to_floats(v);
    if constexpr (R == 1) {
      std::memcpy(at, &f, sizeof f);
    } else {
      const float* lanes = reinterpret_cast<const float*>(&f);
      std::memcpy(at, lanes, 4 * sizeof(float));
      std::memcpy(at + world_size, lanes + 4, 4 * sizeof(float));
    }
  }
  using F = float8;
  NOISE_LANES_TARGET static F float_splat(float v) { return F{v, v, v, v, v, v, v, v}; }
  template <int R> NOISE_LANES_TARGET static F float_rows(const float* p) {
    if constexpr (R == 1) return float_splat(p[0]);
    else return F{p[0], p[0], p[0], p[0], p[1], p[1], p[1], p[1]};
  }
  template <int R> NOISE_LANES_TARGET static F float_columns(const float* p) {
    if constexpr (R == 1) {
      F v;
      std::memcpy(&v, p, sizeof v);
      return v;
    } else {
      return F{p[0], p[1], p[2], p[3], p[0], p[1], p[2], p[3]};
    }
  }
  NOISE_LANES_TARGET static D widen(F f) { return widen8(f); }
  NOISE_LANES_TARGET static D load_lanes(const float* p) { return widen(float_columns<1>(p)); }
  // Lanes 0, 1, 4 and 5 from `first`'s eight floats, the others from
  // `second`'s, widened.
  NOISE_LANES_TARGET static D load_lane_pairs(const float* first, const float* second) {
    return widen(__builtin_shufflevector(float_columns<1>(first), float_columns<1>(second), 0, 1, 10, 11, 4, 5, 14, 15));
  }
};
LANES8_END
#endif

#if defined(__aarch64__)
// Two double lanes in one NEON register: Advanced SIMD is part of every
// arm64 processor. The float narrowing (FCVTN) rounds by the FPCR's mode,
// to nearest with ties to even unless a program changes it, as the scalar
// conversion does.
struct lanes2_neon {
  using D = float64x2_t;
  static constexpr int width = 2;
  static D splat(double v) { return vdupq_n_f64(v); }
  template <int R> static D rows(const double* p) {
    static_assert(R == 1);
    return vdupq_n_f64(p[0]);
  }
  template <int R> static D columns(const double* p) { return vld1q_f64(p); }
  static D round_float(D v) { return vcvt_f64_f32(vcvt_f32_f64(v)); }
  template <int R> static void store(float* at, D v) { vst1_f32(at, vcvt_f32_f64(v)); }
  static D load_lanes(const float* p) { return vcvt_f64_f32(vld1_f32(p)); }
};
#endif

#if defined(__wasm_simd128__)
// Two double lanes in one WebAssembly SIMD value, written with the
// compiler's vector types (v128_t itself holds integer lanes): every
// operator is one IEEE double operation per lane, and WebAssembly has no
// fused multiply-add and rounds the float narrowing to nearest, ties to
// even, as the scalar conversion does.
typedef double wasm_doubles __attribute__((vector_size(16)));
typedef float wasm_floats __attribute__((vector_size(8)));
typedef int64_t wasm_masks __attribute__((vector_size(16)));
typedef int32_t wasm_ints __attribute__((vector_size(8)));
struct lanes2_wasm {
  using D = wasm_doubles;
  static constexpr int width = 2;
  static D splat(double v) { return D{v, v}; }
  template <int R> static D rows(const double* p) {
    static_assert(R == 1);
    return D{p[0], p[0]};
  }
  template <int R> static D columns(const double* p) { return D{p[0], p[1]}; }
  static D round_float(D v) { return __builtin_convertvector(__builtin_convertvector(v, wasm_floats), D); }
  template <int R> static void store(float* at, D v) {
    const wasm_floats f = __builtin_convertvector(v, wasm_floats);
    std::memcpy(at, &f, sizeof f);
  }
  static D load_lanes(const float* p) {
    wasm_floats f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, D);
  }
};
#endif

// For corner n = i + 2j + 4k of a cell and the low four bits h of its hash:
// which of the six coordinates c = {fx, fx1, fy, fy1, fz, fz1} the gradient
// adds first and second. A constant table, so that a cell only looks up.
struct corner_index {
  int8_t first;   // index into c of the gradient's first coordinate
  int8_t second;  // index into c of its second coordinate
};

struct corner_index_table {
  corner_index at[8][16];  // [corner][low four bits of the hash]
};

constexpr corner_index_table make_corner_indices() {
  corner_index_table t{};
  for (int n = 0; n < 8; ++n)
    for (int h = 0; h < 16; ++h) {
      const gradient& g = gradient_table[h];
      const int corner_bit[3] = {n & 1, (n >> 1) & 1, n >> 2};
      t.at[n][h] = {int8_t(2 * g.first + corner_bit[g.first]), int8_t(2 * g.second + corner_bit[g.second])};
    }
  return t;
}

constexpr corner_index_table corner_indices = make_corner_indices();

// The signs of the sixteen gradients, each in every lane: made once per fill.
template <class L>
struct gradient_signs {
  typename L::D sign[16];    // gradient_table[h].sign
  typename L::D negate[16];  // gradient_table[h].negate
};

template <class L>
NOISE_LANES_TARGET constexpr gradient_signs<L> gradient_signs_of() {
  gradient_signs<L> s{};
  for (int h = 0; h < 16; ++h) {
    s.sign[h] = L::splat(gradient_table[h].sign);
    s.negate[h] = L::splat(gradient_table[h].negate);
  }
  return s;
}

// The eight corners of one lattice cell, corner (i, j, k) at n = i + 2j + 4k:
// the coordinates and signs of each corner's gradient, constant for every
// sample of the cell.
template <class L>
struct cell_corners {
  corner_index index[8];     // which coordinates each corner's gradient adds
  typename L::D sign[8];     // the gradient's sign, in every lane
  typename L::D negate[8];   // the gradient's negation, in every lane
};

template <class L>
NOISE_LANES_TARGET inline void set_corners(cell_corners<L>& s, const int32_t hashes[8],
                                           const gradient_signs<L>& signs) {
  for (int n = 0; n < 8; ++n) {
    const int h = hashes[n] & 15;
    s.index[n] = corner_indices.at[n][h];
    s.sign[n] = signs.sign[h];
    s.negate[n] = signs.negate[h];
  }
}

// The blends of one sample per lane from its eight corner gradients (each
// already stored as float): along x, y and z; every blend except the last is
// stored as float.
template <class L>
NOISE_LANES_TARGET inline typename L::D blend_corners(const typename L::D g[8], typename L::D u, typename L::D v,
                                                      typename L::D w) {
  typename L::D p00 = L::round_float(lerp_lanes(g[0], g[1], u));
  typename L::D p10 = L::round_float(lerp_lanes(g[2], g[3], u));
  typename L::D p01 = L::round_float(lerp_lanes(g[4], g[5], u));
  typename L::D p11 = L::round_float(lerp_lanes(g[6], g[7], u));
  typename L::D q0 = L::round_float(lerp_lanes(p00, p10, v));
  typename L::D q1 = L::round_float(lerp_lanes(p01, p11, v));
  return lerp_lanes(q0, q1, w);  // the last blend is not rounded to float
}

template <class L>
NOISE_LANES_TARGET inline void x_blends(const typename L::D g[8], typename L::D u, typename L::D* p) {
  p[0] = L::round_float(lerp_lanes(g[0], g[1], u));
  p[1] = L::round_float(lerp_lanes(g[2], g[3], u));
  p[2] = L::round_float(lerp_lanes(g[4], g[5], u));
  p[3] = L::round_float(lerp_lanes(g[6], g[7], u));
}

template <class L>
NOISE_LANES_TARGET inline typename L::D yz_blends(const typename L::D* p, typename L::D v, typename L::D w) {
  typename L::D q0 = L::round_float(lerp_lanes(p[0], p[1], v));
  typename L::D q1 = L::round_float(lerp_lanes(p[2], p[3], v));
  return lerp_lanes(q0, q1, w);
}

// noise3_periodic's corner gradients and blends for one sample per lane.
template <class L>
NOISE_LANES_TARGET inline typename L::D noise_sample(const cell_corners<L>& s, const typename L::D c[6],
                                                     typename L::D u, typename L::D v, typename L::D w) {
  typename L::D g[8];
  for (int n = 0; n < 8; ++n)
    g[n] = L::round_float(gradient_dot(c[s.index[n].first], c[s.index[n].second], s.sign[n], s.negate[n]));
  return blend_corners<L>(g, u, v, w);
}

// The layer walk's gradients: each a plain sum of two of the twelve values
// c = {fx, fx1, fy, fy1, fz, fz1, -fx, -fx1, -fy, -fy1, -fz, -fz1}, so one
// addition instead of a multiply, an addition and a multiply. x - y is x +
// (-y) exactly; -(x + y) and (-x) + (-y) are the same number but for the
// sign of a zero sum. A zero's sign cannot change any later nonzero result
// (a sum, difference or product with a zero operand is the other operand or
// a zero), and the layer's mapping adds 1 to the noise times K, which gives
// +1 from either zero: every mapped value has the same bits as the
// definition's.
// The walk's table has the same shape as corner_indices, its indices into
// the twelve values.
constexpr corner_index_table make_walk_corners() {
  corner_index_table t{};
  for (int n = 0; n < 8; ++n)
    for (int h = 0; h < 16; ++h) {
      const corner_index i = corner_indices.at[n][h];
      const gradient& g = gradient_table[h];
      const int negated_first = g.negate < 0 ? 6 : 0, negated_second = g.sign * g.negate < 0 ? 6 : 0;
      t.at[n][h] = {int8_t(i.first + negated_first), int8_t(i.second + negated_second)};
    }
  return t;
}

constexpr corner_index_table walk_corners = make_walk_corners();


// Noise is mapped with the float nearest 5/6, used at its float value.
constexpr double noise_layer_scale = double(std::bit_cast<float>(0x3F555555u));  // 0.8333333134651184

// The mapping of a layer's noise n into its range, in double:
// g = (n * K + 1) * 0.5, then optionally g = ((g * g) * g - g) * shape + g,
// then g * range + lo (rounded to float by the caller's store).
template <class L>
struct layer_mapping {
  typename L::D scale, one, half, shape, range, lo;
  bool shaped;
};

template <class L>
NOISE_LANES_TARGET layer_mapping<L> mapping_of(const noise_layer_plan& plan) {
  return {L::splat(noise_layer_scale), L::splat(1.0), L::splat(0.5), L::splat(plan.shape),
          L::splat(plan.range),        L::splat(plan.lo), plan.shaped};
}

template <class L>
NOISE_LANES_TARGET inline typename L::D map_noise(typename L::D n, const layer_mapping<L>& m) {
  typename L::D g = (n * m.scale + m.one) * m.half;
  if (m.shaped) g = ((g * g) * g - g) * m.shape + g;
  return g * m.range + m.lo;
}

// A lane type with float lanes beside its double lanes.
template <class L>
concept has_float_lanes = requires { typename L::F; };

// The walk's twelve gradient values and their sums, in one of two forms.
// Float lanes, where the lane type has them: a sum of two floats rounded to
// float is the same number whether it is added in double and then rounded
// (as noise3_periodic does) or added in float, since a double holds more
// than twice a float's precision (the double rounding cannot differ for a
// sum), zeros' signs included; so a gradient is widen(a + b) on floats, one
// conversion where the double lanes need two. Else double lanes.
template <class L, bool in_float = has_float_lanes<L>>
struct walk_values {
  using V = typename L::D;
  NOISE_LANES_TARGET static V splat(float v) { return L::splat(double(v)); }
  template <int R> NOISE_LANES_TARGET static V rows(const noise_layer_axis& a, int x, bool minus_one) {
    return L::template rows<R>((minus_one ? a.fraction1 : a.fraction) + x);
  }
  template <int R> NOISE_LANES_TARGET static V columns(const noise_layer_axis& a, int y, bool minus_one) {
    return L::template columns<R>((minus_one ? a.fraction1 : a.fraction) + y);
  }
  NOISE_LANES_TARGET static typename L::D gradient(V a, V b) { return L::round_float(a + b); }
};

template <class L>
struct walk_values<L, true> {
  using V = typename L::F;
  NOISE_LANES_TARGET static V splat(float v) { return L::float_splat(v); }
  template <int R> NOISE_LANES_TARGET static V rows(const noise_layer_axis& a, int x, bool minus_one) {
    return L::template float_rows<R>((minus_one ? a.fraction1_float : a.fraction_float) + x);
  }
  template <int R> NOISE_LANES_TARGET static V columns(const noise_layer_axis& a, int y, bool minus_one) {
    return L::template float_columns<R>((minus_one ? a.fraction1_float : a.fraction_float) + y);
  }
  NOISE_LANES_TARGET static typename L::D gradient(V a, V b) { return L::widen(a + b); }
};

// The layer walk: one lattice cell at a time, R rows and width / R columns
// of the cell per step, over the rows x_first .. x_last - 1 (multiples of R;
// they may cut a row of cells). The plan's cell lengths are powers of two, at least
// width / R along y and at least R along x, so a step never leaves its cell.
template <class L, int R>
NOISE_LANES_TARGET void fill_cells(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  using D = typename L::D;
  using values = walk_values<L>;
  using V = typename values::V;
  constexpr int columns_per_step = L::width / R;
  const layer_mapping<L> m = mapping_of<L>(plan);
  const noise_layer_axis& ax = plan.x;
  const noise_layer_axis& ay = plan.y;
  const int cells_along_y = world_size / ay.cell_length;
  const D w = L::splat(plan.z.fade);
  const V fz = values::splat(plan.z.fraction), fz1 = values::splat(plan.z.fraction1);
  V c[12] = {fz, fz, fz, fz, fz, fz1, fz, fz, fz, fz, -fz, -fz1};  // x and y parts set below
  corner_index index[world_size][8];              // [cell along y][corner], for one row of cells
  D blends[4 * world_size / columns_per_step];    // one row's x blends, four per step
  for (int x0 = x_first - x_first % ax.cell_length; x0 < x_last; x0 += ax.cell_length) {
    for (int cell = 0; cell < cells_along_y; ++cell) {
      int32_t hashes[8];
      noise_corner_hashes(ax.point[x0], ay.point[cell * ay.cell_length], plan.z, hashes);
      for (int n = 0; n < 8; ++n) index[cell][n] = walk_corners.at[n][hashes[n] & 15];
    }
    const int x_end = x0 + ax.cell_length < x_last ? x0 + ax.cell_length : x_last;
    for (int x = x0 < x_first ? x_first : x0; x < x_end; x += R) {
      c[0] = values::template rows<R>(ax, x, false);
      c[1] = values::template rows<R>(ax, x, true);
      c[6] = -c[0];
      c[7] = -c[1];
      const D u = L::template rows<R>(ax.fade + x);
      D* p = blends;
      for (int cell = 0; cell < cells_along_y; ++cell) {
        const corner_index* at = index[cell];
        const int y0 = cell * ay.cell_length;
        for (int y = y0; y < y0 + ay.cell_length; y += columns_per_step, p += 4) {
          c[2] = values::template columns<R>(ay, y, false);
          c[3] = values::template columns<R>(ay, y, true);
          c[8] = -c[2];
          c[9] = -c[3];
          D g[8];
          for (int n = 0; n < 8; ++n) g[n] = values::gradient(c[at[n].first], c[at[n].second]);
          x_blends<L>(g, u, p);
        }
      }
      float* row = field + column_index(x, 0);
      p = blends;
      for (int y = 0; y < world_size; y += columns_per_step, p += 4) {
        const D v = L::template columns<R>(ay.fade + y);
        L::template store<R>(row + y, map_noise(yz_blends<L>(p, v, w), m));
      }
    }
  }
}

// The walk for small cells, of at most small_cell_samples samples each
// (periods 32 to 256). The samples of every cell sit at the same fractions
// (the plan checks it: cells_repeat), so a blend along x of a cell's step is
// fixed by which corner pair it blends and the low four bits of the pair's two
// hashes: 4 pairs times 256 hash pairs per step, whatever the cell. Those
// blends (floats, as noise3_periodic stores them) are made once per fill
// into the plan's table, shared out step by step among the threads that
// fill the layer; a cell then looks up its four x blends and does only the
// y and z blends.

// Steps of one cell; a cell narrower than a step (fill_small_cell_pairs)
// counts one step across.
template <class L, int R>
constexpr int column_steps_of(const noise_layer_plan& plan) {
  const int steps = plan.y.cell_length / (L::width / R);
  return steps > 0 ? steps : 1;
}

template <class L, int R>
constexpr int cell_steps(const noise_layer_plan& plan) {
  return (plan.x.cell_length / R) * column_steps_of<L, R>(plan);
}

// The x blends of step k for every corner pair and hash pair: at
// ((step * 4 + pair) * hash_pairs + h0 * 16 + h1) * width, where pair is
// j + 2k for the blend of corners (0, j, k) and (1, j, k) and h0, h1 are
// their hashes' low four bits.
template <class L, int R>
NOISE_LANES_TARGET void make_x_blend_step(const noise_layer_plan& plan, int k, float* table) {
  using D = typename L::D;
  constexpr int columns_per_step = L::width / R;
  const noise_layer_axis& ax = plan.x;
  const noise_layer_axis& ay = plan.y;
  const int column_steps = column_steps_of<L, R>(plan);
  {
    const int x = k / column_steps * R, y = k % column_steps * columns_per_step;
    D c[12] = {L::template rows<R>(ax.fraction + x),   L::template rows<R>(ax.fraction1 + x),
               L::template columns<R>(ay.fraction + y), L::template columns<R>(ay.fraction1 + y),
               L::splat(plan.z.fraction),               L::splat(plan.z.fraction1)};
    for (int i = 0; i < 6; ++i) c[i + 6] = -c[i];
    const D u = L::template rows<R>(ax.fade + x);
    for (int pair = 0; pair < 4; ++pair) {
      D g[2][16];  // the gradients of corners (0, j, k) and (1, j, k) for each hash
      for (int i = 0; i < 2; ++i)
        for (int h = 0; h < 16; ++h) {
          const corner_index at = walk_corners.at[2 * pair + i][h];
          g[i][h] = L::round_float(c[at.first] + c[at.second]);
        }
      float* at = table + (k * 4 + pair) * hash_pairs * L::width;
      for (int h0 = 0; h0 < 16; ++h0)
        for (int h1 = 0; h1 < 16; ++h1, at += L::width)
          L::template store<1>(at, lerp_lanes(g[0][h0], g[1][h1], u));  // rounded to float
    }
  }
}

// The calling thread's table, made whole by its first walk of the layer.
template <class L, int R>
NOISE_LANES_TARGET const float* thread_x_blends(const noise_layer_plan& plan) {
  const int thread = team_thread();
  float* table = plan.x_blend_table[thread];
  if (!plan.x_blends_made[thread]) {
    for (int k = 0; k < cell_steps<L, R>(plan); ++k) make_x_blend_step<L, R>(plan, k, table);
    plan.x_blends_made[thread] = true;
  }
  return table;
}

// For one row of lattice cells (its x corners) and every lattice column Y
// below `columns`: out[k][Y] = (h0 & 15) * 16 + (h1 & 15), the low bits of
// the hashes of corners (0, ., k) and (1, ., k) at Y. A cell's corner pair
// (j, k) is then out[k][its j-th y corner]: each lattice column is hashed
// once per row instead of once for each of the two cells beside it.
inline void lattice_row_hash_pairs(const noise_axis_point& x, const noise_axis_point& z, int columns,
                                   int32_t out[2][world_size]) {
  const int32_t a0 = noise_perm_at(x.corner0, 0), a1 = noise_perm_at(x.corner1, 0);
  for (int y = 0; y < columns; ++y) {
    const int32_t b0 = noise_perm_at(a0, y), b1 = noise_perm_at(a1, y);
    out[0][y] = (noise_perm_at(b0, z.corner0) & 15) * 16 + (noise_perm_at(b1, z.corner0) & 15);
    out[1][y] = (noise_perm_at(b0, z.corner1) & 15) * 16 + (noise_perm_at(b1, z.corner1) & 15);
  }
}

template <class L, int R>
NOISE_LANES_TARGET void fill_small_cells(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  using D = typename L::D;
  constexpr int columns_per_step = L::width / R;
  const noise_layer_axis& ax = plan.x;
  const noise_layer_axis& ay = plan.y;
  const int column_steps = column_steps_of<L, R>(plan), steps = cell_steps<L, R>(plan);
  const float* table = thread_x_blends<L, R>(plan);
  D v[small_cell_samples];
  int offset[small_cell_samples];  // of the step's first sample from the cell's
  for (int k = 0; k < steps; ++k) {
    const int x = k / column_steps * R, y = k % column_steps * columns_per_step;
    v[k] = L::template columns<R>(ay.fade + y);
    offset[k] = column_index(x, y);
  }
  const layer_mapping<L> m = mapping_of<L>(plan);
  const D w = L::splat(plan.z.fade);
  const int lattice_columns = world_size / ay.cell_length;  // the period along y: corners 0 .. period - 1
  for (int x0 = x_first; x0 < x_last; x0 += ax.cell_length) {
    int32_t pairs[2][world_size];
    lattice_row_hash_pairs(ax.point[x0], plan.z, lattice_columns, pairs);
    for (int y0 = 0; y0 < world_size; y0 += ay.cell_length) {
      const int32_t y_corner[2] = {ay.point[y0].corner0, ay.point[y0].corner1};
      int at[4];
      for (int pair = 0; pair < 4; ++pair)
        at[pair] = (pair * hash_pairs + pairs[pair >> 1][y_corner[pair & 1]]) * L::width;
      float* cell = field + column_index(x0, y0);
      for (int k = 0; k < steps; ++k) {
        const float* blends = table + k * 4 * hash_pairs * L::width;
        const D p[4] = {L::load_lanes(blends + at[0]), L::load_lanes(blends + at[1]),
                        L::load_lanes(blends + at[2]), L::load_lanes(blends + at[3])};
        L::template store<R>(cell + offset[k], map_noise(yz_blends<L>(p, v[k], w), m));
      }
    }
  }
}

// The rows x_first .. x_last - 1 of a layer by whichever walk fits it.
template <class L, int R>
NOISE_LANES_TARGET void fill_layer_rows(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  if (has_x_blend_tables(plan))
    fill_small_cells<L, R>(field, plan, x_first, x_last);
  else
    fill_cells<L, R>(field, plan, x_first, x_last);
}

#if defined(__x86_64__)
// Small cells of two columns (period 256 along y) in eight lanes: a step is
// two rows of two cells side by side, lanes 0..3 the first row of both
// cells and 4..7 the second, as rows<2> and columns<2> lay them out. The
// table is the one fill_small_cells makes for steps of two rows of four
// columns, made over a cell's two columns: each blend is there twice, in
// lanes 0, 1, 4, 5 and again in 2, 3, 6, 7 (the columns of a cell repeat
// in the next), so a step takes the first cell's blends from the first
// lanes of its entry and the second cell's from the others of its own.
template <class L>
NOISE_LANES_TARGET void fill_small_cell_pairs(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  using D = typename L::D;
  constexpr int R = 2;
  const noise_layer_axis& ax = plan.x;
  const noise_layer_axis& ay = plan.y;
  const int steps = cell_steps<L, R>(plan);  // one for every two rows of a cell
  const float* table = thread_x_blends<L, R>(plan);
  const D v = L::template columns<R>(ay.fade);  // two cells' four columns, the same for every pair
  const layer_mapping<L> m = mapping_of<L>(plan);
  const D w = L::splat(plan.z.fade);
  const int lattice_columns = world_size / ay.cell_length;
  for (int x0 = x_first; x0 < x_last; x0 += ax.cell_length) {
    int32_t pairs[2][world_size];
    lattice_row_hash_pairs(ax.point[x0], plan.z, lattice_columns, pairs);
    for (int y0 = 0; y0 < world_size; y0 += 2 * ay.cell_length) {
      int at[2][4];  // [cell][corner pair]
      for (int c = 0; c < 2; ++c) {
        const noise_axis_point& y = ay.point[y0 + c * ay.cell_length];
        const int32_t y_corner[2] = {y.corner0, y.corner1};
        for (int pair = 0; pair < 4; ++pair)
          at[c][pair] = (pair * hash_pairs + pairs[pair >> 1][y_corner[pair & 1]]) * L::width;
      }
      float* cells = field + column_index(x0, y0);
      for (int k = 0; k < steps; ++k) {
        const float* blends = table + k * 4 * hash_pairs * L::width;
        D p[4];
        for (int pair = 0; pair < 4; ++pair) p[pair] = L::load_lane_pairs(blends + at[0][pair], blends + at[1][pair]);
        L::template store<R>(cells + column_index(k * R, 0), map_noise(yz_blends<L>(p, v, w), m));
      }
    }
  }
}

// The walk in eight lanes: one row of eight columns a step where cells are at
// least eight columns wide, two rows of four where they are four wide (every
// walkable cell is at least two rows long), two rows of two cells where
// small cells are two wide; other cells of two columns (too large for a
// table: period 256 along y and at most 2 along x) go to the narrow walk.
template <void (*narrow)(float*, const noise_layer_plan&, int, int)>
NOISE_LANES_TARGET void fill_layer_rows_lanes8(float* field, const noise_layer_plan& plan, int x_first,
                                               int x_last) {
  if (plan.y.cell_length >= lanes8::width)
    fill_layer_rows<lanes8, 1>(field, plan, x_first, x_last);
  else if (plan.y.cell_length >= lanes8::width / 2)
    fill_layer_rows<lanes8, 2>(field, plan, x_first, x_last);
  else if (plan.y.cell_length == 2 && has_x_blend_tables(plan))
    fill_small_cell_pairs<lanes8>(field, plan, x_first, x_last);
  else
    narrow(field, plan, x_first, x_last);
}
#endif

}  // namespace

}  // namespace vxlforge
