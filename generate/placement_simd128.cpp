// The placement stage in WebAssembly SIMD (generate/detail/placement_walk.h
// is the walk), in a module built with -msimd128: eight 32-bit lanes as the
// compiler's vector type, which it runs as two 128-bit vectors.
#if defined(__wasm_simd128__)

#include "generate/detail/placement_walk.h"

namespace vxlforge::detail {
namespace {

typedef uint32_t simd_words __attribute__((vector_size(32)));
typedef int32_t simd_signed __attribute__((vector_size(32)));
typedef uint64_t simd_wide __attribute__((vector_size(64)));

struct simd128_lanes {
  using V = simd_words;
  static V splat(uint32_t v) { return V{v, v, v, v, v, v, v, v}; }
  static V load(const uint32_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(uint32_t* p, V v) { std::memcpy(p, &v, sizeof v); }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V bit_and(V a, V b) { return a & b; }
  static V bit_or(V a, V b) { return a | b; }
  static V bit_xor(V a, V b) { return a ^ b; }
  static V and_not(V a, V b) { return ~a & b; }
  static V shift_left(V v, int n) { return v << n; }
  static V shift_right(V v, int n) { return v >> n; }
  static V odd_lanes(V v) { return V{} - (v & 1u); }
  static V greater(V a, V b) { return V(simd_signed(a) > simd_signed(b)); }
  static V select(V m, V a, V b) { return (m & a) | (~m & b); }
  static V mul_high(V v, uint32_t m) {
    return __builtin_convertvector((__builtin_convertvector(v, simd_wide) * m) >> 32, V);
  }
  static V lane_numbers() { return V{0, 1, 2, 3, 4, 5, 6, 7}; }
  // x and y are below 2^16, so each difference and the sum of their squares
  // are those of the 16-bit halves.
  static V near_lanes(V xy, V site, uint32_t limit) {
    const simd_signed dx = simd_signed(xy & 0xFFFFu) - simd_signed(site & 0xFFFFu);
    const simd_signed dy = simd_signed(xy >> 16) - simd_signed(site >> 16);
    return V(dx * dx + dy * dy < simd_signed{} + int32_t(limit));
  }
  static unsigned lane_bits(V m) {
    unsigned bits = 0;
    for (int i = 0; i < lanes; ++i) bits |= (m[i] >> 31) << i;
    return bits;
  }
};

}  // namespace

void place_seeds_simd128(const uint32_t* seeds, size_t count, tower_sites* out, int32_t closest_squared) {
  place_seeds_in<simd128_lanes>(seeds, count, out, closest_squared);
}

}  // namespace vxlforge::detail

#endif
