// Whole runs: the vxlforge program in a subprocess, and generation followed by
// the writer in this process, read back through the map reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "files/map_file.h"
#include "vxl/vxl_reader.h"
#include "vxl/vxl_writer.h"
#include "generate/generate.h"
#include "towers/detail/placement_parts.h"
#include "towers/placement.h"
#include "tests/test_support.h"
#include "world/surface.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

namespace fs = std::filesystem;

class full_run : public testing::Test {
 protected:
  test_support::scratch_dir scratch{"vxlforge_full_run"};
  fs::path dir = scratch.path();

  // Runs vxlforge with `args` in the scratch dir; returns the exit status (-1
  // if it did not exit normally) and, when asked, its standard output. Its
  // standard error is passed on to the test's own.
  int run(const std::vector<std::string>& args, std::string* output = nullptr) {
    test_support::program_run r = test_support::run_program(VXLFORGE_BIN, args, {.working_directory = dir});
    std::cerr << r.err;
    if (output != nullptr) *output = r.out;
    return r.exit_code;
  }

  std::vector<uint8_t> read_bytes(const std::string& name) { return test_support::read_file_bytes(dir / name); }
};

bool in_start_region(int x, int y) {
  if (x == 128 && y >= 128 && y <= 383) return true;
  if ((y == 128 || y == 384) && x >= 16 && x <= 127) return true;
  if (x == 384 && y >= 128 && y <= 383) return true;
  if ((y == 128 || y == 384) && x >= 384 && x <= 495) return true;
  return false;
}

packed_color start_region_color(int x) { return x <= 128 ? start_region_blue : start_region_green; }

// Byte offsets of every span header of the column stored from `begin`.
std::vector<size_t> span_header_offsets(const std::vector<uint8_t>& file, size_t begin) {
  std::vector<size_t> offsets;
  size_t at = begin;
  while (at + 4 <= file.size()) {
    offsets.push_back(at);
    if (file[at] == 0) break;
    at += 4 * size_t(file[at]);
  }
  return offsets;
}

// Solid with an empty neighbour inside the grid, voxel by voxel (the writer
// works on whole column masks).
bool is_surface(const world& w, int x, int y, int z) {
  if (!voxel_solid(w, x, y, z)) return false;
  if (x > 0 && !voxel_solid(w, x - 1, y, z)) return true;
  if (x < 511 && !voxel_solid(w, x + 1, y, z)) return true;
  if (y > 0 && !voxel_solid(w, x, y - 1, z)) return true;
  if (y < 511 && !voxel_solid(w, x, y + 1, z)) return true;
  if (z > 0 && !voxel_solid(w, x, y, z - 1)) return true;
  if (z < 63 && !voxel_solid(w, x, y, z + 1)) return true;
  return false;
}

}  // namespace

TEST_F(full_run, same_seed_gives_identical_files) {
  std::string output;
  ASSERT_EQ(run({"-s", "1", "-o", "a.vxl"}, &output), 0);
  EXPECT_EQ(output, "Generating to 'a.vxl' using seed '1'\nFinished\n");
  ASSERT_EQ(run({"-s1", "-oa2.vxl"}), 0);
  std::vector<uint8_t> a = read_bytes("a.vxl");
  std::vector<uint8_t> b = read_bytes("a2.vxl");
  EXPECT_GT(a.size(), 1048576u);  // more than the map of an empty world
  EXPECT_TRUE(a == b) << "sizes " << a.size() << " and " << b.size();
}

