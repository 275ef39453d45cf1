/*
 * Checks the field operations on whole fields of column_count floats: noise fills, wrapped copies,
 * scaled sums, and the minimum and maximum steps, along with the smoothstep curve. Results are
 * compared exactly, often as bit patterns, so a change in rounding fails as surely as a wrong
 * formula. Expected values are either pinned constants or worked out beside the call. Each test
 * builds its own fields, so the tests do not depend on their order.
 */
#include "terrain/fields_reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "world/world.h"

using namespace vxlforge;

namespace {

// A field with a distinct bit pattern in every element, to follow moves.
std::vector<float> numbered_field() {
  // Steps of one half are exact in float up to 2^23, so neighbouring elements never round to the
  // same value.
  std::vector<float> f(column_count);
  for (int i = 0; i < column_count; ++i) f[i] = float(i) * 0.5f - 1000.0f;
  return f;
}

// Comparing bits tells 0 from -0 and lets a NaN equal itself, which float comparison does not.
std::vector<uint32_t> bits_of(const std::vector<float>& f) {
  std::vector<uint32_t> out(f.size());
  for (size_t i = 0; i < f.size(); ++i) out[i] = std::bit_cast<uint32_t>(f[i]);
  return out;
}

}  // namespace

TEST(noise_layer, first_elements_of_known_layers) {
  std::vector<float> f(column_count);
  fill_noise_layer(f.data(), 64, 64, 5.5f, -1, 1);
  EXPECT_EQ(f[column_index(0, 0)], -0.416666657f);
  EXPECT_EQ(f[column_index(0, 1)], -0.406634003f);
  EXPECT_EQ(f[column_index(0, 2)], -0.351969391f);

  fill_shaped_noise_layer(f.data(), 32, 32, 12.75f, 0, 8, 0.5f);
  EXPECT_EQ(f[column_index(0, 0)], 3.20926714f);
  EXPECT_EQ(f[column_index(0, 1)], 3.42648005f);
  EXPECT_EQ(f[column_index(0, 2)], 3.63992715f);
}

TEST(noise_layer, equal_bounds_give_a_constant_field) {
  // The field starts at 123, so an element the fill skipped would show.
  std::vector<float> f(column_count, 123.0f);
  fill_noise_layer(f.data(), 8, 8, 17.25f, 2.5f, 2.5f);
  for (int i = 0; i < column_count; ++i) ASSERT_EQ(f[i], 2.5f) << "element " << i;
  fill_shaped_noise_layer(f.data(), 8, 8, 17.25f, -3, -3, 0.5f);
  for (int i = 0; i < column_count; ++i) ASSERT_EQ(f[i], -3.0f) << "element " << i;
}

// With shape 0 the shaped fill reduces to the plain one, bit for bit.
TEST(noise_layer, shape_zero_is_the_plain_layer) {
  std::vector<float> plain(column_count), shaped(column_count);
  fill_noise_layer(plain.data(), 16, 16, 40.5f, 0, 12);
  fill_shaped_noise_layer(shaped.data(), 16, 16, 40.5f, 0, 12, 0);
  EXPECT_EQ(bits_of(plain), bits_of(shaped));
}

TEST(field_shift, zero_and_whole_turns_are_plain_copies) {
  std::vector<float> src = numbered_field();
  // Only the low nine bits of a shift count, and 512 and 1024 have none of them set, so each pair
  // acts as no shift.
  const uint32_t shifts[][2] = {{0, 0}, {512, 0}, {0, 512}, {512, 1024}};
  for (const auto& s : shifts) {
    std::vector<float> dst(column_count);
    copy_shifted_field(dst.data(), src.data(), s[0], s[1]);
    EXPECT_EQ(bits_of(dst), bits_of(src)) << "shifts " << s[0] << ", " << s[1];
  }
}

TEST(field_shift, shifts_wrap_on_the_low_nine_bits) {
  std::vector<float> src = numbered_field();
  // NaN with a payload must come through untouched too.
  src[column_index(5, 7)] = std::bit_cast<float>(0x7FA00001u);
  struct shift_case { uint32_t row, column; };
  // The fourth case has the low nine bits of the third: 0x2640781E gives 30 and 0x858F75B3 gives
  // 435. Its large values show that the upper bits are ignored.
  const shift_case cases[] = {{0xFFFFFFFFu, 0}, {0, 0xFFFFFFFFu}, {30, 435}, {0x2640781Eu, 0x858F75B3u}, {1, 511}};
  for (const shift_case& c : cases) {
    std::vector<float> dst(column_count);
    copy_shifted_field(dst.data(), src.data(), c.row, c.column);
    for (int x = 0; x < world_size; ++x)
      for (int y = 0; y < world_size; ++y) {
        // Unsigned addition wraps at 2^32, a multiple of 512, so the mask still gives the right
        // index: x = 6 with 0xFFFFFFFF gives 5.
        int sx = int((uint32_t(x) + c.row) & 511u), sy = int((uint32_t(y) + c.column) & 511u);
        ASSERT_EQ(std::bit_cast<uint32_t>(dst[column_index(x, y)]),
                  std::bit_cast<uint32_t>(src[column_index(sx, sy)]))
            << "shift " << c.row << "," << c.column << " at " << x << "," << y;
      }
  }
  // 0xFFFFFFFF acts as 511: row x takes row x - 1.
  std::vector<float> dst(column_count);
  copy_shifted_field(dst.data(), src.data(), 0xFFFFFFFFu, 0);
  EXPECT_EQ(dst[column_index(0, 3)], src[column_index(511, 3)]);
  // Row 6 takes row 5, which brings the NaN placed at (5, 7) here with its payload intact.
  EXPECT_EQ(std::bit_cast<uint32_t>(dst[column_index(6, 7)]), 0x7FA00001u);
}

