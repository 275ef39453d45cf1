#include "files/map_file.h"
#include "vxl/vxl_writer.h"

#include "vxl/detail/encode_column.h"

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
#include <iterator>
#include <string>
#include <vector>

#include "vxl/vxl_reader.h"
#include "random/random.h"
#include "tests/test_support.h"
#include "world/surface.h"
#include "world/world.h"

using namespace vxlforge;

using bytes = std::vector<uint8_t>;

// 1 when level z of column (x, y) is a surface voxel (world/surface.h).
static int surface_level(const world& w, int x, int y, int z) { return int(surface_mask(w, x, y) >> z & 1u); }

// A colour for every voxel that differs from its neighbours', so a colour
// taken from the wrong level or column shows.
static packed_color tint(int index) { return 0x80000000u | (uint32_t(index) * 2654435761u >> 8); }

// A fresh empty world for each test. Levels are world levels (0 = bottom)
// unless a name says "file": file level L is world level 63 - L.
class vxl_writer : public testing::Test {
 protected:
  // Every column its own colour, and every level of the listed columns its own.
  void tint_columns() {
    for (int x = 0; x < world_size; ++x)
      for (int y = 0; y < world_size; ++y) set_column_color(w, x, y, tint(voxel_index(x, y, 0)));
  }
  void tint_levels(int x, int y) {
    for (int z = 0; z < world_depth; ++z) set_voxel_color(w, x, y, z, tint(voxel_index(x, y, z)));
  }

  void set_solid(int x, int y, int first, int last, bool value = true) {
    for (int z = first; z <= last; ++z) {
      uint64_t bit = uint64_t(1) << z;
      uint64_t& m = w.solid[column_index(x, y)];
      m = value ? m | bit : m & ~bit;
    }
  }
  void set_solid_file(int x, int y, int first, int last, bool value = true) {
    set_solid(x, y, world_depth - 1 - last, world_depth - 1 - first, value);
  }
  void set_solid_everywhere(int first, int last) {
    for (int x = 0; x < world_size; ++x)
      for (int y = 0; y < world_size; ++y) set_solid(x, y, first, last);
  }
  void set_solid_file_everywhere(int first, int last) {
    set_solid_everywhere(world_depth - 1 - last, world_depth - 1 - first);
  }

  // Header bytes followed by the colours of the given file levels of column (x, y).
  bytes span(std::initializer_list<uint8_t> header, int x, int y, std::initializer_list<int> file_levels) const {
    bytes out(header);
    for (int level : file_levels) {
      packed_color c = voxel_color(w, x, y, world_depth - 1 - level);
      out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
    }
    return out;
  }

  bytes encoded(int x, int y) const {
    uint8_t out[max_column_bytes];
    size_t size = encode_column(w, x, y, out);
    return bytes(out, out + size);
  }

  world w = make_world();
};

static bytes word_bytes(uint32_t w) { return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)}; }

static bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A fresh directory for the files of one test, removed afterwards.
class vxl_writer_file : public vxl_writer {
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

TEST_F(vxl_writer, worked_example_column) {
  tint_columns();
  tint_levels(10, 10);
  for (int x = 9; x <= 11; ++x)
    for (int y = 9; y <= 11; ++y) {
      set_solid_file(x, y, 20, 22);
      set_solid_file(x, y, 50, 63);
    }
  bytes expected = cat({span({3, 20, 20, 0}, 10, 10, {20, 22}), span({0, 50, 50, 23}, 10, 10, {50})});
  EXPECT_EQ(expected.size(), 20u);
  EXPECT_EQ(encoded(10, 10), expected);
}

TEST_F(vxl_writer, column_two_higher_than_its_neighbours) {
  tint_columns();
  tint_levels(100, 100);
  set_solid_everywhere(0, 5);
  set_solid(100, 100, 6, 7);
  w.band = true;
  packed_color level7 = voxel_color(w, 100, 100, 7);
  packed_color level6 = voxel_color(w, 100, 100, 6);
  ASSERT_NE(level7, level6);
  EXPECT_EQ(encoded(100, 100), cat({{0, 56, 57, 0}, word_bytes(level7), word_bytes(level6)}));
}

// The edges, top and bottom of the world are not looked at; only an empty
// neighbour inside the grid makes a solid voxel visible.
TEST_F(vxl_writer, surface_needs_an_empty_neighbour_inside_the_grid) {
  tint_columns();
  tint_levels(5, 5);
  set_solid_everywhere(0, 1);
  EXPECT_EQ(surface_level(w, 5, 5, 0), 0) << "bottom level under a solid voxel";
  EXPECT_EQ(surface_level(w, 5, 5, 1), 1);
  EXPECT_EQ(surface_level(w, 0, 0, 0), 0) << "corner column at the bottom";
  EXPECT_EQ(surface_level(w, 5, 5, 53), 0) << "air";
  EXPECT_EQ(surface_mask(w, 5, 5), 0x2u);
  EXPECT_EQ(encoded(5, 5), span({0, 62, 62, 0}, 5, 5, {62}));
  EXPECT_EQ(encoded(0, 511), span({0, 62, 62, 0}, 0, 511, {62})) << "edge column";

  set_solid(6, 5, 0, 0, false);  // open the side of (5, 5, 0)
  EXPECT_EQ(surface_level(w, 5, 5, 0), 1);
  EXPECT_EQ(encoded(5, 5), span({0, 62, 63, 0}, 5, 5, {62, 63}));

  w = make_world();
  set_solid_everywhere(0, 0);
  EXPECT_EQ(surface_level(w, 5, 5, 0), 1) << "open above";

  set_solid_everywhere(0, 63);
  const std::array<int, 3> inside[] = {{0, 0, 63}, {511, 511, 63}, {0, 300, 33}, {511, 7, 0}, {200, 200, 63}};
  for (auto [x, y, z] : inside)
    EXPECT_EQ(surface_level(w, x, y, z), 0) << x << ", " << y << ", " << z;
}

// A surface run that reaches the bottom after a hidden stretch becomes the
// top run of a last span that starts at its own air_start; the span before
// it carries no bottom words.
TEST_F(vxl_writer, visible_run_reaching_the_bottom_after_a_hidden_stretch) {
  tint_columns();
  tint_levels(5, 5);
  set_solid_file_everywhere(40, 63);
  set_solid_file(6, 5, 60, 63, false);
  bytes expected = cat({span({2, 40, 40, 0}, 5, 5, {40}), span({0, 60, 63, 60}, 5, 5, {60, 61, 62, 63})});
  EXPECT_EQ(expected.size(), 28u);
  EXPECT_EQ(encoded(5, 5), expected);
}

// File level 0 solid but hidden: its colour is stored as a one-level top run
// (top_start 0, top_end 0), since top_end -1 does not fit a byte.
TEST_F(vxl_writer, hidden_top_level_is_stored_as_a_one_level_run) {
  tint_columns();
  tint_levels(5, 5);
  set_solid_everywhere(0, 63);
  EXPECT_EQ(encoded(5, 5), span({0, 0, 0, 0}, 5, 5, {0}));
  EXPECT_EQ(encoded(0, 0), span({0, 0, 0, 0}, 0, 0, {0}));
  set_solid_file(6, 5, 1, 1, false);  // file level 1 of (5, 5) seen from the side
  EXPECT_EQ(encoded(5, 5), cat({span({3, 0, 0, 0}, 5, 5, {0, 1}), span({0, 2, 1, 2}, 5, 5, {})}));
}

TEST_F(vxl_writer, band_colours_show_on_solid_surface_voxels) {
  // The colour words as the file holds them, least significant byte first.
  auto word_bytes = [](packed_color c) { return bytes{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)}; };
  EXPECT_EQ(word_bytes(band_color_even), (bytes{0xa0, 0xb8, 0xc8, 0x80}));
  EXPECT_EQ(word_bytes(band_color_odd), (bytes{0xa0, 0xc0, 0xc0, 0x80}));