TEST_F(full_run, start_regions_change_only_colour_words_of_painted_columns) {
  ASSERT_EQ(run({"-s", "151", "-o", "plain.vxl"}), 0);
  ASSERT_EQ(run({"-d", "-s", "151", "-o", "regions.vxl"}), 0);
  std::vector<uint8_t> plain = read_bytes("plain.vxl");
  std::vector<uint8_t> regions = read_bytes("regions.vxl");
  ASSERT_EQ(plain.size(), regions.size());
  vxl_map plain_map, regions_map;
  std::string error;
  ASSERT_TRUE(read_vxl(plain.data(), plain.size(), plain_map, error)) << error;
  ASSERT_TRUE(read_vxl(regions.data(), regions.size(), regions_map, error)) << error;
  ASSERT_TRUE(plain_map.column_offset == regions_map.column_offset);
  ASSERT_TRUE(plain_map.voxels.solid == regions_map.voxels.solid);

  int painted_words_changed = 0;
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) {
      size_t begin = plain_map.column_offset[y * 512 + x];
      size_t end = plain_map.column_offset[y * 512 + x + 1];
      std::vector<size_t> headers = span_header_offsets(plain, begin);
      for (size_t h : headers) {
        ASSERT_EQ(std::vector<uint8_t>(plain.begin() + h, plain.begin() + h + 4),
                  std::vector<uint8_t>(regions.begin() + h, regions.begin() + h + 4))
            << "span header at byte " << h << " of column (" << x << ", " << y << ")";
      }
      bool painted = in_start_region(x, y);
      for (size_t at = begin; at < end; ++at) {
        if (plain[at] == regions[at]) continue;
        ASSERT_TRUE(painted) << "byte " << at << " differs in unpainted column (" << x << ", " << y
                             << ")\n" << describe_column(regions.data(), begin, end);
      }
      // Every colour the -d map stores in a painted column is the region's.
      for (int z = 0; z < 64; ++z) {
        if (!painted || (stored_levels(regions_map.voxels, x, y) >> z & 1u) == 0) continue;
        packed_color plain_color = voxel_color(plain_map.voxels, x, y, z);
        packed_color regions_color = voxel_color(regions_map.voxels, x, y, z);
        ASSERT_EQ(regions_color, start_region_color(x)) << "column (" << x << ", " << y << ") level " << z;
        painted_words_changed += plain_color != regions_color;
      }
    }
  }
  EXPECT_GT(painted_words_changed, 2 * (256 + 2 * 112));  // at least each column's top voxel
}

TEST_F(full_run, without_seed_writes_a_valid_map) {
  std::string output;
  ASSERT_EQ(run({"-o", "clock.vxl"}, &output), 0);
  EXPECT_EQ(output.rfind("Generating to 'clock.vxl' using seed '", 0), 0u) << output;
  EXPECT_NE(output.find("'\nFinished\n"), std::string::npos) << output;
  std::vector<uint8_t> map = read_bytes("clock.vxl");
  vxl_stats stats;
  std::string error;
  EXPECT_TRUE(check_vxl(map.data(), map.size(), stats, error)) << error;
  EXPECT_GT(map.size(), 1048576u);
}

TEST_F(full_run, generation_places_the_known_towers_on_real_terrain) {
  // build_terrain takes exactly 23 draws, so with the real terrain the sites
  // are those the placement stream gives.
  world w = generate_world(0);
  const int expected[7][2] = {{311, 224}, {179, 226}, {333, 331}, {249, 124},
                              {217, 330}, {401, 98},  {415, 206}};
  ASSERT_EQ(w.tower_count, 7);
  EXPECT_EQ(w.placement_attempts, 123);
  for (int k = 0; k < 7; ++k) {
    const tower& t = w.tower_list[k];
    EXPECT_EQ(t.x, expected[k][0]) << "tower " << k;
    EXPECT_EQ(t.y, expected[k][1]) << "tower " << k;
    int top = w.ground_height[column_index(expected[k][0], expected[k][1])] + 32;
    EXPECT_EQ(t.top_level, top > 60 ? 60 : top) << "tower " << k;
    // The tower's own colour stands at its rim, 7 columns out on t + 2.
    EXPECT_EQ(voxel_color(w, t.x + 7, t.y, t.top_level + 2), tower_palette_color(k)) << "tower " << k;
    EXPECT_EQ(voxel_solid(w, t.x + 7, t.y, t.top_level + 2), 1) << "tower " << k;
  }
  EXPECT_TRUE(w.band);
}

