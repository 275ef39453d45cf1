// vxlseeds end to end: the facts of known seeds, the same output for any
// number of jobs and shards, the maps and pictures against vxlforge and
// vxlview, exit codes, Ctrl-C and the progress line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>

#include "files/map_file.h"
#include "generate/generate.h"
#include "render/marks.h"
#include "render/render.h"
#include "facts/facts.h"
#include "gallery/gallery.h"
#include "facts/query.h"
#include "report/report.h"
#include "png_read.h"
#include "test_support.h"

using namespace vxlforge;

using test_support::program_run;
using test_support::read_file_bytes;
using test_support::read_file_text;
using test_support::run_program;
using test_support::scratch_dir;

namespace {

struct known_seed {
  uint32_t seed;
  int attempts;
  std::vector<std::pair<int, int>> sites;
};

// Tower sites and attempts as the placement tests know them.
const known_seed known_seeds[] = {
    {0, 123, {{311, 224}, {179, 226}, {333, 331}, {249, 124}, {217, 330}, {401, 98}, {415, 206}}},
    {1, 456, {{165, 270}, {288, 383}, {279, 160}, {310, 269}, {376, 191}, {388, 344}, {171, 148}}},
    {151, 5000, {{216, 276}, {371, 343}, {380, 215}, {225, 143}, {219, 387}, {397, 110}}},
};

TEST(KnownSeeds, FactsOfSeedsZeroOneAnd151) {
  world w;
  for (const known_seed& k : known_seeds) {
    generate_world(w, k.seed);
    seed_facts f = compute_facts(w, int32_t(k.seed));
    EXPECT_EQ(f.seed, int32_t(k.seed));
    EXPECT_EQ(f.attempts, k.attempts) << k.seed;
    ASSERT_EQ(f.towers, int(k.sites.size())) << k.seed;
    for (int i = 0; i < f.towers; ++i) {
      EXPECT_EQ(f.sites[i].x, k.sites[size_t(i)].first) << k.seed << " site " << i;
      EXPECT_EQ(f.sites[i].y, k.sites[size_t(i)].second) << k.seed << " site " << i;
      EXPECT_EQ(f.sites[i].top_level, std::min(w.ground_height[column_index(f.sites[i].x, f.sites[i].y)] + 32, 60));
    }
  }
  // Seed 1's ground: the terrain tests count 11,079 columns at height 0, a
  // height total of 1,866,713 and a highest column of 18.
  generate_world(w, 1);
  seed_facts one = compute_facts(w, 1);
  EXPECT_EQ(one.ground_max, 18);
  EXPECT_DOUBLE_EQ(one.ground_mean, 1866713.0 / 262144);
  EXPECT_DOUBLE_EQ(one.water, 11079.0 / 262144);
  EXPECT_EQ(one.sites[0].top_level, 44);
  EXPECT_NEAR(one.spread, 101.83, 0.005);                // (279, 160) to (376, 191)
  EXPECT_NEAR(one.blue.nearest_tower, 94.05, 0.005);     // (72, 256) to (165, 270)
  EXPECT_NEAR(one.green.nearest_tower, std::sqrt(63.5 * 63.5 + 65 * 65), 1e-9);  // (439.5, 256) to (376, 191)
  EXPECT_NEAR(one.blue.mean, 9.352, 0.0005);
  EXPECT_EQ(one.blue.water, 0);
  EXPECT_NEAR(one.balance, 0.8055, 0.00005);
  // Start regions change colours only: the facts stay.
  generate_world(w, 1, {.start_regions = true});
  EXPECT_EQ(report_line(make_report_layout(format_json, {}), compute_facts(w, 1)), report_line(make_report_layout(format_json, {}), one));
}

// The layout must hold exactly what the whole generation holds where the
// facts look: every ground height and every tower record; its colours are
// an empty world's, also in a world that held a whole map before.
TEST(KnownSeeds, LayoutHasTheGroundAndTowersOfTheWholeWorld) {
  world layout, whole;
  generate_world(layout, 5);
  terrain_fields fields = make_terrain_fields();
  for (uint32_t seed : {0u, 1u, 151u, 4294967295u, 2147483648u, 77u}) {
    generate_layout(layout, fields, seed);
    generate_world(whole, seed, {.start_regions = seed % 2 == 1});
    ASSERT_TRUE(layout.ground_height == whole.ground_height) << seed;
    ASSERT_EQ(std::count(layout.column_color.begin(), layout.column_color.end(), 0u), column_count) << seed;
    ASSERT_EQ(layout.tower_count, whole.tower_count) << seed;
    EXPECT_EQ(layout.placement_attempts, whole.placement_attempts) << seed;
    for (int k = 0; k < whole.tower_count; ++k) {
      EXPECT_EQ(layout.tower_list[k].x, whole.tower_list[k].x) << seed << " tower " << k;
      EXPECT_EQ(layout.tower_list[k].y, whole.tower_list[k].y) << seed << " tower " << k;
      EXPECT_EQ(layout.tower_list[k].top_level, whole.tower_list[k].top_level) << seed << " tower " << k;
    }
    EXPECT_EQ(report_line(make_report_layout(format_json, {}), compute_facts(layout, int32_t(seed))),
              report_line(make_report_layout(format_json, {}), compute_facts(whole, int32_t(seed))));
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Vxlseeds, SameOutputForAnyJobsAndShardsJoinToTheWhole) {
  program_run one = run_program(VXLSEEDS_BIN, {"140-163", "--json", "--jobs", "1"});
  program_run eight = run_program(VXLSEEDS_BIN, {"140-163", "--json", "--jobs", "8"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  ASSERT_EQ(eight.exit_code, 0) << eight.err;
  // No progress line when standard error is not a terminal: only the summary.
  EXPECT_EQ(one.err, "vxlseeds: 24 seeds surveyed, 24 passed\n");
  std::vector<std::string> whole = lines_of(one.out);
  ASSERT_EQ(whole.size(), 24u);
  EXPECT_EQ(whole[11].rfind("{\"seed\":151,\"towers\":6,\"sites\":[[216,276,", 0), 0u) << whole[11];
  EXPECT_EQ(eight.out, one.out);

  std::vector<std::string> joined;
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    program_run part = run_program(VXLSEEDS_BIN, {"140-163", "--json", "--shard", shard, "--jobs", "3"});
    ASSERT_EQ(part.exit_code, 0) << part.err;
    std::vector<std::string> lines = lines_of(part.out);
    EXPECT_EQ(lines.size(), 8u) << shard;
    joined.insert(joined.end(), lines.begin(), lines.end());
  }
  std::sort(joined.begin(), joined.end());
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(joined, whole);
}

// The lines a request prints when every seed is evaluated in full (its
// layout, every fact, every condition), for seeds first..last.
std::string fully_evaluated(uint32_t first, uint32_t last, const std::vector<std::string>& wheres,
                            const char* fields, report_format format) {
  std::vector<where_condition> conditions;
  for (const std::string& text : wheres) {
    where_condition c;
    std::string error;
    EXPECT_TRUE(parse_where(text.c_str(), c, error)) << error;
    conditions.push_back(c);
  }
  std::vector<const report_field*> chosen;
  std::string error;
  EXPECT_TRUE(parse_fields(fields, chosen, error)) << error;
  report_layout layout = make_report_layout(format, chosen);
  std::string out = report_header(layout);
  world w;
  terrain_fields scratch = make_terrain_fields();
  for (uint32_t seed = first; seed <= last; ++seed) {
    generate_layout(w, scratch, seed);
    seed_facts f = compute_facts(w, int32_t(seed));
    if (passes(conditions, f)) out += report_line(layout, f);
  }
  return out;
}

TEST(Vxlseeds, StagedRequestsPrintWhatFullEvaluationPrints) {
  // Placement conditions and terrain conditions together: terrain only for
  // the seeds that pass spread>=101, in blocks over three jobs.
  std::vector<std::string> wheres = {"spread>=101", "water<0.03"};
  const char* fields = "seed,water,sites,spread";
  program_run mixed = run_program(VXLSEEDS_BIN, {"140-179", "--where", wheres[0], "--where", wheres[1], "--fields",
                                                 fields, "--json", "--jobs", "3"});
  ASSERT_EQ(mixed.exit_code, 0) << mixed.err;
  EXPECT_EQ(mixed.out, fully_evaluated(140, 179, wheres, fields, format_json));
  EXPECT_GE(lines_of(mixed.out).size(), 3u) << mixed.out;
  // Placement facts only: no terrain at all, the same lines.
  std::vector<std::string> placement = {"attempts>300"};
  const char* placement_fields = "seed,towers,attempts,spread,sites.xy,blue.nearest_tower,green.nearest_tower";
  program_run fast = run_program(VXLSEEDS_BIN, {"140-259", "--where", placement[0], "--fields", placement_fields,
                                                "--csv", "--jobs", "2"});
  ASSERT_EQ(fast.exit_code, 0) << fast.err;
  EXPECT_EQ(fast.out, fully_evaluated(140, 259, placement, placement_fields, format_csv));
  EXPECT_NE(fast.err.find("(placement stage only)"), std::string::npos) << fast.err;
  // Blocks of seeds over any number of jobs, and shards: the same bytes.
  std::vector<std::string> wide = {"0-99999", "--where", "spread>=118", "--fields", placement_fields, "--csv", "-q"};
  std::vector<std::string> jobs_one = wide, jobs_seven = wide;
  jobs_one.insert(jobs_one.end(), {"--jobs", "1"});
  jobs_seven.insert(jobs_seven.end(), {"--jobs", "7"});
  program_run one = run_program(VXLSEEDS_BIN, jobs_one), seven = run_program(VXLSEEDS_BIN, jobs_seven);
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(seven.out, one.out);
  EXPECT_GE(lines_of(one.out).size(), 20u) << one.out;
}

// A team's figures worked out here, the plain way, from a whole world.
struct team_figures {
  int towers;
  double nearest, mean, sd, water;
};

team_figures team_of(const world& w, int x_first, int x_last, double centre_x, double other_x) {
  team_figures t{0, 1e9, 0, 0, 0};
  for (int k = 0; k < w.tower_count; ++k) {
    double dx = w.tower_list[k].x - centre_x, dy = w.tower_list[k].y - 256.0, ox = w.tower_list[k].x - other_x;
    t.towers += dx * dx + dy * dy < ox * ox + dy * dy;
    t.nearest = std::min(t.nearest, std::hypot(dx, dy));
  }
  std::vector<double> heights;
  for (int x = x_first; x <= x_last; ++x)
    for (int y = 128; y <= 384; ++y) heights.push_back(w.ground_height[column_index(x, y)]);
  for (double h : heights) t.mean += h / double(heights.size());
  for (double h : heights) t.sd += (h - t.mean) * (h - t.mean) / double(heights.size());
  t.sd = std::sqrt(t.sd);
  for (double h : heights) t.water += h == 0 ? 1.0 / double(heights.size()) : 0;
  return t;
}

TEST(KnownSeeds, FairnessFactsAgainstAPlainCount) {
  world w;
  std::vector<std::pair<double, int32_t>> by_fairness;
  for (uint32_t seed : {0u, 1u, 151u, 7u, 3000000000u}) {
    generate_world(w, seed);
    seed_facts f = compute_facts(w, int32_t(seed));
    team_figures blue = team_of(w, 16, 128, 72, 439.5), green = team_of(w, 384, 495, 439.5, 72);
    const std::pair<const region_facts*, const team_figures*> teams[] = {{&f.blue, &blue}, {&f.green, &green}};
    for (const auto& [got, want] : teams) {
      EXPECT_EQ(got->towers, want->towers) << seed;
      EXPECT_NEAR(got->nearest_tower, want->nearest, 1e-9) << seed;
      EXPECT_NEAR(got->mean, want->mean, 1e-9) << seed;
      EXPECT_NEAR(got->sd, want->sd, 1e-9) << seed;
      EXPECT_NEAR(got->water, want->water, 1e-9) << seed;
    }
    EXPECT_EQ(f.blue.towers + f.green.towers, f.towers) << seed;  // no site is as near to both
    double fairness = std::abs(blue.towers - green.towers) + std::abs(blue.nearest - green.nearest) / 32 +
                      std::abs(blue.mean - green.mean) + std::abs(blue.sd - green.sd) +
                      std::abs(blue.water - green.water) / 0.1;
    EXPECT_NEAR(f.fairness, fairness, 1e-9) << seed;
    EXPECT_GT(f.fairness, 0) << seed;
    // The towers split is a placement fact: the placement stage alone gives it.
    seed_facts placed = placement_facts(generate_placement(seed), int32_t(seed));
    EXPECT_EQ(placed.blue.towers, blue.towers) << seed;
    EXPECT_EQ(placed.green.towers, green.towers) << seed;
    EXPECT_TRUE(std::isnan(placed.fairness) && std::isnan(placed.blue.sd)) << seed;
    by_fairness.push_back({fairness, f.seed});
  }
  // Equal teams give 0: flat regions and one tower each, at nearly the
  // same distance (28 and 28.5 columns from the centres).
  world& mirrored = w;  // a generated world, its ground and towers replaced
  for (int x = 0; x < 512; ++x)
    for (int y = 0; y < 512; ++y) mirrored.ground_height[column_index(x, y)] = y >= 128 && y <= 384 ? 5 : (x + y) % 9;
  mirrored.tower_count = 2;
  mirrored.tower_list[0].x = 100;
  mirrored.tower_list[1].x = 411;
  mirrored.tower_list[0].y = mirrored.tower_list[1].y = 256;
  seed_facts even = compute_facts(mirrored, 0);
  EXPECT_EQ(even.blue.towers, 1);
  EXPECT_EQ(even.green.towers, 1);
  EXPECT_EQ(even.blue.sd, 0);
  EXPECT_DOUBLE_EQ(even.fairness, 0.5 / 32);
  // Through the program: --fields, --where and --sort on fairness.
  std::sort(by_fairness.begin(), by_fairness.end());
  program_run sorted = run_program(VXLSEEDS_BIN, {"0", "1", "151", "7", "3000000000", "--sort", "fairness", "--fields",
                                                  "seed,fairness,blue.towers,green.sd", "--csv", "-q"});
  ASSERT_EQ(sorted.exit_code, 0) << sorted.err;
  std::vector<std::string> rows = lines_of(sorted.out);
  ASSERT_EQ(rows.size(), 6u) << sorted.out;
  EXPECT_EQ(rows[0], "seed,fairness,blue.towers,green.sd");
  for (size_t i = 0; i < by_fairness.size(); ++i)
    EXPECT_EQ(rows[i + 1].rfind(std::to_string(by_fairness[i].second) + "," + format_number(by_fairness[i].first) + ",", 0), 0u)
        << rows[i + 1];
  char cut[40];
  std::snprintf(cut, sizeof cut, "%.17g", (by_fairness[2].first + by_fairness[3].first) / 2);
  program_run fairest = run_program(VXLSEEDS_BIN, {"0", "1", "151", "7", "3000000000", "--where", std::string("fairness<=") + cut, "--count", "-q"});
  EXPECT_EQ(fairest.out, "3\n");
}

TEST(Vxlseeds, SeedsFromAFileOrStandardInputGiveTheOneCommandResult) {
  // Two steps, the placement survey's CSV read back on standard input,
  // print what one mixed request prints.
  scratch_dir scratch("vxlseeds");
  program_run placement = run_program(VXLSEEDS_BIN, {"0-99999", "--where", "spread>=118", "--fields", "seed,spread", "--csv", "-q"});
  ASSERT_EQ(placement.exit_code, 0) << placement.err;
  test_support::write_file_bytes(scratch.path() / "wide.csv", std::vector<uint8_t>(placement.out.begin(), placement.out.end()));
  std::vector<std::string> terrain = {"--where", "water<0.2", "--fields", "seed,water", "--json", "-q"};
  std::vector<std::string> one_step = {"0-99999", "--where", "spread>=118"}, two_step = {"--seeds-from", "-"};
  one_step.insert(one_step.end(), terrain.begin(), terrain.end());
  two_step.insert(two_step.end(), terrain.begin(), terrain.end());
  program_run one = run_program(VXLSEEDS_BIN, one_step);
  program_run two = run_program(VXLSEEDS_BIN, two_step, {.shell_prefix = "exec <" + (scratch.path() / "wide.csv").string()});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.out, one.out);
  EXPECT_GE(lines_of(one.out).size(), 10u);
  two_step[1] = (scratch.path() / "wide.csv").string();
  EXPECT_EQ(run_program(VXLSEEDS_BIN, two_step).out, one.out);
}

TEST(Vxlseeds, FieldsCountSummaryAndTopThroughTheProgram) {
  int six_towers = 0, seven_towers = 0;
  for (uint32_t seed = 0; seed < 1000; ++seed) six_towers += generate_placement(seed).count == 6;
  for (uint32_t seed = 0; seed < 10000; ++seed) seven_towers += generate_placement(seed).count == 7;
  struct {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  } cases[] = {
      {{"0", "1", "151", "--fields", "seed,towers,attempts", "--csv"},
       "seed,towers,attempts\n0,7,123\n1,7,456\n151,6,5000\n",
       "vxlseeds: 3 seeds surveyed, 3 passed (placement stage only)\n"},
      {{"0-999", "--where", "towers=6", "--count"}, std::to_string(six_towers) + "\n",
       "vxlseeds: 1000 seeds surveyed, " + std::to_string(six_towers) + " passed (placement stage only)\n"},
      {{"0-999", "--where", "towers=6", "--count", "-q"}, std::to_string(six_towers) + "\n", ""},
      // Most seeds pass, over several blocks and workers.
      {{"0-9999", "--where", "towers=7", "--count", "--jobs", "3"}, std::to_string(seven_towers) + "\n",
       "vxlseeds: 10000 seeds surveyed, " + std::to_string(seven_towers) + " passed (placement stage only)\n"},
      {{"0", "1", "151", "--sort", "-attempts", "--top", "1", "--fields", "attempts,seed"},
       "attempts        seed\n    5000         151\n",
       "vxlseeds: 3 seeds surveyed, 3 passed, 1 printed (placement stage only)\n"},
      {{"0-99", "--top", "2", "--fields", "seed", "--csv", "--jobs", "1"}, "seed\n0\n1\n",
       "vxlseeds: 2 seeds surveyed, 2 passed (placement stage only)\n"},
      {{"1", "--fields", "seed,ground_max", "--csv"}, "seed,ground_max\n1,18\n", "vxlseeds: 1 seed surveyed, 1 passed\n"},
      // A condition that the fact's range decides is warned about, -q or not.
      {{"1-3", "--where", "water<5", "--count"}, "3\n",
       "vxlseeds: warning: --where water<5: water is a share from 0 to 1: every seed passes water<5\n"
       "vxlseeds: 3 seeds surveyed, 3 passed\n"},
      {{"1-3", "--where", "towers=7.5", "--count", "-q"}, "0\n",
       "vxlseeds: warning: --where towers=7.5: towers is a whole number from 0 to 7: no seed passes towers=7.5\n"},
  };
  for (const auto& c : cases) {
    program_run run = run_program(VXLSEEDS_BIN, c.arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << c.arguments[0];
    EXPECT_EQ(run.err, c.err) << c.arguments[0];
  }
}

TEST(Vxlseeds, WhereSortAndTopThroughTheProgram) {
  program_run six = run_program(VXLSEEDS_BIN, {"150-152", "--where", "towers=6", "--csv"});
  ASSERT_EQ(six.exit_code, 0) << six.err;
  std::vector<std::string> rows = lines_of(six.out);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind("seed,towers,sites,", 0), 0u);
  bool has_151 = false;
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].substr(rows[i].find(',') + 1, 2), "6,") << rows[i];
    has_151 = has_151 || rows[i].rfind("151,6,216:276:", 0) == 0;
  }
  EXPECT_TRUE(has_151) << six.out;

  program_run most = run_program(VXLSEEDS_BIN, {"0", "1", "151", "--sort", "-attempts", "--top", "2", "--json"});
  ASSERT_EQ(most.exit_code, 0) << most.err;
  std::vector<std::string> lines = lines_of(most.out);
  ASSERT_EQ(lines.size(), 2u) << most.out;
  EXPECT_EQ(lines[0].rfind("{\"seed\":151,", 0), 0u);
  EXPECT_EQ(lines[1].rfind("{\"seed\":1,", 0), 0u);
}

