// vxlview: inspect, validate, compare and preview VXL maps. This file only
// parses the command line and calls the libraries (vxl/vxl_reader.h for
// decoding, render/ for pictures, summaries and comparisons).
//
// Exit codes: 0 success (diff: identical), 1 input/output failure or a bad
// map file (standard output that cannot be written included, a pipe whose
// reader left among them: SIGPIPE is ignored), 2 command-line
// error (png, diff --png: the picture is one of the maps read), 3 diff: the
// maps differ, 128 + n ended by signal n while writing a picture.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/tool.h"
#include "files/map_file.h"
#include "files/safe_output.h"
#include "facts/facts.h"
#include "generate/generate.h"
#include "page/page.h"
#include "report/report.h"
#include "vxl/vxl_writer.h"
#include "vxl/vxl_reader.h"
#include "render/inspect.h"
#include "render/marks.h"
#include "render/png_writer.h"
#include "render/render.h"

using namespace vxlforge;

#if defined(_WIN32)
static const char path_separators[] = "/\\";
#else
static const char path_separators[] = "/";
#endif

static const char usage_text[] =
    "usage: vxlview info MAP [--json]\n"
    "       vxlview png MAP OUT.png [--view top|iso|height|color] [--scale N]\n"
    "                               [--corner X,Y] [--full-range] [--absolute]\n"
    "                               [--depth 8|16] [--no-compass]\n"
    "       vxlview diff A B [--bytes] [--png OUT.png] [--no-compass]\n"
    "       vxlview page [MAP [--seed N]] -o FILE.html\n"
    "       vxlview app -o FILE.html\n"
    "       vxlview -h | --help | --version\n"
    "\n"
    "info   validate MAP and print its columns, spans, colour words, solid voxels,\n"
    "       surface height range and mean, and number of distinct surface colours;\n"
    "         --json         the same as one JSON object on one line\n"
    "png    write a picture of MAP to OUT.png:\n"
    "         --view top     surface colours seen from above, hillshaded (default)\n"
    "         --view iso     isometric view from above the (511, 511) corner\n"
    "         --view height  greyscale heights: the map's lowest column black, the\n"
    "                        top of its terrain white (99 % of the columns; towers\n"
    "                        and the highest peaks are clipped to white)\n"
    "         --view color   the colour of each column's top voxel, unshaded\n"
    "         --scale N      repeat each pixel N x N times, N from 1 to 8\n"
    "         --no-compass   leave out the x and y marks in the top-left corner\n"
    "                        (top and iso; the height and colour views have none)\n"
    "       with --view iso only:\n"
    "         --corner X,Y   the corner seen from: 0,0 511,0 0,511 or 511,511\n"
    "                        (default)\n"
    "       with --view height only:\n"
    "         --full-range   the map's whole range: its highest column white\n"
    "         --absolute     a fixed scale for every map: level h is h * 255 / 63\n"
    "                        (h * 65535 / 63 at depth 16), rounded\n"
    "         --depth 8|16   bits per grey sample (default 8)\n"
    "diff   compare two maps column by column: their solid voxels and colours (two\n"
    "       files of one map are the same); print the first differing column\n"
    "         --bytes        compare the stored bytes of each column instead\n"
    "         --png OUT.png  also draw B's top view in grey, differing columns red\n"
    "         --no-compass   leave the compass out of that picture\n"
    "page   write a page that shows MAP in 3-D in a web browser (WebGL2), opened\n"
    "       from disk; without MAP, a page that opens any .vxl file itself:\n"
    "         -o, --output FILE.html   the page to write\n"
    "         --seed N                 MAP is the map vxlforge makes of seed N\n"
    "                                  (start regions or not): the page shows the\n"
    "                                  seed's facts and the command; another map\n"
    "                                  is an error\n"
    "app    write the web app: one page, opened from disk, that makes the map of\n"
    "       any seed (the bytes vxlforge writes), shows it in 3-D, downloads it and\n"
    "       searches seeds as vxlseeds does; needs a vxlview built with Emscripten:\n"
    "         -o, --output FILE.html   the page to write\n"
    "\n"
    "exit codes: 0 success (diff: identical), 1 input/output failure or bad map,\n"
    "            2 command-line error, 3 diff: the maps differ, 128 + n ended by\n"
    "            signal n while writing (130 Ctrl-C)\n";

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
// name only. An empty word names no file either. Returns the first such
// word, or nullptr.
static const char* find_option(int count, char** args) {
  for (int i = 0; i < count; ++i)
    if (args[i][0] == '-' || args[i][0] == '\0') return args[i];
  return nullptr;
}

