// vxlview: inspect, validate, compare and preview VXL maps. This file only
// parses the command line and calls the libraries (vxl/vxl_reader.h for
// decoding, render/ for pictures, summaries and comparisons).
//
// Exit codes: 0 success (diff: identical), 1 input/output failure or a bad
// map file (standard output that cannot be written included), 2 command-line
// error (png: OUT.png is the map itself), 3 diff: the maps differ.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/tool.h"
#include "files/map_file.h"
#include "files/safe_output.h"
#include "page/page.h"
#include "vxl/vxl_reader.h"
#include "render/inspect.h"
#include "render/png_writer.h"
#include "render/render.h"

using namespace vxlforge;

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr int exit_different = 3;

static const char usage_text[] =
    "usage: vxlview info MAP [--json]\n"
    "       vxlview png MAP OUT.png [--view top|iso|height|color] [--scale N]\n"
    "                               [--absolute] [--depth 8|16]\n"
    "       vxlview diff A B\n"
    "       vxlview page [MAP] -o FILE.html\n"
    "       vxlview -h | --help | --version\n"
    "\n"
    "info   validate MAP and print its columns, spans, colour words, solid voxels,\n"
    "       surface height range and mean, and number of distinct surface colours;\n"
    "         --json         the same as one JSON object on one line\n"
    "png    write a picture of MAP to OUT.png:\n"
    "         --view top     surface colours seen from above, hillshaded (default)\n"
    "         --view iso     isometric view from above the (511, 511) corner\n"
    "         --view height  greyscale heights: the map's lowest column black,\n"
    "                        its highest white\n"
    "         --view color   the colour of each column's top voxel, unshaded\n"
    "         --scale N      repeat each pixel N x N times, N from 1 to 8\n"
    "       with --view height only:\n"
    "         --absolute     a fixed scale for every map: level h is h * 255 / 63\n"
    "                        (h * 65535 / 63 at depth 16), rounded\n"
    "         --depth 8|16   bits per grey sample (default 8)\n"
    "diff   compare two maps column by column; print the first differing column\n"
    "page   write a page that shows MAP in 3-D in a web browser (WebGL2), opened\n"
    "       from disk; without MAP, a page that opens any .vxl file itself:\n"
    "         -o, --output FILE.html   the page to write\n"
    "\n"
    "exit codes: 0 success (diff: identical), 1 input/output failure or bad map,\n"
    "            2 command-line error, 3 diff: the maps differ\n";

static int fail(int code, const char* what, const char* subject, const std::string& reason) {
  std::fprintf(stderr, "vxlview: %s: %s: %s\n", what, subject, reason.c_str());
  return code;
}

// Reads and decodes the map at `path`, reporting any failure on stderr.
static bool load_map(const char* path, std::vector<uint8_t>& bytes, vxl_map& map) {
  std::string error;
  map_bytes_result read = read_map_bytes(path, bytes, error);
  if (read != map_bytes_result::ok) {
    fail(exit_failure, read == map_bytes_result::failed ? "cannot read map" : "bad map", path, error);
    return false;
  }
  if (!read_vxl(bytes.data(), bytes.size(), map, error)) {
    fail(exit_failure, "bad map", path, error);
    return false;
  }
  return true;
}

// info and diff take no options: a word starting with '-' is a mistake,
// not a file name. That includes a lone "-", which elsewhere would stand
// for standard input or output: maps and pictures are read and written by
// name only. Returns the first such word, or nullptr.
static const char* find_option(int count, char** args) {
  for (int i = 0; i < count; ++i)
    if (args[i][0] == '-') return args[i];
  return nullptr;
}

// The error for a word that find_option or the png parser rejected.
static int reject_word(const char* word) {
  if (std::strcmp(word, "-") == 0)
    return fail(exit_usage, "not a file name", word, "standard input and output are not supported; name a file");
  return fail(exit_usage, "unknown option", word, "see vxlview --help");
}

