// The encoder's column pass (vxl/detail/column_pass.h) in eight 64-bit
// lanes, all eight rows of an x in one register, with the processor's
// population count (AVX512F, BW and VPOPCNTDQ), compiled through a function
// attribute as column_pass_avx2.cpp is. Eight x are worked on at once:
// their registers are turned into the rows' order and stored as eight rows
// of eight words.
#if defined(__x86_64__)
#include "threads/x86_intrinsics.h"

#define COLUMN_PASS_TARGET __attribute__((target("avx512f,avx512bw,avx512vpopcntdq")))
#include "vxl/detail/column_pass.h"

namespace vxlforge {

namespace {

typedef uint64_t u64x8 __attribute__((vector_size(64)));

struct lanes8 {
  using V = u64x8;
  using M = __mmask8;  // bit i: lane i is in
  static constexpr int width = 8;
  static constexpr int x_group = 8;

  COLUMN_PASS_TARGET static V load(const uint64_t* p) { return V(_mm512_loadu_si512(p)); }
  COLUMN_PASS_TARGET static V load_colors(const packed_color* c) {
    return V(_mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c))));
  }
  COLUMN_PASS_TARGET static V splat(uint64_t v) { return V(_mm512_set1_epi64(int64_t(v))); }
  COLUMN_PASS_TARGET static V and3(V a, V b, V c) {
    return V(_mm512_ternarylogic_epi64(__m512i(a), __m512i(b), __m512i(c), 0x80));
  }
  COLUMN_PASS_TARGET static M zero(V v) { return _mm512_testn_epi64_mask(__m512i(v), __m512i(v)); }
  COLUMN_PASS_TARGET static M nonzero(V v) { return _mm512_test_epi64_mask(__m512i(v), __m512i(v)); }
  COLUMN_PASS_TARGET static M plain(unsigned special) { return M(~special); }
  COLUMN_PASS_TARGET static V keep(M m, V v) { return V(_mm512_maskz_mov_epi64(m, __m512i(v))); }

  COLUMN_PASS_TARGET static void counts(V s, V surface, V& width, V& words) {
    width = V(_mm512_popcnt_epi64(__m512i(s)));
    words = V(_mm512_popcnt_epi64(__m512i(surface)));
  }

  // Eight x's words (lanes: rows) turned into eight rows' words (lanes: x)
  // and stored.
  COLUMN_PASS_TARGET static void put_words(block_columns& b, int x0, const V (&r)[8][1]) {
    __m512i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
      t[i] = _mm512_unpacklo_epi64(__m512i(r[i][0]), __m512i(r[i + 1][0]));
      t[i + 1] = _mm512_unpackhi_epi64(__m512i(r[i][0]), __m512i(r[i + 1][0]));
    }
    for (int i = 0; i < 8; i += 4)
      for (int h = 0; h < 2; ++h) {
        u[i + 2 * h] = _mm512_shuffle_i64x2(t[i + h], t[i + h + 2], 0x88);
        u[i + 2 * h + 1] = _mm512_shuffle_i64x2(t[i + h], t[i + h + 2], 0xdd);
      }
    // u[0]: rows 0 and 4, u[1]: 2 and 6, u[2]: 1 and 5, u[3]: 3 and 7 of x 0 to 3; u[4..7] the same of x 4 to 7.
    constexpr int row_of[4] = {0, 2, 1, 3};
    for (int k = 0; k < 4; ++k) {
      _mm512_storeu_si512(&b.start[row_of[k]][x0], _mm512_shuffle_i64x2(u[k], u[k + 4], 0x88));
      _mm512_storeu_si512(&b.start[row_of[k] + 4][x0], _mm512_shuffle_i64x2(u[k], u[k + 4], 0xdd));
    }
  }
};

}  // namespace

COLUMN_PASS_TARGET void make_block_columns_avx512(const world& w, int y0, block_columns& b) {
  make_block_columns_with<lanes8>(w, y0, b);
}

}  // namespace vxlforge
#endif
