#include "terrain/noise.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vxlforge;

// The table is constant and written out whole: the second half repeats the
// first, and the first value is right from the first call on.
TEST(noise, the_table_is_the_permutation_twice) {
  EXPECT_EQ(noise_perm[256], 23);
  EXPECT_EQ(noise_perm[511], 5);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(noise_perm[i + 256], noise_perm[i]) << "entry " << i;
  EXPECT_EQ(noise3_periodic(0.5f, 0.25f, 3.75f, 2, 2, 0), 0.54736328125);
}

TEST(noise, the_fixed_half_is_a_permutation) {
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) {
    ASSERT_GE(noise_perm[i], 0);
    ASSERT_LT(noise_perm[i], 256);
    seen[noise_perm[i]] = true;
  }
  for (int v = 0; v < 256; ++v) EXPECT_TRUE(seen[v]) << "value " << v;
}

TEST(noise, gradient_table_by_low_four_bits) {
  const double expected[16] = {11, 9, -9, -11, 101, 99, -99, -101, 110, 90, -90, -110, 11, 9, 110, -90};
  for (int h = 0; h < 16; ++h) {
    EXPECT_EQ(noise_grad(h, 1, 10, 100), expected[h]) << "hash " << h;
    EXPECT_EQ(noise_grad(h + 16 * 37, 1, 10, 100), expected[h]) << "hash " << h + 16 * 37;
    EXPECT_EQ(noise_grad(h - 256, 1, 10, 100), expected[h]) << "hash " << h - 256;
  }
  // The sums are formed in double: 2^24 + 1 is not a float but is the result.
  EXPECT_EQ(noise_grad(0, 16777216.0f, 1.0f, 0.0f), 16777217.0);
}

TEST(noise, lerp_and_fade) {
  EXPECT_EQ(noise_lerp(2, 6, 0.25f), 3.0);
  EXPECT_EQ(noise_lerp(-1, 1, 0), -1.0);
  EXPECT_EQ(noise_lerp(-1, 1, 1), 1.0);
  EXPECT_EQ(noise_fade(0), 0.0);
  EXPECT_EQ(noise_fade(1), 1.0);
  EXPECT_EQ(noise_fade(0.5f), 0.5);
  // Evaluated in double in the fixed order, not rounded to float.
  const double t = double(0.1f);
  EXPECT_EQ(noise_fade(0.1f), ((t * 6.0 - 15.0) * t + 10.0) * t * t * t);
  EXPECT_NE(noise_fade(0.1f), double(float(noise_fade(0.1f))));
}

TEST(noise, whole_number_coordinates_give_zero) {
  const float points[][3] = {{0, 0, 0}, {1, 2, 3}, {7, 5, 63}, {255, 255, 255}, {510, 3, 64}};
  const int wraps[] = {0, 2, 16, 256};
  for (const auto& p : points)
    for (int w : wraps)
      EXPECT_EQ(noise3_periodic(p[0], p[1], p[2], w, w, 0), 0.0)
          << p[0] << "," << p[1] << "," << p[2] << " wrap " << w;
}

// Moving a coordinate by a power-of-two wrap gives exactly the same noise
// when the float fraction is unchanged.
TEST(noise, power_of_two_wraps_repeat_exactly) {
  const float points[][3] = {{0.25f, 0.75f, 3.5f}, {1.125f, 0.5f, 10.3125f}, {0.875f, 1.625f, 0.0625f}};
  for (int p = 2; p <= 256; p *= 2) {
    const float shift = float(p);
    for (const auto& q : points) {
      double base = noise3_periodic(q[0], q[1], q[2], p, p, p);
      EXPECT_EQ(noise3_periodic(q[0] + shift, q[1], q[2], p, p, p), base) << "x, wrap " << p;
      EXPECT_EQ(noise3_periodic(q[0], q[1] + shift, q[2], p, p, p), base) << "y, wrap " << p;
      EXPECT_EQ(noise3_periodic(q[0], q[1], q[2] + shift, p, p, p), base) << "z, wrap " << p;
      EXPECT_EQ(noise3_periodic(q[0] + 3 * shift, q[1] + shift, q[2], p, p, p), base) << "xy, wrap " << p;
    }
  }
}

TEST(noise, wrap_one_hashes_every_cell_through_zero) {
  double base = noise3_periodic(0.25f, 0.625f, 0.875f, 1, 1, 1);
  for (int k = 1; k < 6; ++k) {
    float s = float(k * 7);
    EXPECT_EQ(noise3_periodic(0.25f + s, 0.625f, 0.875f, 1, 1, 1), base) << k;
    EXPECT_EQ(noise3_periodic(0.25f, 0.625f + s, 0.875f + s, 1, 1, 1), base) << k;
  }
  // With wrap 2 the lattice differs from wrap 1, so some cell gives another value.
  bool differs = false;
  for (int k = 0; k < 8; ++k)
    differs |= noise3_periodic(0.25f + float(k), 0.625f, 0.875f, 2, 2, 2) != base;
  EXPECT_TRUE(differs);
}

TEST(noise, wrap_zero_does_not_repeat) {
  // Unwrapped axes: no small period, so shifting by 2 or 4 changes the value
  // somewhere along the axis.
  int changed_x = 0, changed_y = 0;
  for (int c = 0; c < 16; ++c) {
    float v = float(c) + 0.375f;
    changed_x += noise3_periodic(v, 0.5f, 0.5f, 0, 0, 0) != noise3_periodic(v + 4, 0.5f, 0.5f, 0, 0, 0);
    changed_y += noise3_periodic(0.5f, v, 0.5f, 0, 0, 0) != noise3_periodic(0.5f, v + 2, 0.5f, 0, 0, 0);
  }
  EXPECT_GT(changed_x, 0);
  EXPECT_GT(changed_y, 0);
}

TEST(noise, wraps_above_256_act_as_256) {
  const int wraps[] = {300, 1000, 257, 0x7FFFFFFF};
  for (int i = 0; i < 200; ++i) {
    float x = float(i) * 1.37f + 0.1f, y = float(i) * 2.11f + 0.2f, z = float(i % 50) + 0.25f;
    double base = noise3_periodic(x, y, z, 256, 256, 256);
    for (int w : wraps) ASSERT_EQ(noise3_periodic(x, y, z, w, w, w), base) << "wrap " << w << " sample " << i;
  }
}

// Outside the callers' contract (negative or huge cells on an unwrapped
// axis, NaN) the lookups must stay inside the table; the sanitizer build
// catches any read past it.
TEST(noise, out_of_contract_coordinates_stay_in_the_table) {
  const float bad[][3] = {{-3.5f, 0.5f, 0.5f}, {0.5f, -300.25f, 0.5f}, {0.5f, 0.5f, 1000.75f},
                          {3e9f, -3e9f, 1e30f}, {NAN, 0.5f, 0.5f}, {INFINITY, -INFINITY, 0.5f}};
  for (const auto& p : bad) {
    double n = noise3_periodic(p[0], p[1], p[2], 0, 0, 0);
    if (std::isfinite(p[0]) && std::fabs(p[0]) < 1e4f && std::fabs(p[1]) < 1e4f && std::fabs(p[2]) < 1e4f) {
      EXPECT_LE(std::fabs(n), 2.0) << p[0] << "," << p[1] << "," << p[2];
    }
  }
}
