#include "files/map_file.h"
#include "vxl/vxl_reader.h"

#include "tests/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace vxlforge;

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

// Decodes a whole file of empty columns with column (x, y) replaced by
// `column`; a refusal fails the test.
static vxl_map read_image_with(int x, int y, const bytes& column) {
  bytes image = image_with(x, y, column);
  vxl_map map;
  std::string error;
  EXPECT_TRUE(read_vxl(image.data(), image.size(), map, error)) << error;
  return map;
}

// The column of the writer's worked example: solid at 20..22 and 50..63,
// coloured at 20, 22 and 50.
static bytes worked_column() {
  return cat({{3, 20, 20, 0}, word(0), word(1), {0, 50, 50, 23}, word(2)});
}

// The world level of file level L.
static int level(int file_level) { return 63 - file_level; }

TEST(vxl_reader, decodes_spans_into_the_column_store) {
  bytes image = image_with(5, 2, worked_column());
  vxl_map map;
  std::string error;
  ASSERT_TRUE(read_vxl(image.data(), image.size(), map, error)) << error;
  const world& w = map.voxels;
  for (int z = 0; z < 64; ++z) {
    bool solid = (z >= 20 && z <= 22) || z >= 50;
    EXPECT_EQ(voxel_solid(w, 5, 2, level(z)), solid ? 1 : 0) << "file level " << z;
    EXPECT_EQ(voxel_solid(w, 6, 2, level(z)), 0) << "file level " << z;
    EXPECT_EQ(voxel_solid(w, 5, 3, level(z)), 0) << "file level " << z;
  }
  // Stored colours on their voxels; the hidden voxels take the column colour,
  // the topmost stored one.
  EXPECT_EQ(w.column_color[column_index(5, 2)], 0x80000000u);
  EXPECT_EQ(voxel_color(w, 5, 2, level(20)), 0x80000000u);
  EXPECT_EQ(voxel_color(w, 5, 2, level(21)), 0x80000000u);
  EXPECT_EQ(voxel_color(w, 5, 2, level(22)), 0x80000001u);
  EXPECT_EQ(voxel_color(w, 5, 2, level(50)), 0x80000002u);
  EXPECT_EQ(voxel_color(w, 5, 2, level(63)), 0x80000000u);
  EXPECT_EQ(highest_level(w.solid[column_index(5, 2)]), level(20));
  EXPECT_EQ(highest_level(w.solid[column_index(6, 2)]), -1) << "an empty column";
  EXPECT_EQ(w.ground_height[column_index(5, 2)], 0) << "a file records no terrain";
  EXPECT_FALSE(w.band);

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

  column_voxels column = decode_column(image.data(), column_start(5, 2), column_start(5, 2) + 20);
  EXPECT_EQ(column.solid, w.solid[column_index(5, 2)]);
  EXPECT_EQ(column.stored, uint64_t(1) << level(20) | uint64_t(1) << level(22) | uint64_t(1) << level(50));
  EXPECT_EQ(column.color[level(22)], 0x80000001u);
  EXPECT_EQ(column.color[level(21)], 0u);
}

