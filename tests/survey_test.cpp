// The survey library on data made here: seed lists and shards, facts of a
// hand-built world, --where/--sort/--top, the output formats, the ordered
// runner, the gallery page and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#include "survey/command.h"
#include "facts/facts.h"
#include "gallery/gallery.h"
#include "survey/progress.h"
#include "facts/query.h"
#include "report/report.h"
#include "survey/runner.h"
#include "survey/seed_list.h"
#include "survey/survey.h"
#include "generate/generate.h"
#include "test_support.h"

using namespace vxlforge;

namespace {

// Reads the list through selected_count and seed_at, so a chosen shard is respected: for a sharded
// list these are the seeds of that shard only. It stores each seed, so it suits short lists.
std::vector<int64_t> sequence_of(const seed_list& list) {
  std::vector<int64_t> seeds;
  for (uint64_t i = 0; i < selected_count(list); ++i) seeds.push_back(seed_at(list, i));
  return seeds;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  test_support::write_file_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Parses the words into one list, one after the other, as they would stand on a command line. A
// word that fails is reported by name and the list is still returned.
seed_list list_of(const std::vector<std::string>& words) {
  seed_list list;
  std::string error;
  for (const std::string& word : words) EXPECT_TRUE(parse_seed_word(word.c_str(), list, error)) << word << ": " << error;
  return list;
}

TEST(SeedList, WordsGiveTheirSeedsInOrder) {
  // A dash can be a sign or the range mark: -5--1 runs from -5 to -1, and -2-1 from -2 to 1. The
  // last row ends at the largest int64_t, where a loop that steps past the end of a range would
  // overflow.
  struct {
    std::vector<std::string> words;
    std::vector<int64_t> seeds;
  } cases[] = {
      {{"42"}, {42}},
      {{"1-4"}, {1, 2, 3, 4}},
      {{"-5--1"}, {-5, -4, -3, -2, -1}},
      {{"-2-1"}, {-2, -1, 0, 1}},
      {{"7-7", "3", "0-1"}, {7, 3, 0, 1}},
      {{"9223372036854775806-9223372036854775807"}, {9223372036854775806, 9223372036854775807}},
  };
  for (const auto& c : cases) EXPECT_EQ(sequence_of(list_of(c.words)), c.seeds) << c.words[0];
}

// 4294967296 seeds have to fit in a single span. Index 4294967295 is the last of them, and its 32
// bits read as a signed number give -1.
TEST(SeedList, WholeSeedSpaceIsCountedNotStored) {
  seed_list list = list_of({"0-4294967295"});
  EXPECT_EQ(selected_count(list), 4294967296u);
  EXPECT_EQ(list.spans.size(), 1u);
  EXPECT_EQ(seed_number(seed_at(list, 4294967295u)), -1);
  // Written as a subtraction because 2147483648 does not fit an int, so the lowest int can't be
  // written as one negated int literal.
  EXPECT_EQ(seed_number(seed_at(list, 2147483648u)), -2147483647 - 1);
}

// Seeds count modulo 2^32: 4294967296 + 151 is the same seed as 151, and 2147483648 is the lowest
// negative one.
TEST(SeedList, ValuesWrapAsVxlforgeTakesThem) {
  EXPECT_EQ(seed_pattern(-1), 4294967295u);
  EXPECT_EQ(seed_number(4294967295), -1);
  EXPECT_EQ(seed_number(4294967296 + 151), 151);
  EXPECT_EQ(seed_number(2147483648), -2147483647 - 1);
}

TEST(SeedList, BadWordsAreRefusedAndNamed) {
  // The last word spans 2^64 seeds, one more than a uint64_t can count, though both of its ends
  // are valid numbers. The others are malformed, run backwards or leave the int64_t range.
  for (const char* word : {"", "x", "5-3", "1-", "-", "1--", "1-2-3", "1.5", "+3", " 4", "4 ", "0x10",
                           "99999999999999999999", "1-99999999999999999999", "-9223372036854775808-9223372036854775807"}) {
    seed_list list;
    std::string error;
    EXPECT_FALSE(parse_seed_word(word, list, error)) << word;
    EXPECT_NE(error.find(std::string("'") + word + "'"), std::string::npos) << error;
    // A refused word must leave no part of a range behind in the list.
    EXPECT_TRUE(list.spans.empty()) << word;
  }
}

// The sequence has 14 seeds, dealt out in turn. Shard 0 takes positions 0, 3, 6, 9 and 12, which
// are the seeds 10, 13, 16, 19 and -1; shards 1 and 2 get five and four.
TEST(SeedList, ShardsPartitionTheSequence) {
  seed_list whole = list_of({"10-19", "-3--1", "100"});
  std::vector<int64_t> all = sequence_of(whole), joined;
  for (int k = 0; k < 3; ++k) {
    // A fresh copy each time, because parse_shard writes its choice into the list.
    seed_list shard = whole;
    std::string error;
    ASSERT_TRUE(parse_shard((std::to_string(k) + "/3").c_str(), shard, error)) << error;
    std::vector<int64_t> part = sequence_of(shard);
    // Element i of shard k stands at position k + 3i of the whole sequence, which is what lets
    // merge put the seeds back in survey order.
    for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], all[size_t(k) + 3 * i]);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  // The joined parts are in shard order, so both sides are sorted before they are compared.
  // Equality then means that no seed is lost and none is taken twice.
  std::sort(joined.begin(), joined.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(joined, all);

  seed_list tiny = list_of({"5"});
  std::string error;
  // Shard 2 of 4 would start at position 2 of a list with one seed. It is valid and empty, which a
  // split with more shards than seeds depends on.
  ASSERT_TRUE(parse_shard("2/4", tiny, error));
  EXPECT_EQ(selected_count(tiny), 0u);
  // K runs from 0 to N - 1, so 3/3 is out of range just as 1/0 is.
  for (const char* bad : {"3/3", "1/0", "0", "/2", "1/", "-1/3", "1/3x", "a/b", "1 /3"})
    EXPECT_FALSE(parse_shard(bad, tiny, error)) << bad;
}

// A world with ground 10 everywhere except where the test says, so that
// every fact can be worked out by hand.
class HandBuiltWorld : public testing::Test {
 protected:
  // The order matters: the ground is levelled to 10 first, and the later calls overwrite single
  // columns. The expected sums in the tests below count these columns one by one, so a change here
  // has to be carried over there.
  void SetUp() override {
    w = make_world();
    for (int32_t& h : w.ground_height) h = 10;
    // 16 rows of 512 columns make 8192 water columns. They end at x = 15, directly beside blue's
    // first column at 16, so a region that starts one column early would pick up water.
    for (int x = 0; x < 16; ++x)  // water: the 16 columns left of blue's first one
      for (int y = 0; y < world_size; ++y) set(x, y, 0);
    set(72, 256, 0);  // one water column inside blue
    // Raised corners are counted only if both ends of a region's x and y ranges are included. An
    // outline that is one column short changes the mean.
    for (int x : {16, 128})
      for (int y : {128, 384}) set(x, y, 20);  // blue's corners, on the outline
    for (int x : {384, 495})
      for (int y : {128, 384}) set(x, y, 30);  // green's corners
    // The opposite check: these seven columns lie just outside, so a region that is one column too
    // large takes in a 50 and its mean rises.
    for (auto [x, y] : {std::pair{129, 256}, {72, 127}, {72, 385}, {383, 256}, {496, 256}, {439, 127}, {439, 385}})
      set(x, y, 50);  // one column past every side of both regions
    set(300, 10, 62);
    // The first three numbers are x, y and the top level, as the checks on sites[2] show. The
    // distances between these towers are chosen to be worked out by hand.
    w.tower_list[0] = {100, 200, 42, 255, 0, 0, 0};
    w.tower_list[1] = {200, 200, 44, 255, 165, 0, 0};
    w.tower_list[2] = {160, 280, 50, 255, 255, 0, 0};
    w.tower_count = 3;
    w.placement_attempts = 77;
  }
  // Writes through column_index, so the tests do not depend on how the columns are laid out in
  // memory.
  void set(int x, int y, int32_t h) { w.ground_height[column_index(x, y)] = h; }
  world w;
};

TEST_F(HandBuiltWorld, FactsMatchTheHandWorkedFigures) {
  // The seed is handed over as an argument, and -12 has to come back unchanged next to the facts
  // of the world.
  seed_facts f = compute_facts(w, -12);
  EXPECT_EQ(f.seed, -12);
  EXPECT_EQ(f.towers, 3);
  EXPECT_EQ(f.attempts, 77);
  EXPECT_EQ(f.sites[2].x, 160);
  EXPECT_EQ(f.sites[2].y, 280);
  EXPECT_EQ(f.sites[2].top_level, 50);
  // (100,200)-(200,200) and (100,200)-(160,280) are 100 apart; (200,200)-(160,280) is sqrt(40² + 80²).
  EXPECT_DOUBLE_EQ(f.spread, std::sqrt(8000.0));
  EXPECT_EQ(f.ground_max, 62);
  // Starts as if each column were 10 high and corrects by the differences: 8192 + 1 water columns
  // lose 10 each, blue's corners gain 10, green's 20, the seven outer columns 40 and the peak of
  // 62 gains 52. The sum is 2539962, a mean of about 9.69.
  double sum = 10.0 * 262144 - 10 * 8192 - 10 + 4 * 10 + 3 * 40 + 4 * 20 + 4 * 40 + 52;
  EXPECT_DOUBLE_EQ(f.ground_mean, sum / 262144);
  EXPECT_DOUBLE_EQ(f.water, 8193.0 / 262144);
  // Blue: x 16..128 by y 128..384 = 113 × 257 columns, corners included.
  EXPECT_DOUBLE_EQ(f.blue.mean, (29041.0 * 10 - 10 + 4 * 10) / 29041);
  // Only the column at (72, 256) is water inside blue; the water strip to its left must not count.
  EXPECT_DOUBLE_EQ(f.blue.water, 1.0 / 29041);
  EXPECT_DOUBLE_EQ(f.blue.nearest_tower, std::sqrt(28.0 * 28 + 56 * 56));  // centre (72, 256) to (100, 200)
  // Green: x 384..495 by y 128..384 = 112 × 257 columns.
  EXPECT_DOUBLE_EQ(f.green.mean, (28784.0 * 10 + 4 * 20) / 28784);
  EXPECT_DOUBLE_EQ(f.green.water, 0);
  // Green is 112 columns wide, an even number, so its centre falls between two columns: (384 +
  // 495) / 2 = 439.5.
  EXPECT_DOUBLE_EQ(f.green.nearest_tower, std::sqrt(239.5 * 239.5 + 56 * 56));  // centre (439.5, 256) to (200, 200)
  // Blue's mean is 30/29041 above 10 and green's 80/28784, so the balance is about 0.00175. It is
  // taken as an absolute value and does not tell which side is higher.
  EXPECT_DOUBLE_EQ(f.balance, std::fabs(f.blue.mean - f.green.mean));
}

TEST_F(HandBuiltWorld, DistancesNeedSites) {
  // The list still holds three towers, so this also checks that only the first tower_count entries
  // are read.
  w.tower_count = 1;
  seed_facts one = compute_facts(w, 0);
  // A spread needs a pair of towers. With one tower it is NaN and not 0, which would read as two
  // towers in the same place, while the distance from a base to the nearest tower still exists.
  EXPECT_TRUE(std::isnan(one.spread));
  EXPECT_DOUBLE_EQ(one.blue.nearest_tower, std::sqrt(28.0 * 28 + 56 * 56));
  w.tower_count = 0;
  seed_facts none = compute_facts(w, 0);
  EXPECT_TRUE(std::isnan(none.blue.nearest_tower));
  EXPECT_TRUE(std::isnan(none.green.nearest_tower));
}

// Facts for the query and report tests: seed s with the given figures.
seed_facts facts_of(int32_t seed, int32_t towers, double water, double spread) {
  seed_facts f{};
  f.seed = seed;
  f.towers = towers;
  f.water = water;
  f.spread = spread;
  f.blue = {.mean = 8.0 + seed, .water = 0.01 * seed, .nearest_tower = 90, .sd = 2, .towers = 3};
  f.green = {.mean = 9, .water = 0, .nearest_tower = 80, .sd = 2.5, .towers = 4};
  f.balance = std::fabs(f.blue.mean - f.green.mean);
  return f;
}

// Small enough to sort by eye, yet it holds the hard cases: seeds 2 and 4 tie on spread, seed 3
// has no spread, and its water is exactly 0.05, the limit used by the conditions below.
std::vector<seed_facts> query_sample() {
  double nan = std::numeric_limits<double>::quiet_NaN();
  return {facts_of(1, 7, 0.04, 120), facts_of(2, 6, 0.10, 101.5), facts_of(3, 7, 0.05, nan),
          facts_of(4, 7, 0.00, 101.5), facts_of(5, 6, 0.02, 130)};
}

// Runs the sample through where, sort and top as the survey does.
std::vector<int32_t> chosen_seeds(const std::vector<std::string>& wheres, const std::string& sort, uint64_t top) {
  std::vector<where_condition> conditions;
  std::string error;
  for (const std::string& text : wheres) {
    where_condition c;
    EXPECT_TRUE(parse_where(text.c_str(), c, error)) << text << ": " << error;
    conditions.push_back(c);
  }
  selection s;
  // Without a sort text the order keeps its default, which has no key and means survey order.
  if (!sort.empty()) {
    EXPECT_TRUE(parse_sort(sort.c_str(), s.order, error)) << error;
  }
  // A limit of 0 means no limit, as the rows with top 0 show.
  s.limit = top;
  std::vector<seed_facts> sample = query_sample();
  // The index goes along as the survey position. It settles ties and is the whole order when there
  // is no key, so it has to count the seeds that fail a condition too.
  for (size_t i = 0; i < sample.size(); ++i)
    if (passes(conditions, sample[i])) offer(s, sample[i], i);
  std::vector<int32_t> seeds;
  for (const ranked_facts& r : finish_selection(s)) seeds.push_back(r.facts.seed);
  return seeds;
}

TEST(Query, WhereSortAndTop) {
  // Several conditions must all hold. Descending order turns the values round but not the ties: by
  // -spread, seeds 2 and 4 stay in survey order and the NaN of seed 3 is still last. A top without
  // a sort keeps the first seeds that pass.
  struct {
    std::vector<std::string> wheres;
    std::string sort;
    uint64_t top;
    std::vector<int32_t> seeds;
  } cases[] = {
      {{}, "", 0, {1, 2, 3, 4, 5}},
      {{"towers=7"}, "", 0, {1, 3, 4}},
      {{"towers != 7"}, "", 0, {2, 5}},
      {{"water<0.05"}, "", 0, {1, 4, 5}},
      {{"water<=0.05"}, "", 0, {1, 3, 4, 5}},
      {{" water >= 0.05 "}, "", 0, {2, 3}},
      {{"\twater\t>=\t0.05\t"}, "", 0, {2, 3}},  // tabs around the parts, as around the words
      {{"water>0.05"}, "", 0, {2}},
      {{"towers=7", "water<0.05"}, "", 0, {1, 4}},
      {{"spread>0"}, "", 0, {1, 2, 4, 5}},   // NaN passes nothing
      {{"spread!=1"}, "", 0, {1, 2, 4, 5}},
      {{"blue.mean>=11"}, "", 0, {3, 4, 5}},
      {{"blue.water=0.02"}, "", 0, {2}},
      {{"green.nearest_tower=80"}, "", 0, {1, 2, 3, 4, 5}},
      {{"seed>-1e9"}, "", 0, {1, 2, 3, 4, 5}},
      {{}, "water", 0, {4, 5, 1, 3, 2}},
      {{}, "-water", 0, {2, 3, 1, 5, 4}},
      {{}, "spread", 0, {2, 4, 1, 5, 3}},    // ties in survey order, NaN last
      {{}, "-spread", 0, {5, 1, 2, 4, 3}},
      {{}, "-towers", 0, {1, 3, 4, 2, 5}},
      {{}, "-spread", 2, {5, 1}},
      {{}, "", 2, {1, 2}},
      {{"towers=7"}, "water", 1, {4}},
      {{"towers=8"}, "water", 3, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chosen_seeds(c.wheres, c.sort, c.top), c.seeds)
        << (c.wheres.empty() ? "" : c.wheres[0]) << " sort '" << c.sort << "' top " << c.top;
}

// The sort order is a strict total order on the sample, for every key and
// direction: never a before a, never both a before b and b before a, and
// transitive; NaN facts (spread) and ties (towers) included. std::sort and
// std::nth_element give wrong results, or read past the end, with anything
// less.
TEST(Query, SortOrderIsAStrictTotalOrder) {
  // Five items are few enough to try each pair and each triple, 125 triples for one order.
  std::vector<ranked_facts> items;
  std::vector<seed_facts> sample = query_sample();
  for (size_t i = 0; i < sample.size(); ++i) items.push_back({sample[i], i});
  for (const char* text : {"", "towers", "-towers", "spread", "-spread", "water", "-water"}) {
    SCOPED_TRACE(std::string("sort '") + text + "'");
    sort_order order;
    std::string error;
    // The empty text stands for survey order and is not parsed; the key then stays null.
    if (*text != 0) {
      ASSERT_TRUE(parse_sort(text, order, error)) << error;
    }
    // Without a key each item has the same value 0.0, so the position alone decides.
    auto value = [&order](const ranked_facts& r) { return order.key != nullptr ? order.key->value(r.facts) : 0.0; };
    auto before = [&](const ranked_facts& a, const ranked_facts& b) {
      return ranks_before_value(order, value(a), a.position, value(b), b.position);
    };
    for (const ranked_facts& a : items)
      for (const ranked_facts& b : items) {
        // The pairs include an item with itself, so this also demands that nothing ranks before
        // itself.
        EXPECT_FALSE(before(a, b) && before(b, a)) << a.position << ", " << b.position;
        // Two items may be unordered only if they are the same one. A tie on the value must be
        // settled by the position, and a NaN must not count as equal to its neighbours.
        EXPECT_EQ(a.position == b.position, !before(a, b) && !before(b, a)) << a.position << ", " << b.position;
        for (const ranked_facts& c : items) {
          if (before(a, b) && before(b, c)) {
            EXPECT_TRUE(before(a, c)) << a.position << ", " << b.position << ", " << c.position;
          }
        }
      }
  }
}

// Offers 1000 seeds with a limit of 3 and watches the store after each one. It may hold a few more
// than the limit for a while, but must stay below twice the limit however long the survey is.
TEST(Query, TopKeepsBoundedMemoryAndTheRightSeeds) {
  selection s;
  std::string error;
  ASSERT_TRUE(parse_sort("-water", s.order, error));
  s.limit = 3;
  for (int i = 0; i < 1000; ++i) {
    // 37 and 1000 have no common factor, so the values are the numbers 0 to 999 over 1000, each
    // once and in scattered order. The right answer therefore has no ties.
    offer(s, facts_of(i, 7, double((i * 37) % 1000) / 1000, 100), uint64_t(i));
    ASSERT_LT(s.kept.size(), 6u);
  }
  std::vector<int32_t> seeds;
  for (const ranked_facts& r : finish_selection(s)) seeds.push_back(r.facts.seed);
  // (i * 37) % 1000 is 999, 998, 997 for i = 27, 54, 81 (37 × 27 = 999).
  EXPECT_EQ(seeds, (std::vector<int32_t>{27, 54, 81}));
}

TEST(Query, BadExpressionsNameTheirFault) {
  struct {
    const char* text;
    const char* named;
  } cases[] = {
      {"towers", "'towers' is not KEY OP NUMBER"},  {"=7", "'=7' is not KEY OP NUMBER"},
      {"towers==7", "'towers==7': '==' is not an operator (OP is one of = != < <= > >=)"},
      {"towers=", "'' is not a number"},
      {"towers=seven", "'seven' is not a number"},  {"water<0.05x", "'0.05x' is not a number"},
      {"water<nan", "'nan' is not a number"},       {"water<inf", "'inf' is not a number"},
      {"height>3", "unknown key 'height'"},         {"blue>3", "unknown key 'blue'"},
      {"sites=7", "unknown key 'sites'"},           {"towers=>7", "'=>' is not an operator"},
      {"water < -0.5", ""},  // a negative number is a number
      {"towers~7", "'towers~7' is not KEY OP NUMBER"},
  };
  for (const auto& c : cases) {
    where_condition condition;
    std::string error;
    EXPECT_EQ(parse_where(c.text, condition, error), c.named[0] == 0) << c.text;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " gave: " << error;
  }
  sort_order order;
  std::string error;
  EXPECT_FALSE(parse_sort("wet", order, error));
  EXPECT_NE(error.find("unknown key 'wet' (keys: seed, towers,"), std::string::npos) << error;
  EXPECT_FALSE(parse_sort("--water", order, error));
}

// A condition on a fact with a known range that no value, or every value,
// in the range decides gets a warning naming the range; others get none.
TEST(Query, ConditionsOutsideAFactsRangeAreWarnedAbout) {
  const struct {
    const char* text;
    const char* warning;  // "" for none
  } cases[] = {
      {"water<5", "water is a share from 0 to 1: every seed passes water<5"},
      {"water>1", "water is a share from 0 to 1: no seed passes water>1"},
      {"water>=1.5", "no seed passes"},
      {"water<=-1", "no seed passes"},
      {"water!=2", "every seed passes"},
      {"blue.water=3", "blue.water is a share from 0 to 1: no seed passes"},
      {"towers=7.5", "towers is a whole number from 0 to 7: no seed passes towers=7.5"},
      {"towers>7", "no seed passes"},
      {"towers<8", "every seed passes"},
      {"towers!=6.5", "every seed passes"},
      {"ground_max>62", "ground_max is a whole number from 0 to 62: no seed passes"},
      {"water<0.05", ""}, {"water>=0", ""}, {"towers=7", ""}, {"towers<7", ""}, {"water<=1", ""},
      {"seed>5", ""}, {"spread>1000", ""}, {"ground_mean>3", ""},
  };
  for (const auto& c : cases) {
    where_condition condition;
    std::string error;
    ASSERT_TRUE(parse_where(c.text, condition, error)) << c.text << ": " << error;
    std::string warning = where_range_warning(condition);
    if (c.warning[0] == 0) EXPECT_EQ(warning, "") << c.text;
    else EXPECT_NE(warning.find(c.warning), std::string::npos) << c.text << " gave: " << warning;
  }
}

seed_facts report_sample() {
  seed_facts f{};
  f.seed = 1;
  f.towers = 2;
  f.sites[0] = {165, 270, 44};
  f.sites[1] = {288, 383, 41};
  f.attempts = 456;
  f.spread = 101.83;
  f.ground_max = 18;
  f.ground_mean = 7.1209;
  f.water = 0.04226;
  f.blue = {.mean = 9.352, .water = 0, .nearest_tower = 94.05, .sd = 2.25, .towers = 2};
  f.green = {.mean = 8.5465, .water = 0.5, .nearest_tower = std::numeric_limits<double>::quiet_NaN(), .sd = 1.5, .towers = 0};
  f.balance = 0.8055;
  f.fairness = std::numeric_limits<double>::quiet_NaN();
  return f;
}

TEST(Report, JsonShapeIsFixed) {
  EXPECT_EQ(report_header(make_report_layout(format_json, {})), "");
  EXPECT_EQ(report_line(make_report_layout(format_json, {}), report_sample()),
            "{\"seed\":1,\"towers\":2,\"sites\":[[165,270,44],[288,383,41]],\"attempts\":456,\"spread\":101.83,"
            "\"ground_max\":18,\"ground_mean\":7.1209,\"water\":0.04226,"
            "\"blue\":{\"mean\":9.352,\"water\":0,\"nearest_tower\":94.05,\"sd\":2.25,\"towers\":2},"
            "\"green\":{\"mean\":8.5465,\"water\":0.5,\"nearest_tower\":null,\"sd\":1.5,\"towers\":0},"
            "\"balance\":0.8055,\"fairness\":null}\n");
  seed_facts rounded = report_sample();
  rounded.spread = std::sqrt(10370.0);  // six significant digits
  rounded.water = 11078.0 / 262144;
  std::string line = report_line(make_report_layout(format_json, {}), rounded);
  EXPECT_NE(line.find("\"spread\":101.833,"), std::string::npos) << line;
  EXPECT_NE(line.find("\"water\":0.0422592,"), std::string::npos) << line;
}

TEST(Report, CsvRowsMatchTheHeader) {
  EXPECT_EQ(report_header(make_report_layout(format_csv, {})),
            "seed,towers,sites,attempts,spread,ground_max,ground_mean,water,blue.mean,blue.water,"
            "blue.nearest_tower,blue.sd,blue.towers,green.mean,green.water,green.nearest_tower,green.sd,green.towers,"
            "balance,fairness\n");
  EXPECT_EQ(report_line(make_report_layout(format_csv, {}), report_sample()),
            "1,2,165:270:44 288:383:41,456,101.83,18,7.1209,0.04226,9.352,0,94.05,2.25,2,8.5465,0.5,,1.5,0,0.8055,\n");
}

TEST(Report, TextColumnsLineUp) {
  std::string header = report_header(make_report_layout(format_text, {}));
  seed_facts wide = report_sample();
  // The lowest seed has 11 characters, the longest a seed can take, and must not push the columns
  // after it to the right.
  wide.seed = -2147483647 - 1;
  for (const seed_facts& f : {report_sample(), wide}) {
    std::string line = report_line(make_report_layout(format_text, {}), f);
    ASSERT_EQ(line.size(), header.size()) << line;
    // Every header word ends where its figure ends.
    for (size_t i = 0; i + 1 < header.size(); ++i) {
      // A column ends where a character is followed by a space or by the end of the line. The next
      // check reads as: if a header word ends here, the record must have a character here too,
      // which proves right alignment.
      bool column_end = header[i] != ' ' && (header[i + 1] == ' ' || header[i + 1] == '\n');
      EXPECT_TRUE(!column_end || line[i] != ' ') << "column ending at " << i << " in " << line;
    }
  }
  std::string line = report_line(make_report_layout(format_text, {}), report_sample());
  // The widths are 11 for the seed, 7 for the towers and 9 for the attempts with the gap before
  // each, 27 characters in all.
  EXPECT_EQ(line.substr(0, 27), "          1      2      456");
  EXPECT_NE(line.find(" 101.83 "), std::string::npos) << line;
  std::vector<const report_field*> fields;
  std::string error;
  ASSERT_TRUE(parse_fields("green.nearest_tower,seed", fields, error)) << error;
  line = report_line(make_report_layout(format_text, fields), report_sample());
  // The column is as wide as its 19-letter name, hence 18 spaces before the dash; a gap and the 11
  // characters of the seed follow.
  EXPECT_EQ(line, std::string(18, ' ') + "-           1\n");  // green.nearest_tower is NaN
}

// The layout of the fields named in `text`, which must parse.
report_layout chosen_layout(report_format format, const char* text) {
  std::vector<const report_field*> fields;
  std::string error;
  // EXPECT because the function returns a value. After a failure the layout is made from whatever
  // fields were parsed.
  EXPECT_TRUE(parse_fields(text, fields, error)) << error;
  return make_report_layout(format, fields);
}

TEST(Report, FieldsChooseWhatIsPrintedInTheirOrder) {
  // Chosen fields keep the order they are given in. In JSON a region's fact then becomes a flat
  // name such as blue.mean, while the default record nests it under blue. In text, sites.xy as the
  // last column is left-aligned and gets no padding.
  struct {
    report_format format;
    const char* fields;
    const char* header;
    const char* line;
  } cases[] = {
      {format_csv, "spread,seed,sites.xy", "spread,seed,sites.xy\n", "101.83,1,165:270 288:383\n"},
      {format_csv, "sites,green.nearest_tower", "sites,green.nearest_tower\n", "165:270:44 288:383:41,\n"},
      {format_json, "seed,blue.mean,sites.xy", "", "{\"seed\":1,\"blue.mean\":9.352,\"sites.xy\":[[165,270],[288,383]]}\n"},
      {format_json, "green.nearest_tower,sites", "", "{\"green.nearest_tower\":null,\"sites\":[[165,270,44],[288,383,41]]}\n"},
      {format_text, "towers,seed", "towers        seed\n", "     2           1\n"},
      {format_text, "seed,sites.xy", "       seed sites.xy\n", "          1 165:270 288:383\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    report_layout layout = chosen_layout(c.format, c.fields);
    EXPECT_EQ(report_header(layout), c.header);
    if (c.line[0] != 0) {
      EXPECT_EQ(report_line(layout, report_sample()), c.line);
    }
  }
  // With a column after it the sites column has to be padded. Both lines come to 84 characters: 5
  // + 73 + 6 in the header and 21 + 56 + 7 in the record.
  report_layout sites_first = chosen_layout(format_text, "sites,spread");
  EXPECT_EQ(report_header(sites_first), "sites" + std::string(73, ' ') + "spread\n");
  std::string sites_line = report_line(sites_first, report_sample());
  EXPECT_EQ(sites_line, "165:270:44 288:383:41" + std::string(56, ' ') + " 101.83\n");
}

TEST(Report, DefaultTextTableFitsATerminalAndJsonCsvCarryEveryFact) {
  seed_facts wide = report_sample();
  wide.seed = -2147483647 - 1;
  wide.attempts = 5000;
  std::string header = report_header(make_report_layout(format_text, {}));
  // One is taken off for the newline, which takes up no column on the screen.
  EXPECT_LE(header.size() - 1, 100u) << header;
  EXPECT_LE(report_line(make_report_layout(format_text, {}), wide).size() - 1, 100u);
  std::string csv = report_header(make_report_layout(format_csv, {}));
  // Goes through the key table, so a key added there has to appear in the CSV header as well.
  for (int k = 0; k < fact_key_count; ++k) EXPECT_NE(csv.find(fact_keys[k].name), std::string::npos) << fact_keys[k].name;
}

TEST(Report, StageOfALayoutIsThatOfItsCostliestField) {
  // These fields need only the tower positions. sites.xy is among them and sites is not, because
  // sites also prints each tower's top level, which depends on the terrain.
  EXPECT_EQ(layout_stage(chosen_layout(format_csv, "seed,towers,attempts,spread,sites.xy,blue.nearest_tower,"
                                                   "green.nearest_tower")), stage_placement);
  for (const char* terrain : {"sites", "ground_max", "ground_mean", "water", "blue.mean", "blue.water", "green.mean",
                              "green.water", "balance"})
    EXPECT_EQ(layout_stage(chosen_layout(format_json, (std::string("seed,") + terrain).c_str())), stage_terrain)
        << terrain;
  EXPECT_EQ(layout_stage(make_report_layout(format_text, {})), stage_terrain);
}

TEST(Report, BadFieldListsNameTheirFault) {
  // Each text is the start of the error, so the rest of the list of known fields can grow without
  // touching this test.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"seed,height", "unknown field 'height' (fields: seed, towers, sites, sites.xy, attempts,"},
      {"seed,,towers", "'seed,,towers' has an empty field name"},
      {"", "'' has an empty field name"},
      {"seed,", "'seed,' has an empty field name"},
      {"towers,towers", "field 'towers' is given twice"},
  };
  for (const auto& c : cases) {
    std::vector<const report_field*> fields;
    std::string error;
    EXPECT_FALSE(parse_fields(c.text, fields, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(Progress, LineShowsDoneRateAndTimeLeft) {
  // With nothing done there is no rate to show and none to divide the rest by, so the line stops
  // after the count.
  EXPECT_EQ(progress_text(0, 64, 0), "0/64 seeds");
  // 10 seeds in 2 seconds are 5 a second; the other 54 need 10.8 seconds, shown as 11.
  EXPECT_EQ(progress_text(10, 64, 2), "10/64 seeds  5.0 seeds/s  11s left");
  // A total of 99999 is still written out in full; the next row has one seed more and changes to
  // the short form with a percentage. In both, about 3996 seconds are left, which is 1h06m.
  EXPECT_EQ(progress_text(100, 99999, 4), "100/99999 seeds  25.0 seeds/s  1h06m left");
  // Large counts read at a glance, with the share done.
  EXPECT_EQ(progress_text(100, 100000, 4), "100/100k seeds 0.1%  25.0 seeds/s  1h06m left");
  EXPECT_EQ(progress_text(1000, 4294967296u, 10), "1000/4.29G seeds 0.0%  100.0 seeds/s  497d02h left");
  // 1228000000 in 255 seconds is 4.82 million a second, and the 3066967296 left take about 637
  // seconds, or 10m37s.
  EXPECT_EQ(progress_text(1228000000u, 4294967296u, 255), "1.23G/4.29G seeds 28.6%  4.82M seeds/s  10m37s left");
  EXPECT_EQ(progress_text(4294967296u, 4294967296u, 900), "4.29G/4.29G seeds 100.0%  4.77M seeds/s  0s left");
  EXPECT_EQ(progress_text(123456, 2000000, 2), "123k/2.00M seeds 6.2%  61728 seeds/s  30s left");
  EXPECT_EQ(progress_text(30, 150, 60), "30/150 seeds  0.5 seeds/s  4m00s left");
}

// A stand-in for generation: facts from the item number, after a pause that
// differs from item to item so that threads finish out of order.
void fake_work(int, uint64_t item, block_result& result) {
  // The pause runs from 0 to 1800 microseconds. Item 6 waits 1800 and item 7 only 150, so a later
  // item often finishes before an earlier one.
  std::this_thread::sleep_for(std::chrono::microseconds((item * 7919) % 13 * 150));
  seed_facts f{};
  // Three times the item number, so a result that arrives under the wrong item is noticed.
  f.seed = int32_t(item * 3);
  result.passed.push_back({f, item});
  result.seeds = 1;
}

// A plan of `count` items on `jobs` threads, with the survey's window.
runner_plan plan_of(uint64_t count, int jobs) {
  return {.count = count, .jobs = jobs, .window = 4 * jobs, .interrupt = nullptr};
}

TEST(Runner, ResultsComeInItemOrderForAnyNumberOfJobs) {
  for (int jobs : {1, 3, 8}) {
    const runner_plan plan = plan_of(300, jobs);
    std::atomic<uint64_t> highest_claimed{0};
    item_work work = [&](int worker, uint64_t item, block_result& result) {
      EXPECT_LT(worker, jobs);
      uint64_t seen = highest_claimed.load();
      while (item > seen && !highest_claimed.compare_exchange_weak(seen, item)) {
      }
      fake_work(worker, item, result);
    };
    std::vector<int32_t> sunk;
    item_sink sink = [&](uint64_t item, block_result& result) {
      EXPECT_EQ(result.passed.at(0).facts.seed, int32_t(item * 3));
      EXPECT_LT(highest_claimed.load(), item + uint64_t(plan.window)) << "claimed past the window";
      sunk.push_back(result.passed.at(0).facts.seed);
      return true;
    };
    run_outcome outcome = run_ordered(plan, work, sink, nullptr);
    EXPECT_EQ(outcome.sunk, 300u);
    EXPECT_FALSE(outcome.interrupted);
    ASSERT_EQ(sunk.size(), 300u) << jobs;
    for (size_t i = 0; i < sunk.size(); ++i) ASSERT_EQ(sunk[i], int32_t(i * 3)) << jobs << " jobs, item " << i;
  }
}

TEST(Runner, SinkAndInterruptStopTheRun) {
  std::atomic<bool> interrupt{false};
  runner_plan plan;
  plan.count = 1000;
  plan.jobs = 4;
  plan.window = 16;
  plan.interrupt = &interrupt;
  uint64_t calls = 0;
  // Returning false ends the run, but the item that was refused still counts: items 0 to 10 make
  // 11 calls. A run ended by its sink does not report an interrupt.
  run_outcome stopped = run_ordered(plan, fake_work, [&](uint64_t item, block_result&) { return ++calls, item < 10; }, nullptr);
  EXPECT_EQ(stopped.sunk, 11u);
  EXPECT_EQ(calls, 11u);
  EXPECT_FALSE(stopped.interrupted);

  calls = 0;
  run_outcome interrupted = run_ordered(plan, fake_work, [&](uint64_t item, block_result&) {
    ++calls;
    // Set in the middle of a sink call, so item 5 itself is completed and counted, which gives
    // six. Workers may have later items ready by then, and those must not reach the sink.
    if (item == 5) interrupt = true;  // as the Ctrl-C handler does
    return true;
  }, nullptr);
  EXPECT_TRUE(interrupted.interrupted);
  EXPECT_EQ(interrupted.sunk, 6u);
  EXPECT_EQ(calls, 6u);

  // An empty run has to return at once with nothing sunk, and not wait for a first item.
  plan.count = 0;
  EXPECT_EQ(run_ordered(plan, fake_work, [](uint64_t, block_result&) { return true; }, nullptr).sunk, 0u);
}

// An interrupt while the item the sink waits for still has batches left:
// the workers leave without them, and that is an interrupted run, not one
// whose workers all ran out of memory.
TEST(Runner, InterruptWithBatchesLeftIsNoShortageOfWorkers) {
  std::atomic<bool> interrupt{false};
  runner_plan plan{.count = 100, .jobs = 4, .window = 16, .batch = 1, .interrupt = &interrupt};
  auto first = [](int worker, uint64_t item, block_result& result) {
    fake_work(worker, item, result);
    for (uint64_t k = 0; k < 8; ++k) result.later.push_back({seed_facts{}, item * 10 + k});
  };
  auto second = [&](int, const ranked_facts* seeds, size_t, block_result&) {
    if (seeds[0].position == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the calling thread waits for item 0 by now
      interrupt = true;  // as the Ctrl-C handler does
    }
    while (!interrupt) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // item 0's batches outlast it
  };
  run_outcome outcome = run_ordered(plan, first, [](uint64_t, block_result&) { return true; }, nullptr, second);
  EXPECT_TRUE(outcome.interrupted);
  EXPECT_EQ(outcome.sunk, 0u);
  EXPECT_EQ(outcome.threads, 4);
  EXPECT_EQ(outcome.retired, 0);
}

// Item i has i % 5 seeds for the second stage; a batch keeps its odd seeds.
void staged_first(int worker, uint64_t item, block_result& result) {
  fake_work(worker, item, result);
  result.passed.clear();
  for (uint64_t k = 0; k < item % 5; ++k) result.later.push_back({seed_facts{}, item * 10 + k});
}

void odd_seeds(int, const ranked_facts* seeds, size_t n, block_result& part) {
  std::this_thread::sleep_for(std::chrono::microseconds(n * 100));
  for (size_t k = 0; k < n; ++k)
    if (seeds[k].position % 2 == 1) part.passed.push_back(seeds[k]);
}

// The positions of the seeds the two stages above pass, for `count` items.
std::vector<uint64_t> staged_passing(uint64_t count) {
  std::vector<uint64_t> expected;
  for (uint64_t item = 0; item < count; ++item)
    for (uint64_t k = 0; k < item % 5; ++k)
      if ((item * 10 + k) % 2 == 1) expected.push_back(item * 10 + k);
  return expected;
}

// The positions of the passing seeds of every item sunk, in the order sunk.
item_sink collect_positions(std::vector<uint64_t>& sunk) {
  return [&sunk](uint64_t, block_result& result) {
    EXPECT_TRUE(result.later.empty() && result.parts.empty());
    for (const ranked_facts& seed : result.passed) sunk.push_back(seed.position);
    return true;
  };
}

TEST(Runner, SecondStageBatchesJoinTheirItemInOrder) {
  item_work first = staged_first;
  batch_work second = odd_seeds;
  std::vector<uint64_t> expected = staged_passing(200);
  for (int jobs : {1, 3, 8}) {
    runner_plan plan{.count = 200, .jobs = jobs, .window = 4 * jobs, .batch = 2};
    std::vector<uint64_t> sunk;
    run_outcome outcome = run_ordered(plan, first, collect_positions(sunk), nullptr, second);
    EXPECT_EQ(sunk, expected) << jobs << " jobs";
    // 160 items have 1 to 4 seeds for the second stage: in batches of 2 on
    // one job (240 batches), smaller ones when that gives more jobs work.
    if (jobs == 1) {
      EXPECT_EQ(outcome.batches, 240u);
    }
    EXPECT_GE(outcome.batches, 240u);
    EXPECT_LE(outcome.batches, 400u);
    EXPECT_EQ(outcome.handoffs, 200 + outcome.batches);
  }
}

// run_ordered with an interrupt that a watchdog sets after 30 s, so that
// work the runner loses ends the test with a failure rather than hangs it.
run_outcome run_watched(runner_plan plan, const item_work& work, const item_sink& sink, const batch_work& later = {}) {
  std::atomic<bool> late{false};
  std::mutex lock;
  std::condition_variable woken;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!woken.wait_for(hold, std::chrono::seconds(30), [&] { return done; })) late = true;
  });
  plan.interrupt = &late;
  run_outcome outcome = run_ordered(plan, work, sink, nullptr, later);
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  woken.notify_one();
  watchdog.join();
  EXPECT_FALSE(outcome.interrupted) << "the run did not end: work handed back was lost";
  return outcome;
}

// A worker whose work runs out of memory, in an item's first stage or in a
// batch, hands it back and stops; the others do it again, with the same
// results in the same order. Only when the last worker runs out does the
// calling thread go on alone, and when it runs out as well, that is the
// run's failure.
TEST(Runner, WorkersWithoutMemoryLeaveTheRunToTheOthers) {
  for (int jobs : {2, 5, 8}) {
    // Every worker but 0 runs out of memory on its second item.
    std::vector<int> done(size_t(jobs), 0);
    item_work work = [&](int worker, uint64_t item, block_result& result) {
      if (worker != 0 && ++done[size_t(worker)] == 2) throw std::bad_alloc();
      fake_work(worker, item, result);
    };
    std::vector<int32_t> sunk;
    run_outcome outcome = run_watched(plan_of(200, jobs), work, [&](uint64_t, block_result& result) {
      sunk.push_back(result.passed.at(0).facts.seed);
      return true;
    });
    EXPECT_EQ(outcome.sunk, 200u) << jobs;
    EXPECT_EQ(outcome.threads, jobs);
    EXPECT_EQ(outcome.retired, jobs - 1);
    ASSERT_EQ(sunk.size(), 200u) << jobs;
    for (size_t i = 0; i < sunk.size(); ++i) ASSERT_EQ(sunk[i], int32_t(i * 3)) << jobs << " jobs, item " << i;
  }
  // One worker runs out in item 30's first stage, another in the batch
  // starting at seed 92 (of item 9), after it had passed a seed: both are
  // done again. On two jobs the second to run out is the last worker, and
  // the calling thread finishes the run.
  const std::vector<uint64_t> expected = staged_passing(200);
  for (int jobs : {2, 3, 8}) {
    std::atomic<bool> item_ran_out{false}, batch_ran_out{false};
    item_work first = [&](int worker, uint64_t item, block_result& result) {
      if (item == 30 && !item_ran_out.exchange(true)) throw std::bad_alloc();
      staged_first(worker, item, result);
    };
    batch_work second = [&](int worker, const ranked_facts* seeds, size_t n, block_result& part) {
      if (seeds[0].position == 92 && !batch_ran_out.exchange(true)) {
        part.passed.push_back(seeds[0]);  // cut off part way
        throw std::bad_alloc();
      }
      odd_seeds(worker, seeds, n, part);
    };
    std::vector<uint64_t> sunk;
    runner_plan plan{.count = 200, .jobs = jobs, .window = 4 * jobs, .batch = 2};
    run_outcome outcome = run_watched(plan, first, collect_positions(sunk), second);
    EXPECT_TRUE(item_ran_out && batch_ran_out) << jobs;
    EXPECT_EQ(sunk, expected) << jobs << " jobs";
    EXPECT_EQ(outcome.threads, jobs);
    EXPECT_EQ(outcome.retired, 2);
  }
  // Every worker runs out in its first batch: the calling thread goes on alone.
  const std::thread::id caller = std::this_thread::get_id();
  batch_work starved = [&](int worker, const ranked_facts* seeds, size_t n, block_result& part) {
    if (std::this_thread::get_id() != caller) throw std::bad_alloc();
    odd_seeds(worker, seeds, n, part);
  };
  std::vector<uint64_t> sunk;
  runner_plan plan{.count = 50, .jobs = 4, .window = 16, .batch = 2};
  run_outcome alone = run_watched(plan, staged_first, collect_positions(sunk), starved);
  EXPECT_EQ(alone.sunk, 50u);
  EXPECT_EQ(sunk, staged_passing(50));
  EXPECT_EQ(alone.threads, 4);
  EXPECT_EQ(alone.retired, 4);
  // And when the calling thread runs out as well, that is the run's failure.
  item_work none = [](int, uint64_t, block_result&) { throw std::bad_alloc(); };
  EXPECT_THROW(run_ordered(plan_of(50, 4), none, [](uint64_t, block_result&) { return true; }, nullptr), std::bad_alloc);
}

// Runs a survey of `words` in this process; its tally and printed lines.
survey_tally tally_of(std::vector<std::string> words, std::string& printed);

TEST(Survey, WorkFollowsTheStageOfEachSeed) {
  // Placement conditions with a terrain condition: terrain only for the seeds
  // that pass the placement ones, and a hand-off per block of 2048 seeds plus
  // one per terrain batch, not one per few seeds.
  uint64_t placement_passing = 0;
  for (uint32_t seed = 0; seed < 100000; ++seed)
    placement_passing += placement_facts(generate_placement(seed), int32_t(seed)).spread >= 118;
  ASSERT_GE(placement_passing, 20u);
  uint64_t blocks = (100000 + 2047) / 2048;
  std::string lines, one_job_lines;
  for (int jobs : {1, 3}) {
    survey_tally t = tally_of({"0-99999", "--where", "spread>=118", "--where", "water<0.2", "--fields", "seed,water", "--csv",
                               "--jobs", std::to_string(jobs)}, lines);
    EXPECT_EQ(t.terrain_builds, placement_passing) << jobs;
    EXPECT_EQ(t.handoffs, blocks + t.batches) << jobs;
    EXPECT_LE(t.batches, placement_passing) << jobs;
    if (jobs == 1) one_job_lines = lines;
  }
  EXPECT_EQ(lines, one_job_lines);
  EXPECT_GE(std::count(lines.begin(), lines.end(), '\n'), 10);
  // No seed passes the placement conditions: no terrain, no batch.
  survey_tally none = tally_of({"0-99999", "--where", "spread>=300", "--where", "water<0.05", "--count", "--jobs", "3"}, lines);
  EXPECT_EQ(lines, "0\n");
  EXPECT_EQ(none.terrain_builds, 0u);
  EXPECT_EQ(none.batches, 0u);
  EXPECT_EQ(none.handoffs, blocks);
  // Terrain for every seed: the seeds still go in batches of up to 4.
  survey_tally every = tally_of({"0-39", "--fields", "seed,water", "--jobs", "2"}, lines);
  EXPECT_EQ(every.terrain_builds, 40u);
  EXPECT_GE(every.batches, 10u);
}

// Each placement fact as a condition picks the seeds whose whole placement
// facts pass it, however cheaply the survey tests it, and prints them whole.
TEST(Survey, PlacementConditionsPickWhatTheWholeFactsPick) {
  const uint32_t seeds = 3000;
  std::vector<seed_facts> facts;
  for (uint32_t seed = 0; seed < seeds; ++seed) facts.push_back(placement_facts(generate_placement(seed), int32_t(seed)));
  const std::string fields = "seed,towers,attempts,spread,blue.nearest_tower,blue.towers,green.nearest_tower,green.towers";
  std::string everything;
  tally_of({"0-" + std::to_string(seeds - 1), "--fields", fields, "--csv", "--jobs", "2"}, everything);
  std::vector<std::string> all_lines;
  for (size_t at = 0, end; (end = everything.find('\n', at)) != std::string::npos; at = end + 1)
    all_lines.push_back(everything.substr(at, end - at + 1));
  ASSERT_EQ(all_lines.size(), seeds + 1);  // the header and a line a seed
  for (int k = 0; k < fact_key_count; ++k) {
    const fact_key& key = fact_keys[k];
    if (key.stage != stage_placement || std::strcmp(key.name, "seed") == 0) continue;
    std::vector<double> values;
    for (const seed_facts& f : facts) values.push_back(key.value(f));
    std::sort(values.begin(), values.end());
    const double cut = values[values.size() / 2];  // about half the seeds pass
    std::string expected = all_lines[0];
    for (uint32_t seed = 0; seed < seeds; ++seed)
      if (key.value(facts[seed]) >= cut) expected += all_lines[seed + 1];
    std::string printed;
    char condition[64];
    std::snprintf(condition, sizeof condition, "%s>=%.17g", key.name, cut);
    tally_of({"0-" + std::to_string(seeds - 1), "--where", condition, "--fields", fields, "--csv", "--jobs", "2"}, printed);
    EXPECT_EQ(printed, expected) << condition;
    EXPECT_GT(printed.size(), all_lines[0].size()) << condition;
    // Strictly above the cut: the seeds at it, whose spread is exactly the
    // root of a squared distance, no longer pass.
    expected = all_lines[0];
    for (uint32_t seed = 0; seed < seeds; ++seed)
      if (key.value(facts[seed]) > cut) expected += all_lines[seed + 1];
    std::snprintf(condition, sizeof condition, "%s>%.17g", key.name, cut);
    tally_of({"0-" + std::to_string(seeds - 1), "--where", condition, "--fields", fields, "--csv", "--jobs", "2"}, printed);
    EXPECT_EQ(printed, expected) << condition;
  }
}

// The values of every `attribute="..."` in the page, in order.
std::vector<std::string> attribute_values(const std::string& page, const std::string& attribute) {
  std::vector<std::string> values;
  // The leading space keeps a short name from matching the end of a longer one: a search for seed
  // does not find data-seed.
  std::string start = " " + attribute + "=\"";
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    size_t value = at + start.size();
    // Reads up to the next double quote, so the value comes back as it stands in the page, with
    // any escapes left in place.
    values.push_back(page.substr(value, page.find('"', value) - value));
  }
  return values;
}

// Occurrences of `text` in `page`.
size_t count_of(const std::string& page, const std::string& text) {
  size_t count = 0;
  // Moves on by one character and not by the length of the text, so overlapping matches would
  // count too.
  for (size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++count;
  return count;
}

// Opens a gallery, adds three cards, closes it and then searches the finished HTML as text. A
// second round reuses the same page object and folder for the partial page.
TEST(Gallery, PageHasOneCardPerSeedWithItsCommandFactsInUnitsAndOnlyLocalFiles) {
  test_support::scratch_dir scratch("gallery");
  gallery_setup setup;
  setup.dir = (scratch.path() / "g").string();  // made: its parent exists
  setup.title = "vxlseeds 1-3 --where 'water<0.05'";
  setup.maps = true;
  setup.pages = true;
  gallery_page page;
  ASSERT_TRUE(open_gallery(page, setup)) << page.error;
  uint64_t position = 0;
  // The negative seed is there for the file names: the separating dash and the sign together give
  // seed--2.
  for (int32_t seed : {1, -2, 3})
    ASSERT_TRUE(add_gallery_card(page, facts_of(seed, 7, 0.01, 101.5), position++, true)) << page.error;
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "g" / "index.html"));  // not before it is whole
  // The figures come back in the summary line checked below: 4 surveyed of 5 asked for, 3 passed.
  // The false keeps out the notice of a partial page.
  ASSERT_TRUE(close_gallery(page, true, {5, 4, 3, false, 0})) << page.error;
  std::string html = test_support::read_file_text(scratch.path() / "g" / "index.html");

  EXPECT_EQ(attribute_values(html, "data-order"), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(attribute_values(html, "data-position"), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(attribute_values(html, "data-seed"), (std::vector<std::string>{"1", "-2", "3"}));
  EXPECT_EQ(attribute_values(html, "src"),
            (std::vector<std::string>{"seed-1-top.png", "seed-1-iso.png", "seed--2-top.png", "seed--2-iso.png",
                                      "seed-3-top.png", "seed-3-iso.png"}));
  EXPECT_EQ(attribute_values(html, "loading"), std::vector<std::string>(6, "lazy"));
  // The view from above is square and the angled one 256 by 144. With the sizes in the tag the
  // browser can reserve the space before a lazy picture is loaded.
  EXPECT_EQ(count_of(html, "width=\"256\" height=\"256\" loading=\"lazy\""), 3u);
  EXPECT_EQ(count_of(html, "width=\"256\" height=\"144\" loading=\"lazy\""), 3u);
  EXPECT_EQ(attribute_values(html, "href"), (std::vector<std::string>{"seed-1-3d.html", "seed-1.vxl", "seed--2-3d.html",
                                                                     "seed--2.vxl", "seed-3-3d.html", "seed-3.vxl"}));
  EXPECT_EQ(count_of(html, "<code>vxlforge -s -2 -o seed--2.vxl</code>"), 1u);
  EXPECT_EQ(count_of(html, "data-copy=\"vxlforge -s 3 -o seed-3.vxl\""), 1u);
  // Facts in their units, three cards of each; the overlay on every picture.
  EXPECT_EQ(count_of(html, "<th>Water</th><td>1.00 %</td>"), 3u);
  EXPECT_EQ(count_of(html, "<th>Closest towers</th><td>101.5 columns</td>"), 3u);
  EXPECT_EQ(count_of(html, "<th>Green base height</th><td>9.0 levels</td>"), 3u);
  EXPECT_EQ(count_of(html, "<svg class=\"overlay\""), 6u);
  // The same outline that the facts use: x from 16 to 128 is 113 columns and y from 128 to 384 is
  // 257, both ends included.
  EXPECT_EQ(count_of(html, "<rect class=\"region blue\" x=\"16\" y=\"128\" width=\"113\" height=\"257\"/>"), 3u);
  EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
  // The title repeats what the user typed, so its less-than sign has to be escaped or it could
  // start a tag.
  EXPECT_NE(html.find("<title>Seeds: vxlseeds 1-3 --where 'water&lt;0.05'</title>"), std::string::npos);
  EXPECT_NE(html.find("data-blue-mean=\"9\""), std::string::npos);
  EXPECT_NE(html.find("data-water=\"0.01\""), std::string::npos);
  EXPECT_NE(html.find("<option value=\"green-nearest_tower\" data-better=\"lower\" data-name=\"Green to nearest "
                      "tower\">Green to nearest tower (columns)</option>"),
            std::string::npos);
  EXPECT_NE(html.find("4 seeds surveyed of 5 asked for, 3 passed, 3 cards on this page."), std::string::npos);
  EXPECT_EQ(html.find("Partial page"), std::string::npos);
  // The page must work from its own folder without a network, so not even the text http may occur
  // in it.
  EXPECT_EQ(html.find("http"), std::string::npos);
  EXPECT_EQ(html.find("\"//"), std::string::npos);  // no address without a scheme either
  EXPECT_EQ(html.find("'//"), std::string::npos);
  // The closing tag and its newline are 8 characters, so this finds them at the very end and shows
  // that the page was written to its last line.
  EXPECT_EQ(html.rfind("</html>\n"), html.size() - 8);

  // A partial page says so; a card without pictures shows none, and -d is in the command.
  setup.start_regions = true;
  setup.maps = false;  // pages stay on: a card without pictures has no page either
  ASSERT_TRUE(open_gallery(page, setup)) << page.error;
  // The last argument says that this card has no pictures, and the page has to count it in its
  // notice.
  ASSERT_TRUE(add_gallery_card(page, facts_of(8, 6, 0, 100), 0, false)) << page.error;
  ASSERT_TRUE(close_gallery(page, true, {100, 10, 1, true, 1})) << page.error;
  html = test_support::read_file_text(scratch.path() / "g" / "index.html");
  EXPECT_NE(html.find("<strong>Partial page:</strong>"), std::string::npos);
  EXPECT_NE(html.find("1 card has no pictures"), std::string::npos);
  EXPECT_NE(html.find("<code>vxlforge -d -s 8 -o seed-8.vxl</code>"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  // Rules out links of any kind on this page, so the map file is not linked either.
  EXPECT_EQ(html.find("href="), std::string::npos);
}

TEST(Gallery, FailuresNameThePath) {
  test_support::scratch_dir scratch("gallery");
  test_support::write_file_bytes(scratch.path() / "file", {1});
  gallery_page page;
  gallery_setup setup;
  // The parent is a regular file, so the system's own reason is reported after the path.
  setup.dir = (scratch.path() / "file" / "g").string();
  EXPECT_FALSE(open_gallery(page, setup));
  EXPECT_EQ(page.error, setup.dir + ": Not a directory");
  // Here the parent does not exist. Only the last folder of the path may be made, so that a
  // mistyped path does not create a chain of folders, and the final check makes sure that none
  // appeared.
  setup.dir = (scratch.path() / "missing" / "g").string();
  EXPECT_FALSE(open_gallery(page, setup));
  EXPECT_EQ(page.error, setup.dir + ": its parent folder " + (scratch.path() / "missing").string() +
                            " does not exist (only the gallery folder itself is made)");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "missing"));
}

// Runs parse_survey_command on the words after the program name.
command_outcome parse_words(std::vector<std::string> words, survey_request& request, std::string& error) {
  words.insert(words.begin(), "vxlseeds");
  // The entries point into the strings of words, which is a copy owned by this call, so they stay
  // valid until the parse returns.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // 15 is the number of jobs used when the command line names none, and GoodCommandLines expects
  // it back in that case.
  return parse_survey_command(int(argv.size()), argv.data(), 15, request, error);
}

survey_tally tally_of(std::vector<std::string> words, std::string& printed) {
  survey_request request;
  std::string error;
  words.push_back("-q");
  EXPECT_EQ(parse_words(words, request, error), command_run) << error;
  survey_tally tally;
  request.tally = &tally;
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(run_survey(request, out, nullptr), 0);
  std::rewind(out);
  printed.clear();
  for (int c; (c = std::fgetc(out)) != EOF;) printed += char(c);
  std::fclose(out);
  return tally;
}

TEST(Survey, EstimateFollowsTheStagesAndThePlacementShare) {
  // Rough per-seed costs over the jobs: what matters is how they follow the
  // request.
  auto estimate = [](std::vector<std::string> words) {
    survey_request r;
    std::string error;
    EXPECT_EQ(parse_words(words, r, error), command_run) << error;
    return estimate_survey_seconds(r);
  };
  double placement = estimate({"0-99999999", "--where", "spread>=134", "--fields", "seed,spread", "--jobs", "1"});
  double terrain = estimate({"0-99999999", "--fields", "seed,water", "--jobs", "1"});
  double mixed = estimate({"0-99999999", "--where", "spread>=134", "--where", "water<0.05", "--count", "--jobs", "1"});
  double half = estimate({"0-99999999", "--where", "seed<50000000", "--fields", "seed,water", "--jobs", "1"});
  EXPECT_GT(placement, 10);
  EXPECT_GT(terrain, 1000 * placement);
  EXPECT_LT(mixed, placement * 1.1);  // almost no seed passes spread>=134
  EXPECT_NEAR(half / terrain, 0.5, 0.01);
  // A lower bound on the spread ends most placements after a few attempts
  // where the lanes end them early; a whole placement costs the same on
  // every path.
  double whole = estimate({"0-99999999", "--where", "attempts<1", "--count", "--jobs", "1"});
  double bounded = estimate({"0-99999999", "--where", "spread>=128", "--count", "--jobs", "1"});
  if (noise_path_available(noise_path::avx2)) {
    EXPECT_LT(bounded, 0.4 * whole);
  } else {
    EXPECT_DOUBLE_EQ(bounded, whole);
  }
  if (std::thread::hardware_concurrency() >= 2) {
    EXPECT_NEAR(estimate({"0-99999999", "--fields", "seed,water", "--jobs", "2"}), terrain / 2, 1);
  }
}

TEST(Command, GoodCommandLines) {
  survey_request r;
  std::string error;
  ASSERT_EQ(parse_words({"1-64", "--where", "towers=7", "--gallery", "g/"}, r, error), command_run) << error;
  EXPECT_EQ(selected_count(r.seeds), 64u);
  ASSERT_EQ(r.conditions.size(), 1u);
  EXPECT_STREQ(r.conditions[0].key->name, "towers");
  EXPECT_EQ(r.gallery, "g/");
  EXPECT_EQ(r.jobs, 15);
  EXPECT_EQ(r.format, format_text);
  EXPECT_EQ(r.title, "vxlseeds 1-64 --where towers=7 --gallery g/");

  // The title is the command shell-quoted: pasted into a shell it gives the
  // same words back.
  const std::vector<std::vector<std::string>> quoted_lines = {
      {"1-3", "--where", "water < 0.05", "--gallery", "$(touch x)/g"},
      {"1", "--where=towers!=6", "--gallery", "it's here"},
      {"1", "--gallery", "a\"b`c\\d;e&f|g*h?[i]~j#k"},
      {"--", "-3", "--sort", "-water"},
  };
  for (const std::vector<std::string>& words : quoted_lines) {
    if (parse_words(words, r, error) != command_run) continue;
    std::string expected;
    for (const std::string& word : words) expected += "[" + word + "]";
    test_support::program_run echo =
        test_support::run_program("/bin/sh", {"-c", "set -- " + r.title + "; shift; printf '[%s]' \"$@\""});
    EXPECT_EQ(echo.out, expected) << r.title;
  }
  ASSERT_EQ(parse_words({"1-64", "--where", "water < 0.05"}, r, error), command_run) << error;
  EXPECT_EQ(r.title, "vxlseeds 1-64 --where 'water < 0.05'");

  ASSERT_EQ(parse_words({"-5--1", "7", "--sort=-water", "--top=3", "--json", "--jobs", "2", "--shard", "1/2",
                         "-q", "--where=water<0.1", "--where", "blue.mean > 3"}, r, error), command_run) << error;
  EXPECT_EQ(sequence_of(r.seeds), (std::vector<int64_t>{-4, -2, 7}));
  EXPECT_TRUE(r.order.descending);
  EXPECT_STREQ(r.order.key->name, "water");
  EXPECT_EQ(r.top, 3u);
  EXPECT_EQ(r.format, format_json);
  EXPECT_EQ(r.jobs, 2);
  EXPECT_TRUE(r.quiet);
  EXPECT_EQ(r.conditions.size(), 2u);
  EXPECT_EQ(r.progress_seconds, 60);
  ASSERT_EQ(parse_words({"1", "--progress=0"}, r, error), command_run) << error;
  EXPECT_EQ(r.progress_seconds, 0);

  ASSERT_EQ(parse_words({"--csv", "--gallery", "d", "--maps", "--start-regions", "--", "-3"}, r, error), command_run);
  EXPECT_EQ(r.format, format_csv);
  EXPECT_TRUE(r.maps && r.start_regions);
  EXPECT_EQ(sequence_of(r.seeds), (std::vector<int64_t>{-3}));

  // --seeds-from: a line each, in place among the words; comments, blanks,
  // a CSV header and what follows a comma are skipped; a line that continues
  // the one before extends its record.
  test_support::scratch_dir scratch("command");
  std::string file = (scratch.path() / "seeds").string();
  write_text(scratch.path() / "seeds", "# chosen\n5\n6\n7-9\n\n  12 \t\r\nseed,spread\n3,134.5,x\n-2--1 # two\n");
  ASSERT_EQ(parse_words({"1", "--seeds-from", file, "100", "--seeds-from=" + file}, r, error), command_run) << error;
  std::vector<int64_t> from_file = {5, 6, 7, 8, 9, 12, 3, -2, -1};
  std::vector<int64_t> expected = {1};
  expected.insert(expected.end(), from_file.begin(), from_file.end());
  expected.push_back(100);
  expected.insert(expected.end(), from_file.begin(), from_file.end());
  EXPECT_EQ(sequence_of(r.seeds), expected);
  EXPECT_EQ(r.seeds.spans.size(), 1 + 4 + 1 + 4u);  // 5-9 is one record
  EXPECT_EQ(r.words.rfind("1 5-9 12 3 -2--1 100 5-9 ", 0), 0u) << r.words;

  EXPECT_EQ(parse_words({"1", "--nonsense", "-h"}, r, error), command_error);  // in order: the error comes first
  EXPECT_EQ(parse_words({"1", "--help", "--nonsense"}, r, error), command_help);
}

TEST(Command, BadCommandLinesNameTheFault) {
  struct {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{}, "missing seeds: give seeds"},
      {{"--json"}, "missing seeds: give seeds"},
      {{"5-3"}, "bad seeds: 5-3: range '5-3' ends below its start"},
      {{"1", "abc"}, "bad seeds: abc: 'abc' is not a seed"},
      {{"1,2,3"}, "bad seeds: 1,2,3: '1,2,3' is not a seed or a range A-B of 64-bit integers (separate seeds with "
                  "spaces: 1 2 3)"},
      {{"1", "--where", "height>3"}, "bad expression: --where: unknown key 'height'"},
      {{"1", "--where", "towers"}, "bad expression: --where: 'towers' is not KEY OP NUMBER"},
      {{"1", "--where"}, "missing value: --where: "},
      {{"1", "--sort", "wet"}, "bad option: --sort: unknown key 'wet'"},
      {{"1", "--top", "0"}, "bad option: --top: '0' is not a whole number of at least 1"},
      {{"1", "--top", "-2"}, "bad option: --top: '-2'"},
      {{"1", "--jobs", "0"}, "bad option: --jobs: '0' is not a whole number from 1 to 1024"},
      {{"1", "--jobs=x"}, "bad option: --jobs: 'x'"},
      {{"1", "--progress", "-1"}, "bad option: --progress: '-1' is not a whole number of seconds from 0 to 86400"},
      {{"1", "--progress", "86401"}, "bad option: --progress: '86401'"},
      {{"1", "--shard", "3/3"}, "bad option: --shard: '3/3' is not K/N"},
      {{"1", "--json", "--csv"}, "conflicting options: --json, --csv: "},
      {{"1", "--maps"}, "bad option: --maps: needs --gallery DIR"},
      {{"1", "--start-regions"}, "bad option: --start-regions: needs --gallery DIR"},
      {{"1", "--gallery="}, "bad option: --gallery: the directory name is empty"},
      {{"1", "--json=yes"}, "unknown option: --json=yes: "},
      {{"1", "--fields", "seed,wet"}, "bad option: --fields: unknown field 'wet'"},
      {{"1", "--count", "--json"}, "conflicting options: --count: "},
      {{"1", "--count", "--sort", "spread"}, "conflicting options: --count: "},
      {{"1", "--top", "3", "--count"}, "conflicting options: --count: "},
      {{"1", "-x"}, "unknown option: -x: "},
      {{"1", "--"}, ""},  // not an error: no option after it
      {{"0-4294967295"}, ""},  // every seed once
      {{"0-4294967295", "7"}, "too many seeds: 4294967297 requested: "},
      {{"0-4294967296", "--allow-repeats"}, ""},
  };
  test_support::scratch_dir scratch("command");
  std::string bad_line = (scratch.path() / "bad").string(), missing = (scratch.path() / "missing").string();
  write_text(bad_line, "1\n2 3\n");
  std::string nul_line = (scratch.path() / "nul").string();
  write_text(nul_line, std::string("1\n2\0" "5\n", 6));
  std::string files_cases[][2] = {
      {bad_line, "bad seeds: " + bad_line + ":2: '2 3' is not a seed"},
      {nul_line, "bad seeds: " + nul_line + ":2: the line holds a NUL byte"},
      {missing, "cannot read seeds: --seeds-from: " + missing + ": No such file or directory"},
      {"", "bad option: --seeds-from: the file name is empty"},
  };
  for (const auto& c : files_cases) {
    survey_request r;
    std::string error;
    EXPECT_EQ(parse_words({"--seeds-from", c[0]}, r, error), command_error) << c[1];
    EXPECT_EQ(error.rfind(c[1], 0), 0u) << "expected " << c[1] << "\n     got " << error;
  }
  for (const auto& c : cases) {
    survey_request r;
    std::string error;
    command_outcome outcome = parse_words(c.words, r, error);
    if (c.error[0] == 0) {
      EXPECT_EQ(outcome, command_run) << error;
      continue;
    }
    EXPECT_EQ(outcome, command_error) << c.error;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "expected " << c.error << "\n     got " << error;
  }
}

}  // namespace
