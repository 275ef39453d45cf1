// The encoder's column pass (vxl/detail/column_pass.h) in four 64-bit lanes,
// compiled for AVX2 through a function attribute rather than a compiler
// flag, so that the rest of the program stays on the x86-64 baseline;
// encode_lanes_available checks the processor before this is called.
#if defined(__x86_64__)
#include "threads/x86_intrinsics.h"

#define COLUMN_PASS_TARGET __attribute__((target("avx2")))
#include "vxl/detail/column_pass.h"

namespace vxlforge {

namespace {

typedef uint64_t u64x4 __attribute__((vector_size(32)));

struct lanes4 {
  using V = u64x4;
  using M = u64x4;  // all ones in a lane that is in
  static constexpr int width = 4;
  static constexpr int x_group = 1;

  COLUMN_PASS_TARGET static V load(const uint64_t* p) { return V(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))); }
  COLUMN_PASS_TARGET static V load_colors(const packed_color* c) {
    return V(_mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c))));
  }
  COLUMN_PASS_TARGET static V splat(uint64_t v) { return V(_mm256_set1_epi64x(int64_t(v))); }
  COLUMN_PASS_TARGET static V and3(V a, V b, V c) { return a & b & c; }
  COLUMN_PASS_TARGET static M zero(V v) { return M(v == splat(0)); }
  COLUMN_PASS_TARGET static M nonzero(V v) { return ~zero(v); }
  COLUMN_PASS_TARGET static M plain(unsigned special) { return zero(splat(special) & V{1, 2, 4, 8}); }
  COLUMN_PASS_TARGET static V keep(M m, V v) { return v & m; }

  // Levels counted by nibbles, looked up in a table, summed per lane.
  COLUMN_PASS_TARGET static V count_levels(V v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(__m256i(v), nibble));
    const __m256i high = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(__m256i(v), 4), nibble));
    return V(_mm256_sad_epu8(_mm256_add_epi8(low, high), _mm256_setzero_si256()));
  }

  COLUMN_PASS_TARGET static void counts(V s, V surface, V& width, V& words) {
    width = count_levels(s);
    words = count_levels(surface);
  }

  // One x's words, stored one by one into its eight rows.
  COLUMN_PASS_TARGET static void put_words(block_columns& b, int x0, const V (&r)[1][2]) {
    uint64_t words[block_rows];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), __m256i(r[0][0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 4), __m256i(r[0][1]));
    for (int j = 0; j < block_rows; ++j) b.start[j][x0] = words[j];
  }
};

}  // namespace

COLUMN_PASS_TARGET void make_block_columns_avx2(const world& w, int y0, block_columns& b) {
  make_block_columns_with<lanes4>(w, y0, b);
}

}  // namespace vxlforge
#endif
