#include "world/world.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace vxlforge {

world make_world() {
  world w;
  clear_world(w);
  return w;
}

// Everything but the column masks, colours and ground heights. The override
// table is emptied in place, so a world generated again and again allocates
// only once.
static void clear_world_records(world& w) {
  std::fill(w.overrides.begin(), w.overrides.end(), color_override{0, 0});
  w.override_count = 0;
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

// Multiplicative hashing, high bits folded down: neighbouring voxels of a
// tower land in scattered slots.
static uint32_t slot_of(uint32_t key, uint32_t mask) {
  uint32_t h = key * 0x9E3779B1u;
  return (h ^ h >> 15) & mask;
}

// The slot that holds `key`, or the free slot where it would go.
static color_override* find_slot(std::vector<color_override>& table, uint32_t key) {
  uint32_t mask = uint32_t(table.size() - 1);
  for (uint32_t i = slot_of(key, mask);; i = (i + 1) & mask)
    if (table[i].key == key || table[i].key == 0) return &table[i];
}

static const color_override* find_slot(const std::vector<color_override>& table, uint32_t key) {
  return find_slot(const_cast<std::vector<color_override>&>(table), key);
}

// Resizes the table to `size` slots (a power of two) and puts every entry back.
static void resize_overrides(world& w, size_t size) {
  std::vector<color_override> old;
  old.swap(w.overrides);
  w.overrides.assign(size, color_override{0, 0});
  for (const color_override& entry : old)
    if (entry.key != 0) *find_slot(w.overrides, entry.key) = entry;
}

// The smallest table (4096 slots at least) that holds `count` entries at
// most half full.
static size_t table_size_for(size_t count) {
  size_t size = 4096;
  while (size < 2 * count) size *= 2;
  return size;
}

void reserve_overrides(world& w, size_t count) {
  const size_t size = table_size_for(count);
  if (size > w.overrides.size()) resize_overrides(w, size);
}

packed_color stored_voxel_color(const world& w, int x, int y, int z) {
  if (column_has_overrides(w, x, y)) {
    const color_override* slot = find_slot(w.overrides, uint32_t(voxel_index(x, y, z)) + 1u);
    if (slot->key != 0) return slot->color;
  }
  return w.column_color[column_index(x, y)];
}

packed_color voxel_color(const world& w, int x, int y, int z) {
  if (w.band && z == band_level && band_color(x) != 0) return band_color(x);
  return stored_voxel_color(w, x, y, z);
}

// The colour of levels first..last of column (x, y). A voxel that already
// has an override keeps its slot and takes the colour; one that takes its
// column's colour needs none; any other gets a new slot. One probe a voxel.
static void set_level_colors(world& w, int x, int y, int first, int last, packed_color color) {
  const int c = column_index(x, y);
  const packed_color column = w.column_color[c];
  uint64_t& has = w.override_columns[unsigned(c) >> 6];
  const uint64_t bit = uint64_t(1) << (c & 63);
  for (int z = first; z <= last; ++z) {
    const uint32_t key = uint32_t(voxel_index(x, y, z)) + 1u;
    // Only a column with overrides has slots to look at.
    color_override* slot = (has & bit) != 0 ? find_slot(w.overrides, key) : nullptr;
    if (slot != nullptr && slot->key != 0) {
      slot->color = color;
      continue;
    }
    if (color == column) continue;
    if (2 * (size_t(w.override_count) + 1) > w.overrides.size()) {
      resize_overrides(w, table_size_for(size_t(w.override_count) + 1));
      slot = nullptr;
    }
    if (slot == nullptr) slot = find_slot(w.overrides, key);
    *slot = {key, color};
    ++w.override_count;
    has |= bit;
  }
}

void set_voxel_color(world& w, int x, int y, int z, packed_color color) {
  set_level_colors(w, x, y, z, z, color);
}

// The solid flags of levels first..last (0 <= first <= last <= 63): one mask operation.
static void set_level_flags(world& w, int x, int y, int first, int last, bool solid) {
  const uint64_t bits = (~uint64_t(0) >> (world_depth - 1 - last)) & (~uint64_t(0) << first);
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
  w.column_color[column_index(x, y)] = color;
  if (!column_has_overrides(w, x, y)) return;
  for (int z = 0; z < world_depth; ++z) {
    color_override* slot = find_slot(w.overrides, uint32_t(voxel_index(x, y, z)) + 1u);
    if (slot->key != 0) slot->color = color;
  }
}

}  // namespace vxlforge
