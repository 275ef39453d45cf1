#include "terrain/terrain.h"

#include <bit>
#include <cmath>
#include <memory>
#include <utility>

#include "terrain/fields_reference.h"
#include "terrain/noise_layer.h"
#include "terrain/terrain_reference.h"
#include "terrain/detail/terrain_lanes.h"
#include "threads/row_team.h"

namespace vxlforge {

extern const terrain_kernels terrain_kernels_scalar = kernels_of<lanes1>();

// The kernels of each path this build has code for.
struct kernels_entry {
  noise_path path;
  const terrain_kernels* kernels;
};

static const kernels_entry kernels_table[] = {
    {noise_path::scalar, &terrain_kernels_scalar},
#if defined(__x86_64__)
    {noise_path::sse2, &terrain_kernels_sse2},
    {noise_path::avx2, &terrain_kernels_avx2},
    {noise_path::avx512, &terrain_kernels_avx512},
#endif
#if defined(__aarch64__)
    {noise_path::neon, &terrain_kernels_neon},
#endif
#if defined(__wasm_simd128__)
    {noise_path::simd128, &terrain_kernels_simd128},
#endif
};

const terrain_kernels& terrain_kernels_on(noise_path path) {
  if (!noise_path_available(path)) path = noise_path_best();
  for (const kernels_entry& e : kernels_table)
    if (e.path == path) return *e.kernels;
  return terrain_kernels_scalar;
}

terrain_fields make_terrain_fields() {
  terrain_fields f;
  f.height_field.assign(column_count, 0.0f);
  f.work_field.assign(column_count, 0.0f);
  f.detail_field.assign(column_count, 0.0f);
  return f;
}

// The three scratch fields by role. The builder swaps these pointers where
// the steps one by one would copy a whole field.
struct scratch_fields {
  float* height;
  float* work;
  float* detail;
  row_helper* helper;  // as terrain_fields::helper
  noise_path path;   // as terrain_fields::path
  blend_rooms rooms = {};  // with helpers: a field's room for each thread's tables of x blends
};

static scratch_fields scratch_of(terrain_fields& f) {
  return {f.height_field.data(), f.work_field.data(), f.detail_field.data(), f.helper, f.path};
}

// One layer of noise into a scratch field, split over the helpers or not.
// With helpers, each thread makes its tables of x blends (1 MiB for period
// 32) in a room of its own, the same in every fill, so that their lines
// stay in its own cache. Alone, the detail field is the room: it holds
// nothing while any other field is filled (it is filled itself and added
// in before the next fill), and memory of its own would be fresh pages for
// the kernel to clear.
static void fill_layer(const scratch_fields& s, float* field, int32_t period, float z, float lo, float hi,
                       bool shaped = false, float shape = 0.0f) {
  blend_rooms rooms = s.rooms;
  if (rooms.room[0] == nullptr && field != s.detail) {
    rooms.room[0] = s.detail;
    rooms.floats = size_t(column_count);
  }
  fill_noise_layer_in(s.path, field, {period, period, z, lo, hi, shaped, shape, s.helper}, rooms);
}

// Gives each vector of f the role its storage ended in.
static void keep_roles(terrain_fields& f, const scratch_fields& s) {
  std::vector<float> height, work, detail;
  for (std::vector<float>* v : {&f.height_field, &f.work_field, &f.detail_field}) {
    if (v->data() == s.height) height.swap(*v);
    else if (v->data() == s.work) work.swap(*v);
    else detail.swap(*v);
  }
  f.height_field.swap(height);
  f.work_field.swap(work);
  f.detail_field.swap(detail);
}

// A row pass in pieces of rows, shared with the helper if there is one.
constexpr int pass_chunk_rows = 32;

template <class Work>
static void in_halves(const scratch_fields& s, const Work& work) {
  in_row_chunks(s.helper, 0, world_size, pass_chunk_rows, work);
}

// dst = float(1 * src + dst), element by element, in halves.
static void add_scaled(const scratch_fields& s, const terrain_kernels& k, float* dst, const float* src) {
  in_halves(s, [&](int x_first, int x_last) { k.add_scaled_rows(dst, src, 1, x_first, x_last); });
}

// The z slice of one noise layer, drawn just before the layer is filled.
// The largest draws round up to exactly 64.
float draw_layer_z(random_source& r) { return float(random_unit(r) * 64.0); }

struct octave {
  int32_t period;  // lattice cells across the field, both axes
  float hi;        // top of the layer's range; every layer starts at 0
  bool shaped;     // filled with the cubic shaping, shape 0.5
};

static constexpr octave octaves[6] = {
    {2, 6, false}, {4, 16, false}, {8, 20, false}, {16, 12, false}, {32, 8, true}, {64, 3, false},
};

static void fill_octave(const scratch_fields& s, float* field, const octave& o, float z) {
  fill_layer(s, field, o.period, z, 0, o.hi, o.shaped, 0.5f);
}

// The six layers, each new one filled into the work field and the shifted
// running sum added to it there; the two fields then trade roles.
static void sum_octaves(scratch_fields& s, random_source& r, const terrain_kernels& k) {
  // The first two draws are discarded, but they are part of the sequence:
  // every later draw depends on them having been taken.
  random_next(r);
  random_unit(r);
  fill_octave(s, s.height, octaves[0], draw_layer_z(r));
  for (int layer = 1; layer < 6; ++layer) {
    // Separate statements: the column shift is drawn before the row shift.
    uint32_t column_shift = random_next(r);
    uint32_t row_shift = random_next(r);
    fill_octave(s, s.work, octaves[layer], draw_layer_z(r));
    in_halves(s, [&](int x_first, int x_last) {
      k.add_shifted_rows(s.work, s.height, row_shift, column_shift, x_first, x_last);
    });
    std::swap(s.height, s.work);
  }
}

// The one amount, -1 <= v < 4, that lowers the whole field.
static double draw_lowering(random_source& r) { return random_unit(r) * 5.0 - 1.0; }

// The height phase after the octaves in one pass. The minimum and the
// maximum are found once, before anything is subtracted: subtracting the
// minimum (rounded to float) keeps the order of the elements, so the largest
// element after it is the old largest minus the minimum, and the rescale that
// limit_field_maximum would choose is known in advance.
static void build_height(scratch_fields& s, random_source& r, world& w, const terrain_kernels& k) {
  sum_octaves(s, r, k);
  float lo, hi;
  k.field_extremes(s.height, lo, hi);
  const float limit = 36;
  const float top = float(double(hi) - double(lo));
  height_steps steps{lo, top > limit, double(limit) / double(top), draw_lowering(r)};
  fill_layer(s, s.work, 64, draw_layer_z(r), -1, 1);
  in_halves(s, [&](int x_first, int x_last) {
    k.height_rows(s.height, s.work, steps, w.ground_height.data(), w.solid.data(), x_first, x_last);
  });
}

// The detail layers: the first into the work field, the next two into the
// detail field, each added into the work field, which is then added to the
// height.
static void add_detail(scratch_fields& s, random_source& r, const terrain_kernels& k) {
  fill_layer(s, s.work, 32, draw_layer_z(r), 0, 1);
  fill_layer(s, s.detail, 128, draw_layer_z(r), 0, std::bit_cast<float>(0x3E4CCCCDu));  // 0.2f
  add_scaled(s, k, s.work, s.detail);
  fill_layer(s, s.detail, 256, draw_layer_z(r), 0, std::bit_cast<float>(0x3DAAAAABu));  // 1/12f
  add_scaled(s, k, s.work, s.detail);
  add_scaled(s, k, s.height, s.work);
}

// Colours from the detailed height, the second half of the rows on the
// helper if there is one. A column that already has overrides (a
// world painted before) takes its colour on those voxels too.
static void color_columns(const scratch_fields& s, world& w, const terrain_kernels& k) {
  in_halves(s, [&](int x_first, int x_last) {
    k.color_rows(s.height, w.ground_height.data(), w.column_color.data(), x_first, x_last);
  });
  if (w.override_count == 0) return;
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y)
      if (column_has_overrides(w, x, y)) set_column_color(w, x, y, w.column_color[column_index(x, y)]);
}