TEST(field_add, product_first_then_rounded_sum) {
  std::vector<float> dst(column_count, 1.0f), src(column_count, 0.0f);
  src[0] = 3.0f;
  src[1] = std::bit_cast<float>(0x33800000u);  // 2^-24: half an ulp of 1, lost to rounding
  src[2] = -2.0f;
  add_scaled_field(dst.data(), src.data(), 0.5f);
  EXPECT_EQ(dst[0], 2.5f);
  EXPECT_EQ(dst[1], 1.0f);
  EXPECT_EQ(dst[2], 0.0f);
  EXPECT_EQ(dst[3], 1.0f);
  // The product is not rounded to float before the sum: rounding it first
  // would give 0x1.8005d4p+1.
  std::vector<float> d(column_count, 2.0f), a(column_count, 0x1.000428p+0f);
  // The exact product is slightly above 0x1.000baap+0. Adding 2 lands just past halfway between
  // two floats and rounds up to 0x1.8005d6p+1; a product already rounded loses that excess, and
  // the tie goes to the even neighbour below.
  add_scaled_field(d.data(), a.data(), 0x1.000782p+0f);
  EXPECT_EQ(d[0], 0x1.8005d6p+1f);
}

TEST(field_minimum, lowers_so_the_minimum_is_zero) {
  std::vector<float> constant(column_count, 7.25f);
  subtract_field_minimum(constant.data());
  // The bits must be those of +0, so -0 would fail.
  for (int i = 0; i < column_count; ++i) ASSERT_EQ(std::bit_cast<uint32_t>(constant[i]), 0u) << i;

  std::vector<float> f = numbered_field();  // minimum -1000 at element 0
  // The new minimum lies far from element 0, so the scan must cover the field. Element 0 then
  // becomes -1000 + 1500.5 = 500.5.
  f[200000] = -1500.5f;
  subtract_field_minimum(f.data());
  EXPECT_EQ(f[200000], 0.0f);
  EXPECT_EQ(f[0], 500.5f);
  EXPECT_EQ(f[column_count - 1], float(double(float(column_count - 1) * 0.5f - 1000.0f) + 1500.5));
}

TEST(field_maximum, rescales_only_above_the_limit) {
  std::vector<float> f = numbered_field();
  // Capping at 35 leaves the 36 set below as the only maximum, exactly at the limit, where no
  // element may change.
  for (float& v : f) v = v > 35.0f ? 35.0f : v;
  f[1234] = 36.0f;  // maximum exactly the limit
  std::vector<uint32_t> before = bits_of(f);
  limit_field_maximum(f.data(), 36);
  EXPECT_EQ(bits_of(f), before);

  std::vector<float> g(column_count);
  // The maximum is 72, so the ratio is 36 / 72 = 0.5 and each expected value is exact.
  for (int i = 0; i < column_count; ++i) g[i] = float(i % 73);  // 0..72
  limit_field_maximum(g.data(), 36);
  for (int i = 0; i < column_count; ++i) ASSERT_EQ(g[i], float(i % 73) * 0.5f) << "element " << i;

  // The ratio stays in double: 36 / 21.767889 is not a float.
  std::vector<float> h(column_count, 10.0f);
  h[77] = 50.0f;
  limit_field_maximum(h.data(), 36);
  EXPECT_EQ(h[77], 36.0f);
  EXPECT_EQ(h[0], float(36.0 / 50.0 * 10.0));
}

TEST(smoothstep, clamped_cubic) {
  struct point { float t; double expected; };
  // Inside 0..1 the curve is 3t^2 - 2t^3: t = 0.25 gives 0.1875 - 0.03125 = 0.15625. Inputs
  // outside are clamped, even at 1e30, where the cubic itself would be huge.
  const point points[] = {{-0.5f, 0}, {0, 0}, {0.25f, 0.15625}, {0.5f, 0.5}, {1, 1}, {1.5f, 1}, {-1e30f, 0}, {1e30f, 1}};
  for (const point& p : points) EXPECT_EQ(smoothstep01(p.t), p.expected) << "t = " << p.t;
  // Kept in double: at t = 0.1f the result is not a float.
  const double t = double(0.1f), s = t * t;
  EXPECT_EQ(smoothstep01(0.1f), 3.0 * s - (s * t + s * t));
}
