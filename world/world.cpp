#include "world/world.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>

namespace vxlforge {

world make_world() {
  world w;
  clear_world(w);
  return w;
}

// Everything but the column masks, colours and ground heights. The override
// table and colours are emptied in place, so a world generated again and
// again allocates only once.
static void clear_world_records(world& w) {
  std::fill(w.overrides.begin(), w.overrides.end(), column_overrides{});
  w.override_column_count = 0;
  w.override_count = 0;
  w.override_colors.clear();
  w.override_columns.assign(column_count / 64, 0);
  std::fill(std::begin(w.tower_list), std::end(w.tower_list), tower{});
  w.tower_count = 0;
  w.placement_attempts = 0;
  w.band = false;
}

// assign() reuses a vector's storage when it is already large enough.
void clear_world(world& w) {
  w.solid.assign(column_count, 0);
  w.column_color.assign(column_count, 0);
  w.ground_height.assign(column_count, 0);
  clear_world_records(w);
}

// resize() leaves the elements of a vector that already has them as they are,
// and (column_vector) does not clear the ones it adds.
void prepare_world(world& w) {
  w.solid.resize(column_count);
  w.column_color.resize(column_count);
  w.ground_height.resize(column_count);
  clear_world_records(w);
}

// Multiplicative hashing, high bits folded down: neighbouring columns land
// in scattered slots.
static uint32_t slot_of(uint32_t key, uint32_t mask) {
  uint32_t h = key * 0x9E3779B1u;
  return (h ^ h >> 15) & mask;
}

// The slot that holds `key`, or the free slot where it would go.
static column_overrides* find_slot(std::vector<column_overrides>& table, uint32_t key) {
  uint32_t mask = uint32_t(table.size() - 1);
  for (uint32_t i = slot_of(key, mask);; i = (i + 1) & mask)
    if (table[i].key == key || table[i].key == 0) return &table[i];
}

static const column_overrides* find_slot(const std::vector<column_overrides>& table, uint32_t key) {
  return find_slot(const_cast<std::vector<column_overrides>&>(table), key);
}

// Resizes the table to `size` slots (a power of two) and puts every entry back.
static void resize_overrides(world& w, size_t size) {
  std::vector<column_overrides> old;
  old.swap(w.overrides);
  w.overrides.assign(size, column_overrides{});
  for (const column_overrides& entry : old)
    if (entry.key != 0) *find_slot(w.overrides, entry.key) = entry;
}

// The smallest table (1024 slots at least) that holds `count` columns at
// most half full.
static size_t table_size_for(size_t count) {
  size_t size = 1024;
  while (size < 2 * count) size *= 2;
  return size;
}

// A tower's overrides cover about 24 levels of each column they touch (and
// take a window of 64).
constexpr size_t overrides_per_column = 24;

void reserve_overrides(world& w, size_t count) {
  const size_t size = table_size_for(size_t(w.override_column_count) + count / overrides_per_column);
  if (size > w.overrides.size()) resize_overrides(w, size);
  w.override_colors.reserve(w.override_colors.size() + std::max(count, count / overrides_per_column * world_depth));
}

// The override slot of column c, or null when it has none.
static const column_overrides* column_slot(const world& w, int c) {
  if (w.override_columns.empty() || (w.override_columns[unsigned(c) >> 6] >> (c & 63) & 1u) == 0) return nullptr;
  return find_slot(w.overrides, uint32_t(c) + 1u);
}

packed_color stored_voxel_color(const world& w, int x, int y, int z) {
  const int c = column_index(x, y);
  if (const column_overrides* slot = column_slot(w, c); slot != nullptr && (slot->levels >> z & 1u) != 0)
    return w.override_colors[slot->colors_at + unsigned(z - slot->first)];
  return w.column_color[c];
}

packed_color voxel_color(const world& w, int x, int y, int z) {
  if (w.band && z == band_level && band_color(x) != 0) return band_color(x);
  return stored_voxel_color(w, x, y, z);
}

column_color_view colors_of_column(const world& w, int x, int y) {
  const int c = column_index(x, y);
  column_color_view v{0, w.column_color.data() + c, 0, w.column_color[c], w.band ? band_color(x) : 0};
  if (const column_overrides* slot = column_slot(w, c); slot != nullptr) {
    v.levels = slot->levels;
    v.window = w.override_colors.data() + slot->colors_at;
    v.first = slot->first;
  }
  return v;
}

// Levels first..last as a mask (0 <= first <= last <= 63).
static uint64_t level_bits(int first, int last) {
  return (~uint64_t(0) >> (world_depth - 1 - last)) & (~uint64_t(0) << first);
}

// `count` colours at the end of the window store; returns where they start.
static uint32_t new_window(world& w, int count) {
  const size_t at = w.override_colors.size();
  w.override_colors.resize(at + size_t(count));
  return uint32_t(at);
}

// Makes column slot `slot`'s window cover levels first..last: a window
// that grows takes at least twice its size, reaching further on the side
// it grows to, and moves to the end of the store with its colours.
static void cover_levels(world& w, column_overrides& slot, int first, int last) {
  int low = slot.first, high = slot.first + slot.count - 1;
  if (first >= low && last <= high) return;
  const int want = std::min(world_depth, 2 * int(slot.count));
  const bool upward = last > high;
  low = std::min(low, first);
  high = std::max(high, last);
  while (high - low + 1 < want) {
    if (upward ? high < world_depth - 1 : low == 0) ++high;
    else --low;
  }
  const uint32_t at = new_window(w, high - low + 1);
  packed_color* colors = w.override_colors.data();
  std::copy_n(colors + slot.colors_at, slot.count, colors + at + (slot.first - low));
  slot.colors_at = at;
  slot.first = uint8_t(low);
  slot.count = uint8_t(high - low + 1);
}

// A new slot for column c whose window holds levels first..last: the
// whole column for a run of levels (towers fill several runs into the same
// columns, so a window that grows would move again and again), that level
// alone for one voxel (a file's colours, one after another).
static column_overrides* add_column(world& w, int c, int first, int last) {
  if (2 * (size_t(w.override_column_count) + 1) > w.overrides.size())
    resize_overrides(w, table_size_for(size_t(w.override_column_count) + 1));
  if (first < last) first = 0, last = world_depth - 1;
  column_overrides* slot = find_slot(w.overrides, uint32_t(c) + 1u);
  *slot = {0, uint32_t(c) + 1u, new_window(w, last - first + 1), uint8_t(first), uint8_t(last - first + 1), 0};
  ++w.override_column_count;
  w.override_columns[unsigned(c) >> 6] |= uint64_t(1) << (c & 63);
  return slot;
}

// The colour of levels first..last of column (x, y) (first <= last). A
// voxel that already has an override takes the colour; one that takes its
// column's colour needs none; any other gets one. One lookup a run: the
// run is a fill of the column's window, and its levels join the mask
// unless the colour is the column's.
static void set_level_colors(world& w, int x, int y, int first, int last, packed_color color) {
  const int c = column_index(x, y);
  const bool same = color == w.column_color[c];
  column_overrides* slot = const_cast<column_overrides*>(column_slot(w, c));
  if (slot == nullptr) {
    if (same) return;
    slot = add_column(w, c, first, last);
  } else if (same) {
    first = std::max(first, int(slot->first));  // only levels with an override change
    last = std::min(last, slot->first + slot->count - 1);
  } else {
    cover_levels(w, *slot, first, last);
  }
  if (first > last) return;
  std::fill_n(w.override_colors.data() + slot->colors_at + (first - slot->first), last - first + 1, color);
  if (same) return;
  const uint64_t bits = level_bits(first, last);
  w.override_count += uint32_t(std::popcount(bits & ~slot->levels));
  slot->levels |= bits;
}

void set_voxel_color(world& w, int x, int y, int z, packed_color color) {
  set_level_colors(w, x, y, z, z, color);
}

// The solid flags of levels first..last (0 <= first <= last <= 63): one mask operation.
static void set_level_flags(world& w, int x, int y, int first, int last, bool solid) {
  const uint64_t bits = level_bits(first, last);
  uint64_t& mask = w.solid[column_index(x, y)];
  mask = solid ? mask | bits : mask & ~bits;
}

void set_voxel(world& w, int x, int y, int z, packed_color color) {
  set_voxel_levels(w, x, y, z, z, color);
}

void set_voxel_levels(world& w, int x, int y, int first, int last, packed_color color) {
  if (first > last) return;
  set_level_colors(w, x, y, first, last, color);
  set_level_flags(w, x, y, first, last, color != 0);
}

void set_column_color(world& w, int x, int y, packed_color color) {
  const int c = column_index(x, y);
  w.column_color[c] = color;
  if (const column_overrides* slot = column_slot(w, c); slot != nullptr)
    std::fill_n(w.override_colors.data() + slot->colors_at, slot->count, color);
}

}  // namespace vxlforge
