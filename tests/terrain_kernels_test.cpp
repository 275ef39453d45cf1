// The terrain's whole-field kernels on every path the machine has, against
// the steps one by one and the one-lane definitions: the fused octave sum,
// the extremes scan, the fused height pass and the colour pass must give the
// same bits everywhere, on the terrain's own fields and on fields made to
// reach the corners of the arithmetic (signed zeros, NaN, far out of range).
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "random/random.h"
#include "terrain/fields_reference.h"
#include "terrain/noise_layer.h"
#include "terrain/terrain.h"
#include "terrain/detail/terrain_lanes.h"
#include "eight_lanes.h"
#include "terrain/terrain_reference.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

std::vector<noise_path> available_paths() {
  std::vector<noise_path> paths;
  for (noise_path p : {noise_path::scalar, noise_path::sse2, noise_path::avx2, noise_path::avx512, noise_path::neon,
                       noise_path::simd128})
    if (noise_path_available(p)) paths.push_back(p);
  return paths;
}

// The kernels of every available path, and the eight-lane kernels on this
// file's own target (tests/eight_lanes.h).
struct kernel_set {
  std::string name;
  const terrain_kernels* kernels;
};

std::vector<kernel_set> kernel_sets() {
  std::vector<kernel_set> sets;
  for (noise_path p : available_paths()) sets.push_back({noise_path_name(p), &terrain_kernels_on(p)});
  if (eight_lanes::available) sets.push_back({"eight lanes on the baseline target", &eight_lanes::kernels()});
  return sets;
}

std::vector<uint32_t> bits(const float* f) {
  std::vector<uint32_t> out(column_count);
  std::memcpy(out.data(), f, sizeof(float) * column_count);
  return out;
}

// Heights from -40 to 100 with every fourth element a small step from its
// neighbour, so that flat, steep and deep columns all occur.
std::vector<float> rough_field(uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> wide(-40, 100), step(-2, 2);
  std::vector<float> f(column_count);
  for (int i = 0; i < column_count; ++i) f[i] = i % 4 == 0 ? wide(gen) : f[i - 1] + step(gen);
  return f;
}

}  // namespace

// The steps that the passes do in float against their double forms rounded
// to float, on pairs of floats of every exponent (random bit patterns), of
// nearby floats (the differences that cancel) and of corners.
TEST(terrain_kernels, float_steps_are_their_double_forms) {
  std::mt19937 gen(9);
  std::vector<std::pair<float, float>> pairs;
  const float corners[] = {0.0f, -0.0f, 2.0f, std::nextafter(2.0f, 0.0f), 4.0f, std::nextafter(4.0f, 0.0f),
                           8.0f, 0x1p25f, std::nextafter(0x1p25f, 0.0f), 0x1p-149f, 0x1p-126f,
                           -0x1p-125f, 1e-40f, 3e30f, FLT_MAX, -FLT_MAX, 1.0f};
  for (float a : corners)
    for (float b : corners) pairs.push_back({a, b});
  std::uniform_real_distribution<float> terrain(-50, 120), step(-1e-3f, 1e-3f);
  for (int i = 0; i < 1 << 19; ++i) {
    const float a = std::bit_cast<float>(uint32_t(gen())), b = std::bit_cast<float>(uint32_t(gen()));
    if (std::isfinite(a) && std::isfinite(b)) pairs.push_back({a, b});
    const float t = terrain(gen);
    pairs.push_back({t, t + step(gen)});
    pairs.push_back({t, std::nextafter(t, float(gen() % 200) - 100)});
  }
  const auto same = [](float a, double b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(float(b)); };
  for (const auto& [a, b] : pairs) {
    const double da = a, db = b;
    ASSERT_TRUE(same(a + b, da + db)) << a << " + " << b;
    ASSERT_TRUE(same(a - b, da - db)) << a << " - " << b;
    ASSERT_TRUE(same(overlay_step(a), 1 - da * 0.25)) << a;
    ASSERT_TRUE(same(steepness_step(a), da * 0.625)) << a;
    const double factor = (da - 4) * double(std::bit_cast<float>(0x3D4CCCCDu));
    if (a < 2) {
      ASSERT_TRUE(height_factor_step(a) < 0 && float(factor) < 0) << a;
    } else if (a < 0x1p25f) {
      ASSERT_TRUE(same(height_factor_step(a), factor)) << a;
    } else {
      ASSERT_TRUE(height_factor_step(a) > 1 && float(factor) > 1) << a;
    }
    if (std::abs(da - db) <= FLT_MAX) {
      ASSERT_TRUE(same(half_difference(a, b), (da - db) * 0.5)) << a << ", " << b;
    }
  }
}