// Which stored colour becomes the column colour: the topmost non-zero one. A
// stored 0 stays on its voxel, and a column that stores no colour has colour
// 0 everywhere.
TEST(vxl_reader, column_colour_is_the_topmost_non_zero_stored_colour) {
  const uint32_t zero = 0x80000000u;  // word(n) is zero + n; 0 itself is spelled out
  struct colour_case {
    const char* name;
    bytes column;
    packed_color column_color;
    std::vector<std::pair<int, packed_color>> voxels;  // file level, colour read back
  };
  const colour_case cases[] = {
      {"one colour everywhere", cat({{0, 60, 61, 0}, word(7), word(7)}), zero + 7,
       {{60, zero + 7}, {61, zero + 7}, {62, zero + 7}, {63, zero + 7}}},
      {"a word 0 on top", cat({{0, 60, 61, 0}, {0, 0, 0, 0}, word(9)}), zero + 9,
       {{60, 0}, {61, zero + 9}, {63, zero + 9}}},
      {"no stored colour", {0, 60, 59, 0}, 0, {{60, 0}, {63, 0}}},
      {"lower runs differ", cat({{3, 10, 10, 0}, word(1), word(2), {0, 40, 40, 12}, word(3)}), zero + 1,
       {{10, zero + 1}, {11, zero + 2}, {40, zero + 3}, {41, zero + 1}}},
  };
  for (const colour_case& c : cases) {
    SCOPED_TRACE(c.name);
    vxl_map map = read_image_with(511, 0, c.column);
    EXPECT_EQ(map.voxels.column_color[column_index(511, 0)], c.column_color);
    for (auto [z, color] : c.voxels) EXPECT_EQ(voxel_color(map.voxels, 511, 0, level(z)), color) << "file level " << z;
  }
}

// Forms at the limits of the rules that a sound file may use. `levels` shows
// the decoded column from the top (file level 0) down: '.' air, '#' solid
// without colour, 'c' coloured; the coloured levels, from the top down, carry
// the words 0, 1, 2 ... in order, and '#' levels read word 0, the topmost.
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
    vxl_map map = read_image_with(3, 4, c.column);
    column_voxels column = decode_column(c.column.data(), 0, c.column.size());
    EXPECT_EQ(column.end, c.column.size());
    uint32_t next_word = 0;
    for (int z = 0; z < 64; ++z) {
      char kind = c.levels[z];
      int up = level(z);
      EXPECT_EQ(voxel_solid(map.voxels, 3, 4, up), kind == '.' ? 0 : 1) << "file level " << z;
      EXPECT_EQ(column.stored >> up & 1u, kind == 'c' ? 1u : 0u) << "file level " << z;
      if (kind == '.') continue;
      packed_color expected = 0x80000000u + (kind == 'c' ? next_word++ : 0);
      EXPECT_EQ(voxel_color(map.voxels, 3, 4, up), expected) << "file level " << z;
    }
  }
}

