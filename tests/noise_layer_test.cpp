#include "terrain/noise_layer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "eight_lanes.h"
#include "threads/row_team.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

const noise_path all_paths[] = {noise_path::scalar, noise_path::sse2, noise_path::avx2, noise_path::avx512,
                                noise_path::neon, noise_path::simd128};

std::vector<noise_path> available_paths() {
  std::vector<noise_path> paths;
  for (noise_path p : all_paths)
    if (noise_path_available(p)) paths.push_back(p);
  return paths;
}

std::string describe(const noise_layer& l) {
  char text[160];
  std::snprintf(text, sizeof text, "periods %d x %d, z %a, lo %a, hi %a, %s %a", l.period_x, l.period_y,
                double(l.z), double(l.lo), double(l.hi), l.shaped ? "shaped" : "plain", double(l.shape));
  return text;
}

// One way to fill a layer: a path, or the eight-lane walk on this file's
// own target (tests/eight_lanes.h).
struct layer_fill {
  std::string name;
  noise_path path;
  bool eight_lanes_here;
};

std::vector<layer_fill> layer_fills() {
  std::vector<layer_fill> fills;
  for (noise_path p : available_paths()) fills.push_back({noise_path_name(p), p, false});
  if (eight_lanes::available) fills.push_back({"eight lanes on the baseline target", noise_path::scalar, true});
  return fills;
}

// Fills the layer on every available path and with the eight-lane walk, and
// compares each element's bit pattern with the reference fill; reports the
// first element that differs.
void expect_paths_match_reference(const noise_layer& layer) {
  std::vector<float> reference(column_count), fast(column_count);
  fill_noise_layer_reference(reference.data(), layer.helper == nullptr ? layer : noise_layer{layer.period_x,
      layer.period_y, layer.z, layer.lo, layer.hi, layer.shaped, layer.shape});
  for (const layer_fill& fill : layer_fills()) {
    std::fill(fast.begin(), fast.end(), -12345.0f);
    if (fill.eight_lanes_here) fill_noise_layer_with(eight_lanes::walk, fast.data(), layer);
    else fill_noise_layer_on(fill.path, fast.data(), layer);
    for (int i = 0; i < column_count; ++i) {
      if (std::bit_cast<uint32_t>(fast[i]) != std::bit_cast<uint32_t>(reference[i])) {
        ADD_FAILURE() << fill.name << ", " << describe(layer) << ": element (" << i / world_size << ", "
                      << i % world_size << ") is " << fast[i] << ", reference " << reference[i];
        break;
      }
    }
  }
}

// Restores VXLFORGE_NOISE_PATH after a test that sets it.
struct saved_path_variable {
  std::string value;
  bool was_set;
  saved_path_variable() {
    const char* v = getenv("VXLFORGE_NOISE_PATH");
    was_set = v != nullptr;
    if (was_set) value = v;
  }
  ~saved_path_variable() {
    if (was_set) setenv("VXLFORGE_NOISE_PATH", value.c_str(), 1);
    else unsetenv("VXLFORGE_NOISE_PATH");
  }
};

}  // namespace

// Each build has the portable path and its architecture's SIMD paths, and
// none of another architecture's: a forced path then really runs.
TEST(noise_layer_paths, each_build_has_scalar_and_its_architectures_paths) {
  EXPECT_TRUE(noise_path_available(noise_path::scalar));
#if defined(__x86_64__)
  EXPECT_TRUE(noise_path_available(noise_path::sse2));
  EXPECT_EQ(noise_path_available(noise_path::avx2), bool(__builtin_cpu_supports("avx2")));
  EXPECT_EQ(noise_path_available(noise_path::avx512), bool(__builtin_cpu_supports("avx512f")));
  EXPECT_FALSE(noise_path_available(noise_path::neon));
  EXPECT_FALSE(noise_path_available(noise_path::simd128));
#elif defined(__aarch64__)
  EXPECT_TRUE(noise_path_available(noise_path::neon));
  EXPECT_EQ(noise_path_best(), noise_path::neon);
  for (noise_path p : {noise_path::sse2, noise_path::avx2, noise_path::avx512, noise_path::simd128})
    EXPECT_FALSE(noise_path_available(p)) << noise_path_name(p);
#endif
  for (noise_path p : available_paths()) std::printf("path available: %s\n", noise_path_name(p));
}

