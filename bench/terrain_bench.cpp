// Terrain synthesis timings: one full-field noise layer (reported per noise
// sample) and the whole build_terrain stage (ten layers plus colouring).
// Fills and passes run on two threads where the machine has them, so the
// times are wall-clock times.
#include <benchmark/benchmark.h>

#include <vector>

#include "random/random.h"
#include "terrain/fields_reference.h"
#include "terrain/terrain.h"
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
