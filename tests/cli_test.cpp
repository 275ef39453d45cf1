// Runs the vxlforge program as a user would and checks what it prints, its
// exit code and the files it leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// The build supplies the path through a macro, and the same string goes into the expected usage
// text.
const std::string program = VXLFORGE_BIN;

// The usage line repeats the path by which the program is started, so the expected text is built
// from it. The test compares the whole text, blank line included.
const std::string usage_text =
    "Usage: " + program + " {options}\nOptions:\n"
    "   -s {seed}      Random seed; always generates the same map for a seed\n"
    "   -o {filename}  Filename to write to\n"
    "   -d             Debug; draws green & blue start regions\n\n"
    "If no seed is specified, a random one is generated.\n"
    "If no filename is written, writes to 'c:/program files/tessaroon/vxl/velmora.vxl\n";

using test_support::program_run;
using test_support::read_file_text;

// A fresh directory for the maps of one test, so that it shows exactly what
// the program wrote (the captured output goes elsewhere).
class cli : public ::testing::Test {
 protected:
  // Only builds a path and creates nothing, so a file under it can come only from the program.
  fs::path map(const std::string& name) const { return scratch.path() / name; }
  bool maps_empty() const { return fs::is_empty(scratch.path()); }

  // `prefix`: shell commands run first, e.g. a redirection of standard output.
  program_run run(const std::vector<std::string>& arguments, const std::string& prefix = "") {
    return test_support::run_program(program, arguments, {.shell_prefix = prefix});
  }

  // GoogleTest makes a new fixture object for each test, so each test starts with its own
  // directory, while several runs inside one test share it.
  test_support::scratch_dir scratch{"vxlforge_cli"};
};

// The expected first line of output, newline included. Negative seeds are printed with their sign.
std::string start_line(const std::string& path, long long seed) {
  return "Generating to '" + path + "' using seed '" + std::to_string(seed) + "'\n";
}

}  // namespace

// Help wins wherever -h stands among the options. The last command line also names an output file
// and a seed, so an empty map directory afterwards shows that nothing was generated.
TEST_F(cli, usage_is_printed_exactly_and_nothing_runs) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"-h"},
      {"-?"},
      {"-s", "5", "-h"},
      {"-d", "-o", map("m.vxl").string(), "-h", "-s", "1"},
  };
  for (const std::vector<std::string>& words : command_lines) {
    program_run r = run(words);
    EXPECT_EQ(r.exit_code, 0) << words[0];
    EXPECT_EQ(r.out, usage_text) << words[0];
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(maps_empty());
  }
}

TEST_F(cli, missing_option_value_is_a_command_line_error) {
  struct missing_case {
    std::vector<std::string> words;
    char letter;
    const char* reason = "needs a value";
  };
  const missing_case cases[] = {
      {{"-s"}, 's'},
      {{"-o"}, 'o'},
      {{"-o", map("m.vxl").string(), "-d", "-s"}, 's'},
      {{"-h", "-o"}, 'o'},
      {{"-s", "1", "-o", ""}, 'o', "needs a file name, not an empty word"},
  };
  for (const missing_case& c : cases) {
    program_run r = run(c.words);
    EXPECT_EQ(r.exit_code, 2) << c.words.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("vxlforge: option -") + c.letter + " " + c.reason + " (see 'vxlforge -h')\n");
    EXPECT_TRUE(maps_empty());
  }
}

// Only the first line is compared. Without any newline, npos + 1 wraps to 0, the substring is
// empty and the comparison fails.
TEST_F(cli, start_line_names_path_and_seed) {
  std::string path = map("X").string();
  program_run r = run({"-s", "12345", "-o", path});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), start_line(path, 12345));
  // A value may begin with a dash, so -7 is the seed. The unknown -x and -S and the loose words 3
  // and extra change neither seed nor path; in particular -S does not act as -s.
  r = run({"-s", "-7", "-x", "-S", "3", "-o", path, "extra"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), start_line(path, -7));
}

TEST_F(cli, without_options_the_default_path_and_the_clock_seed_are_used) {
  const std::string default_path = "/program files/tessaroon/vxl/vokmap.vxl";
  if (fs::exists(fs::path(default_path).parent_path())) GTEST_SKIP() << "the default map directory exists here";
  long long before = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  program_run r = run({});
  long long after = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  // The directory does not exist, so the run stops with an input/output error
  // after its start line.
  EXPECT_EQ(r.exit_code, 1);
  std::string prefix = "Generating to '" + default_path + "' using seed '";
  ASSERT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
  long long seed = std::stoll(r.out.substr(prefix.size()));
  // A slow run may see the clock move by more than a second.
  EXPECT_TRUE(before <= seed && seed <= after) << before << " <= " << seed << " <= " << after;
  EXPECT_EQ(r.out, start_line(default_path, seed));  // and no "Finished"
  std::string error_prefix = "vxlforge: cannot write map: " + default_path + ": ";
  EXPECT_EQ(r.err.compare(0, error_prefix.size(), error_prefix), 0) << r.err;
  EXPECT_NE(r.err.find("(the folder /program files/tessaroon/vxl does not exist; give the map's path with -o FILE)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
}

// The tests below need the finished map writer.

TEST_F(cli, same_seed_gives_identical_files) {
  std::string first = map("a.vxl").string();
  std::string second = map("b.vxl").string();
  program_run r = run({"-s", "7", "-o", first});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, start_line(first, 7) + "Finished\n");
  EXPECT_EQ(r.err, "");
  std::string ignored = map("ignored.vxl").string();
  // The seed is joined to its option here and -o is given twice, so this run covers two more
  // spellings as well as repeatability.
  r = run({"-o", ignored, "-s7", "-o", second});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, start_line(second, 7) + "Finished\n");
  std::string bytes = read_file_text(first);
  EXPECT_FALSE(bytes.empty());
  // EXPECT_TRUE on the comparison keeps a failure from printing two whole binary maps.
  EXPECT_TRUE(bytes == read_file_text(second)) << "maps of seed 7 differ";
  EXPECT_FALSE(fs::exists(ignored));  // the later -o wins
}