// The error for a word that find_option or the png parser rejected.
static int reject_word(const char* word) {
  if (word[0] == '\0') return fail(exit_usage, "not a file name", "''", "an empty word names no file");
  if (std::strcmp(word, "-") == 0)
    return fail(exit_usage, "not a file name", word,
                "name a file; for standard input or output name /dev/stdin or /dev/stdout");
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
  return exit_success;
}

// exit_usage, with the message printed, when the picture's `path` is one of
// the maps being read, under any name; else exit_success.
static int check_picture_path(const char* path, const std::vector<const char*>& maps) {
  for (const char* map : maps)
    if (same_file(map, path))
      return fail(exit_usage, "cannot write PNG", path, std::string("it is the map being read, ") + map);
  return exit_success;
}

// Returns exit_success or exit_failure, with the message printed.
static int write_picture(const char* path, const image_buffer& picture, int scale) {
  std::string error;
  if (!write_png_file(path, picture, scale, error)) return fail(exit_failure, "cannot write PNG", path, error);
  return exit_success;
}

struct diff_request {
  std::vector<char*> maps;         // A and B
  const char* png_path = nullptr;  // --png OUT.png
  bool compass = true;             // --no-compass turns it off
  map_comparison by = map_comparison::voxels;  // --bytes: compare the stored bytes
};

// A B, with --png OUT.png (or --png=OUT.png), --bytes and --no-compass anywhere.
static int parse_diff(int count, char** args, diff_request& request) {
  for (int i = 0; i < count; ++i) {
    std::string arg = args[i];
    if (arg == "--no-compass") request.compass = false;
    else if (arg == "--bytes") request.by = map_comparison::bytes;
    else if (arg.rfind("--png=", 0) == 0) request.png_path = args[i] + 6;
    else if (arg != "--png") request.maps.push_back(args[i]);
    else if (i + 1 < count) request.png_path = args[++i];
    else return fail(exit_usage, "missing value", "--png", "see vxlview --help");
  }
  if (const char* option = find_option(int(request.maps.size()), request.maps.data())) return reject_word(option);
  if (request.png_path != nullptr && (request.png_path[0] == '-' || request.png_path[0] == '\0'))
    return reject_word(request.png_path);
  if (request.maps.size() != 2) return fail(exit_usage, "wrong arguments", "diff", "expected A B");
  if (!request.compass && request.png_path == nullptr)
    return fail(exit_usage, "bad option", "--no-compass", "only with --png");
  return exit_success;
}

static int run_diff(int count, char** args) {
  diff_request request;
  if (int code = parse_diff(count, args, request); code != exit_success) return code;
  const char* a = request.maps[0];
  const char* b = request.maps[1];
  if (request.png_path != nullptr)
    if (int code = check_picture_path(request.png_path, {a, b}); code != exit_success) return code;
  std::vector<uint8_t> bytes_a, bytes_b;
  vxl_map map_a, map_b;
  if (!load_map(a, bytes_a, map_a) || !load_map(b, bytes_b, map_b)) return exit_failure;
  map_difference difference = compare_maps(bytes_a, map_a, bytes_b, map_b, request.by);
  std::fputs(format_difference(difference, a, bytes_a, map_a, b, bytes_b, map_b).c_str(), stdout);
  if (request.png_path != nullptr) {
    image_buffer picture = render_difference(map_b.voxels, difference.differs);
    if (request.compass) draw_top_compass(picture);
    if (int code = write_picture(request.png_path, picture, 1); code != exit_success) return code;
  }
  return difference.differing_columns == 0 ? exit_success : exit_maps_differ;
}

