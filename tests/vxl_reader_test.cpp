#include "mapfile/vxl_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

static const bytes empty_column = {0x00, 0x40, 0x3f, 0x00};

// The colour word 0x80000000 + n, little-endian.
static bytes word(uint32_t n) {
  uint32_t w = 0x80000000u + n;
  return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}

// Concatenates byte pieces: headers and colour words.
static bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Byte offset of column (x, y) in an image whose earlier columns are all empty.
static size_t column_start(int x, int y) { return 4 * size_t(y * 512 + x); }

// A whole file of empty columns with column (x, y) replaced by `column`.
static bytes image_with(int x, int y, const bytes& column) {
  bytes image;
  image.reserve(4 * size_t(column_count) + column.size());
  for (int i = 0; i < column_count; ++i) {
    const bytes& c = i == y * 512 + x ? column : empty_column;
    image.insert(image.end(), c.begin(), c.end());
  }
  return image;
}

// The column of the writer's worked example: solid at 20..22 and 50..63,
// coloured at 20, 22 and 50.
static bytes worked_column() {
  return cat({{3, 20, 20, 0}, word(0), word(1), {0, 50, 50, 23}, word(2)});
}

TEST(vxl_reader, decodes_spans_into_file_levels) {
  bytes image = image_with(5, 2, worked_column());
  vxl_map map;
  std::string error;
  ASSERT_TRUE(read_vxl(image.data(), image.size(), map, error)) << error;
  for (int z = 0; z < 64; ++z) {
    bool solid = (z >= 20 && z <= 22) || z >= 50;
    EXPECT_EQ(map.solid[voxel_index(5, 2, z)], solid ? 1 : 0) << "level " << z;
    packed_color expected = z == 20 ? 0x80000000u : z == 22 ? 0x80000001u : z == 50 ? 0x80000002u : 0u;
    EXPECT_EQ(map.color[voxel_index(5, 2, z)], expected) << "level " << z;
    EXPECT_EQ(map.solid[voxel_index(6, 2, z)], 0) << "level " << z;
    EXPECT_EQ(map.solid[voxel_index(5, 3, z)], 0) << "level " << z;
  }
  EXPECT_EQ(map.stats.span_count, uint32_t(column_count + 1));
  EXPECT_EQ(map.stats.color_word_count, 3u);
  ASSERT_EQ(map.column_offset.size(), size_t(column_count + 1));
  EXPECT_EQ(map.column_offset[2 * 512 + 5], column_start(5, 2));
  EXPECT_EQ(map.column_offset[2 * 512 + 6], column_start(5, 2) + 20);
  EXPECT_EQ(map.column_offset[column_count - 1], image.size() - 4);
  EXPECT_EQ(map.column_offset[column_count], image.size());

  vxl_stats stats;
  ASSERT_TRUE(check_vxl(image.data(), image.size(), stats, error)) << error;
  EXPECT_EQ(stats.span_count, map.stats.span_count);
  EXPECT_EQ(stats.color_word_count, map.stats.color_word_count);
}

// Forms at the limits of the rules that a sound file may use. `levels` shows
// the decoded column: '.' air, '#' solid without colour, 'c' coloured; the
// coloured levels, from the top down, carry the words 0, 1, 2 ... in order.
TEST(vxl_reader, accepts_edge_forms) {
  struct accepted_case {
    const char* name;
    bytes column;
    std::string levels;
  };
  const accepted_case cases[] = {
      {"hidden top level stored as a one-level top run", cat({{0, 0, 0, 0}, word(0)}),
       std::string(1, 'c') + std::string(63, '#')},
      {"last span starting at its own air_start", cat({{2, 40, 40, 0}, word(0), {0, 60, 63, 60}, word(1), word(2), word(3), word(4)}),
       std::string(40, '.') + "c" + std::string(19, '#') + "cccc"},
      {"bottom run right under the top run", cat({{4, 10, 11, 0}, word(0), word(1), word(2), {0, 13, 12, 13}}),
       std::string(10, '.') + "ccc" + std::string(51, '#')},
      {"bottom run at level 63, empty last span at 64", cat({{2, 63, 62, 0}, word(0), {0, 64, 63, 64}}),
       std::string(63, '.') + "c"},
      {"one span per level", [] {
         bytes c;
         for (int z = 0; z < 63; ++z) c = cat({c, {2, uint8_t(z), uint8_t(z), uint8_t(z)}, word(z)});
         return cat({c, {0, 63, 63, 63}, word(63)});
       }(),
       std::string(64, 'c')},
  };
  for (const accepted_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes image = image_with(3, 4, c.column);
    vxl_map map;
    std::string error;
    ASSERT_TRUE(read_vxl(image.data(), image.size(), map, error)) << error;
    uint32_t next_word = 0;
    for (int z = 0; z < 64; ++z) {
      char level = c.levels[z];
      EXPECT_EQ(map.solid[voxel_index(3, 4, z)], level == '.' ? 0 : 1) << "level " << z;
      packed_color expected = level == 'c' ? 0x80000000u + next_word++ : 0u;
      EXPECT_EQ(map.color[voxel_index(3, 4, z)], expected) << "level " << z;
    }
  }
}

