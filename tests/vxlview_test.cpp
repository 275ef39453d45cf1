// vxlview run as a subprocess on small map files: info, png, diff, errors
// and exit codes.
#include "vxl/vxl_writer.h"
#include "tests/png_read.h"
#include "tests/test_support.h"
#include "world/world.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace vxlforge;

namespace {

namespace fs = std::filesystem;

using test_support::program_run;
using test_support::read_file_text;
using test_support::write_file_bytes;

// The grey sample at (x, y), of 8 or 16 bits.
int grey_sample(const image_buffer& picture, int x, int y) {
  size_t i = size_t(y * picture.width + x);
  return picture.depth == 16 ? picture.pixels[2 * i] << 8 | picture.pixels[2 * i + 1] : picture.pixels[i];
}

class vxlview : public ::testing::Test {
 protected:
  // Runs `prefix vxlview args...` through the shell; prefix may set limits.
  // The captured output stays in the test's directory as "stdout" and
  // "stderr".
  program_run run(const std::vector<std::string>& args, const std::string& prefix = "") {
    return test_support::run_program(VXLVIEW_BIN, args, {.shell_prefix = prefix, .capture_directory = dir});
  }

  std::string path(const char* name) const { return (dir / name).string(); }

  // Runs `vxlview png MAP OUT options...` and reads OUT back.
  image_buffer png_of(const char* map, const char* out, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"png", path(map), path(out)};
    args.insert(args.end(), options.begin(), options.end());
    program_run r = run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    image_buffer picture;
    EXPECT_TRUE(test_support::read_png_samples(path(out).c_str(), picture)) << out;
    return picture;
  }

  // Runs vxlview under GNU time, which reports the peak resident memory of
  // the program alone (a child's own figure would include this process's
  // memory, which the child shares until it execs). Sets `peak_kib`, or -1
  // when there is no figure.
  program_run run_measured(const std::vector<std::string>& args, long& peak_kib) {
    std::vector<std::string> timed = {"-q", "-f", "%M", "-o", path("peak"), VXLVIEW_BIN};
    timed.insert(timed.end(), args.begin(), args.end());
    program_run r = test_support::run_program(gnu_time, timed, {.capture_directory = dir});
    std::string figure = read_file_text(path("peak"));
    peak_kib = figure.empty() ? -1 : std::strtol(figure.c_str(), nullptr, 10);
    return r;
  }

  static constexpr const char* gnu_time = "/usr/bin/time";
  test_support::scratch_dir scratch{"vxlview_test"};
  fs::path dir = scratch.path();
};

// Flat ground of height 5 (file level 58) in every column, one colour word
// per column: 00 3a 3a 00 then the colour. Column (x, y) starts at byte
// 8 * (y * 512 + x).
std::vector<uint8_t> flat_map_bytes() {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(column_count) * 8);
  for (int i = 0; i < column_count; ++i) bytes.insert(bytes.end(), {0x00, 0x3a, 0x3a, 0x00, 0x30, 0xd0, 0x30, 0x80});
  return bytes;
}

// A small world through the real writer: flat ground of height 5, a raised
// block and a tall tower-like pillar.
// Every voxel's colour depends on its level; only the stored (surface)
// voxels below a column's top need a colour of their own.
void write_small_world(const std::string& path) {
  world w = make_world();
  for (int x = 0; x < world_size; ++x) {
    for (int y = 0; y < world_size; ++y) {
      int h = (x >= 100 && x < 110 && y >= 40 && y < 60) ? 9 : (x == 300 && y == 300) ? 50 : 5;
      // Level z is coloured (40 + 3z, 160, 60); only the top level and the
      // levels above the ground (5) can be seen, so only they need their own.
      w.solid[column_index(x, y)] = (uint64_t(2) << h) - 1;
      set_column_color(w, x, y, make_color(40 + 3 * uint32_t(h), 160, 60));
      for (int z = 6; z < h; ++z) set_voxel_color(w, x, y, z, make_color(40 + 3 * uint32_t(z), 160, 60));
    }
  }
  write_file_bytes(path, encode_map(w));
}

// The number after "offset " in a reader message, or -1.
long reported_offset(const std::string& message) {
  size_t at = message.find("offset ");
  return at == std::string::npos ? -1 : std::strtol(message.c_str() + at + 7, nullptr, 10);
}

struct png_header {
  bool signature_ok;
  uint32_t width, height;
  int bit_depth;
  int color_type;
};

