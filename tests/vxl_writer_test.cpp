#include "mapfile/vxl_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mapfile/vxl_reader.h"
#include "random/random.h"
#include "tests/test_support.h"
#include "world/world.h"

using bytes = std::vector<uint8_t>;

// A colour for every voxel that differs from its neighbours', so a colour
// taken from the wrong level or column shows.
static packed_color tint(int index) { return 0x80000000u | (uint32_t(index) * 2654435761u >> 8); }

static void tint_every_voxel() {
  for (int i = 0; i < voxel_count; ++i) world_color[i] = tint(i);
}

// Solid levels first..last of column (x, y), in whatever orientation the
// grids are in.
static void set_solid(int x, int y, int first, int last, uint8_t value = 1) {
  for (int z = first; z <= last; ++z) world_solid[voxel_index(x, y, z)] = value;
}

static void set_solid_everywhere(int first, int last) {
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) set_solid(x, y, first, last);
}

static bytes word_bytes(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; }

// Header bytes followed by the colours of the given levels of column (x, y)
// as the grids hold them now.
static bytes span(std::initializer_list<uint8_t> header, int x, int y, std::initializer_list<int> levels) {
  bytes out(header);
  for (int z : levels) {
    bytes w = word_bytes(world_color[voxel_index(x, y, z)]);
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}

static bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

static bytes encoded(int x, int y) {
  uint8_t out[max_column_bytes];
  size_t size = encode_column(x, y, out);
  return bytes(out, out + size);
}

// A fresh directory for the files of one test, removed afterwards.
class vxl_writer_file : public testing::Test {
 protected:
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  test_support::scratch_dir scratch{"vxl_writer"};
  std::string dir = scratch.path().string();
};

// ---- span encoding ------------------------------------------------------------

TEST(vxl_writer, worked_example_column) {
  tint_every_voxel();
  for (int x = 9; x <= 11; ++x)
    for (int y = 9; y <= 11; ++y) {
      set_solid(x, y, 20, 22);
      set_solid(x, y, 50, 63);
    }
  bytes expected = cat({span({3, 20, 20, 0}, 10, 10, {20, 22}), span({0, 50, 50, 23}, 10, 10, {50})});
  EXPECT_EQ(expected.size(), 20u);
  EXPECT_EQ(encoded(10, 10), expected);
}

TEST(vxl_writer, column_two_higher_than_its_neighbours) {
  tint_every_voxel();
  set_solid_everywhere(0, 5);  // generation levels, bottom up
  set_solid(100, 100, 6, 7);
  packed_color level7 = world_color[voxel_index(100, 100, 7)];
  packed_color level6 = world_color[voxel_index(100, 100, 6)];
  paint_band();
  flip_columns();
  EXPECT_EQ(encoded(100, 100), cat({{0, 56, 57, 0}, word_bytes(level7), word_bytes(level6)}));
}

// The edges, top and bottom of the world are not looked at; only an empty
// neighbour inside the grid makes a solid voxel visible. Grids in file
// orientation: level 63 is the bottom.
TEST(vxl_writer, surface_needs_an_empty_neighbour_inside_the_grid) {
  tint_every_voxel();
  set_solid_everywhere(62, 63);
  EXPECT_EQ(is_surface_voxel(5, 5, 63), 0) << "bottom level under a solid voxel";
  EXPECT_EQ(is_surface_voxel(5, 5, 62), 1);
  EXPECT_EQ(is_surface_voxel(0, 0, 63), 0) << "corner column at the bottom";
  EXPECT_EQ(is_surface_voxel(5, 5, 10), 0) << "air";
  EXPECT_EQ(encoded(5, 5), span({0, 62, 62, 0}, 5, 5, {62}));
  EXPECT_EQ(encoded(0, 511), span({0, 62, 62, 0}, 0, 511, {62})) << "edge column";

  world_solid[voxel_index(6, 5, 63)] = 0;  // open the side of (5, 5, 63)
  EXPECT_EQ(is_surface_voxel(5, 5, 63), 1);
  EXPECT_EQ(encoded(5, 5), span({0, 62, 63, 0}, 5, 5, {62, 63}));

  reset_world();
  set_solid_everywhere(63, 63);
  EXPECT_EQ(is_surface_voxel(5, 5, 63), 1) << "open above";

  set_solid_everywhere(0, 63);
  const std::array<int, 3> inside[] = {{0, 0, 0}, {511, 511, 0}, {0, 300, 30}, {511, 7, 63}, {200, 200, 0}};
  for (auto [x, y, z] : inside)
    EXPECT_EQ(is_surface_voxel(x, y, z), 0) << x << ", " << y << ", " << z;
}

// A surface run that reaches the bottom after a hidden stretch becomes the
// top run of a last span that starts at its own air_start; the span before
// it carries no bottom words.
TEST(vxl_writer, visible_run_reaching_the_bottom_after_a_hidden_stretch) {
  tint_every_voxel();
  set_solid_everywhere(40, 63);
  set_solid(6, 5, 60, 63, 0);
  bytes expected = cat({span({2, 40, 40, 0}, 5, 5, {40}), span({0, 60, 63, 60}, 5, 5, {60, 61, 62, 63})});
  EXPECT_EQ(expected.size(), 28u);
  EXPECT_EQ(encoded(5, 5), expected);
}

// Level 0 solid but hidden: its colour is stored as a one-level top run
// (top_start 0, top_end 0), since top_end -1 does not fit a byte.
TEST(vxl_writer, hidden_top_level_is_stored_as_a_one_level_run) {
  tint_every_voxel();
  set_solid_everywhere(0, 63);
  EXPECT_EQ(encoded(5, 5), span({0, 0, 0, 0}, 5, 5, {0}));
  EXPECT_EQ(encoded(0, 0), span({0, 0, 0, 0}, 0, 0, {0}));
  world_solid[voxel_index(6, 5, 1)] = 0;  // level 1 of (5, 5) seen from the side
  EXPECT_EQ(encoded(5, 5), cat({span({3, 0, 0, 0}, 5, 5, {0, 1}), span({0, 2, 1, 2}, 5, 5, {})}));
}

TEST(vxl_writer, band_colours_show_on_solid_surface_voxels) {
  uint8_t word[4];
  write_word32(word, band_color_even);
  EXPECT_EQ(bytes(word, word + 4), (bytes{0xa0, 0xb8, 0xc8, 0x80}));
  write_word32(word, band_color_odd);
  EXPECT_EQ(bytes(word, word + 4), (bytes{0xa0, 0xc0, 0xc0, 0x80}));

  tint_every_voxel();
  set_solid_everywhere(0, 62);  // ground 62: the band level is the top voxel
  packed_color outside_left = world_color[voxel_index(225, 10, 62)];
  packed_color outside_right = world_color[voxel_index(286, 10, 62)];
  paint_band();
  flip_columns();
  EXPECT_EQ(encoded(226, 10), cat({{0, 1, 1, 0}, {0xa0, 0xb8, 0xc8, 0x80}}));
  EXPECT_EQ(encoded(227, 10), cat({{0, 1, 1, 0}, {0xa0, 0xc0, 0xc0, 0x80}}));
  EXPECT_EQ(encoded(285, 511), cat({{0, 1, 1, 0}, {0xa0, 0xc0, 0xc0, 0x80}}));
  EXPECT_EQ(encoded(225, 10), cat({{0, 1, 1, 0}, word_bytes(outside_left)}));
  EXPECT_EQ(encoded(286, 10), cat({{0, 1, 1, 0}, word_bytes(outside_right)}));
}

// ---- whole files ----------------------------------------------------------------

TEST_F(vxl_writer_file, empty_world_is_one_empty_span_per_column) {
  std::string path = dir + "/empty.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(path.c_str(), error)) << error;
  bytes file = test_support::read_file_bytes(path);
  ASSERT_EQ(file.size(), 1048576u);
  for (size_t i = 0; i < file.size(); i += 4)
    ASSERT_EQ(bytes(file.begin() + i, file.begin() + i + 4), (bytes{0x00, 0x40, 0x3f, 0x00})) << "column " << i / 4;
  // The band was painted (and flipped to file level 1) but is not solid.
  EXPECT_EQ(world_color[voxel_index(226, 0, 1)], band_color_even);
}

TEST_F(vxl_writer_file, flat_ground_encodes_every_column_alike_edges_included) {
  tint_every_voxel();
  set_solid_everywhere(0, 5);
  std::vector<packed_color> top(column_count);
  for (int i = 0; i < column_count; ++i) top[i] = world_color[i * 64 + 5];
  std::string path = dir + "/flat.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(path.c_str(), error)) << error;
  bytes file = test_support::read_file_bytes(path);
  ASSERT_EQ(file.size(), 2097152u);
  size_t at = 0;
  for (int y = 0; y < world_size; ++y)
    for (int x = 0; x < world_size; ++x, at += 8)
      ASSERT_EQ(bytes(file.begin() + at, file.begin() + at + 8),
                cat({{0, 58, 58, 0}, word_bytes(top[column_index(x, y)])}))
          << "column (" << x << ", " << y << ")";
}

TEST_F(vxl_writer_file, failures_name_the_path_and_the_reason) {
  struct failure_case {
    std::string path;
    std::string error;
  };
  const failure_case cases[] = {
      {"/nonexistent-vxl-dir/map.vxl", "/nonexistent-vxl-dir/map.vxl: No such file or directory"},
      {dir, dir + ": Is a directory"},
      {dir + "/file/map.vxl", dir + "/file/map.vxl: Not a directory"},
      {"/dev/full", "/dev/full: No space left on device"},
  };
  { std::ofstream(dir + "/file") << "x"; }
  world_solid[voxel_index(1, 1, 0)] = 1;
  int calls = 0;
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(write_map_file(c.path.c_str(), error));
    EXPECT_EQ(error, c.error);
    ++calls;
    // Each call flips the grids exactly once, whatever the outcome.
    EXPECT_EQ(world_solid[voxel_index(1, 1, calls % 2 == 1 ? 63 : 0)], 1);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"file"});
  std::string error;
  EXPECT_TRUE(write_map_file("/dev/null", error)) << error;
}

