#include "world/world.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

world make_world() {
  world w;
  clear_world(w);
  return w;
}

// assign() reuses a vector's storage when it is already large enough, so a
// world generated again and again allocates only once. The override table is
// emptied in place for the same reason.
void clear_world(world& w) {
  w.solid.assign(column_count, 0);
  w.column_color.assign(column_count, 0);
  std::fill(w.overrides.begin(), w.overrides.end(), color_override{0, 0});
  w.override_count = 0;
  w.override_columns.assign(column_count / 64, 0);
  w.ground_height.assign(column_count, 0);
  std::fill(std::begin(w.tower_list), std::end(w.tower_list), tower{});
  w.tower_count = 0;
  w.placement_attempts = 0;
  w.debug_mode = 0;
  w.band = false;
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

// Doubles the table (starting at 4096 slots) and puts every entry back.
static void grow_overrides(world& w) {
  std::vector<color_override> old;
  old.swap(w.overrides);
  w.overrides.assign(old.empty() ? 4096 : old.size() * 2, color_override{0, 0});
  for (const color_override& entry : old)
    if (entry.key != 0) *find_slot(w.overrides, entry.key) = entry;
}

static void put_override(world& w, int x, int y, int z, packed_color color) {
  if (2 * (size_t(w.override_count) + 1) > w.overrides.size()) grow_overrides(w);
  color_override* slot = find_slot(w.overrides, uint32_t(voxel_index(x, y, z)) + 1u);
  if (slot->key == 0) {
    slot->key = uint32_t(voxel_index(x, y, z)) + 1u;
    ++w.override_count;
  }
  slot->color = color;
  int c = column_index(x, y);
  w.override_columns[unsigned(c) >> 6] |= uint64_t(1) << (c & 63);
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

void set_voxel_color(world& w, int x, int y, int z, packed_color color) {
  // A voxel that already has an override keeps its slot; one that takes its
  // column's colour needs none.
  if (!column_has_overrides(w, x, y) && color == w.column_color[column_index(x, y)]) return;
  if (color == stored_voxel_color(w, x, y, z)) return;
  put_override(w, x, y, z, color);
}

void set_voxel(world& w, int x, int y, int z, packed_color color) {
  set_voxel_color(w, x, y, z, color);
  uint64_t bit = uint64_t(1) << z;
  uint64_t& mask = w.solid[column_index(x, y)];
  mask = color != 0 ? mask | bit : mask & ~bit;
}

void set_column_color(world& w, int x, int y, packed_color color) {
  w.column_color[column_index(x, y)] = color;
  if (!column_has_overrides(w, x, y)) return;
  for (int z = 0; z < world_depth; ++z) {
    color_override* slot = find_slot(w.overrides, uint32_t(voxel_index(x, y, z)) + 1u);
    if (slot->key != 0) slot->color = color;
  }
}