// Each malformed image is rejected by check_vxl and read_vxl alike, with a
// message that starts with the offending offset and column. The walker,
// which may be handed a file cut anywhere, finds the same fault, except that
// bytes ending early only mean it needs more, and trailing bytes come after
// a complete map.
TEST(vxl_reader, rejects_malformed_files_naming_offset_and_column) {
  struct rejected_case {
    const char* name;
    bytes image;
    std::string prefix;  // start of the message
    const char* reason;  // a phrase of the message
    walk_result walk;    // what the walker makes of the same bytes
  };
  auto at = [](int x, int y, size_t relative) {
    return "offset " + std::to_string(column_start(x, y) + relative) + ", column (" + std::to_string(x) + ", " +
           std::to_string(y) + "): ";
  };
  auto cut = [](bytes image, size_t n) {
    image.resize(image.size() - n);
    return image;
  };
  const walk_result bad = walk_result::malformed, more = walk_result::needs_more;
  const bytes last_colored = cat({{0, 60, 63, 0}, word(0), word(1), word(2), word(3)});
  bytes trailing = image_with(0, 0, empty_column);
  trailing.push_back(0);
  const rejected_case cases[] = {
      {"top_end past 63", image_with(7, 3, {0, 64, 64, 0}), at(7, 3, 2), "past level 63", bad},
      {"top_end far before top_start", image_with(7, 3, {0, 30, 28, 0}), at(7, 3, 2), "before top_start", bad},
      {"first air_start not 0", image_with(7, 3, {0, 64, 63, 5}), at(7, 3, 3), "not 0", bad},
      {"top_start before air_start", image_with(7, 3, {1, 16, 15, 0, 0, 20, 19, 24}), at(7, 3, 5),
       "before air_start", bad},
      {"span_length short of the top run", image_with(7, 3, cat({{2, 10, 12, 0}, word(0), {0, 64, 63, 0}})),
       at(7, 3, 0), "top run needs 3", bad},
      {"bottom run overlapping the top run", image_with(7, 3, cat({{4, 10, 11, 0}, word(0), word(1), word(2), {0, 12, 11, 12}})),
       at(7, 3, 19), "overlaps", bad},
      {"bottom run reaching above level 0", image_with(7, 3, cat({{5, 0, 0, 0}, word(0), word(1), word(2), word(3), {0, 2, 1, 2}})),
       at(7, 3, 23), "overlaps", bad},
      {"next air_start not after top_start", image_with(7, 3, cat({{1, 10, 9, 0}, {0, 10, 10, 10}, word(0)})),
       at(7, 3, 7), "does not come after", bad},
      {"next header levels out of range", image_with(7, 3, cat({{2, 10, 9, 0}, word(0), {0, 255, 254, 200}})),
       at(7, 3, 10), "past level 63", bad},
      // What the bytes look like, when they were never a map, says more than
      // the first fault found in them.
      {"empty input", {}, "empty file", "", more},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a VXL map: ", "it looks like a text file", bad},
      {"a PNG picture", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}, "not a VXL map: ",
       "it is a PNG picture", bad},
      {"binary bytes", {0x05, 0x3a, 0x3a, 0x07}, "not a VXL map: " + at(0, 0, 3), "air_start is 7, not 0", bad},
      {"truncated in a header", cut(image_with(0, 0, empty_column), 2), at(511, 511, 0), "truncated span header", more},
      {"truncated in colour words", cut(image_with(511, 511, last_colored), 3), at(511, 511, 0), "truncated span",
       more},
      {"truncated before the next span", image_with(511, 511, {1, 10, 9, 0}), at(511, 511, 4),
       "truncated span header", more},
      {"trailing bytes", trailing, "offset 1048576, after column (511, 511): ", "1 trailing bytes",
       walk_result::complete},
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
    vxl_walk walk;
    EXPECT_EQ(walk_vxl(c.image.data(), c.image.size(), walk), c.walk);
    if (c.walk != walk_result::complete) {
      EXPECT_EQ(walk.error, error);
    } else {
      EXPECT_EQ(walk.offset, c.image.size() - 1);
    }
  }
}