// A write that fails half way (the file size limit stops it) leaves the
// map that was there untouched and no temporary file behind.
TEST_F(vxl_writer_file, failed_write_keeps_the_existing_map) {
  set_solid_everywhere(0, 5);
  std::string path = dir + "/map.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(path.c_str(), error)) << error;
  bytes good = test_support::read_file_bytes(path);
  ASSERT_EQ(good.size(), 2097152u);

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 100000;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = write_map_file(path.c_str(), error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(error, path + ": File too large");
  EXPECT_EQ(test_support::read_file_bytes(path), good);
  EXPECT_EQ(entries(), std::vector<std::string>{"map.vxl"});
}

TEST_F(vxl_writer_file, replaced_files_keep_their_mode_and_links) {
  mode_t old_mask = umask(022);
  std::string path = dir + "/new.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(path.c_str(), error)) << error;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new map gets 0666 less the umask";

  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_map_file(path.c_str(), error)) << error;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced map keeps its mode";

  std::string link = dir + "/link.vxl";
  ASSERT_EQ(symlink("new.vxl", link.c_str()), 0);
  set_solid(3, 3, 0, 0);
  ASSERT_TRUE(write_map_file(link.c_str(), error)) << error;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_GT(test_support::read_file_bytes(path).size(), 1048576u) << "its target got the new map";

  // A name so long that "<name>.XXXXXX" does not fit the directory.
  std::string long_path = dir + "/" + std::string(250, 'm');
  ASSERT_TRUE(write_map_file(long_path.c_str(), error)) << error;
  EXPECT_GT(test_support::read_file_bytes(long_path).size(), 1048576u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"link.vxl", std::string(250, 'm'), "new.vxl"}));
  umask(old_mask);
}

