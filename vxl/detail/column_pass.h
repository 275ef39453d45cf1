// Internal to the codec: the encoder's column pass (vxl_writer.cpp), written
// once for any number of 64-bit lanes. The pass reads a block of eight rows
// of the file (eight y) in the world's order, x by x, and gives each column
// one 64-bit block word, stored row by row in block_columns:
//
//   bits  0 ..  7   the column's count of colour words when it is a plain
//                   ground column (one solid run from the bottom, its
//                   surface the top of that run, one colour), else 0
//   bits  8 .. 31   such a column's span header: top_start, top_end, air 0
//                   (meaningless when the count is 0)
//   bits 32 .. 63   the column's colour
//
// vxl_writer.cpp instantiates the pass with one lane (lanes1, every
// processor), column_pass_avx2.cpp with four (lanes4) and
// column_pass_avx512.cpp with eight (lanes8); each returns the same words.
//
// A lane type L supplies V (its 64-bit lanes, with the compiler's vector
// operators: & | ^ ~ + - and shifts act on each lane), a mask type M with
// & on it, width (1, 4 or 8), x_group (how many x it works on at once), and:
//   load(p)               width words from p
//   load_colors(c)        width colours from c, one per lane
//   splat(v)              every lane = v
//   and3(a, b, c)         a & b & c
//   zero(v), nonzero(v)   the lanes where v is 0, is not 0
//   plain(special)        the lanes whose bit in `special` is clear
//   keep(m, v)            v where m, else 0
//   counts(s, surface, width, words)
//                         for a plain ground column: width = top + 1 (the
//                         levels of s) and words = the levels of the surface
//                         (other columns may get any values)
//   put_words(b, x0, r)   the words r[i][k] of x0 + i, rows k * width on,
//                         stored in the rows of b
//
// A file that compiles this for another instruction set defines
// COLUMN_PASS_TARGET (for example __attribute__((target("avx2")))) before
// including it; the pass is in an anonymous namespace, so each file has its
// own copy compiled for its own target.
#pragma once

#include <cstdint>

#include "world/world.h"

