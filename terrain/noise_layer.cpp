#include "terrain/noise_layer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "terrain/detail/noise_lanes.h"
#include "threads/processor.h"
#include "threads/row_team.h"

namespace vxlforge {

// Lattice step per element along one axis: period / 512, stored as float.
static float lattice_step(int32_t period) { return float(double(period) * 0.001953125); }

// The sample coordinate of row or column i: float(i * step).
static float sample_coordinate(int i, float step) { return float(double(i) * double(step)); }

static double layer_range(const noise_layer& layer) {
  float range = float(double(layer.hi) - double(layer.lo));
  return double(range);
}

void fill_noise_layer_reference(float* field, const noise_layer& layer) {
  const float sx = lattice_step(layer.period_x), sy = lattice_step(layer.period_y);
  const layer_mapping<lanes1> m = {noise_layer_scale, 1.0, 0.5, double(layer.shape), layer_range(layer),
                                   double(layer.lo), layer.shaped};
  for (int x = 0; x < world_size; ++x) {
    const float X = sample_coordinate(x, sx);
    float* row = field + column_index(x, 0);
    for (int y = 0; y < world_size; ++y) {
      const float Y = sample_coordinate(y, sy);
      row[y] = float(map_noise(noise3_periodic(X, Y, layer.z, layer.period_x, layer.period_y, 0), m));
    }
  }
}

// The cell walk needs every lattice cell to hold the same number of samples
// along an axis, at least two: exactly the power-of-two periods up to 256.
static bool walkable_period(int32_t period) {
  return period >= 1 && period <= world_size / 2 && (period & (period - 1)) == 0;
}

static void plan_axis(noise_layer_axis& axis, int32_t period) {
  const float step = lattice_step(period);
  axis.cell_length = world_size / period;
  for (int i = 0; i < world_size; ++i) {
    const noise_axis_point p = noise_axis(sample_coordinate(i, step), period);
    axis.point[i] = p;
    axis.fraction[i] = p.fraction;
    axis.fraction1[i] = p.fraction1;
    axis.fraction_float[i] = p.fraction;
    axis.fraction1_float[i] = p.fraction1;
    axis.fade[i] = p.fade;
  }
  // Exact coordinates put the samples of every cell at the first cell's
  // fractions; the small-cell walk relies on it, so it is checked here.
  axis.cells_repeat = true;
  for (int i = axis.cell_length; i < world_size; ++i) {
    const int j = i % axis.cell_length;
    axis.cells_repeat = axis.cells_repeat && axis.fraction[i] == axis.fraction[j] &&
                        axis.fraction1[i] == axis.fraction1[j] && axis.fade[i] == axis.fade[j];
  }
}

// The axes of a layer with one period along both are the same: planned once.
static void plan_layer(noise_layer_plan& plan, const noise_layer& layer) {
  plan_axis(plan.x, layer.period_x);
  if (layer.period_y == layer.period_x)
    plan.y = plan.x;
  else
    plan_axis(plan.y, layer.period_y);
  plan.z = noise_axis(layer.z, 0);
  plan.shaped = layer.shaped;
  plan.shape = double(layer.shape);
  plan.range = layer_range(layer);
  plan.lo = double(layer.lo);
}

void fill_planned_layer_scalar(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  fill_layer_rows<lanes1, 1>(field, plan, x_first, x_last);
}

// The paths, narrowest first: each one's name, whether this processor runs
// it, and its walk. Paths this build has no code for are not listed.
struct path_entry {
  noise_path path;
  const char* name;
  bool (*runs)();
  layer_walk walk;
};

static bool always() { return true; }
#if defined(__x86_64__)
static bool has_avx2() { return processor_has(processor_feature::avx2); }
// The AVX-512 walk hands cells of two columns without a table to the AVX2 walk.
static bool has_avx512() { return processor_has(processor_feature::avx512f) && has_avx2(); }
#endif

static const path_entry path_table[] = {
    {noise_path::scalar, "scalar", always, fill_planned_layer_scalar},
#if defined(__x86_64__)
    {noise_path::sse2, "sse2", always, fill_planned_layer_sse2},
    {noise_path::avx2, "avx2", has_avx2, fill_planned_layer_avx2},
    {noise_path::avx512, "avx512", has_avx512, fill_planned_layer_avx512},
#endif
#if defined(__aarch64__)
    // Advanced SIMD is part of every arm64 processor.
    {noise_path::neon, "neon", always, fill_planned_layer_neon},
#endif
#if defined(__wasm_simd128__)
    // A WebAssembly module built with SIMD runs only where the engine has it.
    {noise_path::simd128, "simd128", always, fill_planned_layer_simd128},
#endif
};

// The names of every path, also those this build lacks, so that a name
// always parses and names its path.
static const char* const path_names[] = {"scalar", "sse2", "avx2", "avx512", "neon", "simd128"};
constexpr int path_count = int(sizeof(path_names) / sizeof(path_names[0]));

static const path_entry* entry_of(noise_path path) {
  for (const path_entry& e : path_table)
    if (e.path == path) return &e;
  return nullptr;
}

bool noise_path_available(noise_path path) {
  const path_entry* e = entry_of(path);
  return e != nullptr && e->runs();
}

noise_path noise_path_best() {
  noise_path best = noise_path::scalar;
  for (const path_entry& e : path_table)
    if (e.runs()) best = e.path;
  return best;
}

// An unknown name or a path the machine lacks is ignored: the output is the
// same on every path, so a name is only a way to exercise each one.
noise_path noise_path_chosen(const char* name) {
  noise_path path;
  if (name != nullptr && noise_path_from_name(name, path) && noise_path_available(path)) return path;
  return noise_path_best();
}

bool noise_path_from_name(const char* name, noise_path& path) {
  for (int i = 0; i < path_count; ++i)
    if (std::strcmp(name, path_names[i]) == 0) {
      path = noise_path(i);
      return true;
    }
  return false;
}

const char* noise_path_name(noise_path path) {
  const int i = int(path);
  return i >= 0 && i < path_count ? path_names[i] : "?";
}

void fill_noise_layer_with(layer_walk walk, float* field, const noise_layer& layer, const blend_rooms& rooms) {
  if (!walkable_period(layer.period_x) || !walkable_period(layer.period_y)) {
    fill_noise_layer_reference(field, layer);
    return;
  }
  noise_layer_plan plan;  // about 44 KiB, on the stack
  plan_layer(plan, layer);
  std::unique_ptr<float[]> x_blends;  // small cells only: made by the walks, at most 2 MiB a thread
  if (has_small_cells(plan)) {
    // Each thread's table in its room where it has one that fits, the
    // others' in one block.
    const size_t floats = x_blend_table_floats(plan);
    const int threads = team_threads(layer.helper);
    auto in_room = [&](int t) { return rooms.room[t] != nullptr && floats <= rooms.floats; };
    int roomless = 0;
    for (int t = 0; t < threads; ++t) roomless += in_room(t) ? 0 : 1;
    if (roomless > 0) x_blends = std::make_unique_for_overwrite<float[]>(floats * size_t(roomless));
    for (int t = 0, next = 0; t < threads; ++t)
      plan.x_blend_table[t] = in_room(t) ? rooms.room[t] : x_blends.get() + floats * size_t(next++);
  }
  // Pieces of rows on the caller and the helpers, as each gets to them; the
  // small-cell walk takes whole cells, which can be longer than a piece.
  const int piece = has_x_blend_tables(plan) ? std::max(layer_chunk_rows, plan.x.cell_length) : layer_chunk_rows;
  in_row_chunks(layer.helper, 0, world_size, piece, [&](int x_first, int x_last) { walk(field, plan, x_first, x_last); });
}

void fill_noise_layer_on(noise_path path, float* field, const noise_layer& layer) {
  fill_noise_layer_in(path, field, layer, nullptr, 0);
}

void fill_noise_layer_in(noise_path path, float* field, const noise_layer& layer, const blend_rooms& rooms) {
  if (!noise_path_available(path)) path = noise_path_best();
  fill_noise_layer_with(entry_of(path)->walk, field, layer, rooms);
}

void fill_noise_layer_in(noise_path path, float* field, const noise_layer& layer, float* spare, size_t spare_floats) {
  blend_rooms rooms;
  rooms.room[0] = spare;
  rooms.floats = spare_floats;
  fill_noise_layer_in(path, field, layer, rooms);
}

}  // namespace vxlforge