// The parent directories do not exist, so opening fails with ENOENT, whose system text must appear
// in the error. The start line is already out by then, but "Finished" must not follow.
TEST_F(cli, unopenable_path_is_an_io_error) {
  std::string path = map("missing/dir/m.vxl").string();
  program_run r = run({"-s", "3", "-o", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, start_line(path, 3));
  std::string expected_prefix = "vxlforge: cannot write map: " + path + ": ";
  EXPECT_EQ(r.err.compare(0, expected_prefix.size(), expected_prefix), 0) << r.err;
  EXPECT_NE(r.err.find(std::strerror(ENOENT)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
}

// On Linux /dev/full opens normally and refuses each write for lack of space, so this reaches the
// write failure, where the test above stops at opening.
TEST_F(cli, full_device_is_an_io_error) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  program_run r = run({"-s", "3", "-o", "/dev/full"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, start_line("/dev/full", 3));
  std::string expected_prefix = "vxlforge: cannot write map: /dev/full: ";
  EXPECT_EQ(r.err.compare(0, expected_prefix.size(), expected_prefix), 0) << r.err;
}

TEST_F(cli, existing_map_survives_a_failed_run) {
  std::string path = map("good.vxl").string();
  ASSERT_EQ(run({"-s", "11", "-o", path}).exit_code, 0);
  std::string good = read_file_text(path);
  ASSERT_FALSE(good.empty());
  // In both runs -o comes first, so the path is already known when the missing value or -h ends
  // the run. Opening the file too early would empty it.
  EXPECT_EQ(run({"-o", path, "-s"}).exit_code, 2);
  EXPECT_EQ(run({"-o", path, "-h"}).exit_code, 0);
  EXPECT_TRUE(read_file_text(path) == good) << "the map was changed";
}

// A standard output that cannot be written fails the run with exit code 1 and
// one line, after the map has been written as usual.
TEST_F(cli, standard_output_failure_is_an_io_error) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string error_prefix = "vxlforge: cannot write standard output: ";
  std::string path = map("m.vxl").string();
  // exec redirects the shell itself, and the program started afterwards inherits that standard
  // output.
  program_run r = run({"-s", "1", "-o", path}, "exec >/dev/full");
  EXPECT_EQ(r.exit_code, 1);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(r.err.rfind(error_prefix, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  std::string written = read_file_text(path);
  // A run with a working standard output supplies the reference map for the same seed.
  ASSERT_EQ(run({"-s", "1", "-o", map("plain.vxl").string()}).exit_code, 0);
  EXPECT_FALSE(written.empty());
  EXPECT_TRUE(written == read_file_text(map("plain.vxl"))) << "the map differs from a normal run's";

  // Help generates no map, so here the usage text itself is what cannot be written.
  r = run({"-h"}, "exec >/dev/full");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind(error_prefix, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
}

// With the map going to standard output (-o -, or -o naming the file that
// standard output is), the map's bytes are all that goes there: the start
// and end lines go to standard error, so a reader gets a map it can read.
TEST_F(cli, map_to_standard_output_is_the_only_output_there) {
  std::string plain = map("plain.vxl").string();
  ASSERT_EQ(run({"-s", "1", "-o", plain}).exit_code, 0);
  program_run info = test_support::run_program(VXLVIEW_BIN, {"info", plain});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  for (std::string output : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(output);
    // Through a pipe, into a reader of standard input.
    program_run piped = test_support::run_program(
        "/bin/bash", {"-c", "set -o pipefail; \"$0\" -s 1 -o \"$1\" | \"$2\" info /dev/stdin", program, output,
                      VXLVIEW_BIN});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, info.out);
    EXPECT_EQ(piped.err, start_line(output, 1) + "Finished\n");
    // Into a file standard output was sent to.
    fs::path sent = map("sent.vxl");
    program_run r = run({"-s", "1", "-o", output}, "exec >" + test_support::shell_quote(sent.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, start_line(output, 1) + "Finished\n");
    EXPECT_TRUE(read_file_text(sent) == read_file_text(plain)) << "the map on standard output differs";
  }
}
