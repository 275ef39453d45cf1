#include "vxl/vxl_writer.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "threads/processor.h"
#include "threads/row_team.h"
#include "threads/x86_intrinsics.h"
#include "world/surface.h"


namespace vxlforge {

// ---- span encoding ---------------------------------------------------------

void write_word32(uint8_t* out, uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 4);  // one store, the same bytes
  } else {
    out[0] = uint8_t(word);
    out[1] = uint8_t(word >> 8);
    out[2] = uint8_t(word >> 16);
    out[3] = uint8_t(word >> 24);
  }
}

// What the encoder needs to know about one column besides its masks.
struct column_colors {
  packed_color color;  // the column's colour
  bool plain;          // every stored voxel has the column's colour: no
                       // override, and the band (if shown) not on a solid level
};

static bool band_on_solid(const world& w, int x, uint64_t solid) {
  return w.band && band_color(x) != 0 && (solid >> band_level & 1u) != 0;
}

static column_colors colors_of(const world& w, int x, int y, uint64_t solid) {
  return {w.column_color[column_index(x, y)], !band_on_solid(w, x, solid) && !column_has_overrides(w, x, y)};
}

// Colour words of file levels first .. end - 1 of a column: its colour, or
// (not plain) each level's from its view.
static uint8_t* put_colors(uint8_t* out, column_colors c, const column_color_view& view, int first, int end) {
  if (c.plain) {
    for (int z = first; z < end; ++z, out += 4) write_word32(out, c.color);
    return out;
  }
  for (int z = first; z < end; ++z, out += 4) write_word32(out, view_color(view, world_depth - 1 - z));
  return out;
}

// The first level from z on whose bit is set in `mask`, 64 if none.
static int first_level(uint64_t mask, int z) {
  if (z >= world_depth) return world_depth;
  uint64_t rest = mask & (~uint64_t(0) << z);
  return rest == 0 ? world_depth : std::countr_zero(rest);
}

// Any column, from its solid and surface masks in world levels, by the span
// walk in file levels: file level L is world level 63 - L, so reversing the
// bits turns the column over. `p` needs room for max_column_bytes.
[[gnu::noinline]] static uint8_t* encode_spans(const world& w, int x, int y, column_colors c, uint64_t solid_levels,
                                               uint64_t surface_levels, uint8_t* p) {
  const uint64_t solid = flip_levels(solid_levels), surface = flip_levels(surface_levels);
  const column_color_view view = colors_of_column(w, x, y);
  int z = 0;
  for (;;) {
    int a = z;                                  // air run a .. s - 1
    int s = first_level(solid, z);              // top colour run s .. e - 1
    int e = first_level(~surface, s);
    // A hidden solid level 0 would leave top_end at -1; store its colour as a
    // one-level top run so the header stays in range and decodes the same.
    if (e == 0) e = 1;
    int b = first_level(~solid | surface, e);   // hidden solids e .. b - 1
    int t = first_level(~surface, b);           // bottom colour run b .. t - 1
    // A surface run reaching level 63 cannot be a bottom run (the last span
    // has none): the span ends at b and a last span starting at b carries it.
    int n = t < world_depth ? t : b;
    p[0] = uint8_t(n == world_depth ? 0 : 1 + (e - s) + (n - b));
    p[1] = uint8_t(s);
    p[2] = uint8_t(e - 1);
    p[3] = uint8_t(a);
    p = put_colors(p + 4, c, view, s, e);
    p = put_colors(p, c, view, b, n);
    if (n == world_depth) return p;
    z = n;
  }
}

// `count` copies of one colour word. Writes at least eight words, so `out`
// needs room for max(count, 8) of them; returns the end of the count words.
static uint8_t* put_same_color(uint8_t* out, packed_color color, int count) {
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t two = uint64_t(color) << 32 | color;
    for (int i = 0; i < 4; ++i) std::memcpy(out + 8 * i, &two, 8);  // two 16-byte stores
    for (int i = 8; i < count; ++i) std::memcpy(out + 4 * i, &color, 4);
  } else {
    for (int i = 0; i < count; ++i) write_word32(out + 4 * i, color);
  }
  return out + 4 * count;
}