// info MAP, with --json before or after MAP.
static int run_info(int count, char** args) {
  bool json = false;
  std::vector<char*> words;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(args[i], "--json") == 0) json = true;
    else words.push_back(args[i]);
  }
  if (const char* option = find_option(int(words.size()), words.data())) return reject_word(option);
  if (words.size() != 1) return fail(exit_usage, "wrong arguments", "info", "expected MAP");
  std::vector<uint8_t> bytes;
  vxl_map map;
  if (!load_map(words[0], bytes, map)) return exit_failure;
  map_summary summary = summarize_map(map.voxels, map.stats);
  std::fputs((json ? format_summary_json(summary) : format_summary(summary)).c_str(), stdout);
  return exit_ok;
}

static int run_diff(int count, char** args) {
  if (const char* option = find_option(count, args)) return reject_word(option);
  if (count != 2) return fail(exit_usage, "wrong arguments", "diff", "expected A B");
  std::vector<uint8_t> bytes_a, bytes_b;
  vxl_map map_a, map_b;
  if (!load_map(args[0], bytes_a, map_a) || !load_map(args[1], bytes_b, map_b)) return exit_failure;
  map_difference difference = compare_maps(bytes_a, map_a, bytes_b, map_b);
  std::fputs(format_difference(difference, args[0], bytes_a, map_a, args[1], bytes_b, map_b).c_str(), stdout);
  return difference.differing_columns == 0 ? exit_ok : exit_different;
}

struct png_request {
  const char* map_path = nullptr;  // first positional argument
  const char* out_path = nullptr;  // second positional argument
  std::string view = "top";        // top, iso, height or color
  int scale = 1;                   // 1..max_png_scale
  bool absolute = false;           // --absolute: the fixed height scale
  int depth = 8;                   // --depth: 8 or 16 bits per grey sample
  const char* height_option = nullptr;  // the first --absolute or --depth given, for the view check
};

// A whole decimal number from 1 to max_png_scale, nothing else.
static bool parse_scale(const char* text, int& scale) {
  if (std::strlen(text) != 1 || text[0] < '1' || text[0] > '0' + max_png_scale) return false;
  scale = text[0] - '0';
  return true;
}

// Sets the option `name` (--view, --scale or --depth) to `value`. Returns
// exit_ok or exit_usage.
static int set_png_option(const std::string& name, const std::string& value, png_request& request) {
  if (name == "--view") {
    if (value != "top" && value != "iso" && value != "height" && value != "color")
      return fail(exit_usage, "bad option", "--view", "'" + value + "' is not top, iso, height or color");
    request.view = value;
  } else if (name == "--scale") {
    if (!parse_scale(value.c_str(), request.scale))
      return fail(exit_usage, "bad option", "--scale", "'" + value + "' is not a whole number from 1 to 8");
  } else {
    if (value != "8" && value != "16")
      return fail(exit_usage, "bad option", "--depth", "'" + value + "' is not 8 or 16");
    request.depth = value == "8" ? 8 : 16;
    if (request.height_option == nullptr) request.height_option = "--depth";
  }
  return exit_ok;
}

// Options may come before, between or after MAP and OUT.png, as
// "--view iso" or "--view=iso"; --absolute takes no value. Returns exit_ok
// or exit_usage.
static int parse_png(int count, char** args, png_request& request) {
  int positional = 0;
  for (int i = 0; i < count; ++i) {
    std::string arg = args[i];
    std::string name = arg.substr(0, arg.find('='));
    if (arg == "--absolute") {
      request.absolute = true;
      if (request.height_option == nullptr) request.height_option = "--absolute";
      continue;
    }
    if (name != "--view" && name != "--scale" && name != "--depth") {
      if (arg[0] == '-') return reject_word(args[i]);
      if (positional == 2) return fail(exit_usage, "too many arguments", args[i], "expected MAP OUT.png");
      (positional++ == 0 ? request.map_path : request.out_path) = args[i];
      continue;
    }
    std::string value;
    if (name.size() < arg.size()) value = arg.substr(name.size() + 1);
    else if (i + 1 < count) value = args[++i];
    else return fail(exit_usage, "missing value", name.c_str(), "see vxlview --help");
    if (int code = set_png_option(name, value, request); code != exit_ok) return code;
  }
  if (request.height_option != nullptr && request.view != "height")
    return fail(exit_usage, "bad option", request.height_option, "only for --view height");
  if (positional < 2) return fail(exit_usage, "missing arguments", "png", "expected MAP OUT.png");
  return exit_ok;
}

