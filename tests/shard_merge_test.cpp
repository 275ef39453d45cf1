// Shard files and vxlseeds merge: the merged shards of a request print the
// unsharded survey's bytes, for every format, order and cut and for any
// number of shards; every refusal with its message and exit code; the
// --output file complete or absent; merge --where and --output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "survey/command.h"
#include "shards/shard_file.h"
#include "test_support.h"

using namespace vxlforge;

using test_support::program_run;
using test_support::read_file_text;
using test_support::run_program;
using test_support::scratch_dir;

namespace {

// Takes the words by value, so the caller's request stays unchanged and can be run unsharded first
// and then again for each shard.
std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// Runs the request in `count` shards into dir/<stem>-K.vxs; returns the
// files, in reverse order (merge must not care).
std::vector<std::string> run_shards(const std::vector<std::string>& request, int count,
                                    const std::filesystem::path& dir, const std::string& stem) {
  std::vector<std::string> files;
  // Counts down, so three shards come back as 2, 1, 0. A merge that merely joined its files in
  // argument order would print other bytes.
  for (int k = count - 1; k >= 0; --k) {
    std::string file = (dir / (stem + "-" + std::to_string(k) + ".vxs")).string();
    std::string shard = std::to_string(k) + "/" + std::to_string(count);
    program_run run = run_program(VXLSEEDS_BIN, with(request, {"--jobs", "2", "--shard", shard, "--output", file}));
    // EXPECT and not ASSERT, because an ASSERT can only stand in a function that returns void.
    // After a failed shard the path is still listed, so the merge that follows will most likely
    // fail as well.
    EXPECT_EQ(run.exit_code, 0) << shard << ": " << run.err;
    // With --output the records go to the file, so standard output has to stay empty.
    EXPECT_EQ(run.out, "") << shard;
    files.push_back(file);
  }
  return files;
}

// "S seeds surveyed, P passed" out of a summary line.
std::string counts_of(const std::string& summary) {
  size_t end = summary.find(" passed");
  size_t start = summary.rfind(": ", end);
  if (start == std::string::npos || end == std::string::npos) return summary;
  return summary.substr(start + 2, end + std::string(" passed").size() - (start + 2));
}

TEST(ShardMerge, MergedShardsPrintTheUnshardedBytes) {
  scratch_dir scratch("shards");
  const std::vector<std::vector<std::string>> requests = {
      {"140-163"},
      {"140-163", "--csv", "--where", "towers=7"},
      {"140-163", "--json", "--sort", "-balance"},
      {"140-163", "--sort", "water", "--top", "5"},         // ties of water=0 broken by position
      {"140-163", "--csv", "--top", "4", "--where", "attempts>200"},  // --top without --sort
      {"-3-3", "151", "--json", "--sort", "attempts", "--top", "3"},
      {"140-163", "--json", "--where", "towers=9"},         // nothing passes
      {"140-163", "--fields", "seed,sites.xy,spread", "--csv", "--sort", "spread", "--top", "4"},
      {"140-163", "--fields", "balance,seed"},
      {"140-163", "--count", "--where", "towers=6"},
  };
  int case_number = 0;
  for (const auto& request : requests) {
    program_run whole = run_program(VXLSEEDS_BIN, with(request, {"--jobs", "3"}));
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    for (int count : {1, 3, 7, 40}) {  // 40: more shards than seeds, some empty
      std::string stem = "case";
      stem += std::to_string(case_number++);
      std::vector<std::string> files = run_shards(request, count, scratch.path(), stem);
      program_run merged = run_program(VXLSEEDS_BIN, with({"merge"}, files));
      EXPECT_EQ(merged.exit_code, 0) << merged.err;
      EXPECT_EQ(merged.out, whole.out) << testing::PrintToString(request) << " in " << count << " shards";
      std::string summary = "vxlseeds: merged ";
      summary.append(std::to_string(count)).append(" shards: ");
      EXPECT_EQ(merged.err.rfind(summary, 0), 0u) << merged.err;
      // The unsharded run's counts (with --top without --sort too, where
      // the shards together survey more than it did).
      EXPECT_EQ(counts_of(merged.err), counts_of(whole.err)) << testing::PrintToString(request) << " in " << count;
    }
  }
}

// Replaces the first occurrence of `from` in the file's text.
void edit_file(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  std::string text = read_file_text(path);
  size_t at = text.find(from);
  // Stops a case from running on a file that was not changed. On failure it ends this helper and
  // not the calling test, and it keeps npos away from replace, which would throw.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  test_support::write_file_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(ShardMerge, RefusesFilesThatDoNotMakeOneRequest) {
  scratch_dir scratch("refusals");
  auto at = [&](const std::string& name) { return (scratch.path() / name).string(); };
  std::vector<std::string> request = {"140-163", "--where", "towers=7", "--json"};
  run_shards(request, 3, scratch.path(), "a");
  run_shards({"140-163", "--json"}, 3, scratch.path(), "b");
  run_shards(request, 4, scratch.path(), "c");
  run_shards({"140-163", "--fields", "seed,spread"}, 1, scratch.path(), "p");
  std::filesystem::copy_file(at("a-1.vxs"), at("copy.vxs"));
  std::string a1 = read_file_text(at("a-1.vxs"));
  test_support::write_file_bytes(at("cut.vxs"), std::vector<uint8_t>(a1.begin(), a1.end() - 12));
  test_support::write_file_bytes(at("plain.txt"), {'s', 'e', 'e', 'd', '\n'});
  test_support::write_file_bytes(at("empty.vxs"), {});
  std::string a0 = read_file_text(at("a-0.vxs"));
  test_support::write_file_bytes(at("half.vxs"), std::vector<uint8_t>(a0.begin(), a0.begin() + 20));
  // A record taken out of the middle (the end line still counts it), two
  // records swapped, another version.
  std::filesystem::copy_file(at("a-1.vxs"), at("short.vxs"));
  std::string second_record = a1.substr(a1.find('\n', a1.find('\n') + 1) + 1);
  second_record = second_record.substr(0, second_record.find('\n') + 1);
  edit_file(at("short.vxs"), second_record, "");
  std::filesystem::copy_file(at("short.vxs"), at("swapped.vxs"));
  std::string moved = "\n";
  moved.append(second_record, 0, second_record.size() - 1).append("\nend ");
  edit_file(at("swapped.vxs"), "\nend ", moved);
  std::filesystem::copy_file(at("a-2.vxs"), at("old.vxs"));
  edit_file(at("old.vxs"), "version=" VXLFORGE_VERSION, "version=0.9.0");
  std::filesystem::copy_file(at("a-2.vxs"), at("format2.vxs"));
  edit_file(at("format2.vxs"), "vxlseeds-shard 1 ", "vxlseeds-shard 2 ");
  std::filesystem::copy_file(at("a-2.vxs"), at("badhead.vxs"));
  edit_file(at("badhead.vxs"), " seeds=", " seedz=");
  // Files that contradict themselves: a second end line after the first,
  // two shards joined into one file, a header among the records, a record
  // of shard 0 copied into shard 1, a record twice, counts that do not add
  // up or exceed the request, a line longer than any record.
  std::string a1_end = a1.substr(a1.rfind("end "));
  std::string first_record = a1.substr(a1.find('\n') + 1);
  first_record = first_record.substr(0, first_record.find('\n') + 1);
  std::string a0_record = a0.substr(a0.find('\n') + 1);
  a0_record = a0_record.substr(0, a0_record.find('\n') + 1);
  auto variant = [&](const std::string& name, const std::string& from, const std::string& to) {
    std::filesystem::copy_file(at("a-1.vxs"), at(name));
    edit_file(at(name), from, to);
  };
  variant("two-ends.vxs", a1_end, a1_end + a1_end);
  variant("second-head.vxs", first_record, first_record + a1.substr(0, a1.find('\n') + 1));
  variant("foreign.vxs", first_record, first_record + a0_record);
  variant("twice.vxs", first_record, first_record + first_record);
  variant("huge-counts.vxs", a1_end, "end surveyed=999999 passed=5 records=5\n");
  std::string no_passed = a1_end.substr(0, a1_end.find(" passed=")) + " passed=0" + a1_end.substr(a1_end.find(" records="));
  variant("too-few-passed.vxs", a1_end, no_passed);
  variant("long-line.vxs", first_record, first_record + std::string(70000, '7') + "\n");
  variant("huge-seeds.vxs", " seeds=", " seeds=18446744073709551615 x=");
  edit_file(at("huge-seeds.vxs"), " x=8", "");
  std::string a2 = read_file_text(at("a-2.vxs"));
  std::string joined = a1 + a2;
  test_support::write_file_bytes(at("joined.vxs"), std::vector<uint8_t>(joined.begin(), joined.end()));
  // A shard number past the split (K must be below N), and an end line with
  // a word after its counts.
  std::filesystem::copy_file(at("a-2.vxs"), at("past.vxs"));
  edit_file(at("past.vxs"), " shard=2/3 ", " shard=3/3 ");
  std::string a2_word = read_file_text(at("a-2.vxs"));
  a2_word.insert(a2_word.size() - 1, " more");
  test_support::write_file_bytes(at("endword.vxs"), std::vector<uint8_t>(a2_word.begin(), a2_word.end()));

  const std::string refused = "vxlseeds: merge: ";
  struct {
    std::vector<std::string> files;
    int code;
    std::string error;  // the start of standard error
  } cases[] = {
      {{at("a-0.vxs"), at("a-2.vxs")}, 2, refused + "missing shards 1 of 3\n"},
      {{at("c-3.vxs")}, 2, refused + "missing shards 0-2 of 4\n"},
      {{at("a-0.vxs"), at("a-1.vxs"), at("copy.vxs"), at("a-2.vxs")}, 2,
       refused + at("copy.vxs") + ": shard 1/3 again, already in " + at("a-1.vxs") + "\n"},
      {{at("a-0.vxs"), at("b-1.vxs"), at("a-2.vxs")}, 2,
       refused + at("b-1.vxs") + ": another request than " + at("a-0.vxs") +
           ": '140-163 --json', not '140-163 --where towers=7 --json'\n"},
      {{at("a-0.vxs"), at("c-1.vxs"), at("a-2.vxs")}, 2,
       refused + at("c-1.vxs") + ": shard 1/4 of a split in 4, " + at("a-0.vxs") + " of a split in 3\n"},
      {{at("a-0.vxs"), at("old.vxs")}, 2,
       refused + at("old.vxs") + ": made by vxlseeds 0.9.0, " + at("a-0.vxs") + " by vxlseeds " VXLFORGE_VERSION "\n"},
      {{at("a-0.vxs"), at("cut.vxs"), at("a-2.vxs")}, 2,
       refused + at("cut.vxs") + ": truncated: no end line (the file was cut short before it was complete)\n"},
      {{at("a-0.vxs"), at("short.vxs"), at("a-2.vxs")}, 2, refused + at("short.vxs") + ": truncated: "},
      {{at("a-0.vxs"), at("swapped.vxs"), at("a-2.vxs")}, 2, refused + at("swapped.vxs") + ": line "},
      {{at("plain.txt")}, 2,
       refused + at("plain.txt") + ": not a vxlseeds shard file (its first line does not start with 'vxlseeds-shard')\n"},
      {{at("format2.vxs")}, 2, refused + at("format2.vxs") + ": a shard file of another format (this vxlseeds reads format 1)\n"},
      {{at("badhead.vxs")}, 2,
       refused + at("badhead.vxs") + ": a malformed first line (version=, shard=K/N, seeds= and request= expected)\n"},
      {{at("a-0.vxs"), at("a-1.vxs"), at("past.vxs")}, 2,
       refused + at("past.vxs") + ": a malformed first line (version=, shard=K/N, seeds= and request= expected)\n"},
      {{at("a-0.vxs"), at("a-1.vxs"), at("endword.vxs")}, 2,
       refused + at("endword.vxs") + ": truncated: no end line (the file was cut short before it was complete)\n"},
      {{at("empty.vxs")}, 2, refused + at("empty.vxs") + ": empty, not a vxlseeds shard file\n"},
      {{at("half.vxs"), at("a-1.vxs"), at("a-2.vxs")}, 2, refused + at("half.vxs") + ": truncated: its last line is cut short\n"},
      {{at("none.vxs")}, 1, refused + at("none.vxs") + ": No such file or directory\n"},
      {{at("a-0.vxs"), at("two-ends.vxs"), at("a-2.vxs")}, 2, refused + at("two-ends.vxs") + ": data after its end line (line "},
      {{at("a-0.vxs"), at("joined.vxs"), at("a-2.vxs")}, 2, refused + at("joined.vxs") + ": data after its end line (line "},
      {{at("a-0.vxs"), at("second-head.vxs"), at("a-2.vxs")}, 2,
       refused + at("second-head.vxs") + ": line 3: a second first line (two shard files joined into one?)\n"},
      {{at("a-0.vxs"), at("foreign.vxs"), at("a-2.vxs")}, 2, refused + at("foreign.vxs") + ": line 3: position "},
      {{at("a-0.vxs"), at("twice.vxs"), at("a-2.vxs")}, 2, refused + at("twice.vxs") + ": line 3: position "},
      {{at("a-0.vxs"), at("huge-counts.vxs"), at("a-2.vxs")}, 2,
       refused + at("huge-counts.vxs") + ": its end line counts more seeds than it holds (surveyed=999999 passed=5 "
                                         "records=5, seeds=8)\n"},
      {{at("a-0.vxs"), at("too-few-passed.vxs"), at("a-2.vxs")}, 2,
       refused + at("too-few-passed.vxs") + ": its end line does not add up: surveyed=8 passed=0 records="},
      {{at("a-0.vxs"), at("long-line.vxs"), at("a-2.vxs")}, 2,
       refused + at("long-line.vxs") + ": line 3 is longer than 65536 bytes, which no shard file's line is\n"},
      {{at("a-0.vxs"), at("huge-seeds.vxs"), at("a-2.vxs")}, 2,
       refused + at("huge-seeds.vxs") + ": its first line says seeds=18446744073709551615, but shard 1/3 of the "
                                        "request holds 8\n"},
      {{"/dev/zero", at("a-1.vxs"), at("a-2.vxs")}, 2,
       refused + "/dev/zero: not a vxlseeds shard file (its first line does not start with 'vxlseeds-shard')\n"},
      {{}, 2, "vxlseeds: missing files: vxlseeds merge: give the shard files\n"},
      {{at("a-0.vxs"), at("a-1.vxs"), at("a-2.vxs"), "--output", at("a-1.vxs")}, 2,
       refused + at("a-1.vxs") + ": --output names a shard file being merged (" + at("a-1.vxs") + ")\n"},
      {{at("a-0.vxs"), "--where", "wet<1"}, 2, "vxlseeds: bad expression: --where: unknown key 'wet'"},
      {{at("a-0.vxs"), "--as-shard"}, 2, "vxlseeds: missing value: --as-shard: give the part's file with --output FILE\n"},
      {{at("a-0.vxs"), "--as-shard", "--output", at("part.vxs"), "--where", "towers=7"}, 2,
       "vxlseeds: conflicting options: --as-shard, --where: a part holds every seed its shards kept; narrow the last "
       "merge\n"},
      {{at("p-0.vxs"), "--where", "water<0.1"}, 2,
       refused + "--where: water is a terrain fact, and the shards' request ('140-163 --fields seed,spread') needs "
                 "placement facts only; survey again with it\n"},
  };
  for (const auto& c : cases) {
    program_run run = run_program(VXLSEEDS_BIN, with({"merge"}, c.files));
    EXPECT_EQ(run.exit_code, c.code) << c.error;
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error);
  }
  // Merged into a pipe whose reader has gone: 141, as a shell reports
  // SIGPIPE, and no message (the reader left on purpose). The pipe is a FIFO
  // whose only reader, the shell's own descriptor 3, is closed first.
  const std::string fifo = test_support::shell_quote(at("pipe"));
  program_run closed = run_program(VXLSEEDS_BIN, {"merge", at("a-0.vxs"), at("a-1.vxs"), at("a-2.vxs")},
                                   {.shell_prefix = "mkfifo " + fifo + " && exec 3<>" + fifo + " >" + fifo + " 3<&-"});
  EXPECT_EQ(closed.exit_code, 141) << closed.err;
  EXPECT_EQ(closed.err, "");
  // The two faults found while reading say what they found.
  program_run run = run_program(VXLSEEDS_BIN, {"merge", at("a-0.vxs"), at("short.vxs"), at("a-2.vxs")});
  EXPECT_NE(run.err.find(" records, its end line counts "), std::string::npos) << run.err;
  run = run_program(VXLSEEDS_BIN, {"merge", at("a-0.vxs"), at("swapped.vxs"), at("a-2.vxs")});
  EXPECT_NE(run.err.find(": a record out of order\n"), std::string::npos) << run.err;
  run = run_program(VXLSEEDS_BIN, {"merge", at("a-0.vxs"), at("foreign.vxs"), at("a-2.vxs")});
  EXPECT_NE(run.err.find(" belongs to shard 0/3, not to this file\n"), std::string::npos) << run.err;
  run = run_program(VXLSEEDS_BIN, {"merge", at("a-0.vxs"), at("twice.vxs"), at("a-2.vxs")});
  EXPECT_NE(run.err.find(" seen twice\n"), std::string::npos) << run.err;
  // Read through a pipe (no end line known up front), the counts are checked when reached.
  run = run_program(VXLSEEDS_BIN, {"merge", at("a-0.vxs"), "/dev/stdin", at("a-2.vxs")},
                    {.shell_prefix = "exec < " + at("huge-counts.vxs") + ";"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("/dev/stdin: its end line counts more seeds than it holds"), std::string::npos) << run.err;
}

// Merges of more files than may be open at once: in passes through scratch
// files, and staged by hand as a tree of --as-shard parts. Both print the
// unsharded bytes, leave no scratch file behind, and a refusal of the last
// stage names the missing shards themselves.
TEST(ShardMerge, ManyShardsMergeInPassesAndAsATree) {
  scratch_dir scratch("many");
  auto at = [&](const std::string& name) { return (scratch.path() / name).string(); };
  std::vector<std::string> request = {"0-2999", "--csv", "--where", "towers>=6", "--sort", "-spread"};
  program_run whole = run_program(VXLSEEDS_BIN, request);
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  // The 500 shards, eight at a time.
  std::filesystem::create_directory(at("shards"));
  std::string words;
  for (const std::string& word : request) words += " '" + word + "'";
  program_run made = run_program("/bin/sh", {"-c", "seq 0 499 | xargs -P 8 -I {} " VXLSEEDS_BIN + words +
                                                         " --jobs 1 --shard {}/500 --output " + at("shards") + "/s-{}.vxs"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::vector<std::string> files;
  for (int k = 0; k < 500; ++k) files.push_back(at("shards") + "/s-" + std::to_string(k) + ".vxs");
  std::filesystem::create_directory(at("tmp"));
  test_support::run_options few_files{.shell_prefix = "ulimit -n 64; export TMPDIR=" + at("tmp") + ";"};
  program_run merged = run_program(VXLSEEDS_BIN, with({"merge", "-q"}, files), few_files);
  EXPECT_EQ(merged.exit_code, 0) << merged.err;
  EXPECT_EQ(merged.out, whole.out);
  program_run written = run_program(VXLSEEDS_BIN, with({"merge", "-q", "--output", at("out.csv")}, files), few_files);
  EXPECT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(read_file_text(at("out.csv")), whole.out);
  EXPECT_TRUE(std::filesystem::is_empty(at("tmp")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 3);  // shards, tmp, out.csv

  // Three levels: 25 parts of 20 shards, 5 parts of 5 of those, one merge.
  auto stage = [&](const std::string& part, const std::vector<std::string>& inputs) {
    program_run run = run_program(VXLSEEDS_BIN, with({"merge", "-q", "--as-shard", "--output", at(part)}, inputs), few_files);
    EXPECT_EQ(run.exit_code, 0) << part << ": " << run.err;
  };
  std::vector<std::string> second;
  for (int p = 0; p < 5; ++p) {
    std::vector<std::string> first;
    for (int q = 0; q < 5; ++q) {
      int from = (p * 5 + q) * 20;
      first.push_back("part1-" + std::to_string(p * 5 + q) + ".vxs");
      stage(first.back(), std::vector<std::string>(files.begin() + from, files.begin() + from + 20));
    }
    for (std::string& name : first) name = at(name);
    second.push_back("part2-" + std::to_string(p) + ".vxs");
    stage(second.back(), first);
  }
  for (std::string& name : second) name = at(name);
  EXPECT_EQ(read_file_text(second[1]).rfind("vxlseeds-shard 1 version=" VXLFORGE_VERSION " shard=100-199/500 ", 0), 0u);
  program_run tree = run_program(VXLSEEDS_BIN, with({"merge"}, second), few_files);
  EXPECT_EQ(tree.exit_code, 0) << tree.err;
  EXPECT_EQ(tree.out, whole.out);
  EXPECT_EQ(counts_of(tree.err), counts_of(whole.err));
  // A part left out, and one shard of another part: both named as shards.
  program_run gap = run_program(VXLSEEDS_BIN, {"merge", second[0], second[2], second[3], second[4], at("part1-5.vxs")});
  EXPECT_EQ(gap.exit_code, 2);
  EXPECT_EQ(gap.err, "vxlseeds: merge: missing shards 120-199 of 500\n");
  program_run again = run_program(VXLSEEDS_BIN, {"merge", second[0], files[7], second[1]});
  EXPECT_EQ(again.err, "vxlseeds: merge: " + files[7] + ": shard 7/500 again, already in " + second[0] + "\n");
}

// A condition given to merge must act as if it had been a second --where of the survey, on
// standard output and in a file alike.
TEST(ShardMerge, WhereNarrowsAndOutputWritesTheSameBytes) {
  scratch_dir scratch("narrow");
  std::vector<std::string> files = run_shards({"140-163", "--csv", "--where", "towers=7"}, 3, scratch.path(), "s");
  program_run both = run_program(VXLSEEDS_BIN, {"140-163", "--csv", "--where", "towers=7", "--where", "water<0.01"});
  program_run narrowed = run_program(VXLSEEDS_BIN, with({"merge", "-q", "--where", "water<0.01"}, files));
  ASSERT_EQ(narrowed.exit_code, 0) << narrowed.err;
  // -q also drops the summary line that merge otherwise writes to standard error.
  EXPECT_EQ(narrowed.err, "");
  EXPECT_EQ(narrowed.out, both.out);
  // Shows that water<0.01 really removes rows from this sample. Without that, a merge that ignored
  // --where could pass the comparison above.
  EXPECT_LT(narrowed.out.size(), run_program(VXLSEEDS_BIN, with({"merge"}, files)).out.size());

  std::string result = (scratch.path() / "result.csv").string();
  program_run written = run_program(VXLSEEDS_BIN, with({"merge", "--where=water<0.01", "--output", result}, files));
  ASSERT_EQ(written.exit_code, 0) << written.err;
  // No -q in this run, so only standard output is required to be empty; the summary may still go
  // to standard error.
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(read_file_text(result), both.out);
}

TEST(ShardMerge, OutputFileIsCompleteOrAbsent) {
  scratch_dir scratch("output");
  std::filesystem::path file = scratch.path() / "shard.vxs";
  test_support::write_file_bytes(file, {'o', 'l', 'd', '\n'});
  // Interrupted half way through the whole seed space: the old file stays, nothing else appears.
  test_support::run_options late_interrupt{.shell_prefix = "(sleep 0.5; kill -INT $$) &"};
  // The range is the whole 32-bit seed space, far more than half a second of work, so the signal
  // arrives while the survey is still running.
  program_run stopped =
      run_program(VXLSEEDS_BIN, {"0-4294967295", "--json", "--jobs", "2", "--output", file.string()}, late_interrupt);
  // 130 is 128 + 2, the usual exit code for a program ended by SIGINT.
  EXPECT_EQ(stopped.exit_code, 130) << stopped.err;
  EXPECT_EQ(read_file_text(file), "old\n");
  // One entry, the old file itself, so no temporary file may be left behind in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);

  // A path that cannot be written fails before the first seed.
  std::string blocked = (file / "x.vxs").string();
  // The path lies below a regular file, so it can't be created. Over the whole seed space, a check
  // made only at the end would keep the test waiting for the full survey.
  program_run refused = run_program(VXLSEEDS_BIN, {"0-4294967295", "--output", blocked});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "vxlseeds: cannot write output: " + blocked + ": Not a directory\n");

  // A finished survey replaces it whole, first line to end line.
  program_run done = run_program(VXLSEEDS_BIN, {"151", "1", "--output", file.string(), "--where", "towers = 7"});
  ASSERT_EQ(done.exit_code, 0) << done.err;
  std::string text = read_file_text(file);
  EXPECT_EQ(text.rfind("vxlseeds-shard 1 version=" VXLFORGE_VERSION " shard=0/1 seeds=2 request=151 1 --where towers=7\n", 0),
            0u) << text;
  // The search starts at size - 2 to step over the final newline, finds the newline before the
  // last line and takes the text after it.
  EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "end surveyed=2 passed=1 records=1\n");
}

// The request's words are one text for one request however it was written,
// and read back they give the same request.
TEST(ShardMerge, RequestWordsAreCanonicalAndReadBack) {
  auto words_of = [](std::vector<std::string> words) {
    words.insert(words.begin(), "vxlseeds");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    survey_request request;
    std::string error;
    EXPECT_EQ(parse_survey_command(int(argv.size()), argv.data(), 4, request, error), command_run) << error;
    return request.words;
  };
  std::string canonical = "-5--1 7 --where water<0.050000000000000003 --sort -balance --top 3 --csv";
  EXPECT_EQ(words_of({"-5--1", "7-7", "--csv", "--top=3", "--where", "water < 0.05", "--sort", "-balance", "-q"}),
            canonical);
  EXPECT_EQ(words_of({"--jobs", "2", "--where=water<5e-2", "-5--1", "7", "--sort", "-balance", "--top", "3",
                      "--csv", "--gallery", "g"}),
            canonical);
  std::vector<std::string> again;
  for (size_t at = 0; at < canonical.size();) {
    size_t end = std::min(canonical.find(' ', at), canonical.size());
    again.push_back(canonical.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(words_of(again), canonical);
  // A range wider than int64_t can add (without overflow: the sanitizer build checks it).
  EXPECT_EQ(words_of({"-9223372036854775808-9223372036854775806", "--count", "--allow-repeats"}),
            "-9223372036854775808-9223372036854775806 --count --allow-repeats");
}

}  // namespace
