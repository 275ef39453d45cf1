// Tower placement and start regions: chooses up to seven tower sites from the
// random source, records them in the world's tower_list, and paints the
// outlines of the green and blue start regions into the world's colours.
//
//   tower_palette[k]            red, green, blue of the tower with index k
//   choose_tower_sites(r)       the placement loop alone: the sites' x and y
//                               and the attempts made, from the random source
//                               only (no world: placement never reads the
//                               terrain, only add_tower does)
//   place_towers(w, r)          choose_tower_sites, then a record for every
//                               site in order (add_tower:
//                               towers/detail/placement_parts.h); returns the
//                               attempts made and records them in
//                               w.placement_attempts
//   recorded_sites(w)           a world's tower records as tower_sites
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
constexpr int placement_draws_per_attempt = 3;   // x, choice, y
constexpr int placement_x_first = 160;           // x = 160 + the top byte of a draw
constexpr int placement_inner_x_first = 192;     // x in 192..320 takes the inner threshold
constexpr int placement_inner_x_last = 320;
constexpr int placement_inner_threshold = 70;
constexpr int placement_outer_threshold = 90;
constexpr uint32_t placement_choice_range = 100;  // choice = draw % 100
constexpr uint32_t placement_near_y_first = 176;  // y range when choice < threshold
constexpr uint32_t placement_near_y_last = 336;
constexpr uint32_t placement_far_y_first = 96;    // y range otherwise
constexpr uint32_t placement_far_y_last = 416;
constexpr int tower_spacing_squared = 10000;      // closer than 100 columns is refused

// The result of placement without a world: where the towers go.
struct tower_sites {
  int32_t count = 0;              // sites chosen, at most tower_limit
  int32_t attempts = 0;           // attempts made, at most placement_attempt_limit
  int32_t x[tower_limit] = {};    // in placement order
  int32_t y[tower_limit] = {};
};

extern const tower_rgb tower_palette[tower_limit];  // tower_limit: world.h

constexpr packed_color start_region_blue = 0x806060ffu;   // red 96, green 96, blue 255
constexpr packed_color start_region_green = 0x8030d030u;  // red 48, green 208, blue 48

tower_sites choose_tower_sites(random_source& r);
int place_towers(world& w, random_source& r);
tower_sites recorded_sites(const world& w);
void paint_start_regions(world& w);

}  // namespace vxlforge