// Every period the terrain uses, both layer kinds, with z values whose
// fractions sit at 0, near 0, near 1, at 64 (the largest draw) and in between.
TEST(noise_layer_paths, terrain_periods_match_the_reference) {
  const float z_values[] = {0.0f, 1e-7f, 0.99999994f, 3.27222323f, 17.25f, 40.5f, 63.99999619f, 64.0f};
  for (int32_t period = 2; period <= 256; period *= 2) {
    for (float z : z_values) {
      expect_paths_match_reference({period, period, z, 0, 6, false, 0});
      expect_paths_match_reference({period, period, z, -1, 1, true, 0.5f});
    }
  }
}

// Wraps 1 and 2 and 256 on either axis alone, so rows and columns have
// different cell lengths (four lanes take two rows per step at 256 columns,
// eight lanes two rows at 128 columns and the four-lane walk at 256), and the
// periods that the walk cannot take, which use the reference.
TEST(noise_layer_paths, mixed_and_extreme_periods_match_the_reference) {
  const int32_t periods[][2] = {{1, 1},   {1, 256}, {256, 1}, {2, 256}, {256, 2}, {128, 4},
                                {4, 128}, {256, 128}, {2, 128}, {3, 64}, {64, 3}, {512, 512},
                                {0, 8},   {-4, 4}};
  for (const auto& p : periods) {
    expect_paths_match_reference({p[0], p[1], 5.5f, -1, 1, false, 0});
    expect_paths_match_reference({p[0], p[1], 12.75f, 0, 8, true, 0.5f});
  }
}

// A fill shared with a helper thread, or a team of three, in pieces of rows
// gives the same bits, also where a lattice cell is longer than a piece
// (periods 4 and 8 along x with small cells along y) and where the helpers
// take few pieces or many.
TEST(noise_layer_paths, fills_in_pieces_on_a_helper_match_the_reference) {
  for (int team : {1, 3}) {
    row_helper* helper = start_row_team(team, true);
    if (helper == nullptr) GTEST_SKIP() << "one processor: no helper is started";
    const int32_t periods[][2] = {{2, 2}, {4, 256}, {8, 128}, {8, 256}, {16, 64}, {32, 32}, {64, 4}, {256, 256}};
    for (int round = 0; round < 3; ++round)
      for (const auto& p : periods) expect_paths_match_reference({p[0], p[1], 5.5f, -1, 1, false, 0, helper});
    stop_row_helper(helper);
  }
}

// A fill may make its table of x blends in room the caller lends: the same
// bits as with a table of its own, on every path, the room written where
// the table fits and left alone where it does not (the fill then allocates).
TEST(noise_layer_paths, a_lent_table_gives_the_same_bits) {
  const float untouched = -777.0f;
  const int32_t periods[][2] = {{32, 32}, {256, 256}, {64, 256}};
  std::vector<float> own(column_count), lent(column_count);
  for (noise_path path : available_paths())
    for (const auto& p : periods) {
      const noise_layer layer = {p[0], p[1], 9.25f, 0, 1, false, 0};
      fill_noise_layer_on(path, own.data(), layer);
      for (size_t room : {size_t(column_count), size_t(16)}) {
        std::vector<float> spare(room, untouched);
        fill_noise_layer_in(path, lent.data(), layer, spare.data(), spare.size());
        const std::string what = std::string(noise_path_name(path)) + ", " + describe(layer) + ", room " +
                                 std::to_string(room);
        EXPECT_EQ(std::memcmp(lent.data(), own.data(), own.size() * sizeof(float)), 0) << what;
        const bool written = std::any_of(spare.begin(), spare.end(), [&](float v) { return v != untouched; });
        EXPECT_EQ(written, room == size_t(column_count)) << what;
      }
    }
}

