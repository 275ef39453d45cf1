// Per-seed facts: the figures a map maker chooses a seed by, worked out from
// a generated world (never from a written file).
//
//   compute_facts(w, seed)   every fact of world w, generated from `seed`
//   placement_facts(sites, seed)  the placement facts alone, from the sites
//                            (generate/generate.h: generate_placement); the
//                            terrain facts are NaN (-1 for the integers)
//   add_terrain_facts(f, w)  the rest, from the seed's layout or world
//   spacing_facts(sites, seed)  of the placement facts only those of the sites
//                            alone (seed, towers, sites, attempts, spread), the
//                            start regions' unknown: enough to test a
//                            condition on a fact for which
//                            fact_needs_regions(key) is false, and cheaper
//
// compute_facts is placement_facts(recorded_sites(w)) then add_terrain_facts, so a
// seed's facts are the same whichever stage produced its sites.
//   find_fact_key(name)      the key called name ("towers", "blue.mean"), or nullptr
//   fact_key_names()         every key name, comma-separated (for messages)
//   fact_keys / fact_key_count  the table of keys, in output order
//
// The facts:
//   towers         towers placed (7, or 6 or 5 when 5000 attempts find no room)
//   sites          x, y and top_level of each tower, in placement order
//   attempts       placement attempts used (at most 5000)
//   spread         smallest distance in columns between two tower sites
//   ground_max     highest ground_height of all columns
//   ground_mean    mean ground_height of all columns
//   water          share of columns whose ground_height is 0
//   blue, green    each start region's columns, outline included (blue: x
//                  16..128, y 128..384; green: x 384..495, y 128..384):
//     .mean          mean ground_height
//     .sd            standard deviation of ground_height (over all N columns:
//                    the square root of the mean squared difference from .mean)
//     .water         share of them with ground_height 0
//     .nearest_tower distance from the region's centre to the closest site
//     .towers        sites nearer this region's centre than the other's
//   balance        |blue.mean - green.mean|
//   fairness       how far the two teams' figures differ, 0 when they are equal:
//                    |d towers| + |d nearest_tower| / 32 + |d mean| + |d sd|
//                    + |d water| / 0.1
//                  (d: blue's figure minus green's), so that one point is one
//                  tower more for a team, its nearest tower 32 columns nearer,
//                  its ground one level higher or one level rougher, or a
//                  tenth more of its region under water (docs/choosing-fairness.md)
//
// Distances are Euclidean, in columns, between column coordinates; a
// region's centre is the middle of its rectangle, (72, 256) for blue and
// (439.5, 256) for green. spread needs two sites and nearest_tower one: a
// world with fewer has NaN there (printed as null, and never passing a
// --where comparison).
#pragma once

#include <cstdint>
#include <string>

#include "towers/placement.h"
#include "world/world.h"

namespace vxlforge {

struct tower_site {
  int32_t x;          // column x
  int32_t y;          // column y
  int32_t top_level;  // platform level
};

struct region_facts {
  double mean;           // mean ground_height of the region's columns
  double water;          // share of its columns with ground_height 0
  double nearest_tower;  // centre to the closest site; NaN without sites
  double sd;             // standard deviation of ground_height over its columns
  int32_t towers;        // sites nearer its centre than the other region's
};

struct seed_facts {
  int32_t seed;                       // as vxlforge prints it
  int32_t towers;                     // sites in use
  tower_site sites[tower_limit];      // in placement order
  int32_t attempts;                   // placement attempts used
  double spread;                      // closest two sites; NaN below two
  int32_t ground_max;                 // highest ground_height
  double ground_mean;                 // mean ground_height
  double water;                       // share of columns at ground_height 0
  region_facts blue;                  // x 16..128, y 128..384
  region_facts green;                 // x 384..495, y 128..384
  double balance;                     // |blue.mean - green.mean|
  double fairness;                    // the teams' figures apart (see above); 0: equal
};

// A start region's rectangle, both ends included.
struct region_rect {
  int x_first, x_last, y_first, y_last;
};
constexpr region_rect blue_region = {16, 128, 128, 384};
constexpr region_rect green_region = {384, 495, 128, 384};

seed_facts compute_facts(const world& w, int32_t seed);
seed_facts placement_facts(const tower_sites& sites, int32_t seed);
seed_facts spacing_facts(const tower_sites& sites, int32_t seed);
void add_terrain_facts(seed_facts& f, const world& w);

// The cheapest stage of generation that determines a fact. Placement facts
// follow from the random source alone (the sites' x and y, how many, after
// how many attempts, their distances, which region each is nearer); terrain
// facts need the seed's ground (fairness too: it weighs the ground).
enum fact_stage { stage_placement, stage_terrain };

// A fact that --where and --sort can use: a name, how to read it and the
// stage that determines it.
struct fact_key {
  const char* name;                        // "towers", "blue.mean", ...
  double (*value)(const seed_facts& f);    // the fact as a number
  fact_stage stage;                        // placement or terrain
};

extern const fact_key fact_keys[];
extern const int fact_key_count;

// Whether a placement fact needs the start regions (blue.*, green.*), which
// spacing_facts leaves unknown.
bool fact_needs_regions(const fact_key& key);

const fact_key* find_fact_key(const char* name);
std::string fact_key_names();

}  // namespace vxlforge
