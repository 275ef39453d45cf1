// Terrain synthesis timings: one full-field noise layer (reported per noise
// sample) and the whole build_terrain stage (ten layers plus colouring).
#include <benchmark/benchmark.h>

#include "random/random.h"
#include "terrain/fields.h"
#include "terrain/terrain.h"
#include "world/world.h"

static void bench_fill_noise_layer(benchmark::State& state) {
  float z = 3.27222323f;
  for (auto _ : state) {
    fill_noise_layer(work_field, 64, 64, z, 0, 1);
    benchmark::DoNotOptimize(work_field[12345]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * column_count);
}
BENCHMARK(bench_fill_noise_layer)->Unit(benchmark::kMillisecond);

static void bench_build_terrain(benchmark::State& state) {
  for (auto _ : state) {
    random_seed(1);
    build_terrain();
    benchmark::DoNotOptimize(world_color[voxel_index(256, 256, 0)]);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_build_terrain)->Unit(benchmark::kMillisecond);