// Each malformed image is rejected by check_vxl and read_vxl alike, with a
// message that starts with the offending offset and column.
TEST(vxl_reader, rejects_malformed_files_naming_offset_and_column) {
  struct rejected_case {
    const char* name;
    bytes image;
    std::string prefix;  // start of the message
    const char* reason;  // a phrase of the message
  };
  auto at = [](int x, int y, size_t relative) {
    return "offset " + std::to_string(column_start(x, y) + relative) + ", column (" + std::to_string(x) + ", " +
           std::to_string(y) + "): ";
  };
  auto cut = [](bytes image, size_t n) {
    image.resize(image.size() - n);
    return image;
  };
  const bytes last_colored = cat({{0, 60, 63, 0}, word(0), word(1), word(2), word(3)});
  bytes trailing = image_with(0, 0, empty_column);
  trailing.push_back(0);
  const rejected_case cases[] = {
      {"top_end past 63", image_with(7, 3, {0, 64, 64, 0}), at(7, 3, 2), "past level 63"},
      {"top_end far before top_start", image_with(7, 3, {0, 30, 28, 0}), at(7, 3, 2), "before top_start"},
      {"first air_start not 0", image_with(7, 3, {0, 64, 63, 5}), at(7, 3, 3), "not 0"},
      {"top_start before air_start", image_with(7, 3, {1, 16, 15, 0, 0, 20, 19, 24}), at(7, 3, 5),
       "before air_start"},
      {"span_length short of the top run", image_with(7, 3, cat({{2, 10, 12, 0}, word(0), {0, 64, 63, 0}})),
       at(7, 3, 0), "top run needs 3"},
      {"bottom run overlapping the top run", image_with(7, 3, cat({{4, 10, 11, 0}, word(0), word(1), word(2), {0, 12, 11, 12}})),
       at(7, 3, 19), "overlaps"},
      {"bottom run reaching above level 0", image_with(7, 3, cat({{5, 0, 0, 0}, word(0), word(1), word(2), word(3), {0, 2, 1, 2}})),
       at(7, 3, 23), "overlaps"},
      {"next air_start not after top_start", image_with(7, 3, cat({{1, 10, 9, 0}, {0, 10, 10, 10}, word(0)})),
       at(7, 3, 7), "does not come after"},
      {"next header levels out of range", image_with(7, 3, cat({{2, 10, 9, 0}, word(0), {0, 255, 254, 200}})),
       at(7, 3, 10), "past level 63"},
      {"empty input", {}, at(0, 0, 0), "truncated span header"},
      {"truncated in a header", cut(image_with(0, 0, empty_column), 2), at(511, 511, 0), "truncated span header"},
      {"truncated in colour words", cut(image_with(511, 511, last_colored), 3), at(511, 511, 0), "truncated span"},
      {"truncated before the next span", image_with(511, 511, {1, 10, 9, 0}), at(511, 511, 4), "truncated span header"},
      {"trailing bytes", trailing, "offset 1048576, after column (511, 511): ", "1 trailing bytes"},
  };
  for (const rejected_case& c : cases) {
    SCOPED_TRACE(c.name);
    vxl_stats stats;
    std::string error;
    ASSERT_FALSE(check_vxl(c.image.data(), c.image.size(), stats, error));
    EXPECT_EQ(error.substr(0, c.prefix.size()), c.prefix) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    vxl_map map;
    std::string read_error;
    EXPECT_FALSE(read_vxl(c.image.data(), c.image.size(), map, read_error));
    EXPECT_EQ(read_error, error);
  }
}

TEST(vxl_reader, read_vxl_file_names_the_path) {
  vxl_map map;
  std::string error;
  EXPECT_FALSE(read_vxl_file("/nonexistent-vxl-dir/map.vxl", map, error));
  EXPECT_EQ(error, "/nonexistent-vxl-dir/map.vxl: No such file or directory");

  std::string path = testing::TempDir() + "vxl_reader_short.vxl";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(empty_column.data(), 1, empty_column.size(), file);
  std::fclose(file);
  EXPECT_FALSE(read_vxl_file(path.c_str(), map, error));
  EXPECT_EQ(error, path + ": offset 4, column (1, 0): truncated span header: 0 of 4 bytes");
  std::remove(path.c_str());
}

TEST(vxl_reader, describe_column_lists_spans_and_runs) {
  bytes column = worked_column();
  EXPECT_EQ(describe_column(column.data(), 0, column.size()),
            "span at 0: span_length 3, top_start 20, top_end 20, air_start 0\n"
            "  top 20..20: 80000000\n"
            "  solid 21..21\n"
            "  bottom 22..22: 80000001\n"
            "span at 12: span_length 0, top_start 50, top_end 50, air_start 23\n"
            "  top 50..50: 80000002\n"
            "  solid 51..63\n");
  // A cut column is described as far as its bytes go, never beyond them.
  EXPECT_EQ(describe_column(column.data(), 0, 14),
            "span at 0: span_length 3, top_start 20, top_end 20, air_start 0\n"
            "  top 20..20: 80000000\n"
            "  (column ends without a last span)\n");
  bytes last = {0, 60, 63, 0, 1, 2, 3, 4, 5};
  EXPECT_EQ(describe_column(last.data(), 0, last.size()),
            "span at 0: span_length 0, top_start 60, top_end 63, air_start 0\n"
            "  top 60..63: 04030201 (truncated)\n");
}