void build_terrain_height(terrain_fields& f, random_source& r, world& w) {
  scratch_fields s = scratch_of(f);
  build_height(s, r, w, terrain_kernels_on(s.path));
  keep_roles(f, s);
}

static void build_terrain_on(scratch_fields& s, random_source& r, world& w) {
  const terrain_kernels& k = terrain_kernels_on(s.path);
  build_height(s, r, w, k);
  add_detail(s, r, k);
  color_columns(s, w, k);
}

// Scratch of its own that is never cleared: every element of a field is
// written before it is read.
// With helpers, one more field for each thread: the rooms of its tables.
void build_terrain(world& w, random_source& r, noise_path path, row_helper* helper) {
  const int threads = team_threads(helper), rooms = threads > 1 ? threads : 0;
  std::unique_ptr<float[]> fields = std::make_unique_for_overwrite<float[]>(size_t(3 + rooms) * column_count);
  scratch_fields s{fields.get(), fields.get() + column_count, fields.get() + 2 * column_count, helper, path};
  for (int t = 0; t < rooms; ++t) s.rooms.room[t] = fields.get() + size_t(3 + t) * column_count;
  s.rooms.floats = size_t(column_count);
  build_terrain_on(s, r, w);
}

void build_terrain(world& w, random_source& r) { build_terrain(w, r, noise_path_best(), nullptr); }