namespace vxlforge {

constexpr int block_rows = 8;

struct block_columns {
  uint64_t start[block_rows][world_size];  // [y - first row of the block][x]
};

// The pass in four and in eight lanes; called only where the processor has
// them (encode_lanes_available).
void make_block_columns_avx2(const world& w, int y0, block_columns& b);
void make_block_columns_avx512(const world& w, int y0, block_columns& b);

#ifndef COLUMN_PASS_TARGET
#define COLUMN_PASS_TARGET
#endif

namespace {

// The line of masks the block after next reads, fetched while this one is
// worked on (the block's neighbour row below is read now, so that line is
// here already): a row of the file touches 512 lines a page apart, which
// the processor does not fetch ahead by itself.
[[gnu::always_inline]] COLUMN_PASS_TARGET inline void prefetch_block(const world& w, int x, int y0) {
  const int y = y0 + 2 * block_rows;
  if (y >= world_size) return;
  __builtin_prefetch(w.solid.data() + column_index(x, y));
  __builtin_prefetch(w.column_color.data() + column_index(x, y0 + block_rows));
}

// Bit j: column (x, y0 + j) has an override (y0 a multiple of eight), or
// shows the band on a solid level: either makes its colours not all one.
[[gnu::always_inline]] COLUMN_PASS_TARGET inline unsigned block_specials(const world& w, int x, int y0,
                                                                         const uint64_t* here) {
  unsigned special = 0;
  if (!w.override_columns.empty()) {
    const unsigned c = unsigned(column_index(x, y0));
    special = unsigned(w.override_columns[c >> 6] >> (c & 63)) & 0xffu;
  }
  if (w.band && band_color(x) != 0)
    for (int j = 0; j < block_rows; ++j) special |= unsigned(here[j] >> band_level & 1u) << j;
  return special;
}

// The AND of the four side neighbours' masks of rows j .. j + width - 1.
// Past the world's edge a neighbour counts as all solid; taking the
// neighbour on the other side a second time does the same and keeps every
// read inside the world. Inside the world the rows before and after are
// the column's own words one back and one on.
template <class L, bool inside>
[[gnu::always_inline]] COLUMN_PASS_TARGET inline typename L::V block_sides(const uint64_t* here, const uint64_t* left,
                                                                           const uint64_t* right, int y0, int j) {
  const typename L::V across = L::load(left + j) & L::load(right + j);
  if constexpr (inside) return L::and3(across, L::load(here + j - 1), L::load(here + j + 1));
  uint64_t along[L::width];
  for (int i = 0; i < L::width; ++i) {
    const int row = j + i;
    const int before = y0 + row > 0 ? row - 1 : row + 1;
    const int after = y0 + row < world_size - 1 ? row + 1 : row - 1;
    along[i] = here[before] & here[after];
  }
  return across & L::load(along);
}

// The block words of the eight rows of one x, in block_rows / width groups
// of lanes. The mask operations come first for every group, the counts
// after. A plain ground column's solid mask is levels 0 .. top, its surface
// levels k .. top: its header is 0, 63 - top, 63 - k, 0 and it has
// top + 1 - k colour words.
template <class L, bool inside>
[[gnu::always_inline]] COLUMN_PASS_TARGET inline void block_words(const world& w, int x, int y0,
                                                                  typename L::V (&out)[block_rows / L::width]) {
  using V = typename L::V;
  constexpr int groups = block_rows / L::width;
  const uint64_t* masks = w.solid.data();
  const uint64_t* here = masks + column_index(x, y0);
  const uint64_t* left = masks + column_index(x > 0 ? x - 1 : x + 1, y0);
  const uint64_t* right = masks + column_index(x < world_size - 1 ? x + 1 : x - 1, y0);
  const packed_color* color = w.column_color.data() + column_index(x, y0);
  const unsigned special = block_specials(w, x, y0, here);
  V solid[groups], surface[groups];
  typename L::M fast[groups];
  for (int g = 0; g < groups; ++g) {
    const int j = g * L::width;
    const V s = L::load(here + j);
    solid[g] = s;
    surface[g] = s & (~s << 1 | ~s >> 1 | ~block_sides<L, inside>(here, left, right, y0, j));  // surface_from
    const V one_run = s & (s + L::splat(1));                                       // 0: levels 0 .. top
    const V top_run = (surface[g] | (surface[g] - L::splat(1))) ^ s;               // 0: surface k .. top
    fast[g] = L::nonzero(surface[g]) & L::zero(one_run | top_run) & L::plain(special >> j);
  }
  for (int g = 0; g < groups; ++g) {
    V width, words;
    L::counts(solid[g], surface[g], width, words);
    const V header = (L::splat(world_depth) - width) << 8 | (L::splat(world_depth - 1) + words - width) << 16 |
                     L::keep(fast[g], words);
    out[g] = L::load_colors(color + g * L::width) << 32 | (header & L::splat(0xffffffff));
  }
}

template <class L, bool inside>
COLUMN_PASS_TARGET inline void make_block_columns_in(const world& w, int y0, block_columns& b) {
  for (int x0 = 0; x0 < world_size; x0 += L::x_group) {
    typename L::V r[L::x_group][block_rows / L::width];
    for (int i = 0; i < L::x_group; ++i) {
      prefetch_block(w, x0 + i, y0);
      block_words<L, inside>(w, x0 + i, y0, r[i]);
    }
    L::put_words(b, x0, r);
  }
}

// The pass for the block of rows y0 .. y0 + 7 in L's lanes.
template <class L>
COLUMN_PASS_TARGET inline void make_block_columns_with(const world& w, int y0, block_columns& b) {
  const bool inside = y0 > 0 && y0 + block_rows < world_size;  // both neighbouring rows exist
  inside ? make_block_columns_in<L, true>(w, y0, b) : make_block_columns_in<L, false>(w, y0, b);
}

}  // namespace

}  // namespace vxlforge