TEST(Vxlseeds, ExitCodesAndMessages) {
  scratch_dir scratch("vxlseeds");
  test_support::write_file_bytes(scratch.path() / "file", {1});
  std::string blocked = (scratch.path() / "file" / "g").string();
  struct {
    std::vector<std::string> arguments;
    int code;
    std::string error;
  } cases[] = {
      {{"5-3"}, 2, "vxlseeds: bad seeds: 5-3: range '5-3' ends below its start\n"},
      {{"1-x"}, 2, "vxlseeds: bad seeds: 1-x: '1-x' is not a seed or a range A-B of 64-bit integers\n"},
      {{}, 2, "vxlseeds: missing seeds: give seeds or ranges, e.g. 1-64\n"},
      {{"1-99999999999"}, 2,
       "vxlseeds: too many seeds: 99999999999 requested: only 4294967296 seeds differ (they are taken modulo 2^32), "
       "so these would repeat; add --allow-repeats to survey them anyway\n"},
      {{"1", "--where", "height>3"}, 2, "vxlseeds: bad expression: --where: unknown key 'height' (keys: seed,"},
      {{"1", "--where", "towers==7"}, 2,
       "vxlseeds: bad expression: --where: 'towers==7': '==' is not an operator (OP is one of = != < <= > >=)\n"},
      {{"1", "--sort", "wet"}, 2, "vxlseeds: bad option: --sort: unknown key 'wet'"},
      {{"1", "--fields", "seed,height,spread"}, 2, "vxlseeds: bad option: --fields: unknown field 'height' (fields: seed,"},
      {{"1", "--frobnicate"}, 2, "vxlseeds: unknown option: --frobnicate: see vxlseeds --help\n"},
      {{"1", "--gallery", blocked}, 1, "vxlseeds: cannot write gallery: " + blocked + ": Not a directory\n"},
      {{"--seeds-from", blocked}, 2, "vxlseeds: cannot read seeds: --seeds-from: " + blocked + ": Not a directory\n"},
  };
  for (const auto& c : cases) {
    program_run run = run_program(VXLSEEDS_BIN, c.arguments);
    EXPECT_EQ(run.exit_code, c.code) << c.error;
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error);
  }
  if (std::filesystem::exists("/dev/full")) {  // a failed write of the lines is one error line
    program_run full = run_program(VXLSEEDS_BIN, {"1"}, {.shell_prefix = "exec >/dev/full"});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err, std::string("vxlseeds: cannot write standard output: ") + std::strerror(ENOSPC) + "\n");
  }
  program_run help = run_program(VXLSEEDS_BIN, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("usage: vxlseeds SEEDS... [options]\n", 0), 0u);
}

