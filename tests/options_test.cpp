/*
 * Tests command-line reading at two levels. scan_options moves options out of the argument vector
 * into a null-terminated list, one entry per option made of its letter and any parameter, and
 * closes up the words that remain. read_run_settings turns a whole command line into a seed, an
 * output path and a start-regions flag, or reports that usage or a missing value ended it.
 * Scanning changes both the vector and the count, so every case builds a fresh argument_vector.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/grow_array.h"
#include "app/run.h"

using namespace vxlforge;

namespace {

using words = std::vector<std::string>;

// A mutable argument vector over copies of the words, ending with a null
// pointer as the operating system gives it.
struct argument_vector {
  // Owns the characters that pointers refers to. Adding or removing strings after construction
  // could leave those pointers dangling, and a copy of the whole struct would still point into the
  // original's strings, so pass it by reference.
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  // Leaves out the final null pointer, as argc does.
  int count;

  explicit argument_vector(const words& w) : storage(w), count(static_cast<int>(w.size())) {
    for (std::string& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  char** argv() { return pointers.data(); }
  // Makes strings from the first n pointers. n may not exceed the original count, since the slot
  // after it is null and cannot become a string.
  words front(int n) const { return words(pointers.begin(), pointers.begin() + n); }
};

// When ok is false the scan returned null, and entries stays empty.
struct scan_result {
  bool ok;
  words entries;
  int count;
  words vector_front;  // the first `count` words after scanning
};

// Runs one scan and copies out everything a test compares, so that the list can be freed here.
scan_result scan(const words& w) {
  argument_vector args(w);
  int count = args.count;
  // The letters in "so" take a parameter: the rest of their word or, if nothing follows, the next
  // word. Other letters stand alone. count is passed by reference and comes back as the number of
  // words left.
  option_list list = scan_options(count, args.argv(), "so");
  scan_result result{list != nullptr, {}, count, args.front(count)};
  if (list == nullptr) return result;
  int32_t length = grow_array_length(list);
  // Stops one short of the length, because the last slot is the terminator. A null before that is
  // shown as text, since a std::string cannot be built from it.
  for (int32_t i = 0; i + 1 < length; ++i) result.entries.push_back(list[i] != nullptr ? list[i] : "<null>");
  EXPECT_EQ(list[length - 1], nullptr) << "the list ends with the null terminator";
  free_option_list(list);
  EXPECT_EQ(list, nullptr);
  return result;
}

}  // namespace

TEST(scan_options, entries_and_rearranged_vector) {
  struct scan_case {
    words input;
    words entries;
    words vector_front;
  };
  // In "-ds5", d stands alone and s takes the rest, giving d and s5; in "-sd" the d is the
  // parameter of s. A parameter may start with a dash ("-o -d" gives o-d) or be empty. Letters are
  // case-sensitive, so "-S 3" leaves 3 as a plain word. A lone "-" is removed and ends the
  // options: what follows stays, even a second "-".
  const scan_case cases[] = {
      {{"prog"}, {}, {"prog"}},
      {{"prog", "-ds5"}, {"d", "s5"}, {"prog"}},
      {{"prog", "-s", "5"}, {"s5"}, {"prog"}},
      {{"prog", "-s12345"}, {"s12345"}, {"prog"}},
      {{"prog", "-sd"}, {"sd"}, {"prog"}},
      {{"prog", "-o", "-d"}, {"o-d"}, {"prog"}},
      {{"prog", "--"}, {"-"}, {"prog"}},
      {{"prog", "-dx?h"}, {"d", "x", "?", "h"}, {"prog"}},
      {{"prog", "-S", "3"}, {"S"}, {"prog", "3"}},
      {{"prog", "-ods", "x"}, {"ods"}, {"prog", "x"}},
      {{"prog", "-s", ""}, {"s"}, {"prog"}},
      {{"prog", "map.vxl", "-o", "a.vxl", "-o", "b.vxl"}, {"oa.vxl", "ob.vxl"}, {"prog", "map.vxl"}},
      {{"prog", "a", "-o", "f", "b"}, {"of"}, {"prog", "a", "b"}},
      {{"prog", "-"}, {}, {"prog"}},
      {{"prog", "-d", "-", "-s", "5", "-", "x"}, {"d"}, {"prog", "-s", "5", "-", "x"}},
  };
  for (const scan_case& c : cases) {
    std::string shown;
    for (const std::string& w : c.input) shown += w + " ";
    scan_result r = scan(c.input);
    ASSERT_TRUE(r.ok) << shown;
    EXPECT_EQ(r.entries, c.entries) << shown;
    EXPECT_EQ(r.count, static_cast<int>(c.vector_front.size())) << shown;
    EXPECT_EQ(r.vector_front, c.vector_front) << shown;
  }
}

TEST(scan_options, positions_after_the_new_count_keep_their_words) {
  argument_vector args({"prog", "a", "-o", "f", "b"});
  int count = args.count;
  option_list list = scan_options(count, args.argv(), "so");
  ASSERT_NE(list, nullptr);
  // One entry, "of", and the terminator.
  EXPECT_EQ(grow_array_length(list), 2);
  EXPECT_EQ(count, 3);
  // Only b moves, from slot 4 to slot 2. Slots 3 and 4 lie past the new count of 3 and keep f and
  // b, so b shows up twice.
  EXPECT_EQ(args.front(5), (words{"prog", "a", "b", "f", "b"}));
  free_option_list(list);
}

TEST(scan_options, no_arguments_give_only_the_terminator) {
  argument_vector args({"prog"});
  int count = args.count;
  option_list list = scan_options(count, args.argv(), "so");
  // A scan without options must still return a list, because null means failure.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(grow_array_length(list), 1);
  EXPECT_EQ(list[0], nullptr);
  free_option_list(list);
}

TEST(scan_options, missing_parameter_fails_with_count_zero) {
  struct missing_case {
    words input;
    char letter;
  };
  // A parameter is missing only when the letter ends its word and no word follows. In "-ddo" both
  // d entries are already collected when o fails.
  const missing_case cases[] = {
      {{"prog", "-s"}, 's'},
      {{"prog", "-d", "x", "-o"}, 'o'},
      {{"prog", "-ddo"}, 'o'},
      {{"prog", "-s", "1", "-d", "-s"}, 's'},
  };
  for (const missing_case& c : cases) {
    argument_vector args(c.input);
    int count = args.count;
    scan_failure failure{};
    // Entries collected before the failure are released (the leak checker
    // of the sanitizer build sees it if they are not).
    option_list list = scan_options(count, args.argv(), "so", &failure);
    EXPECT_EQ(list, nullptr) << c.input.back();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(failure.fault, scan_missing_parameter);
    EXPECT_EQ(failure.letter, c.letter);
  }
}

namespace {

// How many more allocations succeed. It lives outside the function because the allocator hook
// receives only a size.
int allocations_left;

void* failing_allocate(size_t size) {
  // With 1 left, the first call succeeds and the second returns null, as do the calls after it.
  if (allocations_left-- <= 0) return nullptr;
  return std::malloc(size);
}

}  // namespace

TEST(scan_options, running_out_of_memory_releases_everything_and_clears_the_count) {
  // Entry allocations for "-d a -s 5 -o m": d, s5, om. Fail each in turn.
  for (int fail_at = 0; fail_at < 3; ++fail_at) {
    // The plain word a needs no entry. With fail_at 1, the entry for d is allocated and s5 fails,
    // so the reported letter is s.
    argument_vector args({"prog", "-d", "a", "-s", "5", "-o", "m"});
    int count = args.count;
    scan_failure failure{};
    // Must be set again before each scan, because the previous one used the budget up.
    allocations_left = fail_at;
    option_list list = scan_options(count, args.argv(), "so", &failure, failing_allocate);
    EXPECT_EQ(list, nullptr) << "failing allocation " << fail_at;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(failure.fault, scan_out_of_memory);
    EXPECT_EQ(failure.letter, "dso"[fail_at]);
  }
}

TEST(run_settings, command_lines) {
  // The seed expected when no -s is read. No case passes 777 itself, so a fallback cannot be
  // mistaken for a parsed seed.
  constexpr int32_t clock = 777;
  struct settings_case {
    words input;
    int32_t seed;
    std::string path;
    bool start_regions;
  };
  const std::string def = default_map_path;
  // The last of repeated options wins. A seed text without digits gives 0, not the clock: "-sd"
  // reads the text d. In "-d - -s 5" the lone dash ends the options, so the seed stays at the
  // clock. Unknown letters, capitals included, are ignored.
  const settings_case cases[] = {
      {{}, clock, def, false},
      {{"-s", "12345"}, 12345, def, false},
      {{"-s12345"}, 12345, def, false},
      {{"-s", "-7"}, -7, def, false},
      {{"-s", "12abc"}, 12, def, false},
      {{"-s", "abc"}, 0, def, false},
      {{"-s", "1", "-s", "2"}, 2, def, false},
      {{"-o", "a.vxl", "-o", "b.vxl"}, clock, "b.vxl", false},
      {{"-ds5"}, 5, def, true},
      {{"-dd"}, clock, def, true},
      {{"-sd"}, 0, def, false},
      {{"-o", "-d"}, clock, "-d", false},
      {{"-d", "-", "-s", "5"}, clock, def, true},
      {{"-x"}, clock, def, false},
      {{"-S", "3", "-O", "x", "-D", "-H"}, clock, def, false},
      {{"--"}, clock, def, false},
      {{"map.vxl"}, clock, def, false},
      {{"-s", "9", "-o", "m.vxl", "-d"}, 9, "m.vxl", true},
  };
  for (const settings_case& c : cases) {
    words input = c.input;
    // Word 0 is the program name, which is not read as an option.
    input.insert(input.begin(), "vxlforge");
    argument_vector args(input);
    std::string shown;
    for (const std::string& w : input) shown += w + " ";
    run_settings settings;
    ASSERT_EQ(read_run_settings(args.count, args.argv(), clock, settings), settings_generate) << shown;
    EXPECT_EQ(settings.seed, c.seed) << shown;
    EXPECT_EQ(settings.output_path, c.path) << shown;
    EXPECT_EQ(settings.start_regions, c.start_regions) << shown;
  }
}

TEST(run_settings, usage_and_missing_values) {
  struct outcome_case {
    words input;
    settings_outcome outcome;
    char letter;
  };
  // Usage wins wherever h or ? appears among complete options, but a missing value wins over
  // usage: "-h -o" reports o.
  const outcome_case cases[] = {
      {{"-h"}, settings_usage, 0},
      {{"-?"}, settings_usage, 0},
      {{"-s", "5", "-h"}, settings_usage, 0},
      {{"-dh", "-o", "x"}, settings_usage, 0},
      {{"-s"}, settings_missing_value, 's'},
      {{"-h", "-o"}, settings_missing_value, 'o'},
  };
  for (const outcome_case& c : cases) {
    words input = c.input;
    input.insert(input.begin(), "vxlforge");
    argument_vector args(input);
    run_settings settings;
    EXPECT_EQ(read_run_settings(args.count, args.argv(), 1, settings), c.outcome) << input[1];
    // The letter 0 in the usage rows is only a filler and is not compared.
    if (c.outcome == settings_missing_value) {
      EXPECT_EQ(settings.failed_letter, c.letter);
    }
  }
}

TEST(run_settings, seed_text) {
  struct seed_case {
    const char* text;
    int32_t seed;
  };
  // Reading skips leading white space, takes at most one sign, then digits up to the first other
  // character; with no digits the seed is 0. Values wrap modulo 2^32 into int32_t: 4294967297 is
  // 2^32 + 1 and gives 1, and -2147483649 plus 2^32 gives 2147483647. In "+-5" the second sign,
  // and in "- 5" the space, stops the reading before a digit.
  const seed_case cases[] = {
      {"12345", 12345}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-7", -7}, {"  +42", 42}, {"\t\n-3x", -3},
      {"4294967297", 1}, {"-2147483649", 2147483647}, {"2147483648", INT32_MIN}, {"4294967295", -1},
      {"99999999999999999999", 1661992959},  // (10^20 - 1) mod 2^32
      {"+-5", 0}, {"- 5", 0}, {" 5 6", 5},
  };
  for (const seed_case& c : cases) EXPECT_EQ(parse_seed_text(c.text), c.seed) << '"' << c.text << '"';
}
