#include "terrain/noise_layer.h"

#include <cstring>

#include "terrain/detail/noise_lanes.h"
#include "world/row_halves.h"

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

static void plan_layer(noise_layer_plan& plan, const noise_layer& layer) {
  plan_axis(plan.x, layer.period_x);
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

bool noise_path_available(noise_path path) {
  switch (path) {
    case noise_path::scalar:
      return true;
#if defined(__x86_64__)
    case noise_path::sse2:
      return true;
    case noise_path::avx2:
      return __builtin_cpu_supports("avx2");
#else
    case noise_path::sse2:
    case noise_path::avx2:
      return false;
#endif
  }
  return false;
}

noise_path noise_path_best() {
  if (noise_path_available(noise_path::avx2)) return noise_path::avx2;
  if (noise_path_available(noise_path::sse2)) return noise_path::sse2;
  return noise_path::scalar;
}

struct path_name {
  noise_path path;
  const char* name;
};

static const path_name path_names[] = {
    {noise_path::scalar, "scalar"}, {noise_path::sse2, "sse2"}, {noise_path::avx2, "avx2"}};

bool noise_path_from_name(const char* name, noise_path& path) {
  for (const path_name& p : path_names)
    if (std::strcmp(name, p.name) == 0) {
      path = p.path;
      return true;
    }
  return false;
}

const char* noise_path_name(noise_path path) {
  for (const path_name& p : path_names)
    if (p.path == path) return p.name;
  return "?";
}

void fill_noise_layer_on(noise_path path, float* field, const noise_layer& layer) {
  if (!walkable_period(layer.period_x) || !walkable_period(layer.period_y)) {
    fill_noise_layer_reference(field, layer);
    return;
  }
  if (!noise_path_available(path)) path = noise_path_best();
  noise_layer_plan plan;  // about 44 KiB, on the stack: a fill allocates nothing
  plan_layer(plan, layer);
  void (*walk)(float*, const noise_layer_plan&, int, int) = fill_planned_layer_scalar;
#if defined(__x86_64__)
  if (path == noise_path::avx2) walk = fill_planned_layer_avx2;
  if (path == noise_path::sse2) walk = fill_planned_layer_sse2;
#endif
  // The two halves of the rows on two threads, when a half is whole cells.
  const int middle = layer.two_threads && plan.x.cell_length <= world_size / 2 ? world_size / 2 : world_size;
  in_two_halves(0, middle, world_size, [&](int x_first, int x_last) { walk(field, plan, x_first, x_last); });
}

}  // namespace vxlforge
