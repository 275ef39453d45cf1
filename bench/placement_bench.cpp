// The placement stage for many seeds (generate/placement_stage.h) on each
// SIMD path, against the one-seed definition seed by seed
// (generate_placement: the whole MT19937 blocks of the random source, drawn
// one number at a time), over the same blocks of seeds. Each iteration takes
// the next block, so that the branch predictor never sees a block twice.
// Time per seed is the reported time divided by the block (the items/s
// counter gives seeds per second).
//
//   build/release/placement_bench
//   build/release/placement_bench --benchmark_filter=avx512
#include <benchmark/benchmark.h>

#include <vector>

#include "generate/generate.h"
#include "generate/placement_stage.h"

using namespace vxlforge;

namespace {

constexpr size_t block_seeds = 4096;
constexpr uint32_t first_seed = 1000000;

void next_block(std::vector<uint32_t>& seeds, uint32_t& next) {
  for (uint32_t& s : seeds) s = next++;
}

// Times place(seeds, out) over a new block of seeds each iteration.
template <typename place_block>
void time_blocks(benchmark::State& state, place_block place) {
  std::vector<uint32_t> seeds(block_seeds);
  std::vector<tower_sites> out(seeds.size());
  uint32_t next = first_seed;
  for (auto _ : state) {
    state.PauseTiming();
    next_block(seeds, next);
    state.ResumeTiming();
    place(seeds, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(seeds.size()));
}

void placement_stage(benchmark::State& state, noise_path path) {
  if (!noise_path_available(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  time_blocks(state, [&](const std::vector<uint32_t>& seeds, std::vector<tower_sites>& out) {
    generate_placements(seeds.data(), seeds.size(), out.data(), path);
  });
}

void one_seed_definition(benchmark::State& state) {
  time_blocks(state, [](const std::vector<uint32_t>& seeds, std::vector<tower_sites>& out) {
    for (size_t i = 0; i < seeds.size(); ++i) out[i] = generate_placement(seeds[i]);
  });
}

}  // namespace

BENCHMARK_CAPTURE(placement_stage, avx512, noise_path::avx512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(placement_stage, avx2, noise_path::avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK(one_seed_definition)->Unit(benchmark::kMicrosecond);