  tint_columns();
  set_solid_everywhere(0, 62);  // ground 62: the band level is the top voxel
  set_voxel_color(w, 226, 10, band_level, 0x80ff0000u);  // a tower voxel under the band
  packed_color outside_left = voxel_color(w, 225, 10, 62);
  packed_color outside_right = voxel_color(w, 286, 10, 62);
  packed_color inside = voxel_color(w, 227, 10, 62);
  EXPECT_EQ(encoded(227, 10), cat({{0, 1, 1, 0}, word_bytes(inside)})) << "band off";
  w.band = true;
  EXPECT_EQ(encoded(226, 10), cat({{0, 1, 1, 0}, {0xa0, 0xb8, 0xc8, 0x80}}));
  EXPECT_EQ(encoded(227, 10), cat({{0, 1, 1, 0}, {0xa0, 0xc0, 0xc0, 0x80}}));
  EXPECT_EQ(encoded(285, 511), cat({{0, 1, 1, 0}, {0xa0, 0xc0, 0xc0, 0x80}}));
  EXPECT_EQ(encoded(225, 10), cat({{0, 1, 1, 0}, word_bytes(outside_left)}));
  EXPECT_EQ(encoded(286, 10), cat({{0, 1, 1, 0}, word_bytes(outside_right)}));
}

// Encoding only reads the world: the same world gives the same bytes however
// often it is encoded, and is left exactly as it was.
TEST_F(vxl_writer, encoding_does_not_change_the_world) {
  tint_columns();
  set_solid_everywhere(0, 30);
  for (int y = 0; y < world_size; ++y) set_voxel(w, 250, y, 40, 0x80ff0000u);
  set_voxel(w, 250, 7, 62, 0x8000ff00u);
  w.band = true;
  const column_vector<uint64_t> solid = w.solid;
  const column_vector<packed_color> columns = w.column_color;
  const uint32_t overrides = w.override_count;
  bytes first = encode_map(w);
  EXPECT_EQ(encode_map(w), first);
  EXPECT_EQ(w.solid, solid);
  EXPECT_EQ(w.column_color, columns);
  EXPECT_EQ(w.override_count, overrides);
  EXPECT_EQ(stored_voxel_color(w, 250, 7, 62), 0x8000ff00u);
  EXPECT_TRUE(w.band);
}

// ---- whole files ----------------------------------------------------------------

TEST_F(vxl_writer_file, empty_world_is_one_empty_span_per_column) {
  w.band = true;  // the band's voxels are air: its colours do not appear
  std::string path = dir + "/empty.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(w, path.c_str(), error)) << error;
  bytes file = test_support::read_file_bytes(path);
  ASSERT_EQ(file.size(), 1048576u);
  for (size_t i = 0; i < file.size(); i += 4)
    ASSERT_EQ(bytes(file.begin() + i, file.begin() + i + 4), (bytes{0x00, 0x40, 0x3f, 0x00})) << "column " << i / 4;
}

TEST_F(vxl_writer_file, flat_ground_encodes_every_column_alike_edges_included) {
  tint_columns();
  set_solid_everywhere(0, 5);
  w.band = true;
  std::vector<packed_color> top(column_count);
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) top[column_index(x, y)] = voxel_color(w, x, y, 5);
  std::string path = dir + "/flat.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(w, path.c_str(), error)) << error;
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
  set_solid(1, 1, 0, 0);
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(write_map_file(w, c.path.c_str(), error));
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"file"});
  std::string error;
  EXPECT_TRUE(write_map_file(w, "/dev/null", error)) << error;
}

// A write that fails half way (the file size limit stops it) leaves the
// map that was there untouched and no temporary file behind.
TEST_F(vxl_writer_file, failed_write_keeps_the_existing_map) {
  set_solid_everywhere(0, 5);
  std::string path = dir + "/map.vxl";
  std::string error;
  ASSERT_TRUE(write_map_file(w, path.c_str(), error)) << error;
  bytes good = test_support::read_file_bytes(path);
  ASSERT_EQ(good.size(), 2097152u);

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 100000;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = write_map_file(w, path.c_str(), error);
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
  ASSERT_TRUE(write_map_file(w, path.c_str(), error)) << error;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new map gets 0666 less the umask";

  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_map_file(w, path.c_str(), error)) << error;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced map keeps its mode";

  std::string link = dir + "/link.vxl";
  ASSERT_EQ(symlink("new.vxl", link.c_str()), 0);
  set_solid(3, 3, 0, 0);
  ASSERT_TRUE(write_map_file(w, link.c_str(), error)) << error;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_GT(test_support::read_file_bytes(path).size(), 1048576u) << "its target got the new map";

  // A name so long that "<name>.XXXXXX" does not fit the directory.
  std::string long_path = dir + "/" + std::string(250, 'm');
  ASSERT_TRUE(write_map_file(w, long_path.c_str(), error)) << error;
  EXPECT_GT(test_support::read_file_bytes(long_path).size(), 1048576u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"link.vxl", std::string(250, 'm'), "new.vxl"}));
  umask(old_mask);
}

