#include "world/world.h"

#include <cstring>

uint8_t world_solid[voxel_count];
packed_color world_color[voxel_count];
int32_t ground_height[column_count];
float height_field[column_count];
float work_field[column_count];
float detail_field[column_count];
tower tower_list[tower_capacity];
int32_t tower_count;
int32_t debug_mode;

void reset_world() {
  std::memset(world_solid, 0, sizeof world_solid);
  std::memset(world_color, 0, sizeof world_color);
  std::memset(ground_height, 0, sizeof ground_height);
  std::memset(height_field, 0, sizeof height_field);
  std::memset(work_field, 0, sizeof work_field);
  std::memset(detail_field, 0, sizeof detail_field);
  std::memset(tower_list, 0, sizeof tower_list);
  tower_count = 0;
  debug_mode = 0;
}