// Most columns are a solid run from level 0 up to the ground whose surface
// is the top of that run, levels k .. top: one span, air down to the ground,
// the surface levels coloured and the rest hidden to the bottom.
static inline bool ground_column(uint64_t solid, uint64_t surface) {
  const bool one_run = (solid & (solid + 1)) == 0;  // levels 0 .. top, or nothing
  return one_run && surface != 0 && (surface | (surface - 1)) == solid;
}

// The one span header of such a column: 0, 63 - top, 63 - k, 0.
static inline uint32_t ground_header(uint64_t solid, uint64_t surface) {
  const int top = std::bit_width(solid) - 1;
  const int k = std::countr_zero(surface);
  return uint32_t(world_depth - 1 - top) << 8 | uint32_t(world_depth - 1 - k) << 16;
}

// The number of colour words of such a column: its surface levels k .. top.
static inline int ground_words(uint64_t solid, uint64_t surface) {
  return std::bit_width(solid) - std::countr_zero(surface);
}

// Such a column of one colour: its header and colour words. `out` needs room
// for max_column_bytes.
static inline uint8_t* encode_plain_ground(packed_color color, uint64_t solid, uint64_t surface, uint8_t* out) {
  write_word32(out, ground_header(solid, surface));
  return put_same_color(out + 4, color, ground_words(solid, surface));
}

static uint8_t* encode_masks(const world& w, int x, int y, uint64_t solid, uint64_t surface, uint8_t* out) {
  const column_colors c = colors_of(w, x, y, solid);
  if (c.plain && ground_column(solid, surface)) return encode_plain_ground(c.color, solid, surface, out);
  return encode_spans(w, x, y, c, solid, surface, out);
}

size_t encode_column(const world& w, int x, int y, uint8_t* out) {
  return size_t(encode_masks(w, x, y, w.solid[column_index(x, y)], surface_mask(w, x, y), out) - out);
}

// The rows of the file are encoded eight at a time. The world keeps a
// column's eight neighbours along y in one cache line, the file's rows run
// along x: so a block of eight rows is first read in the world's order (for
// each x the eight masks, their neighbours and colours) into one 64-bit
// word per column, stored row by row, and then each row is written from
// those words in one pass. A plain ground column (one colour, one span) is its first eight
// bytes, header and colour word, with its count of colour words in the
// header's first byte (its span length, 0 in the file); any other column
// has a count of 0 and is walked span by span from the world.
constexpr int block_rows = 8;

struct block_columns {
  uint64_t start[block_rows][world_size];  // [y - first row of the block][x]
};

// The line of masks the block after next reads, fetched while this one is
// worked on (the block's neighbour row below is read now, so that line is
// here already): a row of the file touches 512 lines a page apart, which
// the processor does not fetch ahead by itself.
static void prefetch_block(const world& w, int x, int y0) {
  const int y = y0 + 2 * block_rows;
  if (y >= world_size) return;
  __builtin_prefetch(w.solid.data() + column_index(x, y));
  __builtin_prefetch(w.column_color.data() + column_index(x, y0 + block_rows));
}

// The block words of the eight columns of one x: `solid` and `sides` (the
// AND of each column's four side neighbours' masks) for the eight, and
// `special`, bit j: column j has an override or shows the band on a solid
// level (either makes its colours not all one). Without branches:
// ground_column's test, and the header, colour and count that
// encode_plain_ground would write. The mask operations come first for all
// eight (vector lanes), the bit scans after.
static inline void block_words(const uint64_t* solid, const uint64_t* sides, const packed_color* color, unsigned special,
                               uint64_t* out) {
  uint64_t surface[block_rows], off_ground[block_rows];
  for (int j = 0; j < block_rows; ++j) {
    surface[j] = surface_from(solid[j], sides[j]);
    off_ground[j] = (solid[j] & (solid[j] + 1)) | ((surface[j] | (surface[j] - 1)) ^ solid[j]);
  }
  for (int j = 0; j < block_rows; ++j) {
    const bool fast = (off_ground[j] == 0) & (surface[j] != 0) & ((special >> j & 1u) == 0);
    const int width = std::bit_width(solid[j]);  // top + 1
    // Bit 63 changes no plain ground column's k (its surface holds its top),
    // and an input that is never 0 keeps g++ 12 at -O1 and -O2 from dropping
    // the whole block as if it had no effect.
    const int k = std::countr_zero(surface[j] | uint64_t(1) << 63);
    const uint32_t header = uint32_t(world_depth - width) << 8 | uint32_t(world_depth - 1 - k) << 16 |
                            uint32_t(fast ? width - k : 0);
    out[j] = uint64_t(color[j]) << 32 | header;
  }
}