TEST_F(full_run, written_map_decodes_to_the_generated_world) {
  const world w = generate_world(1, {.start_regions = true});
  fs::path path = dir / "round.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(w, path.c_str(), error)) << error;
  vxl_map map;
  ASSERT_TRUE(read_vxl_file(path.c_str(), map, error)) << error;

  int surface_count = 0;
  for (int x = 0; x < 512; ++x) {
    for (int y = 0; y < 512; ++y) {
      for (int z = 0; z < 64; ++z) {
        ASSERT_EQ(voxel_solid(map.voxels, x, y, z), voxel_solid(w, x, y, z)) << "column (" << x << ", " << y << ") level " << z;
        if (!is_surface(w, x, y, z)) continue;
        ++surface_count;
        packed_color expected = stored_voxel_color(w, x, y, z);
        if (z == 62 && x >= 226 && x <= 285) expected = x % 2 == 0 ? band_color_even : band_color_odd;
        ASSERT_EQ(voxel_color(map.voxels, x, y, z), expected) << "column (" << x << ", " << y << ") level " << z;
      }
    }
  }
  EXPECT_EQ(uint32_t(surface_count), map.stats.color_word_count);
}

// Sanitizer builds reserve far more memory than the limit below allows
// before the program starts.
constexpr bool memory_limit_works = !test_support::sanitized_build;

// Memory that runs out (the process's data limit set to 2 MiB, less than the
// world alone needs; vxlforge is linked statically, so an allocation hook
// preloaded into it would not reach its allocator) ends the run with exit
// code 1 and one line naming it, not with an abort, and leaves the old map as
// it was with nothing beside it.
TEST_F(full_run, running_out_of_memory_ends_with_exit_code_1) {
  if (!memory_limit_works) GTEST_SKIP() << "a sanitizer's own reservations exceed the limit";
  test_support::write_file_bytes(dir / "m.vxl", {'o', 'l', 'd'});
  test_support::program_run r = test_support::run_program(
      VXLFORGE_BIN, {"-s", "1", "-o", "m.vxl"}, {.working_directory = dir, .shell_prefix = "ulimit -d 2048"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("vxlforge: out of memory"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(read_bytes("m.vxl"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"m.vxl"});
}

// The run's heap is laid out and offered for huge pages (app/run.cpp), so
// the about 12 MiB of blocks a run makes cost a few faults per 2 MiB page
// beyond those of the program's start. In small pages they would cost one
// per 4 KiB, and a heap that straddles a huge page's boundary keeps small
// pages at its ends, where the allocator writes, which a run then faults in
// one by one (how many depends on where the break starts, which the system
// chooses at random: the median of several runs is taken).
constexpr long heap_fault_bound = 120;  // minor page faults beyond the start's

// The minor page faults of one run of vxlforge with `args` (its own usage,
// from wait4), or -1 when it did not run or failed.
long run_minor_faults(std::vector<std::string> words) {
  words.insert(words.begin(), VXLFORGE_BIN);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? long(usage.ru_minflt) : -1;
}

long median_minor_faults(const std::vector<std::string>& args, int runs) {
  std::vector<long> faults;
  for (int i = 0; i < runs; ++i) faults.push_back(run_minor_faults(args));
  std::sort(faults.begin(), faults.end());
  return faults.front() < 0 ? -1 : faults[faults.size() / 2];
}

TEST_F(full_run, the_heap_is_faulted_in_as_huge_pages) {
  if (test_support::sanitized_build) GTEST_SKIP() << "a sanitizer's allocator lays out its own heap";
  const std::string huge_pages = test_support::read_file_text("/sys/kernel/mm/transparent_hugepage/enabled");
  if (huge_pages.find("[always]") == std::string::npos && huge_pages.find("[madvise]") == std::string::npos)
    GTEST_SKIP() << "no transparent huge pages for regions that ask on this system ('" << huge_pages << "')";
  const long start = median_minor_faults({"-h"}, 3);
  const long run = median_minor_faults({"-s", "1", "-o", (dir / "faults.vxl").string()}, 5);
  ASSERT_GE(start, 0) << "vxlforge -h did not run";
  ASSERT_GE(run, 0) << "vxlforge did not write its map";
  EXPECT_LT(run - start, heap_fault_bound) << "minor page faults: " << run << " in a run, " << start << " to start";
}
