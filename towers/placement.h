// Tower placement and start regions: chooses up to seven tower sites from the
// random source, records them in the world's tower_list, and paints the
// outlines of the green and blue start regions into the world's colours.
//
//   tower_palette[k]            red, green, blue of the tower with index k
//   tower_palette_color(k)      the same as a packed_color
//   placement_threshold(x)      90 when x < 192 or x > 320, else 70
//   site_is_clear(w, x, y)      no recorded tower closer than 100 columns
//                               (squared distance below 10000)
//   add_tower(w, x, y)          append a record: top_level = ground + 32
//                               capped at 60, palette colour of its index
//   place_towers(w, r)          the placement loop; returns the attempts made
//                               and records them in w.placement_attempts
//   paint_start_regions(w)      the two outlines, all 64 levels, colours only
//
// Each attempt draws three numbers, x, choice and y, in that order, accepted
// or not: x = 160 + trunc(256 × random_unit()) in 160..415; choice =
// random_next() % 100; y = random_between(176, 336) if choice is below the
// threshold, else random_between(96, 416). Placement stops when seven towers
// are recorded (no further draw) or after 5000 attempts.
#pragma once

#include <cstdint>

#include "random/random.h"
#include "world/world.h"

namespace vxlforge {

struct tower_rgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

constexpr int placement_attempt_limit = 5000;

extern const tower_rgb tower_palette[tower_limit];  // tower_limit: world.h

constexpr packed_color start_region_blue = 0x806060ffu;   // red 96, green 96, blue 255
constexpr packed_color start_region_green = 0x8030d030u;  // red 48, green 208, blue 48

packed_color tower_palette_color(int k);
int placement_threshold(int x);
bool site_is_clear(const world& w, int x, int y);
void add_tower(world& w, int x, int y);
int place_towers(world& w, random_source& r);
void paint_start_regions(world& w);

}  // namespace vxlforge