// The walker resumes where it stopped: fed a file in pieces of any size, it
// ends where one walk over the whole file ends, with the same counts.
TEST(vxl_reader, walker_resumes_over_pieces) {
  bytes image = image_with(100, 7, worked_column());
  for (size_t piece : {size_t(1), size_t(3), size_t(4096), size_t(65537)}) {
    SCOPED_TRACE(piece);
    vxl_walk walk;
    size_t fed = 0;
    walk_result r = walk_result::needs_more;
    while (r == walk_result::needs_more && fed < image.size()) {
      fed = std::min(image.size(), fed + piece);
      r = walk_vxl(image.data(), fed, walk);
      if (r == walk_result::needs_more) {
        ASSERT_LE(walk.offset, fed);
      }
    }
    ASSERT_EQ(r, walk_result::complete) << walk.error;
    EXPECT_EQ(walk.offset, image.size());
    EXPECT_EQ(walk.column, column_count);
    EXPECT_EQ(walk.stats.span_count, uint32_t(column_count + 1));
    EXPECT_EQ(walk.stats.color_word_count, 3u);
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

// A file of `size` bytes that takes no disk space: all zeros.
static void make_sparse_file(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A regular file is judged by its size before it is read: one byte over the
// largest possible map is refused unread, a file of exactly that size is read
// until it can no longer be a map. Zeros are 262144 columns of 8 bytes (span
// 0, 0, 0, 0 with one colour word 0), so the rest is trailing data, counted
// from the file's size without reading it.
TEST(vxl_reader, regular_files_are_judged_by_their_size_first) {
  test_support::scratch_dir scratch("vxl_reader");
  std::string path = (scratch.path() / "big.vxl").string();
  bytes got;
  std::string error;

  make_sparse_file(path, off_t(max_map_file_size) + 1);
  EXPECT_EQ(read_map_bytes(path.c_str(), got, error), map_bytes_result::failed);
  EXPECT_EQ(error, "file too large for a map");
  EXPECT_TRUE(got.empty());

  make_sparse_file(path, off_t(max_map_file_size));
  EXPECT_EQ(read_map_bytes(path.c_str(), got, error), map_bytes_result::bad_map);
  EXPECT_EQ(error, "offset 2097152, after column (511, 511): " + std::to_string(max_map_file_size - 2097152) +
                       " trailing bytes");
  EXPECT_LT(got.size(), size_t(4) << 20) << "stopped soon after the map ended";

  // A truncated file, a sound one, a directory and a missing file.
  bytes image = image_with(9, 9, worked_column());
  test_support::write_file_bytes(path, bytes(image.begin(), image.end() - 1));
  EXPECT_EQ(read_map_bytes(path.c_str(), got, error), map_bytes_result::bad_map);
  EXPECT_EQ(error, "offset " + std::to_string(image.size() - 4) +
                       ", column (511, 511): truncated span header: 3 of 4 bytes");
  test_support::write_file_bytes(path, image);
  EXPECT_EQ(read_map_bytes(path.c_str(), got, error), map_bytes_result::ok) << error;
  EXPECT_TRUE(got == image);
  EXPECT_EQ(read_map_bytes(scratch.path().c_str(), got, error), map_bytes_result::failed);
  EXPECT_EQ(error, "Is a directory");
}

// A stream is read only while it can still be a map: a malformed prefix or a
// byte past a complete map ends the read while the writer still holds the
// stream open, and a whole map followed by the end of the stream is read in
// full.
TEST(vxl_reader, streams_are_rejected_as_soon_as_they_cannot_be_a_map) {
  struct stream_case {
    const char* name;
    bytes sent;               // what the writer sends before it waits
    bool close_after;         // the writer closes at once instead of waiting
    map_bytes_result result;
    std::string error;
  };
  bytes image = image_with(2, 0, worked_column());
  bytes bad_prefix(image.begin(), image.begin() + 1000);
  bad_prefix.insert(bad_prefix.end(), {0, 64, 64, 0});
  bytes longer = image;
  longer.push_back(7);
  const stream_case cases[] = {
      {"malformed prefix", bad_prefix, false, map_bytes_result::bad_map,
       "offset 1002, column (246, 0): top_end 64 is past level 63"},
      {"a byte past a whole map", longer, false, map_bytes_result::bad_map,
       "offset " + std::to_string(image.size()) + ", after column (511, 511): trailing bytes"},
      {"a whole map, then the end", image, true, map_bytes_result::ok, ""},
  };
  ::signal(SIGPIPE, SIG_IGN);  // the reader may close its end first
  test_support::scratch_dir scratch("vxl_reader");
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fifo = (scratch.path() / "stream").string();
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> reader_done{false};
    bool closed_by_timeout = false;
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      for (size_t at = 0; fd >= 0 && at < c.sent.size();) {
        ssize_t n = ::write(fd, c.sent.data() + at, c.sent.size() - at);
        if (n <= 0) break;
        at += size_t(n);
      }
      auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!c.close_after && !reader_done && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      closed_by_timeout = !c.close_after && !reader_done;
      if (fd >= 0) ::close(fd);
    });
    std::vector<uint8_t> got;
    std::string error;
    map_bytes_result result = read_map_bytes(fifo.c_str(), got, error);
    reader_done = true;
    writer.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(closed_by_timeout) << "the reader waited for the end of the stream";
    if (c.result == map_bytes_result::ok) {
      EXPECT_TRUE(got == image);
    }
  }
}
