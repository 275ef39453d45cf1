// Whole-map timings on the seed-1 world: world generation (into a reused
// world, as a batch tool would, and into a new one each time, as vxlforge
// does), tower construction, span encoding, and the map file write. Parts
// of the work run on two threads where the machine has them, so the times
// are wall-clock times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/map_file.h"
#include "vxl/vxl_writer.h"
#include "random/random.h"
#include "terrain/terrain.h"
#include "towers/placement.h"
#include "generate/generate.h"
#include "world/world.h"

using namespace vxlforge;

static void bench_generate_world(benchmark::State& state) {
  world w;
  for (auto _ : state) {
    generate_world(w, 1);
    benchmark::DoNotOptimize(w.column_color.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_generate_world)->Unit(benchmark::kMillisecond)->UseRealTime();

static void bench_generate_new_world(benchmark::State& state) {
  for (auto _ : state) {
    world w = generate_world(1);
    benchmark::DoNotOptimize(w.column_color.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_generate_new_world)->Unit(benchmark::kMillisecond)->UseRealTime();

// The towers of seed 1 built on its terrain; the copy of the terrain world
// before each build is not timed.
static void bench_build_towers(benchmark::State& state) {
  world terrain = make_world();
  random_source r;
  random_seed(r, 1);
  build_terrain(terrain, r);
  place_towers(terrain, r);
  world w;
  for (auto _ : state) {
    state.PauseTiming();
    w = terrain;
    state.ResumeTiming();
    build_recorded_towers(w);
    benchmark::DoNotOptimize(w.overrides.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_build_towers)->Unit(benchmark::kMillisecond)->UseRealTime();

static void bench_encode_map(benchmark::State& state) {
  const world w = generate_world(1);
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> bytes = encode_map(w);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(bench_encode_map)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding, the temporary file, the flush to disk and the rename.
static void bench_write_map_file(benchmark::State& state) {
  const world w = generate_world(1);
  std::string path = "/tmp/vxlforge_bench_" + std::to_string(getpid()) + ".vxl";
  std::string error;
  for (auto _ : state) {
    if (!write_map_file(w, path.c_str(), error)) state.SkipWithError(error.c_str());
  }
  unlink(path.c_str());
}
BENCHMARK(bench_write_map_file)->Unit(benchmark::kMillisecond)->UseRealTime();
