// What vxlview does with a map, timed: decoding a map file into the column
// store (check_vxl alone and read_vxl) and the three preview renderers on
// the decoded world.
//
// The map is the file named by the environment variable VXLVIEW_BENCH_MAP
// when it is set (for example a map written by vxlforge -s 1), else a
// stand-in built here: rolling terrain of heights 0 to 46 with a colour per
// column, like a generated map, and seven 9 x 9 towers of their own colour
// standing 32 levels above it. Its file is about the size of a generated one
// (2.0 MB) and has about as many spans. Once generation is in the tree, the
// seed-1 world (generate_world, generate/generate.h) can stand in instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/map_file.h"
#include "vxl/vxl_reader.h"
#include "vxl/vxl_writer.h"
#include "render/render.h"
#include "world/world.h"

using namespace vxlforge;

// Triangle wave of the given period, 0 .. period / 2.
static int triangle(int t, int period) {
  int phase = t % period;
  return phase < period / 2 ? phase : period - phase;
}

// Gentle slopes (at most one level between neighbours), heights 0 to 46.
static int stand_in_height(int x, int y) {
  return triangle(x + 2 * y, 400) * 23 / 200 + triangle(3 * x + y, 460) * 23 / 230;
}

static world stand_in_world() {
  world w = make_world();
  for (int x = 0; x < world_size; ++x) {
    for (int y = 0; y < world_size; ++y) {
      int h = stand_in_height(x, y);
      w.solid[column_index(x, y)] = (uint64_t(2) << h) - 1;
      w.ground_height[column_index(x, y)] = h;
      set_column_color(w, x, y, make_color(uint32_t(60 + 3 * h), uint32_t(90 + 2 * h), 70));
    }
  }
  for (int k = 0; k < 7; ++k) {
    int cx = 60 + 60 * k, cy = 80 + (k * 97) % 360;
    int top = std::min(60, stand_in_height(cx, cy) + 32);
    for (int x = cx - 4; x <= cx + 4; ++x)
      for (int y = cy - 4; y <= cy + 4; ++y)
        for (int z = 0; z <= top; ++z) set_voxel(w, x, y, z, make_color(200, uint32_t(30 * k), 40));
  }
  w.band = true;
  return w;
}

// The map file's bytes, built once.
static const std::vector<uint8_t>& map_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> file;
    std::string error;
    const char* path = std::getenv("VXLVIEW_BENCH_MAP");
    if (path == nullptr) return encode_map(stand_in_world());
    if (read_map_bytes(path, file, error) != map_bytes_result::ok) {
      std::fprintf(stderr, "view_bench: %s: %s\n", path, error.c_str());
      std::exit(1);
    }
    return file;
  }();
  return bytes;
}

// check_vxl validates only; read_vxl also fills the column store.
static void bench_decode(benchmark::State& state, bool into_world) {
  const std::vector<uint8_t>& bytes = map_bytes();
  vxl_map map;
  std::string error;
  for (auto _ : state) {
    bool ok = into_world ? read_vxl(bytes.data(), bytes.size(), map, error)
                         : check_vxl(bytes.data(), bytes.size(), map.stats, error);
    if (!ok) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(map.stats);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK_CAPTURE(bench_decode, check_vxl, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_decode, read_vxl, true)->Unit(benchmark::kMillisecond);

static void bench_render(benchmark::State& state, image_buffer (*render)(const world&)) {
  const std::vector<uint8_t>& bytes = map_bytes();
  vxl_map map;
  std::string error;
  if (!read_vxl(bytes.data(), bytes.size(), map, error)) state.SkipWithError(error.c_str());
  for (auto _ : state) {
    image_buffer picture = render(map.voxels);
    benchmark::DoNotOptimize(picture.pixels.data());
  }
}
BENCHMARK_CAPTURE(bench_render, top, render_top)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_render, iso, render_iso)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench_render, height, render_height)->Unit(benchmark::kMillisecond);