#if defined(__x86_64__)
// block_words in four 64-bit lanes. For a plain ground column the solid
// mask is levels 0 .. top, so its population count is top + 1, and the
// surface is levels k .. top, so k is top + 1 less the surface's count:
// counts take the place of the bit scans (by nibbles, looked up in a
// table). Other columns' headers are not used; their count is 0.
[[gnu::target("avx2")]] static inline __m256i count_levels(__m256i v) {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(v, nibble));
  const __m256i high = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_sad_epu8(_mm256_add_epi8(low, high), _mm256_setzero_si256());
}

[[gnu::target("avx2")]] static inline void block_words_avx2(const uint64_t* solid, const uint64_t* sides,
                                                     const packed_color* color, unsigned special, uint64_t* out) {
  const __m256i ones = _mm256_set1_epi64x(-1), zero = _mm256_setzero_si256();
  const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
  for (int j = 0; j < block_rows; j += 4) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(solid + j));
    const __m256i sd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sides + j));
    const __m256i ns = _mm256_xor_si256(s, ones);
    const __m256i open = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi64(ns, 1), _mm256_srli_epi64(ns, 1)),
                                         _mm256_xor_si256(sd, ones));
    const __m256i surface = _mm256_and_si256(s, open);
    const __m256i one_run = _mm256_and_si256(s, _mm256_sub_epi64(s, ones));  // s & (s + 1)
    const __m256i top_run = _mm256_xor_si256(_mm256_or_si256(surface, _mm256_add_epi64(surface, ones)), s);
    const __m256i plain = _mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_set1_epi64x(int64_t(special >> j)), lane_bits), zero);
    const __m256i fast = _mm256_andnot_si256(_mm256_cmpeq_epi64(surface, zero),
                                             _mm256_and_si256(_mm256_cmpeq_epi64(_mm256_or_si256(one_run, top_run), zero), plain));
    const __m256i width = count_levels(s), words = count_levels(surface);
    const __m256i top_start = _mm256_sub_epi64(_mm256_set1_epi64x(world_depth), width);
    const __m256i top_end = _mm256_add_epi64(_mm256_set1_epi64x(world_depth - 1), _mm256_sub_epi64(words, width));
    const __m256i header = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi64(top_start, 8), _mm256_slli_epi64(top_end, 16)),
                                           _mm256_and_si256(words, fast));
    const __m256i colors = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(color + j)));
    const __m256i word = _mm256_or_si256(_mm256_slli_epi64(colors, 32), _mm256_and_si256(header, _mm256_set1_epi64x(0xffffffff)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), word);
  }
}

// block_words for all eight rows of one x in eight 64-bit lanes, with the
// processor's population count in place of the nibble table.
#define ENCODE_AVX512_TARGET gnu::target("avx512f,avx512bw,avx512vpopcntdq")
[[ENCODE_AVX512_TARGET]] static inline __m512i block_words_avx512(const uint64_t* solid, __m512i sides,
                                                                  const packed_color* color, unsigned special) {
  const __m512i s = _mm512_loadu_si512(solid);
  const __m512i ones = _mm512_set1_epi64(-1);
  const __m512i ns = _mm512_xor_si512(s, ones);
  const __m512i open = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi64(ns, 1), _mm512_srli_epi64(ns, 1)),
                                       _mm512_xor_si512(sides, ones));
  const __m512i surface = _mm512_and_si512(s, open);
  const __m512i one_run = _mm512_and_si512(s, _mm512_sub_epi64(s, ones));  // s & (s + 1)
  const __m512i top_run = _mm512_xor_si512(_mm512_or_si512(surface, _mm512_add_epi64(surface, ones)), s);
  const __mmask8 fast = _mm512_test_epi64_mask(surface, surface) &
                        _mm512_testn_epi64_mask(_mm512_or_si512(one_run, top_run), ones) & __mmask8(~special);
  const __m512i width = _mm512_popcnt_epi64(s), words = _mm512_popcnt_epi64(surface);
  const __m512i top_start = _mm512_sub_epi64(_mm512_set1_epi64(world_depth), width);
  const __m512i top_end = _mm512_add_epi64(_mm512_set1_epi64(world_depth - 1), _mm512_sub_epi64(words, width));
  const __m512i header = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi64(top_start, 8), _mm512_slli_epi64(top_end, 16)),
                                         _mm512_maskz_mov_epi64(fast, words));
  const __m512i colors = _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(color)));
  return _mm512_or_si512(_mm512_slli_epi64(colors, 32), _mm512_and_si512(header, _mm512_set1_epi64(0xffffffff)));
}

