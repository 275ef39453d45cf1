// Whole-map timings on the seed-1 world: world generation (into a reused
// world, as a batch tool would, and into a new one each time, as vxlforge
// does), a map's bytes on one core, tower construction, span encoding, and
// the map file write. Parts
// of the work run on two threads where the machine has them, so the times
// are wall-clock times.
//
// The towers and the encoder are timed against memory speed: a plain copy
// or fill of the bytes that stage has to read and write, timed in the same
// benchmark, and the counters give that reference's time (`memory_ms`) and
// the fraction of memory speed the stage reaches (`of_memory_speed`,
// reference / stage).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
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

// A map's bytes on one core (threads 1, no file written): the native side
// of the web app's budget for making a map in the page (bench/app).
static void bench_map_bytes_one_core(benchmark::State& state) {
  world w;
  for (auto _ : state) {
    generate_world(w, 1, {.threads = 1});
    std::vector<uint8_t> bytes = encode_map(w);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(bench_map_bytes_one_core)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration: `prepare` (not timed), then `stage` as the timed work
// (manual time). Before the loop, `reference` runs 31 times on its own and
// the median is its time: the same bytes at the speed the machine moves
// them with everything warm. The counters compare the two.
template <class Prepare, class Stage, class Reference>
static void time_against_memory(benchmark::State& state, const Prepare& prepare, const Stage& stage,
                                const Reference& reference) {
  using clock = std::chrono::steady_clock;
  std::vector<double> reference_times;
  for (int i = 0; i < 31; ++i) {
    const clock::time_point t0 = clock::now();
    reference();
    reference_times.push_back(std::chrono::duration<double>(clock::now() - t0).count());
  }
  std::nth_element(reference_times.begin(), reference_times.begin() + 15, reference_times.end());
  const double reference_seconds = reference_times[15];
  double stage_seconds = 0;
  for (auto _ : state) {
    prepare();
    const clock::time_point t0 = clock::now();
    stage();
    const double seconds = std::chrono::duration<double>(clock::now() - t0).count();
    state.SetIterationTime(seconds);
    stage_seconds += seconds;
  }
  state.counters["memory_ms"] = 1e3 * reference_seconds;
  state.counters["of_memory_speed"] = reference_seconds * double(state.iterations()) / stage_seconds;
}

// Reads `size` bytes (a multiple of 8) so that the loads cannot be dropped.
static uint64_t read_bytes(const void* data, size_t size) {
  const uint64_t* words = static_cast<const uint64_t*>(data);
  uint64_t any = 0;
  for (size_t i = 0; i < size / 8; ++i) any |= words[i];
  return any;
}

// The towers of seed 1 built on its terrain; the copy of the terrain world
// before each build is not timed. Memory speed for them: a fill of the bytes
// the towers leave in the world that a terrain world does not have (the
// colour of every override, the solid mask of every column they touch),
// into a buffer that is reused.
static void bench_build_towers(benchmark::State& state) {
  world terrain = make_world();
  random_source r;
  random_seed(r, 1);
  build_terrain(terrain, r);
  place_towers(terrain, r);
  world w = terrain;
  build_recorded_towers(w);
  size_t columns = 0;
  for (uint64_t word : w.override_columns) columns += size_t(std::popcount(word));
  const size_t size = size_t(w.override_count) * sizeof(packed_color) + columns * sizeof(uint64_t);
  const std::unique_ptr<uint8_t[]> fill = std::make_unique<uint8_t[]>(size);
  uint8_t value = 0;
  time_against_memory(
      state, [&] { w = terrain; },
      [&] {
        build_recorded_towers(w);
        benchmark::DoNotOptimize(w.solid.data());
        benchmark::ClobberMemory();
      },
      [&] {
        std::memset(fill.get(), ++value, size);
        benchmark::DoNotOptimize(fill.get());
        benchmark::ClobberMemory();
      });
  state.SetLabel(std::to_string(size) + " bytes written");
}
BENCHMARK(bench_build_towers)->Unit(benchmark::kMillisecond)->UseManualTime();

// Memory speed for the encoder: a copy of the file's size from the world's
// masks into a reused buffer, and a read of the rest of the masks and of
// the column colours (the encoder reads both whole and writes the file).
static void encode_reference(const world& w, uint8_t* out, size_t size) {
  const size_t masks = w.solid.size() * sizeof(uint64_t);
  const size_t copied = std::min(size, masks) / 8 * 8;
  std::memcpy(out, w.solid.data(), copied);
  uint64_t any = read_bytes(reinterpret_cast<const uint8_t*>(w.solid.data()) + copied, masks - copied);
  any |= read_bytes(w.column_color.data(), w.column_color.size() * sizeof(packed_color));
  benchmark::DoNotOptimize(any);
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
}

// encode_map: the file in one new vector, as the library entry returns it.
// The argument: the column pass's lanes (0 none, 1 AVX2, 2 AVX-512).
static void bench_encode_map(benchmark::State& state) {
  const encode_lanes lanes = encode_lanes(state.range(0));
  if (!encode_lanes_available(lanes)) {
    state.SkipWithError("the processor lacks these lanes");
    return;
  }
  const world w = generate_world(1);
  const size_t size = encode_map(w).size();
  const std::unique_ptr<uint8_t[]> copy = std::make_unique<uint8_t[]>(size);
  time_against_memory(
      state, [] {},
      [&] {
        std::vector<uint8_t> bytes = encode_map(w, lanes);
        benchmark::DoNotOptimize(bytes.data());
      },
      [&] { encode_reference(w, copy.get(), size); });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(bench_encode_map)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// encode_map_to on one thread with a sink that only reads the pieces'
// first bytes: the encoder as vxlforge runs it, without the file.
static void bench_encode_map_to(benchmark::State& state) {
  const world w = generate_world(1);
  const size_t size = encode_map(w).size();
  const std::unique_ptr<uint8_t[]> copy = std::make_unique<uint8_t[]>(size);
  uint8_t first = 0;
  const map_sink sink = [&](const uint8_t* data, size_t) {
    first ^= data[0];
    return true;
  };
  time_against_memory(
      state, [] {},
      [&] {
        encode_map_to(w, sink);
        benchmark::DoNotOptimize(first);
      },
      [&] { encode_reference(w, copy.get(), size); });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(bench_encode_map_to)->Unit(benchmark::kMillisecond)->UseManualTime();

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