// ---- round trip -------------------------------------------------------------------

// Worlds built in generation orientation (level 0 at the bottom).
struct round_trip_case {
  const char* name;
  void (*build)(world& w);
  int hidden_top_voxels;  // solid hidden voxels at file level 0 the file must keep, -1: any
};

static void solid_levels(world& w, int x, int y, int first, int last, bool value = true) {
  for (int z = first; z <= last; ++z) {
    uint64_t bit = uint64_t(1) << z;
    uint64_t& m = w.solid[column_index(x, y)];
    m = value ? m | bit : m & ~bit;
  }
}

static void solid_everywhere(world& w, int first, int last) {
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) solid_levels(w, x, y, first, last);
}

static void build_steps(world& w) {
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) solid_levels(w, x, y, 0, (x / 16 + y / 16 * 3) % 63);
}

static void build_hollow_pocket(world& w) {
  solid_everywhere(w, 0, 40);
  for (int x = 100; x <= 120; ++x)
    for (int y = 100; y <= 110; ++y) solid_levels(w, x, y, 10, 20, false);
}

static void build_floating_voxels(world& w) {
  solid_everywhere(w, 0, 5);
  solid_levels(w, 50, 60, 30, 30);
  solid_levels(w, 0, 0, 63, 63);
  solid_levels(w, 511, 511, 62, 63);
}

// A 5 x 5 block solid to the top of the world: the 3 x 3 inside it has a
// hidden top voxel. A lone full column at the edge is visible at the top.
static void build_solid_to_the_top(world& w) {
  solid_everywhere(w, 0, 30);
  for (int x = 200; x <= 204; ++x)
    for (int y = 300; y <= 304; ++y) solid_levels(w, x, y, 0, 63);
  solid_levels(w, 511, 0, 0, 63);
}

static void build_random_blobs(world& w) {
  random_source r;
  random_seed(r, 20240607);
  solid_everywhere(w, 0, 20);
  for (int blob = 0; blob < 400; ++blob) {
    int cx = int(random_between(r, 0, 511)), cy = int(random_between(r, 0, 511)), cz = int(random_between(r, 0, 63));
    int radius = int(random_between(r, 1, 6));
    bool value = random_between(r, 0, 1) != 0;
    for (int dx = -radius; dx <= radius; ++dx)
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dz = -radius; dz <= radius; ++dz) {
          int x = cx + dx, y = cy + dy, z = cz + dz;
          if (x < 0 || x > 511 || y < 0 || y > 511 || z < 0 || z > 63) continue;
          if (dx * dx + dy * dy + dz * dz < radius * radius) solid_levels(w, x, y, z, z, value);
        }
  }
}

// A world whose top level (file level 0) is solid but hidden.
static bool hidden_top_voxel(const world& w, int x, int y) {
  return voxel_solid(w, x, y, world_depth - 1) == 1 && surface_level(w, x, y, world_depth - 1) == 0;
}

// Every column its own colour, every stored voxel its own on top of that, and
// the band on: a colour from the wrong voxel or column shows.
static void tint_stored_voxels(world& w) {
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) {
      set_column_color(w, x, y, tint(voxel_index(x, y, 0)));
      uint64_t stored = surface_mask(w, x, y);
      if (hidden_top_voxel(w, x, y)) stored |= uint64_t(1) << (world_depth - 1);
      for (int z = 0; z < world_depth; ++z)
        if (stored >> z & 1u) set_voxel_color(w, x, y, z, tint(voxel_index(x, y, z)));
    }
  w.band = true;
}