struct png_request {
  const char* map_path = nullptr;  // first positional argument
  const char* out_path = nullptr;  // second positional argument
  std::string view = "top";        // top, iso, height or color
  int scale = 1;                   // 1..max_png_scale
  height_scale heights = height_scale::terrain;  // --full-range, --absolute
  int depth = 8;                   // --depth: 8 or 16 bits per grey sample
  iso_corner corner;               // --corner
  bool compass = true;             // --no-compass turns it off
  const char* height_option = nullptr;  // the first --full-range, --absolute or --depth given, for the view check
  const char* scale_option = nullptr;   // the first of --full-range and --absolute
  const char* corner_option = nullptr;  // --corner, if given
};

// A whole decimal number from 1 to max_png_scale, nothing else.
static bool parse_scale(const char* text, int& scale) {
  if (std::strlen(text) != 1 || text[0] < '1' || text[0] > '0' + max_png_scale) return false;
  scale = text[0] - '0';
  return true;
}

// "X,Y" with each of X and Y 0 or 511.
static bool parse_corner(const std::string& text, iso_corner& corner) {
  const std::string last = std::to_string(world_size - 1);
  size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  std::string x = text.substr(0, comma), y = text.substr(comma + 1);
  if ((x != "0" && x != last) || (y != "0" && y != last)) return false;
  corner.x = x == "0" ? 0 : world_size - 1;
  corner.y = y == "0" ? 0 : world_size - 1;
  return true;
}

// Sets the option `name` (--view, --scale, --depth or --corner) to `value`.
// Returns exit_success or exit_usage.
static int set_png_option(const std::string& name, const std::string& value, png_request& request) {
  if (name == "--view") {
    if (value != "top" && value != "iso" && value != "height" && value != "color")
      return fail(exit_usage, "bad option", "--view", "'" + value + "' is not top, iso, height or color");
    request.view = value;
  } else if (name == "--scale") {
    if (!parse_scale(value.c_str(), request.scale))
      return fail(exit_usage, "bad option", "--scale", "'" + value + "' is not a whole number from 1 to 8");
  } else if (name == "--corner") {
    if (!parse_corner(value, request.corner))
      return fail(exit_usage, "bad option", "--corner", "'" + value + "' is not 0,0, 511,0, 0,511 or 511,511");
    request.corner_option = "--corner";
  } else {
    if (value != "8" && value != "16")
      return fail(exit_usage, "bad option", "--depth", "'" + value + "' is not 8 or 16");
    request.depth = value == "8" ? 8 : 16;
    if (request.height_option == nullptr) request.height_option = "--depth";
  }
  return exit_success;
}

// --full-range, --absolute and --no-compass; false when `arg` is none of them.
// Returns through `code` exit_usage when both height scales are given.
static bool set_png_flag(const std::string& arg, png_request& request, int& code) {
  code = exit_success;
  if (arg == "--no-compass") {
    request.compass = false;
    return true;
  }
  if (arg != "--absolute" && arg != "--full-range") return false;
  const char* name = arg == "--absolute" ? "--absolute" : "--full-range";
  if (request.scale_option != nullptr && std::strcmp(request.scale_option, name) != 0)
    code = fail(exit_usage, "conflicting options", "--full-range, --absolute", "choose one height scale");
  request.heights = arg == "--absolute" ? height_scale::absolute : height_scale::map_range;
  request.scale_option = name;
  if (request.height_option == nullptr) request.height_option = name;
  return true;
}