// Shifted sums for shifts that cut rows anywhere: the fused pass into the
// layer equals copy_shifted_field, then add_scaled_field with scale 1.
TEST(terrain_kernels, shifted_sum_is_the_copy_then_the_sum) {
  const std::vector<float> sum = rough_field(1), layer = rough_field(2);
  const uint32_t shifts[][2] = {{0, 0}, {30, 435}, {511, 1}, {0xFFFFFFFFu, 3}, {257, 510}, {512, 511}};
  for (const kernel_set& set : kernel_sets()) {
    for (const auto& s : shifts) {
      std::vector<float> expected(column_count), fused = layer;
      copy_shifted_field(expected.data(), sum.data(), s[0], s[1]);
      for (int i = 0; i < column_count; ++i) expected[i] = float(1.0 * double(layer[i]) + double(expected[i]));
      set.kernels->add_shifted_rows(fused.data(), sum.data(), s[0], s[1], 0, world_size);
      EXPECT_EQ(bits(fused.data()), bits(expected.data()))
          << set.name << ", shifts " << s[0] << ", " << s[1];
    }
  }
}

// The lanes' scan finds what a scan from element 0 finds, zeros' signs and
// NaN included.
TEST(terrain_kernels, extremes_are_the_first_smallest_and_largest) {
  struct field_case {
    const char* name;
    void (*make)(std::vector<float>&);
  };
  const field_case cases[] = {
      {"rough", [](std::vector<float>& f) { f = rough_field(3); }},
      {"minimum -0 before +0", [](std::vector<float>& f) { f.assign(column_count, 5); f[7] = -0.0f; f[9] = 0.0f; }},
      {"minimum +0 before -0", [](std::vector<float>& f) { f.assign(column_count, 5); f[6] = 0.0f; f[9] = -0.0f; }},
      {"maximum zeros", [](std::vector<float>& f) { f.assign(column_count, -5); f[3] = -0.0f; f[2] = 0.0f; }},
      {"NaN first", [](std::vector<float>& f) { f = rough_field(4); f[0] = NAN; }},
      {"NaN inside", [](std::vector<float>& f) { f = rough_field(5); f[1000] = NAN; f[column_count - 1] = NAN; }},
      {"last element", [](std::vector<float>& f) { f.assign(column_count, 1); f[column_count - 1] = -3; }},
  };
  for (const field_case& c : cases) {
    std::vector<float> f;
    c.make(f);
    float lo = f[0], hi = f[0];
    for (float v : f) {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    for (const kernel_set& set : kernel_sets()) {
      float l, h;
      set.kernels->field_extremes(f.data(), l, h);
      EXPECT_EQ(std::bit_cast<uint32_t>(l), std::bit_cast<uint32_t>(lo)) << c.name << ", " << set.name;
      EXPECT_EQ(std::bit_cast<uint32_t>(h), std::bit_cast<uint32_t>(hi)) << c.name << ", " << set.name;
    }
  }
}

// The fused height phase gives the heights, ground levels and masks of the
// steps one by one, for seeds on every path.
TEST(terrain_kernels, fused_height_phase_is_the_steps_one_by_one) {
  for (int32_t seed : {1, 151, -577, 2024}) {
    terrain_fields steps = make_terrain_fields();
    world by_steps = make_world();
    random_source r;
    random_seed(r, seed);
    sum_octave_layers(steps, r);
    normalise_height(steps);
    lower_height(steps, r);
    overlay_height(steps, r);
    set_ground_columns(steps, by_steps);
    for (noise_path path : available_paths()) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << noise_path_name(path));
      terrain_fields fused = make_terrain_fields();
      fused.path = path;
      world w = make_world();
      random_source again;
      random_seed(again, seed);
      build_terrain_height(fused, again, w);
      EXPECT_EQ(bits(fused.height_field.data()), bits(steps.height_field.data()));
      EXPECT_EQ(w.ground_height, by_steps.ground_height);
      EXPECT_EQ(w.solid, by_steps.solid);
      random_source after_steps = r;
      EXPECT_EQ(random_next(again), random_next(after_steps));  // the same draws taken
    }
  }
}

