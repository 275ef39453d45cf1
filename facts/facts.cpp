#include "facts/facts.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vxlforge {

static constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// Distances are compared squared and rooted once: the square root is
// correctly rounded and never decreasing, so the root of the smallest
// squared distance is the smallest of the roots. Sites are whole columns and
// a region's centre is a whole or half number, so twice every coordinate is
// whole: the squared distances in doubled coordinates (four times the true
// ones, below 2^22) are exact in int32, and so is their quarter in double.
static int32_t squared(int32_t d) { return d * d; }

// Twice a region's centre: the sum of its rectangle's ends.
static int32_t doubled_centre_x(const region_rect& r) { return r.x_first + r.x_last; }
static int32_t doubled_centre_y(const region_rect& r) { return r.y_first + r.y_last; }

// Four times the squared distance from a site to a region's centre.
static int32_t doubled_squared_distance(const tower_site& s, const region_rect& r) {
  return squared(2 * s.x - doubled_centre_x(r)) + squared(2 * s.y - doubled_centre_y(r));
}

static double smallest_spacing(const seed_facts& f) {
  if (f.towers < 2) return not_a_number;
  int32_t best = std::numeric_limits<int32_t>::max();
  for (int i = 0; i < f.towers; ++i)
    for (int j = i + 1; j < f.towers; ++j) {
      int32_t d = squared(f.sites[i].x - f.sites[j].x) + squared(f.sites[i].y - f.sites[j].y);
      best = d < best ? d : best;
    }
  return std::sqrt(double(best));
}

static double nearest_site(const seed_facts& f, const region_rect& r) {
  if (f.towers < 1) return not_a_number;
  int32_t nearest = std::numeric_limits<int32_t>::max();
  for (int k = 0; k < f.towers; ++k) {
    int32_t d = doubled_squared_distance(f.sites[k], r);
    nearest = d < nearest ? d : nearest;
  }
  return std::sqrt(double(nearest) / 4);
}

// Sites nearer the centre of `own` than that of `other`.
static int32_t nearer_sites(const seed_facts& f, const region_rect& own, const region_rect& other) {
  int32_t count = 0;
  for (int k = 0; k < f.towers; ++k)
    count += doubled_squared_distance(f.sites[k], own) < doubled_squared_distance(f.sites[k], other);
  return count;
}

// The region's mean ground height, its standard deviation and the water
// share. The sums are whole numbers, so the variance N * sum(h^2) - sum(h)^2
// (over N^2) is exact before its one rounding.
static void measure_region(const world& w, const region_rect& r, region_facts& facts) {
  int64_t height_sum = 0, square_sum = 0, water = 0;
  for (int x = r.x_first; x <= r.x_last; ++x)
    for (int y = r.y_first; y <= r.y_last; ++y) {
      int64_t h = w.ground_height[column_index(x, y)];
      height_sum += h;
      square_sum += h * h;
      water += h == 0;
    }
  int64_t n = int64_t(r.x_last - r.x_first + 1) * (r.y_last - r.y_first + 1);
  double columns = double(n);
  facts.mean = double(height_sum) / columns;
  facts.sd = std::sqrt(double(n * square_sum - height_sum * height_sum)) / columns;
  facts.water = double(water) / columns;
}

// Scales of the fairness sum: the difference in each figure that counts as one point.
constexpr double fairness_towers = 1;       // towers
constexpr double fairness_distance = 32;    // columns to the nearest tower
constexpr double fairness_height = 1;       // levels of mean ground height
constexpr double fairness_roughness = 1;    // levels of standard deviation
constexpr double fairness_water = 0.1;      // share of the region under water

static double fairness_of(const region_facts& b, const region_facts& g) {
  return std::fabs(double(b.towers - g.towers)) / fairness_towers +
         std::fabs(b.nearest_tower - g.nearest_tower) / fairness_distance +
         std::fabs(b.mean - g.mean) / fairness_height + std::fabs(b.sd - g.sd) / fairness_roughness +
         std::fabs(b.water - g.water) / fairness_water;
}