png_header read_png_header(const std::string& file) {
  std::string bytes = read_file_text(file);
  static const char signature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 33) return {false, 0, 0, -1, -1};
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  bool ok = bytes.compare(0, 8, signature, 8) == 0 && bytes.compare(12, 4, "IHDR") == 0;
  return {ok, be32(16), be32(20), uint8_t(bytes[24]), uint8_t(bytes[25])};
}

// A JSON object on one line whose values are all numbers or null, as
// `info --json` prints it: key -> value (nullopt for null). Returns false
// for anything else, including a missing final newline, repeated keys and
// numbers JSON does not allow ("05", ".5", "1.").
bool parse_flat_json(const std::string& text, std::map<std::string, std::optional<double>>& object) {
  static const std::regex member(R"re("([a-z_]+)":(null|-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)([,}]))re");
  object.clear();
  if (text.size() < 3 || text[0] != '{' || text.substr(text.size() - 2) != "}\n") return false;
  size_t at = 1;
  std::smatch match;
  while (true) {
    std::string rest = text.substr(at);
    if (!std::regex_search(rest, match, member, std::regex_constants::match_continuous)) return false;
    std::optional<double> value;
    if (match[2] != "null") value = std::stod(match[2]);
    if (!object.emplace(match[1], value).second) return false;
    at += size_t(match.length(0));
    if (match[6] == "}") return at == text.size() - 1;
  }
}

}  // namespace

