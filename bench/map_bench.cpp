// Whole-map timings on the seed-1 world: world generation (into a reused
// world, as a batch tool would, and into a new one each time, as vxlforge
// does), span encoding, and the map file write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mapfile/vxl_writer.h"
#include "towers/generate.h"
#include "world/world.h"

static void bench_generate_world(benchmark::State& state) {
  world w;
  for (auto _ : state) {
    generate_world(w, 1, false);
    benchmark::DoNotOptimize(w.column_color.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_generate_world)->Unit(benchmark::kMillisecond);

static void bench_generate_new_world(benchmark::State& state) {
  for (auto _ : state) {
    world w = generate_world(1, false);
    benchmark::DoNotOptimize(w.column_color.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_generate_new_world)->Unit(benchmark::kMillisecond);

static void bench_encode_map(benchmark::State& state) {
  const world w = generate_world(1, false);
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> bytes = encode_map(w);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(bench_encode_map)->Unit(benchmark::kMillisecond);

// Encoding, the temporary file, the flush to disk and the rename.
static void bench_write_map_file(benchmark::State& state) {
  const world w = generate_world(1, false);
  std::string path = "/tmp/vxlforge_bench_" + std::to_string(getpid()) + ".vxl";
  std::string error;
  for (auto _ : state) {
    if (!write_map_file(w, path.c_str(), error)) state.SkipWithError(error.c_str());
  }
  unlink(path.c_str());
}
BENCHMARK(bench_write_map_file)->Unit(benchmark::kMillisecond);
