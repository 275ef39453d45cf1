#include "terrain/noise.h"

#include <cmath>

#include "terrain/detail/noise_lanes.h"

namespace vxlforge {

// The permutation written out whole: entries 256..511 repeat 0..255, so a
// hash step adds a coordinate of up to 255 to a table value without a wrap.
constexpr int32_t noise_perm[noise_perm_size] = {
    23,  125, 161, 52,  103, 117, 70,  37,  247, 101, 203, 169, 124, 126, 44,  123,
    152, 238, 145, 45,  171, 114, 253, 10,  192, 136, 4,   157, 249, 30,  35,  72,
    175, 63,  77,  90,  181, 16,  96,  111, 133, 104, 75,  162, 93,  56,  66,  240,
    8,   50,  84,  229, 49,  210, 173, 239, 141, 1,   87,  18,  2,   198, 143, 57,
    225, 160, 58,  217, 168, 206, 245, 204, 199, 6,   73,  60,  20,  230, 211, 233,
    94,  200, 88,  9,   74,  155, 33,  15,  219, 130, 226, 202, 83,  236, 42,  172,
    165, 218, 55,  222, 46,  107, 98,  154, 109, 67,  196, 178, 127, 158, 13,  243,
    65,  79,  166, 248, 25,  224, 115, 80,  68,  51,  184, 128, 232, 208, 151, 122,
    26,  212, 105, 43,  179, 213, 235, 148, 146, 89,  14,  195, 28,  78,  112, 76,
    250, 47,  24,  251, 140, 108, 186, 190, 228, 170, 183, 139, 39,  188, 244, 246,
    132, 48,  119, 144, 180, 138, 134, 193, 82,  182, 120, 121, 86,  220, 209, 3,
    91,  241, 149, 85,  205, 150, 113, 216, 31,  100, 41,  164, 177, 214, 153, 231,
    38,  71,  185, 174, 97,  201, 29,  95,  7,   92,  54,  254, 191, 118, 34,  221,
    131, 11,  163, 99,  234, 81,  227, 147, 156, 176, 17,  142, 69,  12,  110, 62,
    27,  255, 0,   194, 59,  116, 242, 252, 19,  21,  187, 53,  207, 129, 64,  135,
    61,  40,  167, 237, 102, 223, 106, 159, 197, 189, 215, 137, 36,  32,  22,  5,
    // 256..511: entries 0..255 again.
    23,  125, 161, 52,  103, 117, 70,  37,  247, 101, 203, 169, 124, 126, 44,  123,
    152, 238, 145, 45,  171, 114, 253, 10,  192, 136, 4,   157, 249, 30,  35,  72,
    175, 63,  77,  90,  181, 16,  96,  111, 133, 104, 75,  162, 93,  56,  66,  240,
    8,   50,  84,  229, 49,  210, 173, 239, 141, 1,   87,  18,  2,   198, 143, 57,
    225, 160, 58,  217, 168, 206, 245, 204, 199, 6,   73,  60,  20,  230, 211, 233,
    94,  200, 88,  9,   74,  155, 33,  15,  219, 130, 226, 202, 83,  236, 42,  172,
    165, 218, 55,  222, 46,  107, 98,  154, 109, 67,  196, 178, 127, 158, 13,  243,
    65,  79,  166, 248, 25,  224, 115, 80,  68,  51,  184, 128, 232, 208, 151, 122,
    26,  212, 105, 43,  179, 213, 235, 148, 146, 89,  14,  195, 28,  78,  112, 76,
    250, 47,  24,  251, 140, 108, 186, 190, 228, 170, 183, 139, 39,  188, 244, 246,
    132, 48,  119, 144, 180, 138, 134, 193, 82,  182, 120, 121, 86,  220, 209, 3,
    91,  241, 149, 85,  205, 150, 113, 216, 31,  100, 41,  164, 177, 214, 153, 231,
    38,  71,  185, 174, 97,  201, 29,  95,  7,   92,  54,  254, 191, 118, 34,  221,
    131, 11,  163, 99,  234, 81,  227, 147, 156, 176, 17,  142, 69,  12,  110, 62,
    27,  255, 0,   194, 59,  116, 242, 252, 19,  21,  187, 53,  207, 129, 64,  135,
    61,  40,  167, 237, 102, 223, 106, 159, 197, 189, 215, 137, 36,  32,  22,  5,
};

static constexpr bool second_half_repeats_first() {
  for (int i = 0; i < noise_perm_size / 2; ++i)
    if (noise_perm[i + noise_perm_size / 2] != noise_perm[i]) return false;
  return true;
}
static_assert(second_half_repeats_first());

double noise_grad(int32_t hash, float x, float y, float z) {
  const gradient& g = gradient_table[hash & 15];
  const double c[3] = {double(x), double(y), double(z)};
  return gradient_dot(c[g.first], c[g.second], g.sign, g.negate);
}

double noise_lerp(float a, float b, float t) { return lerp_lanes(double(a), double(b), double(t)); }

double noise_fade(float t) {
  double d = double(t);
  return ((d * 6.0 - 15.0) * d + 10.0) * d * d * d;
}

// Axis mask: wrap - 1 below 255, else 255. Wrap 0 gives all bits set (no
// wrapping), wrap 1 gives 0. Computed on the unsigned pattern so that no wrap
// value overflows.
static int32_t axis_mask(int32_t wrap) {
  int32_t m = int32_t(uint32_t(wrap) - 1u);
  return m < 255 ? m : 255;
}

// floor of the coordinate as a signed 32-bit lattice cell. Values outside the
// int32 range (and NaN) are outside every caller's contract; they are pinned
// to a defined cell instead of relying on an undefined conversion.
static int32_t lattice_cell(float v) {
  double f = std::floor(double(v));
  if (f >= -2147483648.0 && f <= 2147483647.0) return int32_t(f);
  return f > 0.0 ? INT32_MAX : INT32_MIN;  // NaN lands here too
}

// Fractions and their complements are stored as float before use.
noise_axis_point noise_axis(float v, int32_t wrap) {
  int32_t m = axis_mask(wrap);
  int32_t cell = lattice_cell(v);
  noise_axis_point p;
  p.corner0 = cell & m;
  p.corner1 = int32_t(uint32_t(cell) + 1u) & m;
  p.fraction = float(double(v) - double(cell));
  p.fraction1 = float(double(p.fraction) - 1.0);
  p.fade = float(noise_fade(p.fraction));
  return p;
}

static constexpr gradient_signs<lanes1> scalar_signs = gradient_signs_of<lanes1>();

double noise3_periodic(float x, float y, float z, int32_t wrap_x, int32_t wrap_y, int32_t wrap_z) {
  const noise_axis_point px = noise_axis(x, wrap_x), py = noise_axis(y, wrap_y), pz = noise_axis(z, wrap_z);
  int32_t hashes[8];
  noise_corner_hashes(px, py, pz, hashes);
  const double c[6] = {px.fraction, px.fraction1, py.fraction, py.fraction1, pz.fraction, pz.fraction1};
  cell_corners<lanes1> corners;
  set_corners(corners, hashes, scalar_signs);
  return noise_sample(corners, c, px.fade, py.fade, pz.fade);
}

}  // namespace vxlforge