// The thumbnails a card shows, drawn from a map file with the renderers
// vxlview uses: top view and isometric view shrunk to the size shown, each
// with its compass.
image_buffer thumbnail_of(const world& w, const char* view) {
  if (std::string(view) == "top") {
    image_buffer top = shrink_picture(render_top(w), thumbnail_size, thumbnail_size);
    draw_top_compass(top);
    return top;
  }
  image_buffer iso = shrink_picture(render_iso(w), iso_thumbnail_width, iso_thumbnail_height);
  draw_iso_compass(iso, iso_corner{});
  return iso;
}

// Maps and pictures of the gallery against what vxlforge writes and the
// renderers draw from that file.
TEST(Vxlseeds, GalleryFilesMatchVxlforgeAndTheRenderers) {
  scratch_dir scratch("vxlseeds");
  std::filesystem::path plain = scratch.path() / "plain", painted = scratch.path() / "painted";
  ASSERT_EQ(run_program(VXLSEEDS_BIN, {"1", "151", "--gallery", plain.string(), "--maps"}).exit_code, 0);
  ASSERT_EQ(run_program(VXLSEEDS_BIN, {"1", "--gallery", painted.string(), "--maps", "--start-regions"}).exit_code, 0);
  auto check_pictures = [&](const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& map) {
    vxl_map decoded;
    std::string error;
    ASSERT_TRUE(read_vxl_file(map.c_str(), decoded, error)) << error;
    for (const char* view : {"top", "iso"}) {
      image_buffer written, drawn = thumbnail_of(decoded.voxels, view);
      ASSERT_TRUE(test_support::read_png_samples((dir / (name + "-" + view + ".png")).c_str(), written)) << view;
      EXPECT_EQ(written.width, drawn.width) << name << view;
      EXPECT_EQ(written.height, drawn.height) << name << view;
      EXPECT_TRUE(written.pixels == drawn.pixels) << name << view;
    }
  };
  for (const char* seed : {"1", "151"}) {
    std::filesystem::path forged = scratch.path() / (std::string("forged-") + seed + ".vxl");
    ASSERT_EQ(run_program(VXLFORGE_BIN, {"-s", seed, "-o", forged.string()}).exit_code, 0);
    std::string name = std::string("seed-") + seed;
    EXPECT_TRUE(read_file_bytes(plain / (name + ".vxl")) == read_file_bytes(forged)) << seed;
    check_pictures(plain, name, forged);
  }
  std::filesystem::path forged = scratch.path() / "forged-d1.vxl";
  ASSERT_EQ(run_program(VXLFORGE_BIN, {"-d", "-s", "1", "-o", forged.string()}).exit_code, 0);
  EXPECT_TRUE(read_file_bytes(painted / "seed-1.vxl") == read_file_bytes(forged));
  check_pictures(painted, "seed-1", forged);
  EXPECT_FALSE(read_file_bytes(painted / "seed-1.vxl") == read_file_bytes(plain / "seed-1.vxl"));
  EXPECT_NE(read_file_text(painted / "index.html").find("<code>vxlforge -d -s 1 -o seed-1.vxl</code>"),
            std::string::npos);
}

