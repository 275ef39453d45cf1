// The WebAssembly module's entry points: what the web app (page/) calls to
// make a map, its facts and a search, each a plain C function over numbers
// and strings in the module's memory.
//
//   web_make_map(seed, start_regions)   the map file of `vxlforge -s seed [-d]`;
//                                       returns its bytes, web_map_size() long,
//                                       valid until the next call
//   web_map_facts()                     the last map's facts as
//                                       `vxlseeds SEED --csv` prints them
//                                       (the header row, then the row)
//   web_search_request(range, where, fields)
//        the request of `vxlseeds RANGE --where W... --fields F`: range one
//        seed word (42, 1-1000, -5--1), where the conditions one a line,
//        fields as --fields takes them (empty: the default columns); returns
//        "" or the message vxlseeds would give, and keeps the request
//   web_search_count()                  the seeds of the kept request
//   web_search_terrain()                1 when it needs the terrain (slow seeds)
//   web_search_header()                 the request's first line (the header)
//   web_search_block(position, count)   the lines of the seeds that pass among
//                                       the `count` from sequence position
//                                       `position`, in order, as vxlseeds
//                                       prints them
//   web_search_block_seeds()            those seeds, one a line (as vxlforge
//                                       -s takes them)
//
// Strings returned live in the module until the next call that returns one
// of the same kind. Every generation runs on the calling thread (the module
// is built without threads); a memory shortage aborts the module, which the
// page reports.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "facts/facts.h"
#include "facts/query.h"
#include "generate/generate.h"
#include "generate/placement_stage.h"
#include "report/report.h"
#include "survey/seed_list.h"
#include "vxl/vxl_writer.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

// Seeds a page's search may cover: the seed space once.
constexpr uint64_t search_seed_limit = uint64_t(1) << 32;

struct made_map {
  world w;                     // the last map's world, kept for its facts
  uint32_t seed = 0;
  std::vector<uint8_t> bytes;  // its file
  std::string facts;           // web_map_facts' text
};

struct search_request {
  seed_list seeds;
  std::vector<where_condition> conditions;
  std::vector<where_condition> placement_tests;  // the conditions on placement facts, tested first
  report_layout layout;
  bool terrain = false;       // some condition or field needs the terrain
  int32_t closest_squared = 0;  // a seed with two sites closer than this fails (closest_passing_squared)
  std::vector<uint32_t> seed_words;  // a block's seeds
  std::vector<tower_sites> sites;    // their placement
  world w;                    // a layout, reused from seed to seed
  terrain_fields fields;      // the terrain's scratch, made on first use
  std::string header, lines;  // the strings handed out
  std::string passed;         // the last block's passing seeds, one a line
};

made_map the_map;
search_request the_search;
std::string request_error;

generate_settings one_thread(bool start_regions) {
  return {.start_regions = start_regions, .path = noise_path_best(), .threads = 1, .helper = nullptr};
}

bool bad(const std::string& what, const std::string& subject, const std::string& reason) {
  request_error = what + ": " + subject + ": " + reason;
  return false;
}

// Splits `where` into its lines, each one condition; blank lines are skipped.
bool read_conditions(const std::string& where, std::vector<where_condition>& conditions) {
  size_t start = 0;
  while (start <= where.size()) {
    size_t end = where.find('\n', start);
    if (end == std::string::npos) end = where.size();
    const std::string line = where.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    where_condition c;
    std::string reason;
    if (!parse_where(line.c_str(), c, reason)) return bad("bad expression", "--where", reason);
    conditions.push_back(c);
  }
  return true;
}

bool read_request(const char* range, const char* where, const char* fields, search_request& r) {
  std::string reason;
  if (!parse_seed_word(range, r.seeds, reason)) return bad("bad seeds", range, reason);
  if (selected_count(r.seeds) > search_seed_limit)
    return bad("bad seeds", range, "more than 2^32 seeds: the page searches the seed space at most once");
  if (!read_conditions(where, r.conditions)) return false;
  std::vector<const report_field*> chosen;
  if (fields[0] != '\0' && !parse_fields(fields, chosen, reason)) return bad("bad option", "--fields", reason);
  r.layout = make_report_layout(format_text, chosen);
  r.terrain = layout_stage(r.layout) == stage_terrain;
  for (const where_condition& c : r.conditions) {
    if (c.key->stage == stage_terrain) r.terrain = true;
    else r.placement_tests.push_back(c);
  }
  r.closest_squared = closest_passing_squared(r.placement_tests);
  r.header = report_header(r.layout);
  return true;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const uint8_t* web_make_map(uint32_t seed, int start_regions) {
  generate_world(the_map.w, seed, one_thread(start_regions != 0));
  the_map.seed = seed;
  the_map.bytes = encode_map(the_map.w);
  the_map.facts.clear();
  return the_map.bytes.data();
}

EMSCRIPTEN_KEEPALIVE uint32_t web_map_size() { return uint32_t(the_map.bytes.size()); }

EMSCRIPTEN_KEEPALIVE const char* web_map_facts() {
  if (the_map.facts.empty()) {
    const report_layout csv = make_report_layout(format_csv, {});
    the_map.facts = report_header(csv) + report_line(csv, compute_facts(the_map.w, int32_t(the_map.seed)));
  }
  return the_map.facts.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* web_search_request(const char* range, const char* where, const char* fields) {
  search_request r;
  request_error.clear();
  if (read_request(range, where, fields, r)) {
    r.w = std::move(the_search.w);
    r.fields = std::move(the_search.fields);
    the_search = std::move(r);
  }
  return request_error.c_str();
}

EMSCRIPTEN_KEEPALIVE double web_search_count() { return double(selected_count(the_search.seeds)); }

EMSCRIPTEN_KEEPALIVE int web_search_terrain() { return the_search.terrain ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE const char* web_search_header() { return the_search.header.c_str(); }

EMSCRIPTEN_KEEPALIVE const char* web_search_block(double position, uint32_t count) {
  search_request& r = the_search;
  r.lines.clear();
  r.passed.clear();
  const uint64_t first = uint64_t(position);
  const uint64_t last = std::min(first + count, selected_count(r.seeds));
  r.seed_words.clear();
  for (uint64_t i = first; i < last; ++i) r.seed_words.push_back(seed_pattern(seed_at(r.seeds, i)));
  r.sites.resize(r.seed_words.size());
  generate_placements(r.seed_words.data(), r.seed_words.size(), r.sites.data(), noise_path_best(), r.closest_squared);
  for (size_t i = 0; i < r.seed_words.size(); ++i) {
    seed_facts facts = placement_facts(r.sites[i], int32_t(r.seed_words[i]));
    if (!passes(r.placement_tests, facts)) continue;
    if (r.terrain) {
      if (r.fields.height_field.empty()) r.fields = make_terrain_fields();
      generate_layout(r.w, r.fields, r.seed_words[i]);
      add_terrain_facts(facts, r.w);
      if (!passes(r.conditions, facts)) continue;
    }
    r.lines += report_line(r.layout, facts);
    r.passed += std::to_string(facts.seed) + "\n";
  }
  return r.lines.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* web_search_block_seeds() { return the_search.passed.c_str(); }

}  // extern "C"
