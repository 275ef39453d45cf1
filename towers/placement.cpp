#include "towers/placement.h"

#include "towers/detail/placement_parts.h"

#include "random/random.h"

namespace vxlforge {

const tower_rgb tower_palette[tower_limit] = {
    {255, 0, 0},    // 0x80ff0000
    {255, 165, 0},  // 0x80ffa500
    {255, 255, 0},  // 0x80ffff00
    {0, 192, 0},    // 0x8000c000
    {64, 64, 255},  // 0x804040ff
    {120, 40, 255}, // 0x807828ff
    {200, 0, 255},  // 0x80c800ff
};

packed_color tower_palette_color(int k) {
  const tower_rgb& c = tower_palette[k];
  return make_color(c.red, c.green, c.blue);
}

int placement_threshold(int x) {
  bool inner = x >= placement_inner_x_first && x <= placement_inner_x_last;
  return inner ? placement_inner_threshold : placement_outer_threshold;
}

void add_tower(world& w, int x, int y) {
  // The palette has one colour per possible tower; a record past the
  // seventh would have no colour, so it is not made.
  int k = w.tower_count;
  if (k < 0 || k >= tower_limit) return;
  int top_level = w.ground_height[column_index(x, y)] + 32;
  if (top_level > 60) top_level = 60;
  tower& t = w.tower_list[k];
  t.x = x;
  t.y = y;
  t.top_level = top_level;
  t.red = tower_palette[k].red;
  t.green = tower_palette[k].green;
  t.blue = tower_palette[k].blue;
  t.unused = 0;
  w.tower_count = k + 1;
}

bool sites_clear(const tower_sites& s, int x, int y) {
  for (int k = 0; k < s.count; ++k) {
    int dx = s.x[k] - x;
    int dy = s.y[k] - y;
    if (dx * dx + dy * dy < tower_spacing_squared) return false;
  }
  return true;
}

// One attempt: always exactly three draws, in the order x, choice, y.
static void placement_attempt(tower_sites& s, random_source& r) {
  // 256 × u is exact and below 256, so x is 160 plus the draw's top byte.
  int x = placement_x_first + int(256.0 * random_unit(r));
  uint32_t choice = random_next(r) % placement_choice_range;
  int y;
  if (choice < uint32_t(placement_threshold(x))) {
    y = int(random_between(r, placement_near_y_first, placement_near_y_last));
  } else {
    y = int(random_between(r, placement_far_y_first, placement_far_y_last));
  }
  if (!sites_clear(s, x, y)) return;
  s.x[s.count] = x;
  s.y[s.count] = y;
  ++s.count;
}

tower_sites choose_tower_sites(random_source& r) {
  tower_sites s;
  while (s.count < tower_limit) {
    placement_attempt(s, r);
    ++s.attempts;
    if (s.attempts == placement_attempt_limit) break;
  }
  return s;
}

int place_towers(world& w, random_source& r) {
  tower_sites s = choose_tower_sites(r);
  for (int k = 0; k < s.count; ++k) add_tower(w, s.x[k], s.y[k]);
  w.placement_attempts = s.attempts;
  return s.attempts;
}

tower_sites recorded_sites(const world& w) {
  tower_sites s;
  s.count = w.tower_count;
  s.attempts = w.placement_attempts;
  for (int k = 0; k < w.tower_count; ++k) {
    s.x[k] = w.tower_list[k].x;
    s.y[k] = w.tower_list[k].y;
  }
  return s;
}

void paint_start_regions(world& w) {
  // Three sides of each rectangle, open towards the near map edge. The blue
  // lines stop short of (128, 384); the green ones include (384, 384). A
  // whole column takes the colour, tower voxels in it included.
  for (int y = 128; y <= 383; ++y) set_column_color(w, 128, y, start_region_blue);
  for (int x = 16; x <= 127; ++x) set_column_color(w, x, 128, start_region_blue);
  for (int x = 16; x <= 127; ++x) set_column_color(w, x, 384, start_region_blue);
  for (int y = 128; y <= 383; ++y) set_column_color(w, 384, y, start_region_green);
  for (int x = 384; x <= 495; ++x) set_column_color(w, x, 128, start_region_green);
  for (int x = 384; x <= 495; ++x) set_column_color(w, x, 384, start_region_green);
}

}  // namespace vxlforge