// Eight x's words (lanes: rows) turned into eight rows' words (lanes: x).
[[ENCODE_AVX512_TARGET]] static inline void transpose_words(__m512i r[8]) {
  __m512i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm512_unpacklo_epi64(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi64(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4)
    for (int h = 0; h < 2; ++h) {
      u[i + 2 * h] = _mm512_shuffle_i64x2(t[i + h], t[i + h + 2], 0x88);
      u[i + 2 * h + 1] = _mm512_shuffle_i64x2(t[i + h], t[i + h + 2], 0xdd);
    }
  // u[0]: rows 0 and 4, u[1]: 2 and 6, u[2]: 1 and 5, u[3]: 3 and 7 of x 0 to 3; u[4..7] the same of x 4 to 7.
  constexpr int row_of[4] = {0, 2, 1, 3};
  for (int k = 0; k < 4; ++k) {
    r[row_of[k]] = _mm512_shuffle_i64x2(u[k], u[k + 4], 0x88);
    r[row_of[k] + 4] = _mm512_shuffle_i64x2(u[k], u[k + 4], 0xdd);
  }
}

static bool has_avx2() { return processor_has(processor_feature::avx2); }
static bool has_avx512() {
  return processor_has(processor_feature::avx512f) && processor_has(processor_feature::avx512bw) &&
         processor_has(processor_feature::avx512_vpopcntdq);
}
#else
static inline void block_words_avx2(const uint64_t* solid, const uint64_t* sides, const packed_color* color,
                                    unsigned special, uint64_t* out) {
  block_words(solid, sides, color, special, out);
}

static bool has_avx2() { return false; }
static bool has_avx512() { return false; }
#endif

// Bit j: column (x, y0 + j) has an override (y0 a multiple of eight).
static unsigned block_overrides(const world& w, int x, int y0) {
  if (w.override_columns.empty()) return 0;
  const unsigned c = unsigned(column_index(x, y0));
  return unsigned(w.override_columns[c >> 6] >> (c & 63)) & 0xffu;
}

// Bit j: column (x, y0 + j) is special for block_words.
static unsigned block_specials(const world& w, int x, int y0, const uint64_t* here) {
  unsigned special = block_overrides(w, x, y0);
  if (w.band && band_color(x) != 0)
    for (int j = 0; j < block_rows; ++j) special |= unsigned(here[j] >> band_level & 1u) << j;
  return special;
}

// Past the world's edge a neighbour counts as all solid; ANDing the neighbour
// on the other side a second time does the same and keeps every read inside
// the world.
template <bool inside, bool wide>
[[gnu::always_inline]] static inline void make_block_columns(const world& w, int y0, block_columns& b) {
  const uint64_t* masks = w.solid.data();
  for (int x = 0; x < world_size; ++x) {
    prefetch_block(w, x, y0);
    const uint64_t* here = masks + column_index(x, y0);
    const uint64_t* left = masks + column_index(x > 0 ? x - 1 : x + 1, y0);
    const uint64_t* right = masks + column_index(x < world_size - 1 ? x + 1 : x - 1, y0);
    const packed_color* color = w.column_color.data() + column_index(x, y0);
    uint64_t sides[block_rows];
    for (int j = 0; j < block_rows; ++j) {
      // The world's first and last rows take the neighbour they have twice.
      const int before = inside || y0 + j > 0 ? j - 1 : j + 1;
      const int after = inside || y0 + j < world_size - 1 ? j + 1 : j - 1;
      sides[j] = left[j] & right[j] & here[before] & here[after];
    }
    const unsigned special = block_specials(w, x, y0, here);
    uint64_t words[block_rows];
    if constexpr (wide)
      block_words_avx2(here, sides, color, special, words);
    else
      block_words(here, sides, color, special, words);
    for (int j = 0; j < block_rows; ++j) b.start[j][x] = words[j];
  }
}

// The whole block compiled for AVX2, so that block_words_avx2 and the
// neighbour masks' ANDs are inlined into one loop in its lanes.
#if defined(__x86_64__)
[[gnu::target("avx2")]] static void make_block_columns_avx2(const world& w, int y0, block_columns& b, bool inside) {
  inside ? make_block_columns<true, true>(w, y0, b) : make_block_columns<false, true>(w, y0, b);
}

// The side neighbours' AND of the eight rows of x: shifted loads of the
// column itself inside the world, the rows' own rule at its first and last.
template <bool inside>
[[ENCODE_AVX512_TARGET, gnu::always_inline]] static inline __m512i block_sides_avx512(const uint64_t* here,
                                                                                 const uint64_t* left,
                                                                                 const uint64_t* right, int y0) {
  const __m512i across = _mm512_and_si512(_mm512_loadu_si512(left), _mm512_loadu_si512(right));
  if constexpr (inside)
    return _mm512_ternarylogic_epi64(across, _mm512_loadu_si512(here - 1), _mm512_loadu_si512(here + 1), 0x80);
  uint64_t along[block_rows];
  for (int j = 0; j < block_rows; ++j) {
    const int before = y0 + j > 0 ? j - 1 : j + 1;
    const int after = y0 + j < world_size - 1 ? j + 1 : j - 1;
    along[j] = here[before] & here[after];
  }
  return _mm512_and_si512(across, _mm512_loadu_si512(along));
}

// Eight x at a time: each x's words in the lanes of one register, turned
// into the rows' order and stored as eight rows of eight x. Against the
// AVX2 pass, which stores each x's words one by one: map_bench's
// encode_map 0.47 ms against 0.55 (0.68 with the words of a block in the
// world's order, before the rows' eight-column step).
template <bool inside>
[[ENCODE_AVX512_TARGET]] static void make_block_columns_avx512(const world& w, int y0, block_columns& b) {
  const uint64_t* masks = w.solid.data();
  for (int x0 = 0; x0 < world_size; x0 += 8) {
    __m512i r[8];
    for (int i = 0; i < 8; ++i) {
      const int x = x0 + i;
      prefetch_block(w, x, y0);
      const uint64_t* here = masks + column_index(x, y0);
      const uint64_t* left = masks + column_index(x > 0 ? x - 1 : x + 1, y0);
      const uint64_t* right = masks + column_index(x < world_size - 1 ? x + 1 : x - 1, y0);
      r[i] = block_words_avx512(here, block_sides_avx512<inside>(here, left, right, y0),
                                w.column_color.data() + column_index(x, y0), block_specials(w, x, y0, here));
    }
    transpose_words(r);
    for (int j = 0; j < block_rows; ++j) _mm512_storeu_si512(&b.start[j][x0], r[j]);
  }
}
#endif

// Lanes the processor lacks are never asked for (encode_lanes_available);
// elsewhere than x86-64 there are none.
static void make_block_columns(const world& w, int y0, block_columns& b, encode_lanes lanes) {
  const bool inside = y0 > 0 && y0 + block_rows < world_size;  // both neighbouring rows exist
#if defined(__x86_64__)
  if (lanes == encode_lanes::avx512) {
    inside ? make_block_columns_avx512<true>(w, y0, b) : make_block_columns_avx512<false>(w, y0, b);
    return;
  }
  if (lanes == encode_lanes::avx2) {
    make_block_columns_avx2(w, y0, b, inside);
    return;
  }
#else
  (void)lanes;
#endif
  inside ? make_block_columns<true, false>(w, y0, b) : make_block_columns<false, false>(w, y0, b);
}

// A plain ground column from its block word (count in the first byte):
// the header and colour stored whole, then four more copies of the colour
// (enough for most columns; `out` has room for max_column_bytes).
static inline uint8_t* put_plain_ground(uint8_t* out, uint64_t start, int words) {
  const packed_color color = packed_color(start >> 32);
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t first = start & ~uint64_t(0xff), two = uint64_t(color) * 0x100000001ull;
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &two, 8);
    std::memcpy(out + 16, &two, 8);
    if (words > 5) [[unlikely]]
      put_same_color(out + 8, color, words - 1);
    return out + 4 + 4 * words;
  } else {
    write_word32(out, uint32_t(start) & ~0xffu);
    return put_same_color(out + 4, color, words);
  }
}

