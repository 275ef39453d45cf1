// Whole-map timings: world generation, span encoding, the map file write,
// decoding with the reader and the three preview renderers, all on the
// seed-1 world.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mapfile/vxl_reader.h"
#include "mapfile/vxl_writer.h"
#include "random/random.h"
#include "render/render.h"
#include "towers/generate.h"
#include "world/world.h"

static void generate_seed_one() {
  reset_world();
  random_seed(1);
  generate_world();
}

static void bench_generate_world(benchmark::State& state) {
  for (auto _ : state) {
    generate_seed_one();
    benchmark::DoNotOptimize(world_color[voxel_index(256, 256, 0)]);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_generate_world)->Unit(benchmark::kMillisecond);

static void bench_encode_world(benchmark::State& state) {
  generate_seed_one();
  paint_band();
  flip_columns();
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    encode_world(bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(bench_encode_world)->Unit(benchmark::kMillisecond);

// Each call paints, flips and writes; flipping twice per pair of iterations
// keeps the cost the same whichever way up the grids are.
static void bench_write_map_file(benchmark::State& state) {
  generate_seed_one();
  std::string path = "/tmp/vxlforge_bench_" + std::to_string(getpid()) + ".vxl";
  std::string error;
  for (auto _ : state) {
    if (!write_map_file(path.c_str(), error)) state.SkipWithError(error.c_str());
  }
  unlink(path.c_str());
}
BENCHMARK(bench_write_map_file)->Unit(benchmark::kMillisecond);

static std::vector<uint8_t> seed_one_bytes() {
  generate_seed_one();
  std::vector<uint8_t> bytes;
  encode_map(bytes);
  return bytes;
}

static void bench_read_vxl(benchmark::State& state) {
  std::vector<uint8_t> bytes = seed_one_bytes();
  vxl_map map;
  std::string error;
  for (auto _ : state) {
    if (!read_vxl(bytes.data(), bytes.size(), map, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(map.solid.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(bench_read_vxl)->Unit(benchmark::kMillisecond);

static void bench_render(benchmark::State& state, image_buffer (*render)(const vxl_map&)) {
  std::vector<uint8_t> bytes = seed_one_bytes();
  vxl_map map;
  std::string error;
  if (!read_vxl(bytes.data(), bytes.size(), map, error)) state.SkipWithError(error.c_str());
  for (auto _ : state) {
    image_buffer picture = render(map);
    benchmark::DoNotOptimize(picture.pixels.data());
  }
}
BENCHMARK_CAPTURE(bench_render, top, render_top)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_render, iso, render_iso)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_render, height, render_height)->Unit(benchmark::kMillisecond);
