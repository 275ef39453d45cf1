// The voxel world as a value: everything one generation makes, and what a map
// reader decodes from a file, in one column store.
//
//   make_world()                       an empty world: every voxel air, colour 0
//   clear_world(w)                     make w empty again, keeping its buffers
//   prepare_world(w)                   clear_world for a builder that writes
//                                      every column's mask, colour and ground
//                                      height next: those keep whatever they
//                                      held, and a new world's are not
//                                      cleared at all (column_vector)
//   voxel_index(x, y, z)               x * 32768 + y * 64 + z (key of one voxel)
//   column_index(x, y)                 x * 512 + y (ground_height, masks, float fields)
//   make_color(r, g, b)                0x80RRGGBB packed colour
//   voxel_solid(w, x, y, z)            1 when level z of column (x, y) is solid
//   voxel_color(w, x, y, z)            the voxel's colour (band, override or column colour)
//   colors_of_column(w, x, y)          a view of a column's colours with one
//                                      lookup; view_color(v, z) is then
//                                      voxel_color of level z, without branches
//   set_voxel(w, x, y, z, color)       colour and solid = (color != 0); colour 0 empties
//   set_voxel_color(w, x, y, z, color) colour only, solid flag untouched
//   set_voxel_levels(w, x, y, first, last, color)
//                                      set_voxel on levels first..last of one
//                                      column (none when first > last)
//   reserve_overrides(w, count)        room for count override colours (and
//                                      their columns, at towers' density), so
//                                      that setting them seldom moves any
//   set_column_color(w, x, y, color)   one colour on all 64 levels of a column
//   band_color(x)                      the band's colour in column x (0 outside the band)
//
// Levels: z = 0 is the bottom of a column and z = 63 its top, in every world,
// whether generated or read from a file (the file counts from the top; the
// writer and the reader turn the levels over). x and y in 0..511 choose the
// column. The accessors take coordinates inside the world.
//
// Memory story: a world owns 16 bytes and a bit per column (4 MiB and
// 32 KiB: the solid mask, the column colour, the ground height and the bit
// of override_columns) plus its overrides, all in std::vector and freed with
// the value. The solid flags are one 64-bit mask per column (2 MiB, bit z =
// level z), so the surface test and the writer's flip are bit operations.
// Colours are stored the way the terrain makes them: one colour per column
// (1 MiB), plus overrides, the few voxels whose colour differs from their
// column's (tower voxels; for a file, stored colours that differ from the
// column's topmost one). Towers write up to about 90,000 such voxels as
// runs of levels in some 3,000 columns, in arbitrary column order, and
// overwrite each other; the encoder reads a column's colours level after
// level. So the overrides are kept per column: a column that has any holds
// a window of levels first .. first + count - 1 with a colour for each, in
// `override_colors`, and a mask of the levels in it that do have an
// override. A run is one fill of its window. A column's first run of
// several levels makes a window of all 64, its first single voxel a window
// of that level; a window that a later run reaches past grows to at least
// twice its size, moves to the end of `override_colors` and leaves its old
// place unused until the world is cleared. The columns are found through `overrides`, a small
// open-addressed hash table (linear probing, power-of-two capacity, at most
// half full): O(1) to find, one lookup a run rather than one a voxel.
// `override_columns` has one bit per column that has any override, so most
// columns never probe the table. Nothing is ever removed: repainting a
// whole column rewrites its overrides.
//
// The band is the stripe of colours that the map file carries at generation
// level 62 of columns x 226..285; `band` says whether this world shows it
// (generated worlds do, from the moment they are complete; a world read from
// a file has the band colours among its stored colours already).
//
// A world is a plain value: two worlds share nothing, so any number can be
// built, encoded or read at the same time in different threads.
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vxlforge {

constexpr int world_size = 512;   // columns along x and along y
constexpr int world_depth = 64;   // levels in a column
constexpr int column_count = world_size * world_size;
constexpr int voxel_count = column_count * world_depth;

// 32-bit colour 0x80RRGGBB; 0 means "no colour" (an emptied voxel).
using packed_color = uint32_t;

inline constexpr int voxel_index(int x, int y, int z) { return x * 32768 + y * 64 + z; }
inline constexpr int column_index(int x, int y) { return x * 512 + y; }

inline constexpr packed_color make_color(uint32_t red, uint32_t green, uint32_t blue) {
  return 0x80000000u + red * 65536u + green * 256u + blue;
}

constexpr packed_color band_color_even = 0x80c8b8a0u;  // red 200, green 184, blue 160
constexpr packed_color band_color_odd = 0x80c0c0a0u;   // red 192, green 192, blue 160
constexpr int band_level = 62;                         // generation level of the band

// The band's colour in column x: even and odd columns alternate over x
// 226..285 (60 columns, every y); 0 outside the band.
inline constexpr packed_color band_color(int x) {
  if (x < 226 || x > 285) return 0;
  return x % 2 == 0 ? band_color_even : band_color_odd;
}

// A column mask turned upside down (bit z moves to bit 63 - z): world levels
// count from the bottom, the map file's from the top.
inline constexpr uint64_t flip_levels(uint64_t m) {
  m = (m >> 1 & 0x5555555555555555ull) | (m & 0x5555555555555555ull) << 1;
  m = (m >> 2 & 0x3333333333333333ull) | (m & 0x3333333333333333ull) << 2;
  m = (m >> 4 & 0x0f0f0f0f0f0f0f0full) | (m & 0x0f0f0f0f0f0f0f0full) << 4;
  m = (m >> 8 & 0x00ff00ff00ff00ffull) | (m & 0x00ff00ff00ff00ffull) << 8;
  m = (m >> 16 & 0x0000ffff0000ffffull) | (m & 0x0000ffff0000ffffull) << 16;
  return m >> 32 | m << 32;
}

struct tower {
  int32_t x;          // column x
  int32_t y;          // column y
  int32_t top_level;  // platform level: ground height + 32, at most 60
  uint8_t red;        // tower colour channels
  uint8_t green;
  uint8_t blue;
  uint8_t unused;     // zero when the record is made; nothing reads it
};

constexpr int tower_limit = 7;  // towers placement records at most (one per palette colour)

// One slot of the table of columns with overrides: key 0 is a free slot.
struct column_overrides {
  uint64_t levels;     // bit z: level z has an override (always inside the window)
  uint32_t key;        // column_index(x, y) + 1, or 0 when free
  uint32_t colors_at;  // override_colors[colors_at + z - first] is level z's colour
  uint8_t first;       // the window's lowest level
  uint8_t count;       // levels in the window, 1..64
  uint16_t unused;     // zero; nothing reads it
};

// std::allocator, except that elements made without a value (resize, the
// size constructor) are left uninitialised instead of zeroed, so that a new
// world's 4 MiB of columns are not cleared only to be written over by the
// terrain. Elements made with a value (assign, push_back) are as usual.
template <class T>
struct default_init_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = default_init_allocator<U>;
  };
  default_init_allocator() = default;
  template <class U>
  default_init_allocator(const default_init_allocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The world's per-column arrays: element (x, y) at column_index(x, y).
template <class T>
using column_vector = std::vector<T, default_init_allocator<T>>;

struct world {
  column_vector<uint64_t> solid;            // column_count masks at column_index(x, y); bit z = level z solid
  column_vector<packed_color> column_color; // column_count: colour of every voxel without an override
  std::vector<column_overrides> overrides;  // open-addressed table of columns, power-of-two size (0 = none yet)
  uint32_t override_column_count = 0;       // slots in use
  uint32_t override_count = 0;              // voxels with an override
  column_vector<packed_color> override_colors;  // the columns' windows of colours
  std::vector<uint64_t> override_columns;   // column_count bits: column has an override
  column_vector<int32_t> ground_height;     // the terrain's top level per column, 0..62, without towers
                                            // (generation only: 0 in a world read from a file)
  tower tower_list[tower_limit] = {};       // placed towers, in placement order
  int32_t tower_count = 0;                  // valid records in tower_list
  int32_t placement_attempts = 0;           // attempts placement used (0 for read worlds)
  bool band = false;                        // the band colours show at band_level
};

world make_world();
void clear_world(world& w);
void prepare_world(world& w);

// The highest level whose bit is set in a column mask; -1 for an empty mask.
inline int highest_level(uint64_t mask) { return mask == 0 ? -1 : world_depth - 1 - std::countl_zero(mask); }

inline int voxel_solid(const world& w, int x, int y, int z) {
  return int(w.solid[column_index(x, y)] >> z & 1u);
}

packed_color voxel_color(const world& w, int x, int y, int z);
// A column's colours for reading level after level (the encoder).
struct column_color_view {
  uint64_t levels;             // levels with an override (0: none)
  const packed_color* window;  // their colours: window[z - first] is level z's
  int first;                   // the window's lowest level
  packed_color color;          // the column's colour
  packed_color band;           // the band's colour, shown at band_level; 0: none
};

column_color_view colors_of_column(const world& w, int x, int y);

inline packed_color view_color(const column_color_view& v, int z) {
  if (z == band_level && v.band != 0) return v.band;
  const packed_color take = 0u - packed_color(v.levels >> z & 1u);
  // A level without an override reads the window's first colour, and drops it.
  return (v.window[(z - v.first) & int(take)] & take) | (v.color & ~take);
}

// The colour from the override table, else the column's, ignoring the band.
packed_color stored_voxel_color(const world& w, int x, int y, int z);

void set_voxel(world& w, int x, int y, int z, packed_color color);
void set_voxel_color(world& w, int x, int y, int z, packed_color color);
void set_voxel_levels(world& w, int x, int y, int first, int last, packed_color color);
void set_column_color(world& w, int x, int y, packed_color color);
void reserve_overrides(world& w, size_t count);

// True when column (x, y) has any override (its voxels may differ in colour).
inline bool column_has_overrides(const world& w, int x, int y) {
  int c = column_index(x, y);
  return !w.override_columns.empty() && (w.override_columns[unsigned(c) >> 6] >> (c & 63) & 1u) != 0;
}

}  // namespace vxlforge