// True when the eight columns from `start` are plain ground columns of one
// colour word each, which are their block words' eight bytes.
static inline bool single_words(const uint64_t* start) {
  uint64_t other = 0;
  for (int i = 0; i < 8; ++i) other |= (start[i] & 0xff) ^ 1;
  return other == 0;
}

static inline uint8_t* put_single_words(uint8_t* out, const uint64_t* start) {
  if constexpr (std::endian::native == std::endian::little) {
    for (int i = 0; i < 8; ++i) {
      const uint64_t word = start[i] & ~uint64_t(0xff);  // header (count byte 0) and colour
      std::memcpy(out + 8 * i, &word, 8);
    }
    return out + 64;
  } else {
    for (int i = 0; i < 8; ++i) out = put_plain_ground(out, start[i], 1);
    return out;
  }
}

// One row of the file (every x for one y) from its block; most runs of
// eight columns on open ground are one word each.
static uint8_t* encode_row(const world& w, int y, const block_columns& b, uint8_t* out) {
  const uint64_t* start = b.start[y % block_rows];
  for (int x0 = 0; x0 < world_size; x0 += 8) {
    if (single_words(start + x0)) {
      out = put_single_words(out, start + x0);
      continue;
    }
    for (int x = x0; x < x0 + 8; ++x) {
      const int n = int(start[x] & 0xff);
      if (n != 0) [[likely]] {
        out = put_plain_ground(out, start[x], n);
        continue;
      }
      const uint64_t m = w.solid[column_index(x, y)];
      out = encode_spans(w, x, y, colors_of(w, x, y, m), m, surface_mask(w, x, y), out);
    }
  }
  return out;
}

