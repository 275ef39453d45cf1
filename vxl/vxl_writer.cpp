#include "vxl/vxl_writer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "threads/processor.h"
#include "threads/row_team.h"
#include "vxl/detail/column_pass.h"
#include "vxl/detail/encode_column.h"
#include "world/surface.h"

namespace vxlforge {

// ---- span encoding ---------------------------------------------------------

// Every target is little-endian (the file's byte order), so a word is one
// store of its bytes as they are in memory.
static_assert(std::endian::native == std::endian::little, "the encoder stores words in the processor's byte order");

static void write_word32(uint8_t* out, uint32_t word) { std::memcpy(out, &word, 4); }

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
  const uint64_t two = uint64_t(color) << 32 | color;
  for (int i = 0; i < 4; ++i) std::memcpy(out + 8 * i, &two, 8);  // two 16-byte stores
  for (int i = 8; i < count; ++i) std::memcpy(out + 4 * i, &color, 4);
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

// The rows of the file are encoded eight at a time (vxl/detail/column_pass.h):
// the world keeps a column's eight neighbours along y in one cache line, the
// file's rows run along x, so a block of eight rows is first read in the
// world's order into one block word per column, stored row by row, and then
// each row is written from those words in one pass. A plain ground column
// (one colour, one span) is its block word's first eight bytes, header and
// colour word, with its count of colour words in the header's first byte
// (its span length, 0 in the file); any other column has a count of 0 and is
// walked span by span from the world.

namespace {

// The pass one column at a time, for every processor.
struct lanes1 {
  using V = uint64_t;
  using M = unsigned;  // 1: the column is in
  static constexpr int width = 1;
  static constexpr int x_group = 1;

  static V load(const uint64_t* p) { return *p; }
  static V load_colors(const packed_color* c) { return *c; }
  static V splat(uint64_t v) { return v; }
  static V and3(V a, V b, V c) { return a & b & c; }
  static M zero(V v) { return M(v == 0); }
  static M nonzero(V v) { return M(v != 0); }
  static M plain(unsigned special) { return ~special & 1u; }
  static V keep(M m, V v) { return m != 0 ? v : 0; }

  // Bit scans in place of counts: a plain ground column's top + 1 is its
  // solid mask's bit width, and its k the lowest surface level. Bit 63
  // changes no plain ground column's k (its surface holds its top) and
  // makes the scan's input never 0, so it needs no test for an empty mask.
  static void counts(V s, V surface, V& width, V& words) {
    width = V(std::bit_width(s));
    words = width - V(std::countr_zero(surface | uint64_t(1) << 63));
  }

  static void put_words(block_columns& b, int x0, const V (&r)[1][block_rows]) {
    for (int j = 0; j < block_rows; ++j) b.start[j][x0] = r[0][j];
  }
};

}  // namespace

// The lanes of the pass by encode_lanes; where the processor lacks lanes
// they are never asked for (encode_lanes_available), and only x86-64 builds
// have any but one column at a time.
static void make_block_columns(const world& w, int y0, block_columns& b, encode_lanes lanes) {
#if defined(__x86_64__)
  if (lanes == encode_lanes::avx512) return make_block_columns_avx512(w, y0, b);
  if (lanes == encode_lanes::avx2) return make_block_columns_avx2(w, y0, b);
#endif
  (void)lanes;
  make_block_columns_with<lanes1>(w, y0, b);
}

// A plain ground column from its block word (count in the first byte):
// the header and colour stored whole, then four more copies of the colour
// (enough for most columns; `out` has room for max_column_bytes).
static inline uint8_t* put_plain_ground(uint8_t* out, uint64_t start, int words) {
  const packed_color color = packed_color(start >> 32);
  const uint64_t first = start & ~uint64_t(0xff), two = uint64_t(color) * 0x100000001ull;
  std::memcpy(out, &first, 8);
  std::memcpy(out + 8, &two, 8);
  std::memcpy(out + 16, &two, 8);
  if (words > 5) [[unlikely]]
    put_same_color(out + 8, color, words - 1);
  return out + 4 + 4 * words;
}

// True when the eight columns from `start` are plain ground columns of one
// colour word each, which are their block words' eight bytes.
static inline bool single_words(const uint64_t* start) {
  uint64_t other = 0;
  for (int i = 0; i < 8; ++i) other |= (start[i] & 0xff) ^ 1;
  return other == 0;
}

static inline uint8_t* put_single_words(uint8_t* out, const uint64_t* start) {
  for (int i = 0; i < 8; ++i) {
    const uint64_t word = start[i] & ~uint64_t(0xff);  // header (count byte 0) and colour
    std::memcpy(out + 8 * i, &word, 8);
  }
  return out + 64;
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

static bool has_lanes(encode_lanes lanes) {
  switch (lanes) {
    case encode_lanes::none: return true;
#if defined(__x86_64__)
    case encode_lanes::avx2: return processor_has(processor_feature::avx2);
    case encode_lanes::avx512:
      return processor_has(processor_feature::avx512f) && processor_has(processor_feature::avx512bw) &&
             processor_has(processor_feature::avx512_vpopcntdq);
#endif
    default: return false;
  }
}

bool encode_lanes_available(encode_lanes lanes) {
  static const bool avx2 = has_lanes(encode_lanes::avx2), avx512 = has_lanes(encode_lanes::avx512);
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
// parts are still being encoded. Four: one part for each thread of a team of
// three helpers and the caller. What a part waits for most is reading the
// world from the processors' caches that made it, and four parts share that
// wait among four threads; each further part is one more write of the file,
// which costs more than the smaller part saves.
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

// The parts by how many of their columns have overrides (tower voxels), most
// first, so that the caller, whose band of a split begins with the first,
// takes the part with the most: the thread that built the towers holds
// their table of colours in its cache, and a helper reads it from there
// column after column, several times slower.
static void parts_by_overrides(const world& w, int order[encode_parts]) {
  int count[encode_parts] = {};
  if (!w.override_columns.empty())
    for (int x = 0; x < world_size; ++x)
      for (int p = 0; p < encode_parts; ++p)
        for (int y = p * part_rows; y < (p + 1) * part_rows; y += 64)
          count[p] += std::popcount(w.override_columns[unsigned(column_index(x, y)) >> 6]);
  for (int p = 0; p < encode_parts; ++p) order[p] = p;
  std::stable_sort(order, order + encode_parts, [&](int a, int b) { return count[a] > count[b]; });
}

// With helpers: each part into a buffer of its own, taken by the caller and
// the helpers as they get to them (parts_by_overrides' order). The caller
// hands each part over as soon as it and the parts before it are encoded,
// so that parts are written while others are still being encoded. The sink
// is only called on the caller's thread.
static bool encode_parts_shared(const world& w, const map_sink& sink, row_helper& helper) {
  static_assert(part_rows % 64 == 0, "a part's columns are whole words of override_columns");
  int order[encode_parts];
  parts_by_overrides(w, order);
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
  // Piece i of the split is part order[i]. A range is one piece when
  // shared, several when the caller is left to do them alone (helpers still
  // busy with other work).
  in_row_chunks(&helper, 0, encode_parts, 1, [&](int first, int last) {
    for (int i = first; i < last; ++i) {
      const int p = order[i];
      encode_rows(w, p * part_rows, (p + 1) * part_rows, part[p], widest_encode_lanes());
      ready[p].store(true, std::memory_order_release);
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
