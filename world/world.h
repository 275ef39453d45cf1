// The voxel world: the fixed global grids that every stage of a run reads and
// writes in turn, their index layout, the colour encoding and the tower record.
//
//   voxel_index(x, y, z)   x * 32768 + y * 64 + z  (world_solid, world_color)
//   column_index(x, y)     x * 512 + y             (ground_height, float fields)
//   make_color(r, g, b)    0x80RRGGBB packed colour
//   reset_world()          zero every grid and the tower data again
//
// x and y in 0..511 choose the column, z in 0..63 the level. During
// generation z = 0 is the bottom; the map writer flips every column so that
// z = 0 is the top when it encodes. The grids are static, zero at program
// start and never freed: 16 MiB of solid flags, 64 MiB of colours, 1 MiB for
// the heights and for each float field.
#pragma once

#include <cstdint>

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

struct tower {
  int32_t x;          // column x
  int32_t y;          // column y
  int32_t top_level;  // platform level: ground height + 32, at most 60
  uint8_t red;        // tower colour channels
  uint8_t green;
  uint8_t blue;
  uint8_t unused;     // zero when the record is made; nothing reads it
};

constexpr int tower_capacity = 1024;

extern uint8_t world_solid[voxel_count];       // 1 = solid, 0 = air
extern packed_color world_color[voxel_count];  // colour of each voxel
extern int32_t ground_height[column_count];    // terrain top level, 0..62
extern float height_field[column_count];       // terrain height being built
extern float work_field[column_count];         // shifted sums, overlay, detail sum
extern float detail_field[column_count];       // fine detail layers
extern tower tower_list[tower_capacity];
extern int32_t tower_count;
extern int32_t debug_mode;                      // 1 when -d was given

// Puts every grid, the tower data and debug_mode back to their program-start
// state (all zero). A run never needs it; tests that build several worlds do.
void reset_world();