// Encoded rows in a buffer of their own that is never cleared first: every
// byte up to `size` is written by the encoder.
struct map_bytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  size_t capacity = 0;
};

// A row can take at most world_size * max_column_bytes; a buffer keeps that
// much free before each row. A typical map is about 2.1 MiB, so 9 bytes a
// column plus one row is never outgrown by one.
constexpr size_t row_limit = size_t(world_size) * max_column_bytes;

static map_bytes bytes_for_rows(int rows) {
  const size_t capacity = size_t(rows) * world_size * 9 + row_limit;
  return {std::make_unique_for_overwrite<uint8_t[]>(capacity), 0, capacity};
}

// Rows y_first .. y_last - 1, whole blocks of eight.
static void encode_rows(const world& w, int y_first, int y_last, map_bytes& out, encode_lanes lanes) {
  const std::unique_ptr<block_columns> b = std::make_unique_for_overwrite<block_columns>();
  for (int y = y_first; y < y_last; ++y) {
    if (y % block_rows == 0) make_block_columns(w, y, *b, lanes);
    if (out.capacity - out.size < row_limit) {
      out.capacity *= 2;
      std::unique_ptr<uint8_t[]> larger = std::make_unique_for_overwrite<uint8_t[]>(out.capacity);
      std::memcpy(larger.get(), out.data.get(), out.size);
      out.data = std::move(larger);
    }
    out.size = size_t(encode_row(w, y, *b, out.data.get() + out.size) - out.data.get());
  }
}

// The whole file in one buffer, encoded on the caller's thread.
static map_bytes encode_all_rows(const world& w, encode_lanes lanes) {
  map_bytes bytes = bytes_for_rows(world_size);
  encode_rows(w, 0, world_size, bytes, lanes);
  return bytes;
}

