// Terrain synthesis timings: one full-field noise layer (reported per noise
// sample), each of the terrain's whole-field passes on its own, and the
// whole build_terrain stage (ten layers plus the passes). Everything runs
// on the caller's thread alone; the times are wall-clock times.
//
// The pass benchmarks run on each path (bench_pass_color/avx2 and so on; a
// path the processor lacks shows as skipped) over the fields of seed 1,
// made once before timing:
//   octave_sum    the five shifted sums of the octaves (add_shifted_rows)
//   extremes      the minimum and maximum scan of the octave sum
//   height        the height pass: minimum, limit, lowering, overlay, columns
//   detail_sum    the three sums of the detail layers (add_scaled_rows)
//   color         the colour pass of every column (color_rows)
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "random/random.h"
#include "terrain/fields_reference.h"
#include "terrain/terrain.h"
#include "terrain/terrain_reference.h"
#include "terrain/detail/terrain_lanes.h"
#include "world/world.h"

using namespace vxlforge;

static void bench_fill_noise_layer(benchmark::State& state) {
  std::vector<float> field(column_count);
  float z = 3.27222323f;
  for (auto _ : state) {
    fill_noise_layer(field.data(), 64, 64, z, 0, 1);
    benchmark::DoNotOptimize(field[12345]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * column_count);
}
BENCHMARK(bench_fill_noise_layer)->Unit(benchmark::kMillisecond)->UseRealTime();

static void bench_build_terrain(benchmark::State& state) {
  world w = make_world();
  terrain_fields f = make_terrain_fields();
  random_source r;
  for (auto _ : state) {
    random_seed(r, 1);
    build_terrain(w, r, f);
    benchmark::DoNotOptimize(w.column_color.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_build_terrain)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// The inputs of the passes, from one build of seed 1: two noise layers, the
// height after the octaves and after the height pass, a world to write.
struct pass_inputs {
  std::vector<float> layer, other, octave_sum, height;
  world w = make_world();
};

pass_inputs& inputs() {
  static pass_inputs* in = [] {
    pass_inputs* p = new pass_inputs;
    p->layer.assign(column_count, 0);
    fill_noise_layer(p->layer.data(), 64, 64, 3.27222323f, 0, 3);
    p->other.assign(column_count, 0);
    fill_noise_layer(p->other.data(), 32, 32, 12.75f, 0, 1);
    terrain_fields f = make_terrain_fields();
    random_source r;
    random_seed(r, 1);
    sum_octave_layers(f, r);
    p->octave_sum = f.height_field;
    random_seed(r, 1);
    build_terrain(p->w, r, f);
    p->height = f.height_field;
    return p;
  }();
  return *in;
}

bool skip_unavailable(benchmark::State& state, noise_path path) {
  if (noise_path_available(path)) return false;
  state.SkipWithError("this processor lacks the path");
  return true;
}

}  // namespace

static void bench_pass_octave_sum(benchmark::State& state, noise_path path) {
  if (skip_unavailable(state, path)) return;
  pass_inputs& in = inputs();
  const terrain_kernels& k = terrain_kernels_on(path);
  std::vector<float> sum = in.octave_sum, layer = in.layer;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) k.add_shifted_rows(layer.data(), sum.data(), 30 + i, 435 + i, 0, world_size);
    benchmark::DoNotOptimize(layer.data());
    benchmark::ClobberMemory();
  }
}

static void bench_pass_extremes(benchmark::State& state, noise_path path) {
  if (skip_unavailable(state, path)) return;
  pass_inputs& in = inputs();
  const terrain_kernels& k = terrain_kernels_on(path);
  for (auto _ : state) {
    float lo, hi;
    k.field_extremes(in.octave_sum.data(), lo, hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
}

static void bench_pass_height(benchmark::State& state, noise_path path) {
  if (skip_unavailable(state, path)) return;
  pass_inputs& in = inputs();
  const terrain_kernels& k = terrain_kernels_on(path);
  std::vector<float> height = in.octave_sum;
  const height_steps steps{21.4469395, false, 1.0, 3.0784293506};
  for (auto _ : state) {
    state.PauseTiming();
    height = in.octave_sum;
    state.ResumeTiming();
    k.height_rows(height.data(), in.other.data(), steps, in.w.ground_height.data(), in.w.solid.data(), 0,
                     world_size);
    benchmark::ClobberMemory();
  }
}

static void bench_pass_detail_sum(benchmark::State& state, noise_path path) {
  if (skip_unavailable(state, path)) return;
  pass_inputs& in = inputs();
  const terrain_kernels& k = terrain_kernels_on(path);
  std::vector<float> work = in.other, height = in.octave_sum;
  for (auto _ : state) {
    k.add_scaled_rows(work.data(), in.layer.data(), 1, 0, world_size);
    k.add_scaled_rows(work.data(), in.layer.data(), 1, 0, world_size);
    k.add_scaled_rows(height.data(), work.data(), 1, 0, world_size);
    benchmark::ClobberMemory();
  }
}

static void bench_pass_color(benchmark::State& state, noise_path path) {
  if (skip_unavailable(state, path)) return;
  pass_inputs& in = inputs();
  const terrain_kernels& k = terrain_kernels_on(path);
  std::vector<packed_color> colors(column_count);
  for (auto _ : state) {
    k.color_rows(in.height.data(), in.w.ground_height.data(), colors.data(), 0, world_size);
    benchmark::ClobberMemory();
  }
}

// Each pass on each path, as bench_pass_<pass>/<path>.
static const bool passes_registered = [] {
  const std::pair<const char*, void (*)(benchmark::State&, noise_path)> passes[] = {
      {"bench_pass_octave_sum", bench_pass_octave_sum}, {"bench_pass_extremes", bench_pass_extremes},
      {"bench_pass_height", bench_pass_height},         {"bench_pass_detail_sum", bench_pass_detail_sum},
      {"bench_pass_color", bench_pass_color}};
  for (const auto& [name, pass] : passes)
    for (noise_path path : {noise_path::scalar, noise_path::sse2, noise_path::avx2, noise_path::avx512, noise_path::neon})
      benchmark::RegisterBenchmark((std::string(name) + "/" + noise_path_name(path)).c_str(), pass, path)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
  return true;
}();