static void PrintTo(const round_trip_case& c, std::ostream* out) { *out << c.name; }

class vxl_round_trip : public vxl_writer_file, public testing::WithParamInterface<round_trip_case> {};

// Writes the world, reads the file back and checks every voxel: the solid
// flags, and the colour of every voxel the file stores; returns the number of
// hidden top voxels (-1 after a failure).
static int expect_file_holds_world(const world& w, const std::string& path) {
  std::string error;
  EXPECT_TRUE(write_map_file(w, path.c_str(), error)) << error;
  vxl_map map;
  EXPECT_TRUE(read_vxl_file(path.c_str(), map, error)) << error;
  if (testing::Test::HasFailure()) return -1;
  int hidden_top = 0;
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) {
      hidden_top += hidden_top_voxel(w, x, y);
      for (int z = 0; z < world_depth; ++z) {
        EXPECT_EQ(voxel_solid(map.voxels, x, y, z), voxel_solid(w, x, y, z)) << "column (" << x << ", " << y << ") level " << z;
        bool stored = surface_level(w, x, y, z) == 1 || (z == world_depth - 1 && hidden_top_voxel(w, x, y));
        if (stored) {
          EXPECT_EQ(voxel_color(map.voxels, x, y, z), voxel_color(w, x, y, z)) << "column (" << x << ", " << y << ") level " << z;
        }
        if (testing::Test::HasFailure()) return -1;
      }
    }
  return hidden_top;
}

TEST_P(vxl_round_trip, decodes_to_the_written_world) {
  GetParam().build(w);
  tint_stored_voxels(w);
  const int hidden_top = expect_file_holds_world(w, dir + "/round.vxl");
  if (GetParam().hidden_top_voxels >= 0) {
    EXPECT_EQ(hidden_top, GetParam().hidden_top_voxels);
  }
}

// Column colours alone, and the band on: the columns of one colour take the
// encoder's short ways, except where the band lies on a solid level.
TEST_P(vxl_round_trip, decodes_column_colours_and_the_band) {
  GetParam().build(w);
  tint_columns();
  w.band = true;
  expect_file_holds_world(w, dir + "/columns.vxl");
}

// The whole-map encoder (its column pass in each kind of lanes the processor
// has, and one column at a time) gives the columns of encode_column,
// y outer and x inner: with column colours alone (most columns take the
// short way) and with a few columns of voxel colours.
TEST_P(vxl_round_trip, whole_map_is_its_columns_in_file_order) {
  GetParam().build(w);
  tint_columns();
  w.band = true;
  for (int x = 100; x < 104; ++x) tint_levels(x, 7);
  bytes columns;
  for (int y = 0; y < world_size; ++y)
    for (int x = 0; x < world_size; ++x) {
      const bytes column = encoded(x, y);
      columns.insert(columns.end(), column.begin(), column.end());
    }
  EXPECT_TRUE(encode_map(w, false) == columns);
  EXPECT_TRUE(encode_map(w, true) == columns);
  for (encode_lanes lanes : {encode_lanes::avx2, encode_lanes::avx512}) {
    if (encode_lanes_available(lanes)) {
      EXPECT_TRUE(encode_map(w, lanes) == columns) << (lanes == encode_lanes::avx2 ? "AVX2" : "AVX-512");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(worlds, vxl_round_trip,
                         testing::Values(round_trip_case{"empty", [](world&) {}, 0},
                                         round_trip_case{"flat", [](world& w) { solid_everywhere(w, 0, 5); }, 0},
                                         round_trip_case{"steps", build_steps, 0},
                                         round_trip_case{"hollow_pocket", build_hollow_pocket, 0},
                                         round_trip_case{"floating_voxels", build_floating_voxels, 0},
                                         round_trip_case{"solid_to_the_top", build_solid_to_the_top, 9},
                                         round_trip_case{"random_blobs", build_random_blobs, -1}),
                         [](const testing::TestParamInfo<round_trip_case>& info) { return info.param.name; });