// Each path's height pass against the height steps in double one element
// at a time (subtract, rescale, lower, overlay, each rounded to float, then
// the ground level), on heights far outside the terrain's range (negative,
// beyond 62, NaN) and around the float steps' edges (tiny and subnormal
// heights after the subtraction, t at 0 and 1).
TEST(terrain_kernels, height_pass_on_every_path_is_the_steps_in_double) {
  std::vector<float> height = rough_field(6), overlay = rough_field(7);
  const float corners[] = {NAN, 1e30f, -1e30f, 1e-40f, -1e-40f, 0x1p-126f, -0x1p-124f, 0.0f, -0.0f, 4.0f, 62.0f,
                           std::nextafter(4.0f, 5.0f), std::nextafter(0.0f, 1.0f), 63.0f, -0.5f};
  for (float& o : overlay) o *= 0.02f;
  const height_steps cases[] = {{-12.5f, true, 0.37, 0.75}, {3.0f, false, 1.0, -1.0}, {0.0f, false, 1.0, 0.0}};
  const height_constants<lanes1> k = height_constants_of<lanes1>();
  for (const height_steps& steps : cases) {
    // Corner heights as they stand after the subtraction and the lowering.
    for (int j = 0; j < int(std::size(corners)); ++j)
      height[1000 + j] = float(corners[j] + steps.lower + steps.minimum);
    for (int j = 0; j < int(std::size(corners)); ++j) height[2000 + j] = corners[j] + steps.minimum;
    std::vector<float> expected(column_count);
    std::vector<int32_t> ground(column_count);
    std::vector<uint64_t> solid(column_count);
    for (int i = 0; i < column_count; ++i) {
      double h = double(float(double(height[i]) - double(steps.minimum)));
      if (steps.rescale) h = double(float(steps.factor * h));
      h = double(float(h - steps.lower));
      h = double(float(overlaid(h, double(overlay[i]), k)));
      expected[i] = float(h);
      store_ground(&ground[i], &solid[i], ground_of(h, k));
    }
    for (const kernel_set& set : kernel_sets()) {
      std::vector<float> h = height;
      std::vector<int32_t> g(column_count, -7);
      std::vector<uint64_t> s(column_count, 99);
      set.kernels->height_rows(h.data(), overlay.data(), steps, g.data(), s.data(), 0, world_size);
      EXPECT_EQ(bits(h.data()), bits(expected.data())) << set.name;
      EXPECT_EQ(g, ground) << set.name;
      EXPECT_EQ(s, solid) << set.name;
    }
  }
}

// Every column's colour from each path's pass is terrain_column_color's (the
// steps in double), on rough heights with land and ground-0 columns alone
// and mixed, and corner heights in three rows.
TEST(terrain_kernels, colour_pass_on_every_path_is_the_column_colour) {
  terrain_fields f = make_terrain_fields();
  f.height_field = rough_field(8);
  // Heights around the float steps' edges: h - 4 near 0 and at h = 2,
  // tiny and subnormal heights and differences, a difference far below
  // the heights, slopes beyond float range.
  const float corners[] = {4.0f, std::nextafter(4.0f, 0.0f), std::nextafter(4.0f, 5.0f), 2.0f,
                           std::nextafter(2.0f, 0.0f), 8.0f, std::nextafter(8.0f, 9.0f), 24.0f, 1e-30f, -1e-30f,
                           1e-40f, 3e-40f, 0.0f, -0.0f, 30.0f, 1e-9f, 1e30f, -1e30f, 0x1p-149f, 0x1p-126f};
  for (int row : {99, 100, 101})
    for (int j = 0; j < int(std::size(corners)); ++j)
      for (int y = 0; y < 3; ++y)
        f.height_field[column_index(row, 3 * j + y)] = corners[(j + y + row) % std::size(corners)];
  world w = make_world();
  // Rows of ground level 0 only, of land with a column at 0 in 50, and of
  // both mixed, so that the lanes meet each palette alone and both.
  for (int i = 0; i < column_count; ++i) {
    const int row = i / world_size;
    w.ground_height[i] = row % 3 == 0 ? 0 : row % 3 == 1 ? i % 50 : i % 3 == 0 ? 0 : i % 50;
  }
  std::vector<packed_color> expected(column_count);
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) expected[column_index(x, y)] = terrain_column_color(f, w, x, y);
  for (const kernel_set& set : kernel_sets()) {
    std::vector<packed_color> colors(column_count, 0);
    set.kernels->color_rows(f.height_field.data(), w.ground_height.data(), colors.data(), 0, world_size);
    for (int i = 0; i < column_count; ++i)
      ASSERT_EQ(colors[i], expected[i]) << set.name << ", column (" << i / 512 << ", " << i % 512 << ")";
  }
}