// With a team, each thread's table goes in its own room: the same bits as
// tables of their own, on every path; a room too small, or none, for some
// threads leaves them allocating theirs. A room too small is never written;
// with a room that fits for every thread, some room is written (whichever
// threads took pieces: under load the helpers may take them all).
TEST(noise_layer_paths, rooms_for_each_thread_give_the_same_bits) {
  row_helper* team = start_row_team(3, true);
  if (team == nullptr) GTEST_SKIP() << "one processor: no helper is started";
  const int threads = team_threads(team);
  const float untouched = -777.0f;
  const int32_t periods[][2] = {{32, 32}, {64, 64}, {128, 128}, {256, 256}};
  std::vector<float> own(column_count), roomed(column_count);
  for (noise_path path : available_paths())
    for (const auto& p : periods) {
      const noise_layer alone = {p[0], p[1], 3.75f, 0, 1, false, 0};
      noise_layer shared = alone;
      shared.helper = team;
      fill_noise_layer_on(path, own.data(), alone);
      for (int rooms_given : {threads, 1, threads - 1}) {
        for (size_t room : {size_t(column_count), size_t(16)}) {
          std::vector<std::vector<float>> room_store(size_t(threads), std::vector<float>(room, untouched));
          blend_rooms rooms;
          rooms.floats = room;
          for (int t = 0; t < rooms_given; ++t) rooms.room[t] = room_store[size_t(t)].data();
          std::fill(roomed.begin(), roomed.end(), -12345.0f);
          fill_noise_layer_in(path, roomed.data(), shared, rooms);
          const std::string what = std::string(noise_path_name(path)) + ", " + describe(alone) + ", " +
                                   std::to_string(rooms_given) + " rooms of " + std::to_string(room);
          EXPECT_EQ(std::memcmp(roomed.data(), own.data(), own.size() * sizeof(float)), 0) << what;
          bool any_written = false;
          for (const std::vector<float>& r : room_store)
            any_written = any_written || std::any_of(r.begin(), r.end(), [&](float v) { return v != untouched; });
          if (room != size_t(column_count)) {
            EXPECT_FALSE(any_written) << what;
          } else if (rooms_given == threads) {
            EXPECT_TRUE(any_written) << what;
          }
        }
      }
    }
  stop_row_helper(team);
}

// Random z, bounds and shapes, including bounds the wrong way round and
// negative shapes, with a fixed seed so that a failure repeats.
TEST(noise_layer_paths, random_layers_match_the_reference) {
  std::mt19937 random(20240917u);
  std::uniform_real_distribution<float> z_draw(0.0f, 64.0f), bound(-40.0f, 40.0f), shape(-2.0f, 2.0f);
  std::uniform_int_distribution<int> log_period(0, 8);
  for (int i = 0; i < 24; ++i) {
    noise_layer layer = {int32_t(1) << log_period(random), int32_t(1) << log_period(random), z_draw(random),
                         bound(random), bound(random), i % 2 == 1, shape(random)};
    expect_paths_match_reference(layer);
  }
}

TEST(noise_layer_paths, the_environment_forces_a_path) {
  saved_path_variable saved;
  const noise_path best = noise_path_best();
  unsetenv("VXLFORGE_NOISE_PATH");
  EXPECT_EQ(noise_path_request(), nullptr);
  EXPECT_EQ(noise_path_chosen(noise_path_request()), best);
  for (noise_path p : all_paths) {
    setenv("VXLFORGE_NOISE_PATH", noise_path_name(p), 1);
    EXPECT_EQ(noise_path_chosen(noise_path_request()), noise_path_available(p) ? p : best) << noise_path_name(p);
  }
  const char* unknown[] = {"", "AVX2", "sse", "avx2 ", "fastest"};
  for (const char* value : unknown) {
    setenv("VXLFORGE_NOISE_PATH", value, 1);
    EXPECT_EQ(noise_path_chosen(noise_path_request()), best) << "'" << value << "'";
  }
}

TEST(noise_layer_paths, names_round_trip) {
  for (noise_path p : all_paths) {
    noise_path parsed = noise_path::scalar;
    ASSERT_TRUE(noise_path_from_name(noise_path_name(p), parsed)) << noise_path_name(p);
    EXPECT_EQ(parsed, p);
  }
  noise_path untouched = noise_path::sse2;
  EXPECT_FALSE(noise_path_from_name("NEON", untouched));
  EXPECT_FALSE(noise_path_from_name("altivec", untouched));
  EXPECT_EQ(untouched, noise_path::sse2);
}