bool encode_lanes_available(encode_lanes lanes) {
  static const bool avx2 = has_avx2(), avx512 = has_avx512();
  switch (lanes) {
    case encode_lanes::avx512: return avx512;
    case encode_lanes::avx2: return avx2;
    case encode_lanes::none: return true;
  }
  return false;
}

bool encode_lanes_available() { return encode_lanes_available(encode_lanes::avx2); }

// The widest lanes the processor has.
static encode_lanes widest_encode_lanes() {
  static const encode_lanes widest = encode_lanes_available(encode_lanes::avx512) ? encode_lanes::avx512
                                     : encode_lanes_available(encode_lanes::avx2) ? encode_lanes::avx2
                                                                                  : encode_lanes::none;
  return widest;
}

std::vector<uint8_t> encode_map(const world& w, encode_lanes lanes) {
  const map_bytes all = encode_all_rows(w, encode_lanes_available(lanes) ? lanes : encode_lanes::none);
  return std::vector<uint8_t>(all.data.get(), all.data.get() + all.size);
}

std::vector<uint8_t> encode_map(const world& w, bool lanes) {
  return encode_map(w, lanes ? widest_encode_lanes() : encode_lanes::none);
}

std::vector<uint8_t> encode_map(const world& w) { return encode_map(w, true); }

// encode_map_to hands the file over in encode_parts parts of whole blocks,
// so that a file can be written, and its flush to disk begun, while later
// parts are still being encoded. Four: with a team of three helpers, one
// part for each thread (reading the world across the processors that made
// it is what an encoder's part waits for most, and four share that: whole
// runs 0.93 to 0.99 of two halves on an idle AVX-512 machine, 0.94 to 1.08
// with twelve of its fifteen processors busy; about the same as two on an
// AVX2 one); every further write of a file costs the write and its flush
// more than it saves.
constexpr int encode_parts = 4;
constexpr int part_rows = world_size / encode_parts;
static_assert(part_rows % block_rows == 0);

// Alone: the parts one after another through one buffer, each handed over
// as soon as it is encoded.
static bool encode_parts_alone(const world& w, const map_sink& sink) {
  map_bytes part = bytes_for_rows(part_rows);
  for (int y = 0; y < world_size; y += part_rows) {
    part.size = 0;
    encode_rows(w, y, y + part_rows, part, widest_encode_lanes());
    if (!sink(part.data.get(), part.size)) return false;
  }
  return true;
}

// With helpers: each part into a buffer of its own, taken by the caller and
// the helpers as they get to them. The caller hands each part over as soon
// as it and the parts before it are encoded, so the first parts are being
// written while helpers may still be at the later ones. The sink is only
// called on the caller's thread.
static bool encode_parts_shared(const world& w, const map_sink& sink, row_helper& helper) {
  map_bytes part[encode_parts];
  for (map_bytes& p : part) p = bytes_for_rows(part_rows);
  std::atomic<bool> ready[encode_parts] = {};
  const std::thread::id caller = std::this_thread::get_id();
  int handed = 0;
  bool ok = true;
  auto hand_over_ready = [&] {
    for (; ok && handed < encode_parts && ready[handed].load(std::memory_order_acquire); ++handed)
      ok = sink(part[handed].data.get(), part[handed].size);
  };
  // A range is one part when shared, several when the caller is left to do
  // them alone (helpers still busy with other work).
  in_row_chunks(&helper, 0, world_size, part_rows, [&](int y_first, int y_last) {
    for (int y = y_first; y < y_last; y += part_rows) {
      encode_rows(w, y, y + part_rows, part[y / part_rows], widest_encode_lanes());
      ready[y / part_rows].store(true, std::memory_order_release);
      if (std::this_thread::get_id() == caller) hand_over_ready();
    }
  });
  hand_over_ready();
  return ok;
}

bool encode_map_to(const world& w, const map_sink& sink, row_helper* helper) {
  return helper != nullptr ? encode_parts_shared(w, sink, *helper) : encode_parts_alone(w, sink);
}

}  // namespace vxlforge