seed_facts spacing_facts(const tower_sites& sites, int32_t seed) {
  seed_facts f{};
  f.seed = seed;
  f.towers = sites.count;
  for (int k = 0; k < sites.count; ++k) f.sites[k] = {sites.x[k], sites.y[k], -1};
  f.attempts = sites.attempts;
  f.spread = smallest_spacing(f);
  f.ground_max = -1;
  f.ground_mean = f.water = f.balance = f.fairness = not_a_number;
  f.blue = f.green = {not_a_number, not_a_number, not_a_number, not_a_number, 0};
  return f;
}

seed_facts placement_facts(const tower_sites& sites, int32_t seed) {
  seed_facts f = spacing_facts(sites, seed);
  f.blue.nearest_tower = nearest_site(f, blue_region);
  f.blue.towers = nearer_sites(f, blue_region, green_region);
  f.green.nearest_tower = nearest_site(f, green_region);
  f.green.towers = nearer_sites(f, green_region, blue_region);
  return f;
}

bool fact_needs_regions(const fact_key& key) {
  return std::strncmp(key.name, "blue.", 5) == 0 || std::strncmp(key.name, "green.", 6) == 0;
}

void add_terrain_facts(seed_facts& f, const world& w) {
  for (int k = 0; k < f.towers; ++k) f.sites[k].top_level = w.tower_list[k].top_level;
  int64_t height_sum = 0, water = 0;
  int32_t highest = w.ground_height[0];
  for (int32_t h : w.ground_height) {
    height_sum += h;
    water += h == 0;
    if (h > highest) highest = h;
  }
  f.ground_max = highest;
  f.ground_mean = double(height_sum) / column_count;
  f.water = double(water) / column_count;
  measure_region(w, blue_region, f.blue);
  measure_region(w, green_region, f.green);
  f.balance = std::fabs(f.blue.mean - f.green.mean);
  f.fairness = fairness_of(f.blue, f.green);
}

seed_facts compute_facts(const world& w, int32_t seed) {
  seed_facts f = placement_facts(recorded_sites(w), seed);
  add_terrain_facts(f, w);
  return f;
}

const fact_key fact_keys[] = {
    {"seed", [](const seed_facts& f) { return double(f.seed); }, stage_placement},
    {"towers", [](const seed_facts& f) { return double(f.towers); }, stage_placement},
    {"attempts", [](const seed_facts& f) { return double(f.attempts); }, stage_placement},
    {"spread", [](const seed_facts& f) { return f.spread; }, stage_placement},
    {"ground_max", [](const seed_facts& f) { return double(f.ground_max); }, stage_terrain},
    {"ground_mean", [](const seed_facts& f) { return f.ground_mean; }, stage_terrain},
    {"water", [](const seed_facts& f) { return f.water; }, stage_terrain},
    {"blue.mean", [](const seed_facts& f) { return f.blue.mean; }, stage_terrain},
    {"blue.water", [](const seed_facts& f) { return f.blue.water; }, stage_terrain},
    {"blue.nearest_tower", [](const seed_facts& f) { return f.blue.nearest_tower; }, stage_placement},
    {"blue.sd", [](const seed_facts& f) { return f.blue.sd; }, stage_terrain},
    {"blue.towers", [](const seed_facts& f) { return double(f.blue.towers); }, stage_placement},
    {"green.mean", [](const seed_facts& f) { return f.green.mean; }, stage_terrain},
    {"green.water", [](const seed_facts& f) { return f.green.water; }, stage_terrain},
    {"green.nearest_tower", [](const seed_facts& f) { return f.green.nearest_tower; }, stage_placement},
    {"green.sd", [](const seed_facts& f) { return f.green.sd; }, stage_terrain},
    {"green.towers", [](const seed_facts& f) { return double(f.green.towers); }, stage_placement},
    {"balance", [](const seed_facts& f) { return f.balance; }, stage_terrain},
    {"fairness", [](const seed_facts& f) { return f.fairness; }, stage_terrain},
};
const int fact_key_count = int(sizeof fact_keys / sizeof fact_keys[0]);

const fact_key* find_fact_key(const char* name) {
  for (const fact_key& key : fact_keys)
    if (std::strcmp(key.name, name) == 0) return &key;
  return nullptr;
}

std::string fact_key_names() {
  std::string names;
  for (const fact_key& key : fact_keys) names.append(names.empty() ? "" : ", ").append(key.name);
  return names;
}

}  // namespace vxlforge
