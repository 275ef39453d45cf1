// Noise layer timings, reported as time per noise sample (the per_sample
// counter, printed in ns): each layer kind (plain, shaped, fine) on each code path
// the machine has, the reference fill (one noise3_periodic call per element)
// beside them, and the ten layers of one map in order. Paths the processor
// lacks are skipped with a message. A fill runs on two threads where the
// machine has them, so every time here is wall-clock time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "terrain/noise_layer.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

// The periods, ranges and kinds of the ten layers of one map, in order; the z
// values are arbitrary (the cost of a fill does not depend on z).
const noise_layer map_layers[10] = {
    {2, 2, 3.27222323f, 0, 6, false, 0},       {4, 4, 41.0f, 0, 16, false, 0},
    {8, 8, 12.5f, 0, 20, false, 0},            {16, 16, 60.125f, 0, 12, false, 0},
    {32, 32, 7.75f, 0, 8, true, 0.5f},         {64, 64, 29.0625f, 0, 3, false, 0},
    {64, 64, 50.3f, -1, 1, false, 0},          {32, 32, 0.4f, 0, 1, false, 0},
    {128, 128, 22.9f, 0, 0.2f, false, 0},      {256, 256, 33.33f, 0, 1.0f / 12, false, 0},
};

const noise_layer plain_layer = {64, 64, 3.27222323f, 0, 1, false, 0};
const noise_layer shaped_layer = {32, 32, 12.75f, 0, 8, true, 0.5f};
// Lattice cells of 2 x 2 samples: the walk's per-cell work weighs most here.
const noise_layer fine_layer = {256, 256, 33.33f, 0, 1.0f / 12, false, 0};

void report_per_sample(benchmark::State& state, int64_t samples_per_iteration) {
  state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * double(samples_per_iteration),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

bool skip_unavailable(benchmark::State& state, noise_path path) {
  if (noise_path_available(path)) return false;
  state.SkipWithError("this processor lacks the path");
  return true;
}

void bench_layer(benchmark::State& state, const noise_layer& layer, noise_path path) {
  if (skip_unavailable(state, path)) return;
  std::vector<float> field(column_count);
  for (auto _ : state) {
    fill_noise_layer_on(path, field.data(), layer);
    benchmark::DoNotOptimize(field.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, column_count);
}

void bench_layer_reference(benchmark::State& state, const noise_layer& layer) {
  std::vector<float> field(column_count);
  for (auto _ : state) {
    fill_noise_layer_reference(field.data(), layer);
    benchmark::DoNotOptimize(field.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, column_count);
}

void bench_map_layers(benchmark::State& state, noise_path path) {
  if (skip_unavailable(state, path)) return;
  std::vector<float> field(column_count);
  for (auto _ : state) {
    for (const noise_layer& layer : map_layers) fill_noise_layer_on(path, field.data(), layer);
    benchmark::DoNotOptimize(field.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, 10 * int64_t(column_count));
}

// One of the ten map layers on the widest path, by its place in the map
// (the argument): where the layers' time goes.
void bench_map_layer(benchmark::State& state) {
  const noise_layer& layer = map_layers[state.range(0)];
  std::vector<float> field(column_count);
  for (auto _ : state) {
    fill_noise_layer_on(noise_path_best(), field.data(), layer);
    benchmark::DoNotOptimize(field.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, column_count);
}

}  // namespace

BENCHMARK(bench_map_layer)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer_reference, plain, plain_layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, plain_scalar, plain_layer, noise_path::scalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, plain_sse2, plain_layer, noise_path::sse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, plain_avx2, plain_layer, noise_path::avx2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, plain_avx512, plain_layer, noise_path::avx512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, plain_neon, plain_layer, noise_path::neon)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer_reference, shaped, shaped_layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, shaped_scalar, shaped_layer, noise_path::scalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, shaped_sse2, shaped_layer, noise_path::sse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, shaped_avx2, shaped_layer, noise_path::avx2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, shaped_avx512, shaped_layer, noise_path::avx512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, shaped_neon, shaped_layer, noise_path::neon)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer_reference, fine, fine_layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, fine_scalar, fine_layer, noise_path::scalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, fine_sse2, fine_layer, noise_path::sse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, fine_avx2, fine_layer, noise_path::avx2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, fine_avx512, fine_layer, noise_path::avx512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_layer, fine_neon, fine_layer, noise_path::neon)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_map_layers, scalar, noise_path::scalar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_map_layers, sse2, noise_path::sse2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_map_layers, avx2, noise_path::avx2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_map_layers, avx512, noise_path::avx512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bench_map_layers, neon, noise_path::neon)->Unit(benchmark::kMillisecond)->UseRealTime();