// Options may come before, between or after MAP and OUT.png, as
// "--view iso" or "--view=iso"; --full-range, --absolute and --no-compass
// take no value. Returns exit_success or exit_usage.
static int parse_png(int count, char** args, png_request& request) {
  int positional = 0;
  for (int i = 0; i < count; ++i) {
    std::string arg = args[i];
    std::string name = arg.substr(0, arg.find('='));
    int code = exit_success;
    if (set_png_flag(arg, request, code)) {
      if (code != exit_success) return code;
      continue;
    }
    if (name != "--view" && name != "--scale" && name != "--depth" && name != "--corner") {
      if (arg.empty() || arg[0] == '-') return reject_word(args[i]);
      if (positional == 2) return fail(exit_usage, "too many arguments", args[i], "expected MAP OUT.png");
      (positional++ == 0 ? request.map_path : request.out_path) = args[i];
      continue;
    }
    std::string value;
    if (name.size() < arg.size()) value = arg.substr(name.size() + 1);
    else if (i + 1 < count) value = args[++i];
    else return fail(exit_usage, "missing value", name.c_str(), "see vxlview --help");
    if (code = set_png_option(name, value, request); code != exit_success) return code;
  }
  if (request.height_option != nullptr && request.view != "height")
    return fail(exit_usage, "bad option", request.height_option, "only for --view height");
  if (request.corner_option != nullptr && request.view != "iso")
    return fail(exit_usage, "bad option", "--corner", "only for --view iso");
  if (positional < 2) return fail(exit_usage, "missing arguments", "png", "expected MAP OUT.png");
  return exit_success;
}

// The picture the request names. The top and iso views carry their compass
// unless it is turned off; the height and colour views are data for other
// tools (a heightmap and its colours) and carry none.
static image_buffer render_view(const world& w, const png_request& request) {
  if (request.view == "height") return render_height(w, request.heights, request.depth);
  if (request.view == "color") return render_color(w);
  image_buffer picture = request.view == "iso" ? render_iso(w, request.corner) : render_top(w);
  if (!request.compass) return picture;
  if (request.view == "iso") draw_iso_compass(picture, request.corner);
  else draw_top_compass(picture);
  return picture;
}

static int run_png(int count, char** args) {
  png_request request;
  if (int code = parse_png(count, args, request); code != exit_success) return code;
  if (int code = check_picture_path(request.out_path, {request.map_path}); code != exit_success) return code;
  std::vector<uint8_t> bytes;
  vxl_map map;
  if (!load_map(request.map_path, bytes, map)) return exit_failure;
  std::vector<uint8_t>().swap(bytes);  // the pictures need only the decoded voxels
  return write_picture(request.out_path, render_view(map.voxels, request), request.scale);
}

// Whether `bytes` are the map vxlforge -s `seed` writes, with or without -d;
// if so, `about` gets its facts and the command that writes it as `name`.
static bool seed_about(int32_t seed, const std::vector<uint8_t>& bytes, const std::string& name, page_map& about) {
  for (bool start_regions : {false, true}) {
    world w = generate_world(uint32_t(seed), {.start_regions = start_regions});
    if (encode_map(w) != bytes) continue;
    const report_layout csv = make_report_layout(format_csv, {});
    about.facts_csv = report_header(csv) + report_line(csv, compute_facts(w, seed));
    about.command = "vxlforge -s " + std::to_string(seed) + (start_regions ? " -d" : "") + " -o " + name;
    return true;
  }
  return false;
}

// A --seed value: a decimal 32-bit signed number, nothing else.
static bool parse_page_seed(const char* text, int32_t& seed) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  const char* digits = text[0] == '-' ? text + 1 : text;
  if (*digits < '0' || *digits > '9' || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
  seed = int32_t(value);
  return true;
}