// ---- round trip -------------------------------------------------------------------

// Worlds built in generation orientation (level 0 at the bottom).
struct round_trip_case {
  const char* name;
  std::function<void()> build;
  int hidden_top_voxels;  // solid hidden voxels at file level 0 the file must keep, -1: any
};

static void build_steps() {
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) set_solid(x, y, 0, (x / 16 + y / 16 * 3) % 63);
}

static void build_hollow_pocket() {
  set_solid_everywhere(0, 40);
  for (int x = 100; x <= 120; ++x)
    for (int y = 100; y <= 110; ++y) set_solid(x, y, 10, 20, 0);
}

static void build_floating_voxels() {
  set_solid_everywhere(0, 5);
  set_solid(50, 60, 30, 30);
  set_solid(0, 0, 63, 63);
  set_solid(511, 511, 62, 63);
}

// A 5 x 5 block solid to the top of the world: the 3 x 3 inside it has a
// hidden top voxel. A lone full column at the edge is visible at the top.
static void build_solid_to_the_top() {
  set_solid_everywhere(0, 30);
  for (int x = 200; x <= 204; ++x)
    for (int y = 300; y <= 304; ++y) set_solid(x, y, 0, 63);
  set_solid(511, 0, 0, 63);
}

static void build_random_blobs() {
  random_seed(20240607);
  set_solid_everywhere(0, 20);
  for (int blob = 0; blob < 400; ++blob) {
    int cx = int(random_between(0, 511)), cy = int(random_between(0, 511)), cz = int(random_between(0, 63));
    int r = int(random_between(1, 6));
    uint8_t value = uint8_t(random_between(0, 1));
    for (int dx = -r; dx <= r; ++dx)
      for (int dy = -r; dy <= r; ++dy)
        for (int dz = -r; dz <= r; ++dz) {
          int x = cx + dx, y = cy + dy, z = cz + dz;
          if (x < 0 || x > 511 || y < 0 || y > 511 || z < 0 || z > 63) continue;
          if (dx * dx + dy * dy + dz * dz < r * r) world_solid[voxel_index(x, y, z)] = value;
        }
  }
}

