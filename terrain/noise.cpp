#include "terrain/noise.h"

#include <cmath>
#include <cstring>

int32_t noise_perm[noise_perm_size] = {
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
    // 256..511: filled from 0..255 by noise_perm_extend on the first call.
};
int32_t noise_perm_ready = 0;

// One gradient per low four bits of a hash, written as the sum or difference
// of two coordinates: (c[first] + c[second] * sign) * negate. Multiplying by
// +-1 is an exact sign change, so this gives bit for bit the same double as
// writing out x + y, y - x, -(x + y) and so on, zeros' signs included, without
// a branch per corner. Rows 12..15 repeat rows 0, 1, 8 and 10.
struct gradient {
  int first;      // coordinate index: 0 = x, 1 = y, 2 = z
  int second;
  double sign;    // +1: add the second coordinate, -1: subtract it
  double negate;  // -1: negate the sum
};

static const gradient gradient_table[16] = {
    {0, 1, 1, 1},  {1, 0, -1, 1}, {0, 1, -1, 1}, {0, 1, 1, -1},   // x+y  y-x  x-y  -(x+y)
    {0, 2, 1, 1},  {2, 0, -1, 1}, {0, 2, -1, 1}, {0, 2, 1, -1},   // x+z  z-x  x-z  -(x+z)
    {1, 2, 1, 1},  {2, 1, -1, 1}, {1, 2, -1, 1}, {1, 2, 1, -1},   // y+z  z-y  y-z  -(y+z)
    {0, 1, 1, 1},  {1, 0, -1, 1}, {1, 2, 1, 1},  {1, 2, -1, 1},   // x+y  y-x  y+z  y-z
};

double noise_grad(int32_t hash, float x, float y, float z) {
  const gradient& g = gradient_table[hash & 15];
  const double c[3] = {double(x), double(y), double(z)};
  return (c[g.first] + c[g.second] * g.sign) * g.negate;
}

double noise_lerp(float a, float b, float t) {
  double difference = double(b) - double(a);
  return difference * double(t) + double(a);
}

double noise_fade(float t) {
  double d = double(t);
  return ((d * 6.0 - 15.0) * d + 10.0) * d * d * d;
}

void noise_perm_extend() {
  std::memcpy(noise_perm + 256, noise_perm, 256 * sizeof(int32_t));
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

// Table lookup at base + offset. For coordinates within the callers'
// contract the sum is already in 0..511; the unsigned sum and the mask only
// keep out-of-contract input from overflowing or reading outside the table.
static int32_t perm(int32_t base, int32_t offset) {
  return noise_perm[(uint32_t(base) + uint32_t(offset)) & (noise_perm_size - 1)];
}

double noise3_periodic(float x, float y, float z, int32_t wrap_x, int32_t wrap_y, int32_t wrap_z) {
  int32_t mx = axis_mask(wrap_x), my = axis_mask(wrap_y), mz = axis_mask(wrap_z);
  int32_t cx = lattice_cell(x), cy = lattice_cell(y), cz = lattice_cell(z);
  if (noise_perm_ready == 0) {
    noise_perm_ready = 1;
    noise_perm_extend();
  }
  int32_t x0 = cx & mx, x1 = int32_t(uint32_t(cx) + 1u) & mx;
  int32_t y0 = cy & my, y1 = int32_t(uint32_t(cy) + 1u) & my;
  int32_t z0 = cz & mz, z1 = int32_t(uint32_t(cz) + 1u) & mz;

  int32_t a0 = perm(x0, 0), a1 = perm(x1, 0);
  int32_t b00 = perm(a0, y0), b10 = perm(a1, y0), b01 = perm(a0, y1), b11 = perm(a1, y1);

  // Fractions and their complements are stored as float before use.
  float fx = float(double(x) - double(cx));
  float fy = float(double(y) - double(cy));
  float fz = float(double(z) - double(cz));
  float fx1 = float(double(fx) - 1.0);
  float fy1 = float(double(fy) - 1.0);
  float fz1 = float(double(fz) - 1.0);
  float u = float(noise_fade(fx));
  float v = float(noise_fade(fy));
  float w = float(noise_fade(fz));

  // Corner gradients g(i, j, k): i picks the x corner, j the y, k the z.
  float g000 = float(noise_grad(perm(b00, z0), fx, fy, fz));
  float g100 = float(noise_grad(perm(b10, z0), fx1, fy, fz));
  float g010 = float(noise_grad(perm(b01, z0), fx, fy1, fz));
  float g110 = float(noise_grad(perm(b11, z0), fx1, fy1, fz));
  float g001 = float(noise_grad(perm(b00, z1), fx, fy, fz1));
  float g101 = float(noise_grad(perm(b10, z1), fx1, fy, fz1));
  float g011 = float(noise_grad(perm(b01, z1), fx, fy1, fz1));
  float g111 = float(noise_grad(perm(b11, z1), fx1, fy1, fz1));

  float p00 = float(noise_lerp(g000, g100, u));
  float p10 = float(noise_lerp(g010, g110, u));
  float p01 = float(noise_lerp(g001, g101, u));
  float p11 = float(noise_lerp(g011, g111, u));
  float q0 = float(noise_lerp(p00, p10, v));
  float q1 = float(noise_lerp(p01, p11, v));
  return noise_lerp(q0, q1, w);  // the last blend is not rounded to float
}