// page [MAP] -o FILE.html, the option before or after MAP, as "-o FILE",
// "--output FILE" or "--output=FILE", and --seed N (or --seed=N) with MAP.
// The page carries MAP's bytes as they are, once the reader has accepted
// all of them; with --seed, MAP is generated again and compared first. app -o FILE.html: the same
// page without a map, which only a vxlview with the generator writes.
static int run_page(int count, char** args, bool app) {
  if (app && !page_has_generator())
    return fail(exit_failure, "cannot write the app", "this vxlview was built without Emscripten",
                "install the package emscripten and build again");
  const char* map_path = nullptr;
  const char* out_path = nullptr;
  const char* seed_text = nullptr;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(args[i], "-o") == 0 || std::strcmp(args[i], "--output") == 0) {
      if (i + 1 == count) return fail(exit_usage, "missing value", args[i], "see vxlview --help");
      out_path = args[++i];
    } else if (std::strncmp(args[i], "--output=", 9) == 0) {
      out_path = args[i] + 9;
    } else if (!app && std::strcmp(args[i], "--seed") == 0) {
      if (i + 1 == count) return fail(exit_usage, "missing value", args[i], "see vxlview --help");
      seed_text = args[++i];
    } else if (!app && std::strncmp(args[i], "--seed=", 7) == 0) {
      seed_text = args[i] + 7;
    } else if (args[i][0] == '-') {
      return reject_word(args[i]);
    } else if (app) {
      return fail(exit_usage, "too many arguments", args[i], "expected -o FILE.html");
    } else if (map_path != nullptr) {
      return fail(exit_usage, "too many arguments", args[i], "expected [MAP] -o FILE.html");
    } else {
      map_path = args[i];
    }
  }
  if (out_path == nullptr) return fail(exit_usage, "missing option", "-o", app ? "expected -o FILE.html" : "expected [MAP] -o FILE.html");
  int32_t seed = 0;
  if (seed_text != nullptr && !parse_page_seed(seed_text, seed))
    return fail(exit_usage, "bad value", seed_text, "--seed takes a seed, a whole number from -2147483648 to 2147483647");
  if (seed_text != nullptr && map_path == nullptr) return fail(exit_usage, "missing map", "--seed", "expected MAP --seed N -o FILE.html");
  if (std::strcmp(out_path, "-") == 0 || out_path[0] == '\0') return reject_word(out_path);
  if (map_path != nullptr && same_file(map_path, out_path))
    return fail(exit_usage, "cannot write page", out_path, std::string("it is the map being read, ") + map_path);
  std::vector<uint8_t> bytes;
  std::string error;
  page_map map;
  if (map_path != nullptr) {
    map_bytes_result read = read_map_bytes(map_path, bytes, error);
    if (read != map_bytes_result::ok)
      return fail(exit_failure, read == map_bytes_result::failed ? "cannot read map" : "bad map", map_path, error);
    // The bytes of the name as given (UTF-8): on Windows a std::filesystem
    // path would take them in the ANSI code page.
    std::string name = map_path;
    size_t slash = name.find_last_of(path_separators);
    map = {.name = slash == std::string::npos ? name : name.substr(slash + 1), .bytes = bytes.data(), .size = bytes.size()};
    if (seed_text != nullptr && !seed_about(seed, bytes, map.name, map))
      return fail(exit_failure, "not the seed's map", map_path,
                  "vxlforge -s " + std::to_string(seed) + " writes another map, with or without -d");
  }
  if (!write_page_file(out_path, map_path != nullptr ? &map : nullptr, error))
    return fail(exit_failure, "cannot write page", out_path, error);
  return exit_success;
}

static int run_vxlview(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(usage_text, stdout);
      return exit_success;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      print_version("vxlview");
      return exit_success;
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
  if (command == "page") return run_page(argc - 2, argv + 2, false);
  if (command == "app") return run_page(argc - 2, argv + 2, true);
  return fail(exit_usage, "unknown command", argv[1], "see vxlview --help");
}

int main(int argc, char** argv) {
  utf8_arguments(argc, argv);
  if (!start_program("vxlview")) return exit_failure;
  int exit_code = run_reporting_exhaustion("vxlview", [&] { return run_vxlview(argc, argv); });
  return finish_standard_output("vxlview", exit_code);
}