void build_terrain(world& w, random_source& r, terrain_fields& f) {
  scratch_fields s = scratch_of(f);
  build_terrain_on(s, r, w);
  keep_roles(f, s);
}

// ---- reference steps (terrain/terrain_reference.h) -------------------------
// The builder one step at a time, for tests: the definitions the fused
// passes above reproduce. They share the builder's scratch roles and fills.

void sum_octave_layers(terrain_fields& f, random_source& r) {
  scratch_fields s = scratch_of(f);
  sum_octaves(s, r, terrain_kernels_on(s.path));
  keep_roles(f, s);
}

void normalise_height(terrain_fields& f) {
  subtract_field_minimum(f.height_field.data());
  limit_field_maximum(f.height_field.data(), 36);
}

void lower_height(terrain_fields& f, random_source& r) {
  const double v = draw_lowering(r);
  for (float& h : f.height_field) h = float(double(h) - v);
}

void overlay_height(terrain_fields& f, random_source& r) {
  float* height = f.height_field.data();
  const float* overlay = f.work_field.data();
  fill_layer(scratch_of(f), f.work_field.data(), 64, draw_layer_z(r), -1, 1);
  const height_constants<lanes1> k = height_constants_of<lanes1>();
  for (int i = 0; i < column_count; ++i) height[i] = float(overlaid(double(height[i]), double(overlay[i]), k));
}

void set_ground_columns(const terrain_fields& f, world& w) {
  const height_constants<lanes1> k = height_constants_of<lanes1>();
  for (int i = 0; i < column_count; ++i)
    store_ground(&w.ground_height[i], &w.solid[i], ground_of(double(f.height_field[i]), k));
}

void color_terrain(terrain_fields& f, random_source& r, world& w) {
  scratch_fields s = scratch_of(f);
  const terrain_kernels& k = terrain_kernels_on(s.path);
  add_detail(s, r, k);
  color_columns(s, w, k);
}

// v clamped to [0, 1]: below 0 becomes 0, above 1 becomes 1.
static double clamped01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// trunc toward zero of a colour channel (0..255), as a double.
static double whole_part(double v) { return double(int32_t(v)); }

// One column's colour step by step in double precision, every float
// rounding where the colour's definition has one: the definition that the
// colour pass (color_rows, which does some of the steps in float lanes)
// reproduces.
packed_color terrain_column_color(const terrain_fields& f, const world& w, int x, int y) {
  const float* height = f.height_field.data();
  const int mask = world_size - 1;
  const double h = height[column_index(x, y)];
  const double next = height[column_index((x + 1) & mask, y)];
  const double previous = height[column_index((x + mask) & mask, y)];
  const double before = height[column_index(x, (y + mask) & mask)];
  const float A = float(smoothstep01(float((h - 4) * double(std::bit_cast<float>(0x3D4CCCCDu)))));  // 0.05f
  const float dx = float((next - previous) * 0.5);
  const double dy = h - before;
  const float slope = float(dy * dy + double(dx) * double(dx));
  const float E = float(smoothstep01(float(double(slope) * 0.625)));
  const double F = clamped01((double(dx) * 0.6 + 0.8) / std::sqrt(double(slope) + 1));
  const double S = F * double(std::bit_cast<float>(0x3F333333u)) + 0.3;  // 0.7f
  double red, green, blue, shade;
  if (w.ground_height[column_index(x, y)] != 0) {
    const double base[3] = {whole_part(A * 76.0 + 144), whole_part(A * 60.0 + 160),
                            whole_part(A * 116.0 + 104)};
    red = whole_part((120 - base[0]) * E + base[0]);
    green = whole_part((120 - base[1]) * E + base[1]);
    blue = whole_part((120 - base[2]) * E + base[2]);
    shade = S;
  } else {
    const double K = clamped01(1 - (h + 0.5) * std::bit_cast<double>(0x3FD5555555555555ull));  // 1/3
    red = whole_part(144 - 14 * K);
    green = whole_part(160 + 10 * K);
    blue = whole_part(104 + 96 * K);
    shade = 1;
  }
  return make_color(uint32_t(red * shade), uint32_t(green * shade), uint32_t(blue * shade));
}

}  // namespace vxlforge