// The picture the request names.
static image_buffer render_view(const world& w, const png_request& request) {
  if (request.view == "iso") return render_iso(w);
  if (request.view == "color") return render_color(w);
  if (request.view == "height")
    return render_height(w, request.absolute ? height_scale::absolute : height_scale::map_range, request.depth);
  return render_top(w);
}

static int run_png(int count, char** args) {
  png_request request;
  if (int code = parse_png(count, args, request); code != exit_ok) return code;
  if (same_file(request.map_path, request.out_path))
    return fail(exit_usage, "cannot write PNG", request.out_path,
                std::string("it is the map being read, ") + request.map_path);
  std::vector<uint8_t> bytes;
  vxl_map map;
  if (!load_map(request.map_path, bytes, map)) return exit_failure;
  std::vector<uint8_t>().swap(bytes);  // the pictures need only the decoded voxels
  image_buffer picture = render_view(map.voxels, request);
  std::string error;
  if (!write_png_file(request.out_path, picture, request.scale, error))
    return fail(exit_failure, "cannot write PNG", request.out_path, error);
  return exit_ok;
}

// page [MAP] -o FILE.html, the option before or after MAP, as "-o FILE",
// "--output FILE" or "--output=FILE". The page carries MAP's bytes as they
// are, once the reader has accepted all of them.
static int run_page(int count, char** args) {
  const char* map_path = nullptr;
  const char* out_path = nullptr;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(args[i], "-o") == 0 || std::strcmp(args[i], "--output") == 0) {
      if (i + 1 == count) return fail(exit_usage, "missing value", args[i], "see vxlview --help");
      out_path = args[++i];
    } else if (std::strncmp(args[i], "--output=", 9) == 0) {
      out_path = args[i] + 9;
    } else if (args[i][0] == '-') {
      return reject_word(args[i]);
    } else if (map_path != nullptr) {
      return fail(exit_usage, "too many arguments", args[i], "expected [MAP] -o FILE.html");
    } else {
      map_path = args[i];
    }
  }
  if (out_path == nullptr) return fail(exit_usage, "missing option", "-o", "expected [MAP] -o FILE.html");
  if (std::strcmp(out_path, "-") == 0) return reject_word(out_path);
  if (map_path != nullptr && same_file(map_path, out_path))
    return fail(exit_usage, "cannot write page", out_path, std::string("it is the map being read, ") + map_path);
  std::vector<uint8_t> bytes;
  std::string error;
  page_map map;
  if (map_path != nullptr) {
    map_bytes_result read = read_map_bytes(map_path, bytes, error);
    if (read != map_bytes_result::ok)
      return fail(exit_failure, read == map_bytes_result::failed ? "cannot read map" : "bad map", map_path, error);
    map = {std::filesystem::path(map_path).filename().string(), bytes.data(), bytes.size()};
  }
  if (!write_page_file(out_path, map_path != nullptr ? &map : nullptr, error))
    return fail(exit_failure, "cannot write page", out_path, error);
  return exit_ok;
}

static int run_vxlview(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage_text, stdout);
      return exit_ok;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      print_version("vxlview");
      return exit_ok;
    }
  }
  if (argc < 2) {
    std::fputs(usage_text, stderr);  // asked for nothing: show what can be asked
    return exit_usage;
  }
  std::string command = argv[1];
  if (command == "info") return run_info(argc - 2, argv + 2);
  if (command == "png") return run_png(argc - 2, argv + 2);
  if (command == "diff") return run_diff(argc - 2, argv + 2);
  if (command == "page") return run_page(argc - 2, argv + 2);
  return fail(exit_usage, "unknown command", argv[1], "see vxlview --help");
}

int main(int argc, char** argv) { return finish_standard_output("vxlview", run_vxlview(argc, argv)); }