TEST(Vxlseeds, SortedGalleryHasTheChosenCardsOnly) {
  scratch_dir scratch("vxlseeds");
  std::filesystem::path dir = scratch.path() / "g";
  program_run run = run_program(VXLSEEDS_BIN, {"0", "1", "151", "--sort", "-attempts", "--top", "2", "--gallery",
                                               dir.string(), "--csv"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string page = read_file_text(dir / "index.html");
  size_t first = page.find("data-seed=\"151\""), second = page.find("data-seed=\"1\"");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);  // in the printed order
  EXPECT_EQ(page.find("data-seed=\"0\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "seed-151-top.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "seed-1-iso.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "seed-0-top.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "seed-1.vxl"));  // no --maps
}

// The names of the files in `dir`, sorted; empty when it does not exist.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The gallery folder is the gallery's own: a re-run replaces its files and
// removes those it no longer uses, never touches another file, refuses to
// write over one, and makes only the folder itself.
TEST(Vxlseeds, GalleryFolderRules) {
  const std::string manifest = "vxlseeds-files.txt";
  // A name in the earlier gallery's list that someone else then made
  // something else: a file (f), a symbolic link (l) or a folder (d).
  struct planted {
    std::string name;
    char kind;
  };
  struct {
    const char* what;
    std::vector<std::string> earlier;    // the seeds of a gallery made there first; empty: none
    std::vector<std::string> strangers;  // files someone else put there before the run
    std::vector<planted> listed;         // after the earlier gallery, listed in its list
    std::vector<std::string> seeds;      // the run's seeds
    const char* folder;                  // the gallery folder, under the case's directory
    int code;
    std::vector<std::string> left;       // the folder's files afterwards
  } cases[] = {
      {"re-run smaller", {"1-3"}, {}, {}, {"2"}, "g", 0, {"index.html", "seed-2-iso.png", "seed-2-top.png", manifest}},
      {"re-run larger", {"2"}, {}, {}, {"1-3"}, "g", 0,
       {"index.html", "seed-1-iso.png", "seed-1-top.png", "seed-2-iso.png", "seed-2-top.png", "seed-3-iso.png",
        "seed-3-top.png", manifest}},
      {"re-run after negative seeds", {"-2-1"}, {}, {}, {"1"}, "g", 0,
       {"index.html", "seed-1-iso.png", "seed-1-top.png", manifest}},
      {"a stranger's files stay", {"1-2"}, {"notes.txt", "seed-2-top.png.old"}, {}, {"1"}, "g", 0,
       {"index.html", "notes.txt", "seed-1-iso.png", "seed-1-top.png", "seed-2-top.png.old", manifest}},
      {"a listed name that is no gallery file's stays", {"1"}, {}, {{"seed-5.", 'f'}}, {"1"}, "g", 0,
       {"index.html", "seed-1-iso.png", "seed-1-top.png", "seed-5.", manifest}},
      {"a listed link or folder stays", {"1-3"}, {}, {{"seed-2-top.png", 'l'}, {"seed-3-top.png", 'd'}}, {"1"}, "g", 0,
       {"index.html", "seed-1-iso.png", "seed-1-top.png", "seed-2-top.png", "seed-3-top.png", manifest}},
      {"a stranger's picture is not replaced", {}, {"seed-2-top.png"}, {}, {"1-2"}, "g", 1,
       {"seed-1-iso.png", "seed-1-top.png", "seed-2-top.png", manifest}},
      {"a stranger's page is not replaced", {}, {"index.html"}, {}, {"1"}, "g", 1, {"index.html"}},
      {"the folder itself is made", {}, {}, {}, {"1"}, "new", 0,
       {"index.html", "seed-1-iso.png", "seed-1-top.png", manifest}},
      {"a missing parent is an error", {}, {}, {}, {"1"}, "missing/g", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir scratch("vxlseeds");
    std::filesystem::path dir = scratch.path() / c.folder;
    if (!c.earlier.empty()) {
      std::vector<std::string> words = c.earlier;
      words.insert(words.end(), {"--gallery", dir.string(), "-q"});
      ASSERT_EQ(run_program(VXLSEEDS_BIN, words).exit_code, 0);
    }
    for (const std::string& name : c.strangers) {
      std::filesystem::create_directories(dir);
      test_support::write_file_bytes(dir / name, {'m', 'i', 'n', 'e'});
    }
    for (const planted& p : c.listed) {
      std::filesystem::remove(dir / p.name);
      if (p.kind == 'f') test_support::write_file_bytes(dir / p.name, {'m', 'i', 'n', 'e'});
      if (p.kind == 'l') std::filesystem::create_symlink("index.html", dir / p.name);
      if (p.kind == 'd') std::filesystem::create_directory(dir / p.name);
      std::string list = read_file_text(dir / manifest);
      if (list.find("\n" + p.name + "\n") == std::string::npos) list += p.name + "\n";
      test_support::write_file_bytes(dir / manifest, std::vector<uint8_t>(list.begin(), list.end()));
    }
    std::string earlier_page = c.earlier.empty() ? "" : read_file_text(dir / "index.html");
    std::vector<std::string> words = c.seeds;
    words.insert(words.end(), {"--gallery", dir.string(), "-q", "--jobs", "1"});
    program_run run = run_program(VXLSEEDS_BIN, words);
    EXPECT_EQ(run.exit_code, c.code) << run.err;
    EXPECT_EQ(names_in(dir), c.left);
    for (const std::string& name : c.strangers)
      EXPECT_EQ(read_file_text(dir / name), "mine") << name;
    for (const planted& p : c.listed) {
      const std::filesystem::file_status was = std::filesystem::symlink_status(dir / p.name);
      EXPECT_EQ(p.kind == 'l', std::filesystem::is_symlink(was)) << p.name;
      EXPECT_EQ(p.kind == 'd', std::filesystem::is_directory(was)) << p.name;
    }
    if (c.code != 0) {
      EXPECT_EQ(run.err.rfind("vxlseeds: cannot write gallery: ", 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      continue;
    }
    // The manifest names exactly the gallery's files, the page exactly its seeds' pictures.
    std::vector<std::string> listed = lines_of(read_file_text(dir / manifest));
    ASSERT_FALSE(listed.empty());
    listed.erase(listed.begin());
    std::vector<std::string> ours;
    auto planted_there = [&](const std::string& name) {
      return std::any_of(c.listed.begin(), c.listed.end(), [&](const planted& p) { return p.name == name; });
    };
    for (const std::string& name : c.left)
      if (std::find(c.strangers.begin(), c.strangers.end(), name) == c.strangers.end() && !planted_there(name))
        ours.push_back(name);
    EXPECT_EQ(listed, ours);
  }
  scratch_dir scratch("vxlseeds");
  // Another user's list in the caller's folder chooses nothing.
  if (geteuid() == 0) {
    std::filesystem::path dir = scratch.path() / "planted";
    ASSERT_EQ(run_program(VXLSEEDS_BIN, {"1-2", "--gallery", dir.string(), "-q"}).exit_code, 0);
    ASSERT_EQ(chown((dir / manifest).c_str(), 65534, 65534), 0);
    program_run run = run_program(VXLSEEDS_BIN, {"1", "--gallery", dir.string(), "-q"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "vxlseeds: cannot write gallery: " + (dir / manifest).string() +
                           ": belongs to another user; not trusted, the folder is not replaced\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "seed-2-top.png"));
  }
  program_run run = run_program(VXLSEEDS_BIN, {"1", "--gallery", (scratch.path() / "missing" / "g").string()});
  EXPECT_EQ(run.err, "vxlseeds: cannot write gallery: " + (scratch.path() / "missing" / "g").string() +
                         ": its parent folder " + (scratch.path() / "missing").string() +
                         " does not exist (only the gallery folder itself is made)\n");
}

pid_t start_vxlseeds(const std::vector<std::string>& arguments, const std::filesystem::path& out, int err);
int wait_exit_code(pid_t pid);

// A gallery run that ends without finishing (killed, or stopped by a file
// size limit) leaves pictures the next run in the folder knows as the
// gallery's own: it replaces or removes them, and still leaves a stranger's
// file alone.
TEST(Vxlseeds, GalleryLeftByAKilledOrLimitedRunIsRecovered) {
  const std::string manifest = "vxlseeds-files.txt";
  for (const char* how : {"killed", "file size limit"}) {
    SCOPED_TRACE(how);
    scratch_dir scratch("vxlseeds");
    std::filesystem::path dir = scratch.path() / "g";
    std::filesystem::create_directory(dir);
    test_support::write_file_bytes(dir / "notes.txt", {'m', 'i', 'n', 'e'});
    if (std::string(how) == "killed") {
      pid_t pid = start_vxlseeds({"1-4294967295", "--gallery", dir.string(), "-q", "--jobs", "2"},
                                 scratch.path() / "out", -1);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (names_in(dir).size() < 12 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_EQ(kill(pid, SIGKILL), 0);
      EXPECT_EQ(wait_exit_code(pid), -1);
    } else {
      program_run limited = run_program(VXLSEEDS_BIN, {"1-100", "--gallery", dir.string(), "-q", "--jobs", "2"},
                                        {.shell_prefix = "ulimit -f 256"});
      EXPECT_EQ(limited.exit_code, 153) << limited.err;
    }
    ASSERT_GT(names_in(dir).size(), 4u) << "the stopped run left its pictures";
    program_run run = run_program(VXLSEEDS_BIN, {"1-2", "--gallery", dir.string(), "-q"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"index.html", "notes.txt", "seed-1-iso.png", "seed-1-top.png",
                                                       "seed-2-iso.png", "seed-2-top.png", manifest}));
    EXPECT_EQ(read_file_text(dir / "notes.txt"), "mine");
  }
}

// 64 seeds' gallery, without maps, within 12 MB on disk.
TEST(Vxlseeds, GalleryOf64SeedsFitsTheSizeBudget) {
  scratch_dir scratch("vxlseeds");
  std::filesystem::path dir = scratch.path() / "g";
  program_run run = run_program(VXLSEEDS_BIN, {"1-64", "--gallery", dir.string(), "-q"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  uintmax_t bytes = 0;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) bytes += entry.file_size(), ++files;
  EXPECT_EQ(files, 2u + 2 * 64);  // the page, the manifest, two pictures a seed
  EXPECT_LE(bytes, uintmax_t(12'000'000)) << bytes << " bytes";
}

// Starts vxlseeds with standard output to `out` and standard error to the
// descriptor `err` (closed when err is -1); returns its process id.
pid_t start_vxlseeds(const std::vector<std::string>& arguments, const std::filesystem::path& out, int err) {
  std::vector<std::string> words = {VXLSEEDS_BIN};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  else posix_spawn_file_actions_addclose(&actions, 2);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(failed, 0) << std::strerror(failed);
  return pid;
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit code once the program ends by itself within `limit`; -1, with the
// program killed, when it does not.
int exit_code_within(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait_exit_code(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until `out` holds `count` lines, looking every `step`. False, with
// why in `why`, when the program ends first (it is then reaped) or two
// minutes pass (it is then killed): a program that crashed is seen at once.
bool wait_for_lines(pid_t pid, const std::filesystem::path& out, size_t count, std::chrono::milliseconds step,
                    std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (lines_of(read_file_text(out)).size() >= count) return true;
    siginfo_t ended = {};
    if (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) {
      if (lines_of(read_file_text(out)).size() >= count) return true;  // its last lines came as it ended
      const int code = wait_exit_code(pid);
      why = "vxlseeds ended before " + std::to_string(count) + " lines, " +
            (code < 0 ? std::string("by a signal") : "with exit code " + std::to_string(code));
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait_exit_code(pid);
      why = "no " + std::to_string(count) + " lines within two minutes";
      return false;
    }
    std::this_thread::sleep_for(step);
  }
}

// Ctrl-C, SIGTERM and SIGHUP stop a survey at the next seed: every printed
// line is whole, and the exit code is 128 + the signal's number, as a shell
// reports a program it ended (not 130 for all three).
// --sort without --top past its --memory: sorted runs on disk, merged at
// the end (in passes when few files may be open), the same bytes as the
// sort in memory, for printed lines and for a shard file; the runs are
// gone afterwards, after an interrupt and after a second signal too.
TEST(Vxlseeds, SortWithoutTopPastItsMemoryGivesTheSameBytes) {
  scratch_dir scratch("sort");
  std::filesystem::path tmp = scratch.path() / "tmp";
  std::filesystem::create_directory(tmp);
  test_support::run_options on_disk{.shell_prefix = "export TMPDIR=" + tmp.string() + "; ulimit -n 40;"};
  const std::vector<std::vector<std::string>> requests = {
      {"0-99999", "--sort", "-spread", "--fields", "seed,spread,sites.xy"},  // NaN spreads last
      {"0-59999", "--json", "--fields", "seed,attempts,sites.xy,blue.nearest_tower", "--sort", "attempts", "--where", "towers>=6"},
  };
  for (const auto& request : requests) {
    program_run memory = run_program(VXLSEEDS_BIN, request);
    ASSERT_EQ(memory.exit_code, 0) << memory.err;
    std::vector<std::string> small = request;
    small.insert(small.end(), {"--memory", "1M"});
    program_run disk = run_program(VXLSEEDS_BIN, small, on_disk);
    EXPECT_EQ(disk.exit_code, 0) << disk.err;
    EXPECT_EQ(disk.out, memory.out) << testing::PrintToString(request);
    EXPECT_EQ(disk.err, memory.err);
    for (std::string name : {"memory.vxs", "disk.vxs"}) {
      std::vector<std::string> words = name == std::string("disk.vxs") ? small : request;
      words.insert(words.end(), {"--shard", "1/3", "--output", (scratch.path() / name).string()});
      EXPECT_EQ(run_program(VXLSEEDS_BIN, words, on_disk).exit_code, 0);
    }
    EXPECT_EQ(read_file_text(scratch.path() / "disk.vxs"), read_file_text(scratch.path() / "memory.vxs"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 3);  // tmp and the two files
  }
  // Interrupted once (the sorted lines so far are printed) or twice (at once).
  for (const char* stop : {"kill -INT $$", "kill -TERM $$; sleep 0.2; kill -TERM $$"}) {
    test_support::run_options stopped{.shell_prefix = "export TMPDIR=" + tmp.string() + "; (sleep 1; " + stop + ") &"};
    program_run run = run_program(
        VXLSEEDS_BIN, {"0-4294967295", "--sort", "spread", "--fields", "seed,spread", "--memory", "1M", "--jobs", "4", "-q"},
        stopped);
    EXPECT_TRUE(run.exit_code == 130 || run.exit_code == 143) << stop << ": " << run.exit_code << " " << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << stop;
  }
}

TEST(Vxlseeds, InterruptLeavesEveryPrintedLineWhole) {
  const std::pair<int, int> stops[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (auto [signal_number, exit_code] : stops) {
    SCOPED_TRACE(strsignal(signal_number));
    scratch_dir scratch("vxlseeds");
    std::filesystem::path out = scratch.path() / "out.jsonl", err = scratch.path() / "err";
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(err_fd, 0);
    pid_t pid = start_vxlseeds({"0-4294967295", "--json", "--jobs", "4"}, out, err_fd);
    close(err_fd);
    std::string why;
    ASSERT_TRUE(wait_for_lines(pid, out, 6, std::chrono::milliseconds(20), why)) << why << read_file_text(err);
    ASSERT_EQ(kill(pid, signal_number), 0);
    EXPECT_EQ(wait_exit_code(pid), exit_code);
    std::string text = read_file_text(out);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = lines_of(text);
    EXPECT_GE(lines.size(), 6u);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("{\"seed\":" + std::to_string(i) + ",", 0), 0u) << lines[i];
      EXPECT_EQ(lines[i].back(), '}') << lines[i];
    }
    // A survey of months says so first; then the note.
    std::vector<std::string> notes = lines_of(read_file_text(err));
    ASSERT_GE(notes.size(), 2u) << read_file_text(err);
    EXPECT_EQ(notes[0].rfind("vxlseeds: estimated ", 0), 0u) << notes[0];
    EXPECT_LT(notes[0].find('d', 20), notes[0].find(" for ")) << notes[0];  // "estimated 136d17h for"
    EXPECT_NE(notes[0].find(" for 4294967296 seeds (100 % of them to the terrain stage) on 4 jobs"), std::string::npos) << notes[0];
    EXPECT_EQ(notes[1].rfind("vxlseeds: interrupted after ", 0), 0u) << read_file_text(err);
  }
}

// A signal ignored when the survey starts (nohup, trap '') stays ignored:
// sent in the middle, it neither stops the survey nor ends it.
TEST(Vxlseeds, SignalIgnoredAtStartStaysIgnored) {
  for (auto [signal_number, name] : {std::pair{SIGHUP, "HUP"}, std::pair{SIGINT, "INT"}, std::pair{SIGTERM, "TERM"}}) {
    SCOPED_TRACE(name);
    scratch_dir scratch("vxlseeds");
    std::filesystem::path out = scratch.path() / "out.jsonl";
    std::vector<std::string> words = {"-c", std::string("trap '' ") + name + "; exec \"$@\"", "sh", VXLSEEDS_BIN,
                                      "1-40", "--json", "--jobs", "2", "-q"};
    std::vector<char*> argv;
    std::string shell = "/bin/sh";
    argv.push_back(shell.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (lines_of(read_file_text(out)).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, signal_number);
    EXPECT_EQ(wait_exit_code(pid), 0);
    EXPECT_EQ(lines_of(read_file_text(out)).size(), 40u);
  }
}

// A worker writing a card to a FIFO of the user's that nobody reads waits
// for its reader; the first Ctrl-C still stops the survey.
TEST(Vxlseeds, InterruptStopsAWorkerWaitingForASlowOutput) {
  scratch_dir scratch("vxlseeds");
  std::filesystem::path dir = scratch.path() / "g";
  ASSERT_EQ(run_program(VXLSEEDS_BIN, {"0", "-q", "--gallery", dir.string()}).exit_code, 0);
  std::filesystem::remove(dir / "seed-0-top.png");  // the gallery's own file, now a FIFO
  ASSERT_EQ(mkfifo((dir / "seed-0-top.png").c_str(), 0644), 0);
  std::filesystem::path out = scratch.path() / "out", err = scratch.path() / "err";
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(err_fd, 0);
  pid_t pid = start_vxlseeds({"0-3", "--jobs", "1", "-q", "--gallery", dir.string()}, out, err_fd);
  close(err_fd);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the worker is waiting by now
  ASSERT_EQ(kill(pid, SIGINT), 0);
  EXPECT_EQ(exit_code_within(pid, std::chrono::seconds(20)), 130) << read_file_text(err);
  EXPECT_EQ(read_file_text(err).rfind("vxlseeds: interrupted after ", 0), 0u) << read_file_text(err);
  EXPECT_TRUE(std::filesystem::exists(dir / "index.html"));
}

// With standard error closed, a file the survey opens must not take its
// descriptor: the note of the interrupt would land in the page.
TEST(Vxlseeds, MessagesNeverLandInThePageWhenStandardErrorIsClosed) {
  scratch_dir scratch("vxlseeds");
  std::filesystem::path dir = scratch.path() / "g", out = scratch.path() / "out";
  pid_t pid = start_vxlseeds({"0-4294967295", "--jobs", "2", "--gallery", dir.string()}, out, -1);
  std::string why;
  ASSERT_TRUE(wait_for_lines(pid, out, 3, std::chrono::milliseconds(20), why)) << why;
  ASSERT_EQ(kill(pid, SIGINT), 0);
  EXPECT_EQ(exit_code_within(pid, std::chrono::seconds(60)), 130);
  std::string page = read_file_text(dir / "index.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_EQ(page.find("vxlseeds: "), std::string::npos) << "a message is in the page";
  EXPECT_EQ(page.find("seed towers"), std::string::npos) << "the table is in the page";
}

// A --sort/--top gallery stopped by a signal: the seeds found so far are
// printed, and the page, which replaces the earlier one, shows each of them
// with its pictures and says that it is partial.
TEST(Vxlseeds, InterruptedSortedGalleryShowsEveryPrintedSeed) {
  scratch_dir scratch("vxlseeds");
  std::filesystem::path dir = scratch.path() / "g", out = scratch.path() / "out.jsonl";
  ASSERT_EQ(run_program(VXLSEEDS_BIN, {"1-2", "--gallery", dir.string(), "-q"}).exit_code, 0);
  // Standard error on a terminal shows the progress line: the signal goes
  // once it counts at least three seeds surveyed, so that three are printed.
  int controller = -1, terminal = -1;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  pid_t pid = start_vxlseeds({"100-4294967295", "--sort", "water", "--top", "3", "--gallery", dir.string(), "--json",
                              "--jobs", "2"},
                             out, terminal);
  close(terminal);
  std::string screen;
  bool sent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pollfd ready = {controller, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char buffer[4096];
      ssize_t n = read(controller, buffer, sizeof buffer);
      if (n <= 0) break;  // the program has ended and closed the terminal
      screen.append(buffer, size_t(n));
    }
    size_t line = screen.rfind("\033[K");
    long surveyed = line == std::string::npos ? 0 : std::strtol(screen.c_str() + line + 3, nullptr, 10);
    if (!sent && (surveyed >= 3 || std::chrono::steady_clock::now() > deadline)) sent = kill(pid, SIGTERM) == 0;
  }
  close(controller);
  EXPECT_TRUE(sent);
  EXPECT_EQ(wait_exit_code(pid), 143) << screen;
  std::vector<std::string> printed;
  for (const std::string& line : lines_of(read_file_text(out))) printed.push_back(line.substr(8, line.find(',') - 8));
  ASSERT_EQ(printed.size(), 3u) << screen;
  std::string page = read_file_text(dir / "index.html");
  std::vector<std::string> carded;
  const std::string card_start = "<article class=\"card\" id=\"seed-";
  for (size_t at = page.find(card_start); at != std::string::npos; at = page.find(card_start, at + 1)) {
    size_t seed = at + card_start.size();
    carded.push_back(page.substr(seed, page.find('"', seed) - seed));
  }
  EXPECT_EQ(carded, printed);
  EXPECT_NE(page.find("<strong>Partial page:</strong>"), std::string::npos);
  for (const std::string& seed : printed) {
    EXPECT_TRUE(std::filesystem::exists(dir / ("seed-" + seed + "-top.png"))) << seed;
    EXPECT_NE(page.find("<code>vxlforge -s " + seed + " -o seed-" + seed + ".vxl</code>"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "seed-1-top.png")) << "the earlier page's pictures are gone";
}

// Stopped while the cards of a --sort gallery are being made (the lines are
// printed first, so the signal is sent once they are all there): every
// printed seed still has a card, those whose pictures were not made have
// none, and the folder keeps only the files the page uses.
TEST(Vxlseeds, SortedGalleryStoppedWhileItsCardsAreMadeShowsTheRestWithoutPictures) {
  scratch_dir scratch("vxlseeds");
  std::filesystem::path dir = scratch.path() / "g", out = scratch.path() / "out.jsonl", err = scratch.path() / "err";
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(err_fd, 0);
  pid_t pid = start_vxlseeds({"1-120", "--sort", "water", "--gallery", dir.string(), "--json", "--jobs", "2"}, out, err_fd);
  close(err_fd);
  std::string why;
  ASSERT_TRUE(wait_for_lines(pid, out, 120, std::chrono::milliseconds(5), why)) << why << read_file_text(err);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit_code(pid), 143) << read_file_text(err);
  EXPECT_NE(read_file_text(err).find("gallery cards"), std::string::npos) << read_file_text(err);
  std::string page = read_file_text(dir / "index.html");
  size_t cards = 0, pictureless = 0;
  for (size_t at = page.find("<article class=\"card\""); at != std::string::npos;
       at = page.find("<article class=\"card\"", at + 1)) {
    ++cards;
    size_t end = page.find("</article>", at);
    std::string card = page.substr(at, end - at);
    size_t seed_at = card.find("data-seed=\"") + 11;
    std::string seed = card.substr(seed_at, card.find('"', seed_at) - seed_at);
    bool pictured = card.find("<img") != std::string::npos;
    pictureless += !pictured;
    EXPECT_EQ(std::filesystem::exists(dir / ("seed-" + seed + "-top.png")), pictured) << seed;
  }
  EXPECT_EQ(cards, 120u);
  EXPECT_GT(pictureless, 0u);
  EXPECT_NE(page.find(std::to_string(pictureless) + (pictureless == 1 ? " card has" : " cards have") + " no pictures"),
            std::string::npos);
  EXPECT_EQ(names_in(dir).size(), 2 + 2 * (cards - pictureless));  // the page, its list, two pictures a card
}

TEST(Vxlseeds, ProgressInALogEveryNSecondsAndNotWithQuiet) {
  // Standard error is a file here: whole lines, no carriage returns.
  for (bool quiet : {false, true}) {
    std::string range = quiet ? "0-299" : "0-1499";
    std::vector<std::string> arguments = {range, "--fields", "seed,water", "--jobs", "1", "--progress", "1"};
    if (quiet) arguments.push_back("-q");
    program_run run = run_program(VXLSEEDS_BIN, arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines_of(run.out).size(), quiet ? 301u : 1501u);
    if (quiet) {
      EXPECT_EQ(run.err, "");
      continue;
    }
    std::vector<std::string> notes = lines_of(run.err);
    ASSERT_GE(notes.size(), 2u) << run.err;  // more than a second of terrain for 1500 seeds on one job
    for (size_t i = 0; i + 1 < notes.size(); ++i) {
      EXPECT_EQ(notes[i].rfind("vxlseeds: ", 0), 0u) << notes[i];
      EXPECT_NE(notes[i].find("/1500 seeds  "), std::string::npos) << notes[i];
      EXPECT_NE(notes[i].find(" seeds/s  "), std::string::npos) << notes[i];
      EXPECT_EQ(notes[i].substr(notes[i].size() - 5), " left") << notes[i];
    }
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    EXPECT_EQ(notes.back(), "vxlseeds: 1500 seeds surveyed, 1500 passed");
  }
  // The default is a line a minute: a short survey writes none.
  program_run short_run = run_program(VXLSEEDS_BIN, {"0-99", "--fields", "seed,water"});
  EXPECT_EQ(short_run.err, "vxlseeds: 100 seeds surveyed, 100 passed\n");
}

TEST(Vxlseeds, ProgressLineOnlyOnATerminalAndNotWithQuiet) {
  scratch_dir scratch("vxlseeds");
  for (bool quiet : {false, true}) {
    int controller = -1, terminal = -1;
    ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
    std::vector<std::string> arguments = {"1-16", "--jobs", "2"};
    if (quiet) arguments.push_back("-q");
    pid_t pid = start_vxlseeds(arguments, scratch.path() / "out", terminal);
    close(terminal);
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(controller, buffer, sizeof buffer)) > 0;) screen.append(buffer, size_t(n));
    close(controller);
    EXPECT_EQ(wait_exit_code(pid), 0);
    EXPECT_EQ(lines_of(read_file_text(scratch.path() / "out")).size(), 17u);  // header and 16 seeds
    if (quiet) {
      EXPECT_EQ(screen, "");
    } else {
      EXPECT_NE(screen.find("/16 seeds"), std::string::npos) << screen;
      EXPECT_NE(screen.find(" seeds/s  "), std::string::npos) << screen;
      EXPECT_NE(screen.find(" left"), std::string::npos) << screen;
      std::string summary = "vxlseeds: 16 seeds surveyed, 16 passed\r\n";  // after the line is erased
      EXPECT_EQ(screen.substr(screen.size() - summary.size() - 4), "\r\033[K" + summary);
    }
  }
}

}  // namespace
