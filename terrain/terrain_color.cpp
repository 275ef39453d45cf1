#include "terrain/terrain.h"

#include <bit>

#include "terrain/fields.h"
#include "terrain/noise_layer.h"
#include "terrain/terrain_lanes.h"

void add_terrain_detail(terrain_fields& f, random_source& r) {
  float* height = f.height_field.data();
  float* work = f.work_field.data();
  float* detail = f.detail_field.data();
  fill_noise_layer(work, 32, 32, draw_layer_z(r), 0, 1);
  fill_noise_layer(detail, 128, 128, draw_layer_z(r), 0, std::bit_cast<float>(0x3E4CCCCDu));  // 0.2f
  add_scaled_field(work, detail, 1);
  fill_noise_layer(detail, 256, 256, draw_layer_z(r), 0, std::bit_cast<float>(0x3DAAAAABu));  // 1/12f
  add_scaled_field(work, detail, 1);
  add_scaled_field(height, work, 1);
}

// One column through the colour arithmetic of terrain/terrain_lanes.h in a
// single lane: this is the definition that the SIMD passes reproduce.
packed_color terrain_column_color(const terrain_fields& f, const world& w, int x, int y) {
  const float* height = f.height_field.data();
  const int mask = world_size - 1;
  const int x_next = (x + 1) & mask, x_prev = (x + mask) & mask, y_prev = (y + mask) & mask;
  packed_color c;
  color_lanes<lanes1>(height + column_index(x, y), height + column_index(x_next, y),
                      height + column_index(x_prev, y), height + column_index(x, y_prev),
                      w.ground_height.data() + column_index(x, y), &c, color_constants_of<lanes1>());
  return c;
}

// Rows of the colour pass on the chosen path (terrain/noise_layer.h).
static void color_rows_on(noise_path path, const float* height, const int32_t* ground, packed_color* colors) {
#if defined(__x86_64__)
  if (path == noise_path::avx2) return color_rows_avx2(height, ground, colors, 0, world_size);
  if (path == noise_path::sse2) return color_rows_sse2(height, ground, colors, 0, world_size);
#endif
  color_rows<lanes1>(height, ground, colors, 0, world_size);
}

void color_terrain(terrain_fields& f, random_source& r, world& w) {
  add_terrain_detail(f, r);
  // One colour for every level of the column, solid or not: the pass writes
  // the column colours, and a column that already has overrides (a world
  // painted before) takes its colour on those voxels too.
  color_rows_on(noise_path_chosen(), f.height_field.data(), w.ground_height.data(), w.column_color.data());
  if (w.override_count == 0) return;
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y)
      if (column_has_overrides(w, x, y)) set_column_color(w, x, y, w.column_color[column_index(x, y)]);
}