static void PrintTo(const round_trip_case& c, std::ostream* out) { *out << c.name; }

class vxl_round_trip : public vxl_writer_file, public testing::WithParamInterface<round_trip_case> {};

TEST_P(vxl_round_trip, decodes_to_the_written_world) {
  GetParam().build();
  tint_every_voxel();
  std::string path = dir + "/round.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(path.c_str(), error)) << error;
  vxl_map map;
  ASSERT_TRUE(read_vxl_file(path.c_str(), map, error)) << error;
  // The grids are now in file orientation, as the decoded map is.
  int hidden_top = 0;
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y)
      for (int z = 0; z < world_depth; ++z) {
        int i = voxel_index(x, y, z);
        ASSERT_EQ(map.solid[i], world_solid[i]) << "column (" << x << ", " << y << ") level " << z;
        bool hidden_top_voxel = z == 0 && world_solid[i] == 1 && is_surface_voxel(x, y, z) == 0;
        hidden_top += hidden_top_voxel;
        packed_color expected = is_surface_voxel(x, y, z) == 1 || hidden_top_voxel ? world_color[i] : 0;
        ASSERT_EQ(map.color[i], expected) << "column (" << x << ", " << y << ") level " << z;
      }
  if (GetParam().hidden_top_voxels >= 0) {
    EXPECT_EQ(hidden_top, GetParam().hidden_top_voxels);
  }
}

INSTANTIATE_TEST_SUITE_P(worlds, vxl_round_trip,
                         testing::Values(round_trip_case{"empty", [] {}, 0},
                                         round_trip_case{"flat", [] { set_solid_everywhere(0, 5); }, 0},
                                         round_trip_case{"steps", build_steps, 0},
                                         round_trip_case{"hollow_pocket", build_hollow_pocket, 0},
                                         round_trip_case{"floating_voxels", build_floating_voxels, 0},
                                         round_trip_case{"solid_to_the_top", build_solid_to_the_top, 9},
                                         round_trip_case{"random_blobs", build_random_blobs, -1}),
                         [](const testing::TestParamInfo<round_trip_case>& info) { return info.param.name; });