TEST_F(vxlview, info_on_a_written_world) {
  write_small_world(path("world.vxl"));
  program_run r = run({"info", path("world.vxl")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("columns:         262144 (0 empty)"), std::string::npos) << r.out;
  // Heights: 5 nearly everywhere, 9 on the block, 50 on the pillar.
  EXPECT_NE(r.out.find("surface height:  5 to 50, mean "), std::string::npos) << r.out;
  // Surface colours depend on the top level only: levels 5, 9 and 50.
  EXPECT_NE(r.out.find("surface colours: 3 distinct"), std::string::npos) << r.out;

  write_file_bytes(path("flat.vxl"), flat_map_bytes());
  r = run({"info", path("flat.vxl")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("spans:           262144\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("colour words:    262144\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("solid voxels:    " + std::to_string(column_count * 6) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("surface height:  5 to 5, mean 5.00"), std::string::npos) << r.out;
}

// info --json holds the facts of the text, as numbers under fixed keys.
TEST_F(vxlview, info_json_matches_the_text) {
  write_small_world(path("world.vxl"));
  write_file_bytes(path("flat.vxl"), flat_map_bytes());
  for (const char* name : {"world.vxl", "flat.vxl"}) {
    SCOPED_TRACE(name);
    program_run text = run({"info", path(name)});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    program_run json = run({"info", "--json", path(name)});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(run({"info", path(name), "--json"}).out, json.out) << "--json after MAP";
    std::map<std::string, std::optional<double>> object;
    ASSERT_TRUE(parse_flat_json(json.out, object)) << json.out;

    long columns, empty, spans, words, voxels, colours;
    int min, max;
    double mean;
    ASSERT_EQ(std::sscanf(text.out.c_str(),
                          "columns: %ld (%ld empty)\nspans: %ld\ncolour words: %ld\nsolid voxels: %ld\n"
                          "surface height: %d to %d, mean %lf (levels above the bottom; empty columns left out)\n"
                          "surface colours: %ld distinct",
                          &columns, &empty, &spans, &words, &voxels, &min, &max, &mean, &colours),
              9)
        << text.out;
    const std::map<std::string, std::optional<double>> expected = {
        {"columns", columns},       {"empty_columns", empty}, {"spans", spans},
        {"color_words", words},     {"solid_voxels", voxels}, {"height_min", min},
        {"height_max", max},        {"height_mean", mean},    {"surface_colors", colours},
    };
    EXPECT_EQ(object, expected) << json.out;
  }
  EXPECT_NE(run({"info", "--json", path("world.vxl")}).out.find("\"height_max\":50,"), std::string::npos);
}

TEST_F(vxlview, info_rejects_malformed_files_naming_offset_and_column) {
  // Each case damages the flat map at column (3, 0), bytes 24..31, or its end.
  struct damage {
    const char* name;
    size_t keep;                     // bytes kept from the flat map (then `tail` appended)
    std::vector<uint8_t> tail;       // replacement bytes from `keep` on, followed by nothing
    bool keep_rest;                  // append the flat map's bytes after the replaced column
    const char* column;              // the column the message must name
    long first, last;                // range the reported offset must lie in
  };
  const damage cases[] = {
      {"truncated in a header", 24 + 2, {}, false, "column (3, 0)", 24, 26},
      {"truncated in colour words", 24 + 6, {}, false, "column (3, 0)", 24, 30},
      {"inconsistent span_length", 24, {0x01, 0x3a, 0x3a, 0x00, 0x30, 0xd0, 0x30, 0x80}, true, "column (3, 0)", 24,
       32},
      {"level past 63", 24, {0x00, 0x3a, 0x40, 0x00, 0x30, 0xd0, 0x30, 0x80}, true, "column (3, 0)", 24, 32},
      {"top run out of order", 24, {0x00, 0x3a, 0x30, 0x00, 0x30, 0xd0, 0x30, 0x80}, true, "column (3, 0)", 24, 32},
  };
  const std::vector<uint8_t> flat = flat_map_bytes();
  for (const damage& d : cases) {
    std::vector<uint8_t> bytes(flat.begin(), flat.begin() + long(d.keep));
    bytes.insert(bytes.end(), d.tail.begin(), d.tail.end());
    if (d.keep_rest) bytes.insert(bytes.end(), flat.begin() + 32, flat.end());
    write_file_bytes(path("bad.vxl"), bytes);
    program_run r = run({"info", path("bad.vxl")});
    EXPECT_EQ(r.exit_code, 1) << d.name;
    EXPECT_EQ(r.out, "") << d.name;
    EXPECT_EQ(r.err.rfind("vxlview: bad map: " + path("bad.vxl") + ": ", 0), 0u) << d.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << d.name << ": " << r.err;
    EXPECT_NE(r.err.find(d.column), std::string::npos) << d.name << ": " << r.err;
    long offset = reported_offset(r.err);
    EXPECT_GE(offset, d.first) << d.name << ": " << r.err;
    EXPECT_LE(offset, d.last) << d.name << ": " << r.err;
  }

  // Trailing bytes after the last column.
  std::vector<uint8_t> trailing = flat;
  trailing.push_back(0);
  write_file_bytes(path("bad.vxl"), trailing);
  program_run r = run({"info", path("bad.vxl")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("(511, 511)"), std::string::npos) << r.err;
  EXPECT_EQ(reported_offset(r.err), long(flat.size())) << r.err;

  // An empty file, a missing file and a directory.
  write_file_bytes(path("empty.vxl"), {});
  r = run({"info", path("empty.vxl")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "vxlview: bad map: " + path("empty.vxl") + ": empty file\n");
  r = run({"info", path("missing.vxl")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "vxlview: cannot read map: " + path("missing.vxl") + ": No such file or directory\n");
  r = run({"info", dir.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("vxlview: cannot read map: ", 0), 0u) << r.err;
}

TEST_F(vxlview, png_writes_each_view) {
  write_small_world(path("world.vxl"));
  struct {
    std::vector<std::string> options;
    uint32_t width, height;
    int bit_depth;
    int color_type;  // 2 = RGB, 0 = grey
  } cases[] = {
      {{}, 512, 512, 8, 2},
      {{"--view", "top", "--scale", "2"}, 1024, 1024, 8, 2},
      {{"--view=iso"}, 2048, 1152, 8, 2},
      {{"--view", "height"}, 512, 512, 8, 0},
      {{"--scale=3", "--view", "height"}, 1536, 1536, 8, 0},
      {{"--view", "height", "--depth", "16", "--scale", "2"}, 1024, 1024, 16, 0},
      {{"--absolute", "--view=height", "--depth=8"}, 512, 512, 8, 0},
      {{"--view", "color"}, 512, 512, 8, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"png", path("world.vxl"), path("out.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    program_run r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    png_header header = read_png_header(path("out.png"));
    EXPECT_TRUE(header.signature_ok);
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.bit_depth, c.bit_depth);
    EXPECT_EQ(header.color_type, c.color_type);
  }
  // Options may also come first.
  program_run r = run({"png", "--view", "iso", path("world.vxl"), path("first.png")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_png_header(path("first.png")).width, 2048u);
  // Only the map and the two pictures (plus the captured output) are left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"first.png", "out.png", "stderr", "stdout", "world.vxl"}));
}

// The small world's columns: (0, 0) at height 5 (the lowest), (100, 40) at
// 9 and (300, 300) at 50 (the highest), each coloured (40 + 3h, 160, 60) on
// top. Grey values are worked out by hand, rounded half up.
TEST_F(vxlview, png_height_and_color_samples) {
  write_small_world(path("world.vxl"));
  struct {
    std::vector<std::string> options;
    int low, block, pillar;  // samples at (0, 0), (100, 40), (300, 300)
  } cases[] = {
      // The terrain scale: 99 % of the columns are at 5, so the block and the pillar are white.
      {{"--view", "height"}, 0, 255, 255},
      {{"--view", "height", "--depth", "16"}, 0, 65535, 65535},
      {{"--view", "height", "--full-range"}, 0, 23, 255},                        // 4 * 255 / 45 = 22.7
      {{"--view", "height", "--full-range", "--depth", "16"}, 0, 5825, 65535},   // 4 * 65535 / 45 = 5825.3
      {{"--view", "height", "--absolute"}, 20, 36, 202},          // h * 255 / 63: 20.2, 36.4, 202.4
      {{"--view", "height", "--absolute", "--depth", "16"}, 5201, 9362, 52012},  // h * 65535 / 63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back());
    image_buffer picture = png_of("world.vxl", "height.png", c.options);
    ASSERT_EQ(picture.width, 512);
    EXPECT_EQ(grey_sample(picture, 0, 0), c.low);
    EXPECT_EQ(grey_sample(picture, 511, 511), c.low);
    EXPECT_EQ(grey_sample(picture, 100, 40), c.block);
    EXPECT_EQ(grey_sample(picture, 300, 300), c.pillar);
  }

  program_run r = run({"png", path("world.vxl"), path("color.png"), "--view", "color"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  image_buffer color;
  ASSERT_TRUE(test_support::read_png_samples(path("color.png").c_str(), color));
  ASSERT_EQ(color.channels, 3);
  struct {
    int x, y, h;
  } columns[] = {{0, 0, 5}, {101, 41, 9}, {300, 300, 50}, {299, 300, 5}};
  for (auto c : columns) {
    const uint8_t* p = &color.pixels[size_t(c.y * 512 + c.x) * 3];
    EXPECT_EQ(p[0], 40 + 3 * c.h) << "column (" << c.x << ", " << c.y << ")";
    EXPECT_EQ(p[1], 160) << "column (" << c.x << ", " << c.y << ")";
    EXPECT_EQ(p[2], 60) << "column (" << c.x << ", " << c.y << ")";
  }
}

// A world through the real writer with the height height_of(x, y) in every
// column, coloured (40 + 3h, 160, 60) on top, and column (px, py) a pillar
// of height 50 in `pillar` colour.
void write_heights_world(const std::string& path, int (*height_of)(int, int), int px, int py, packed_color pillar) {
  world w = make_world();
  for (int x = 0; x < world_size; ++x) {
    for (int y = 0; y < world_size; ++y) {
      bool is_pillar = x == px && y == py;
      int h = is_pillar ? 50 : height_of(x, y);
      w.solid[column_index(x, y)] = (uint64_t(2) << h) - 1;
      set_column_color(w, x, y, is_pillar ? pillar : make_color(40 + 3 * uint32_t(h), 160, 60));
    }
  }
  write_file_bytes(path, encode_map(w));
}

// The RGB pixel (x, y) of a picture read back, as 0xRRGGBB.
uint32_t rgb_at(const image_buffer& picture, int x, int y) {
  const uint8_t* p = &picture.pixels[(size_t(y) * size_t(picture.width) + size_t(x)) * 3];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The terrain scale: heights x / 16 (0 to 31, each 1/32 of the columns)
// and a pillar of 50 at (300, 300). 99 % of the columns are at 31 or
// below, so 31 is white and the pillar is clipped to it; the full range
// spreads 0 to 50.
TEST_F(vxlview, png_height_terrain_scale_clips_the_towers) {
  write_heights_world(path("ramp.vxl"), [](int x, int) { return x / 16; }, 300, 300, make_color(200, 0, 255));
  struct {
    std::vector<std::string> options;
    int at_0, at_256, at_511, pillar;  // columns of height 0, 16, 31 and the pillar (50)
  } cases[] = {
      {{}, 0, 132, 255, 255},                          // 16 * 255 / 31 = 131.6
      {{"--depth", "16"}, 0, 33825, 65535, 65535},     // 16 * 65535 / 31 = 33824.52
      {{"--full-range"}, 0, 82, 158, 255},             // 16 * 255 / 50 = 81.6; 31 * 255 / 50 = 158.1
      {{"--absolute"}, 0, 65, 125, 202},               // h * 255 / 63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
    std::vector<std::string> options = {"--view", "height"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    image_buffer picture = png_of("ramp.vxl", "h.png", options);
    ASSERT_EQ(picture.width, 512);
    EXPECT_EQ(grey_sample(picture, 0, 9), c.at_0);
    EXPECT_EQ(grey_sample(picture, 256, 9), c.at_256);
    EXPECT_EQ(grey_sample(picture, 511, 9), c.at_511);
    EXPECT_EQ(grey_sample(picture, 300, 300), c.pillar);
  }
}

// The compass marks at their pixels (render/marks.h), on a flat map whose
// top view is one colour all over, and gone with --no-compass.
TEST_F(vxlview, png_compass_marks_and_no_compass) {
  write_file_bytes(path("flat.vxl"), flat_map_bytes());
  image_buffer picture;
  ASSERT_EQ(run({"png", path("flat.vxl"), path("top.png")}).exit_code, 0);
  ASSERT_TRUE(test_support::read_png_samples(path("top.png").c_str(), picture));
  const uint32_t ground = rgb_at(picture, 100, 100), white = 0xffffff, black = 0;
  EXPECT_EQ(ground, 0x30d030u);
  for (auto [x, y] : {std::pair{4, 4}, {22, 4}, {4, 22}, {25, 2}, {29, 6}, {27, 4}, {2, 25}, {4, 29}, {6, 25}})
    EXPECT_EQ(rgb_at(picture, x, y), white) << x << ", " << y;
  for (auto [x, y] : {std::pair{3, 3}, {10, 5}, {5, 10}, {23, 4}, {26, 2}, {4, 30}})
    EXPECT_EQ(rgb_at(picture, x, y), black) << x << ", " << y;
  for (auto [x, y] : {std::pair{10, 10}, {31, 8}, {8, 31}, {0, 0}}) EXPECT_EQ(rgb_at(picture, x, y), ground) << x << ", " << y;

  // Without the compass, and in the colour view (data for other tools), the corner is ground.
  for (std::vector<std::string> options : {std::vector<std::string>{"--no-compass"}, {"--view", "color"}}) {
    SCOPED_TRACE(options.back());
    picture = png_of("flat.vxl", "plain.png", options);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_EQ(rgb_at(picture, x, y), ground) << x << ", " << y;
  }

  // Iso: origin (24, 16), each axis 16 pixels across and 8 down or up, its
  // letter beyond the end; the directions turn with the corner.
  struct {
    const char* corner;
    int x_end_x, x_end_y, y_end_x, y_end_y;  // the ends of the x and y lines
  } corners[] = {{"511,511", 40, 24, 8, 24}, {"0,0", 8, 8, 40, 8}, {"511,0", 8, 24, 8, 8}, {"0,511", 40, 8, 40, 24}};
  for (const auto& c : corners) {
    SCOPED_TRACE(c.corner);
    ASSERT_EQ(run({"png", path("flat.vxl"), path("iso.png"), "--view", "iso", "--corner", c.corner}).exit_code, 0);
    ASSERT_TRUE(test_support::read_png_samples(path("iso.png").c_str(), picture));
    const uint32_t sky = 0x20242cu;
    EXPECT_EQ(rgb_at(picture, 60, 10), sky);
    EXPECT_EQ(rgb_at(picture, 24, 16), white);
    EXPECT_EQ(rgb_at(picture, c.x_end_x, c.x_end_y), white);
    EXPECT_EQ(rgb_at(picture, c.y_end_x, c.y_end_y), white);
    // The letters' top-left pixels: 4 columns past each end, 2 up.
    int x_dir = c.x_end_x > 24 ? 1 : -1, y_dir = c.y_end_x > 24 ? 1 : -1;
    EXPECT_EQ(rgb_at(picture, c.x_end_x + 4 * x_dir - 2, c.x_end_y + 2 * (c.x_end_y > 16 ? 1 : -1) - 2), white);
    EXPECT_EQ(rgb_at(picture, c.y_end_x + 4 * y_dir - 2, c.y_end_y + 2 * (c.y_end_y > 16 ? 1 : -1) - 2), white);
    EXPECT_EQ(rgb_at(picture, 24, 14), sky);
    EXPECT_EQ(rgb_at(picture, 24, 15), black);
  }
}

// --corner: a pillar of height 50 at column (0, 0) is where the turned
// world puts it; its top face (2 x 2 pixels at (cx - 1..cx, cy - 2..cy - 1),
// cx = 2 (u - v) + 1024, cy = u + v - 100 + 128) shows its own colour.
TEST_F(vxlview, png_iso_corner_turns_the_world) {
  const packed_color pillar = make_color(250, 10, 200);
  write_heights_world(path("pillar.vxl"), [](int, int) { return 5; }, 0, 0, pillar);
  struct {
    const char* corner;
    int u, v;  // where column (0, 0) stands in the turned world
  } cases[] = {{"511,511", 0, 0}, {"0,0", 511, 511}, {"511,0", 511, 0}, {"0,511", 0, 511}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.corner);
    ASSERT_EQ(run({"png", path("pillar.vxl"), path("iso.png"), "--view=iso", "--corner=" + std::string(c.corner),
                   "--no-compass"})
                  .exit_code,
              0);
    image_buffer picture;
    ASSERT_TRUE(test_support::read_png_samples(path("iso.png").c_str(), picture));
    int cx = 2 * (c.u - c.v) + 1024, cy = c.u + c.v - 100 + 128;
    for (auto [dx, dy] : {std::pair{-1, -2}, {0, -2}, {-1, -1}, {0, -1}})
      EXPECT_EQ(rgb_at(picture, cx + dx, cy + dy), 0xfa0ac8u) << cx + dx << ", " << cy + dy;
  }
}

// diff --png: B's top view in grey ((r + g + b) / 6 + 64), the differing
// columns red, the compass unless --no-compass; the exit code stays diff's.
TEST_F(vxlview, diff_png_marks_the_differing_columns) {
  std::vector<uint8_t> flat = flat_map_bytes(), changed = flat;
  changed[8 * size_t(30 * 512 + 70) + 4] = 0x11;    // column (70, 30): another colour
  changed[8 * size_t(200 * 512 + 300) + 4] = 0x11;  // column (300, 200)
  write_file_bytes(path("a.vxl"), flat);
  write_file_bytes(path("b.vxl"), changed);
  program_run r = run({"diff", path("a.vxl"), path("b.vxl"), "--png", path("d.png")});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.out.find("maps differ in 2 of 262144 columns"), std::string::npos) << r.out;
  image_buffer picture;
  ASSERT_TRUE(test_support::read_png_samples(path("d.png").c_str(), picture));
  ASSERT_EQ(picture.width, 512);
  const uint32_t grey = (48 + 208 + 48) / 6 + 64;  // 114, from the ground colour (48, 208, 48)
  EXPECT_EQ(rgb_at(picture, 70, 30), 0xff0000u);
  EXPECT_EQ(rgb_at(picture, 300, 200), 0xff0000u);
  EXPECT_EQ(rgb_at(picture, 100, 100), grey * 0x010101u);
  EXPECT_EQ(rgb_at(picture, 301, 200), grey * 0x010101u);
  EXPECT_EQ(rgb_at(picture, 4, 4), 0xffffffu);  // the compass
  size_t red = 0;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) red += rgb_at(picture, x, y) == 0xff0000u;
  EXPECT_EQ(red, 2u);

  r = run({"diff", path("a.vxl"), path("a.vxl"), "--png=" + path("same.png"), "--no-compass"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(test_support::read_png_samples(path("same.png").c_str(), picture));
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) ASSERT_EQ(rgb_at(picture, x, y), grey * 0x010101u) << x << ", " << y;
}

TEST_F(vxlview, png_write_failures_keep_the_existing_file) {
  write_small_world(path("world.vxl"));
  program_run r = run({"png", path("world.vxl"), path("no_such_dir/out.png")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "vxlview: cannot write PNG: " + path("no_such_dir/out.png") + ": No such file or directory\n");

  // A file size limit makes a write fail part way through the picture (the
  // shell ignores SIGXFSZ, so the write reports EFBIG instead of killing).
  std::ofstream(path("keep.png")) << "the picture that stood here";
  r = run({"png", path("world.vxl"), path("keep.png"), "--view", "iso"}, "trap '' XFSZ; ulimit -f 16; ");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "vxlview: cannot write PNG: " + path("keep.png") + ": File too large\n");
  EXPECT_EQ(read_file_text(path("keep.png")), "the picture that stood here");
  int entries = int(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  EXPECT_EQ(entries, 4) << "world.vxl, keep.png, stdout, stderr: no temporary file left";
}

TEST_F(vxlview, diff_identical_and_different) {
  std::vector<uint8_t> flat = flat_map_bytes();
  write_file_bytes(path("a.vxl"), flat);
  write_file_bytes(path("b.vxl"), flat);
  program_run r = run({"diff", path("a.vxl"), path("b.vxl")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "maps are identical\n");

  // Column (7, 3) gets another colour, column (9, 200) an extra level.
  std::vector<uint8_t> changed = flat;
  size_t at = 8 * size_t(3 * 512 + 7);
  changed[at + 4] = 0x11;
  size_t other = 8 * size_t(200 * 512 + 9);
  changed.erase(changed.begin() + long(other), changed.begin() + long(other) + 8);
  changed.insert(changed.begin() + long(other), {0x00, 0x39, 0x39, 0x00, 0x44, 0x44, 0x44, 0x80});
  write_file_bytes(path("b.vxl"), changed);
  r = run({"diff", path("a.vxl"), path("b.vxl")});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.out.find("maps differ in 2 of 262144 columns; first (x, y) = (7, 3)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path("a.vxl") + ", column (7, 3) at byte " + std::to_string(at)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path("b.vxl") + ", column (7, 3) at byte " + std::to_string(at)), std::string::npos) << r.out;
  // Both columns' spans, with their colour words.
  EXPECT_NE(r.out.find("8030d030"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("8030d011"), std::string::npos) << r.out;

  // --bytes compares the stored bytes, and finds the same two columns.
  r = run({"diff", path("a.vxl"), path("b.vxl"), "--bytes"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.out.find("maps differ in 2 of 262144 columns; first (x, y) = (7, 3)"), std::string::npos) << r.out;

  // Another writer's file of the same map: every colour word's top byte
  // 0x7f instead of 0x80, the same voxels and colours. The default compares
  // what the maps hold; --bytes finds every column changed.
  std::vector<uint8_t> rewritten = flat;
  for (size_t column = 0; column < 512 * 512; ++column) rewritten[8 * column + 7] = 0x7f;
  write_file_bytes(path("b.vxl"), rewritten);
  r = run({"diff", path("a.vxl"), path("b.vxl")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "maps hold the same voxels and colours; their bytes differ in 262144 of 262144 columns "
                   "(see --bytes)\n");
  r = run({"diff", "--bytes", path("a.vxl"), path("b.vxl")});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.out.find("maps differ in 262144 of 262144 columns; first (x, y) = (0, 0)"), std::string::npos) << r.out;

  write_file_bytes(path("bad.vxl"), {0x00});
  r = run({"diff", path("a.vxl"), path("bad.vxl")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("vxlview: bad map: " + path("bad.vxl") + ": ", 0), 0u) << r.err;
}

TEST_F(vxlview, help_version_and_command_line_errors) {
  for (const char* help : {"-h", "--help"}) {
    program_run r = run({help});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("usage: vxlview info MAP [--json]\n", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  program_run version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "vxlview " VXLFORGE_VERSION "\n");
  EXPECT_EQ(version.err, "");
  // Asked for nothing, it shows the usage where errors go.
  program_run bare = run({});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, run({"--help"}).out);
  write_file_bytes(path("m.vxl"), flat_map_bytes());
  const std::string m = path("m.vxl"), out = path("o.png");
  // A lone "-" is neither a file name nor an option.
  const std::vector<std::vector<std::string>> bad = {
      {"frob"},
      {"info", "-"},
      {"diff", "-", m},
      {"png", "-", out},
      {"png", m, "-"},
      {"info"},
      {"info", m, m},
      {"info", "--top", m},
      {"diff", m},
      {"diff", m, "-q", m},
      {"png", m},
      {"png", m, out, out},
      {"png", m, out, "--view", "side"},
      {"png", m, out, "--view"},
      {"png", m, out, "--scale", "0"},
      {"png", m, out, "--scale", "9"},
      {"png", m, out, "--scale", "2x"},
      {"png", m, out, "--scale="},
      {"png", m, out, "--bogus"},
      {"png", m, out, "--view", "colour"},
      {"png", m, out, "--view", "height", "--depth", "24"},
      {"png", m, out, "--view", "height", "--depth=16bit"},
      {"png", m, out, "--view", "height", "--depth"},
      {"png", m, out, "--depth", "16"},
      {"png", m, out, "--view", "iso", "--absolute"},
      {"png", m, out, "--absolute", "--view", "color"},
      {"png", m, out, "--view", "height", "--absolute=yes"},
      {"png", m, out, "--view", "height", "--absolute", "--full-range"},
      {"png", m, out, "--full-range"},
      {"png", m, out, "--corner", "0,0"},
      {"png", m, out, "--view", "iso", "--corner", "0,1"},
      {"png", m, out, "--view", "iso", "--corner", "511"},
      {"png", m, out, "--view", "iso", "--corner"},
      {"png", m, out, "--no-compass=1"},
      {"diff", m, m, "--png"},
      {"diff", m, m, "--png", "-"},
      {"diff", m, m, "--no-compass"},
      {"diff", m, m, "--png", m},
      {"info", "--json"},
      {"info", m, "--jsn"},
      {"info", "--json=1", m},
      {"diff", "--json", m, m},
  };
  for (const auto& args : bad) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    program_run r = run(args);
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_EQ(r.err.rfind("vxlview: ", 0), 0u) << shown << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
  EXPECT_FALSE(fs::exists(out));
  program_run r = run({"png", m, out, "--scale", "9"});
  EXPECT_EQ(r.err, "vxlview: bad option: --scale: '9' is not a whole number from 1 to 8\n");
  for (std::vector<std::string> words : {std::vector<std::string>{"png", m, "-"}, {"info", "-"}, {"diff", m, "-"}}) {
    r = run(words);
    EXPECT_EQ(r.err, "vxlview: not a file name: -: name a file; for standard input or output name /dev/stdin or "
                     "/dev/stdout\n");
  }
  // An empty word names no file, wherever a file name goes.
  for (std::vector<std::string> words : {std::vector<std::string>{"png", m, ""}, {"info", ""}, {"diff", "", m},
                                         {"diff", m, m, "--png", ""}, {"page", "-o", ""}, {"png", "", out}}) {
    r = run(words);
    EXPECT_EQ(r.exit_code, 2) << words[0];
    EXPECT_EQ(r.err, "vxlview: not a file name: '': an empty word names no file\n") << words[0];
  }
  r = run({"png", m, out, "--depth", "16", "--view", "top"});
  EXPECT_EQ(r.err, "vxlview: bad option: --depth: only for --view height\n");
  r = run({"png", m, out, "--view", "height", "--depth", "12"});
  EXPECT_EQ(r.err, "vxlview: bad option: --depth: '12' is not 8 or 16\n");
  r = run({"png", m, out, "--view", "iso", "--corner", "1,1"});
  EXPECT_EQ(r.err, "vxlview: bad option: --corner: '1,1' is not 0,0, 511,0, 0,511 or 511,511\n");
  r = run({"diff", m, m, "--png", m});
  EXPECT_EQ(r.err, "vxlview: cannot write PNG: " + m + ": it is the map being read, " + m + "\n");
}

// Output that cannot be written is an input/output failure, whatever the
// command's own result; a program that wrote nothing to a closed standard
// output has lost nothing.
TEST_F(vxlview, standard_output_failures) {
  write_file_bytes(path("a.vxl"), flat_map_bytes());
  std::vector<uint8_t> other = flat_map_bytes();
  other[4] = 0x11;
  write_file_bytes(path("b.vxl"), other);
  const std::vector<std::vector<std::string>> printing = {
      {"info", path("a.vxl")},
      {"info", "--json", path("a.vxl")},
      {"diff", path("a.vxl"), path("a.vxl")},
      {"diff", path("a.vxl"), path("b.vxl")},
      {"--help"},
      {"--version"},
  };
  for (const auto& args : printing) {
    program_run r = run(args, "exec >/dev/full");
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, std::string("vxlview: cannot write standard output: ") + std::strerror(ENOSPC) + "\n") << args[0];
  }
  program_run r = run({"png", path("a.vxl"), path("a.png")}, "exec >&-");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(path("a.png")));
}

// Memory stays small whatever the input: an endless device and a huge sparse
// file are refused after at most one map's bytes, and comparing two maps
// holds only their bytes and decoded columns. Under the sanitizers the
// figures include their own bookkeeping, so only the outcome is checked.
TEST_F(vxlview, inputs_are_refused_and_compared_in_little_memory) {
  if (!fs::exists(gnu_time)) GTEST_SKIP() << "needs GNU time at " << gnu_time << " to measure memory";
  const bool measured = !test_support::sanitized_build;
  int fd = ::open(path("huge.vxl").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(4) << 30), 0);  // 4 GiB of zeros, no disk space
  ::close(fd);
  write_small_world(path("a.vxl"));
  write_file_bytes(path("b.vxl"), flat_map_bytes());
  struct memory_case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
    long limit_kib;
  };
  const memory_case cases[] = {
      {{"info", "/dev/zero"}, 1,
       "vxlview: bad map: /dev/zero: offset 2097152, after column (511, 511): trailing bytes\n", 64 << 10},
      {{"info", path("huge.vxl")}, 1, "vxlview: cannot read map: " + path("huge.vxl") + ": file too large for a map\n",
       64 << 10},
      {{"diff", path("a.vxl"), path("b.vxl")}, 3, "", 48 << 10},
  };
  for (const memory_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    long peak_kib = -1;
    program_run r = run_measured(c.args, peak_kib);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_GT(peak_kib, 0);
    if (measured) {
      EXPECT_LE(peak_kib, c.limit_kib);
    }
  }
}
