// How `vxlforge -o OUT` and `vxlview png MAP OUT` treat what stands at OUT:
// one table of cases, run for both programs. Each case checks the exit
// code, the error line, the bytes, mode and owner of the file at the target
// afterwards, and every entry of the case's directory (so a temporary file
// left behind, or a link replaced by a file, shows).
//
// Cases that give files to another user need root; the case of a read-only
// file runs as an unprivileged user (nobody, through setpriv) when the test
// runs as root. Cases that cannot run here are skipped with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

namespace fs = std::filesystem;

using bytes = std::vector<uint8_t>;

constexpr uid_t nobody = 65534;
const std::string setpriv_program = "/usr/bin/setpriv";

enum class after { new_bytes, old_bytes, absent };

struct output_case {
  const char* name;
  void (*prepare)(const fs::path& d);  // builds the case's files in d
  const char* output;                  // the output argument, relative to d
  const char* target;                  // the file checked afterwards, relative to d
  int exit_code;
  const char* reason;     // the error line after "<output>: ", "{d}" standing for d; "" for none
  after content;          // the target's bytes afterwards
  mode_t mode;            // the target's mode afterwards, unless absent
  const char* prefix = "";    // shell commands run first (limits)
  bool needs_root = false;    // gives files to another user
  bool unprivileged = false;  // runs as nobody when the test is root
  bool input_only = false;    // OUT is the input map: for vxlview only
};

void PrintTo(const output_case& c, std::ostream* out) { *out << c.name; }

void put(const fs::path& path, mode_t mode, uid_t owner = uid_t(-1), gid_t group = gid_t(-1)) {
  test_support::write_file_bytes(path, {'o', 'l', 'd'});
  if (chown(path.c_str(), owner, group) != 0 || chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "cannot set up " << path;
}

void link_as(const char* target, const fs::path& link, uid_t owner = uid_t(-1)) {
  fs::create_symlink(target, link);
  if (lchown(link.c_str(), owner, gid_t(-1)) != 0) ADD_FAILURE() << "cannot give away " << link;
}

// A sticky world-writable directory like /tmp, owned by `owner`.
void shared_dir(const fs::path& dir, uid_t owner = uid_t(-1)) {
  fs::create_directory(dir);
  if (chown(dir.c_str(), owner, gid_t(-1)) != 0 || chmod(dir.c_str(), 01777) != 0) ADD_FAILURE() << "cannot set up " << dir;
}

// A sticky directory that only its owner may write, like a root-owned 1755
// spool: the rule for shared directories does not apply, a link is followed.
void sticky_private_dir(const fs::path& dir) {
  fs::create_directory(dir);
  if (chmod(dir.c_str(), 01755) != 0) ADD_FAILURE() << "cannot set up " << dir;
}

// A name 250 bytes long: with the 7 bytes of ".XXXXXX" a temporary name
// beside it would pass the 255-byte limit of a name.
const std::string long_name = std::string(246, 'n') + ".vxl";

// The directory and its file given to nobody, the file's group one nobody is
// not in (root's): the new file cannot take that group, so it must not keep
// the group's bits either.
void file_of_nobody_in_a_foreign_group(const fs::path& d) {
  if (geteuid() == 0 && chown(d.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "cannot give away " << d;
  put(d / "out.x", 0664, nobody, 0);
}

constexpr const char* not_followed =
    " not followed: it is in a sticky world-writable directory and belongs to neither this user nor the "
    "directory's owner";

const output_case cases_table[] = {
    {"new_path", [](const fs::path&) {}, "out.x", "out.x", 0, "", after::new_bytes, 0644},
    {"existing_file", [](const fs::path& d) { put(d / "out.x", 0640); }, "out.x", "out.x", 0, "", after::new_bytes,
     0640},
    {"symlink_to_a_file",
     [](const fs::path& d) {
       put(d / "target", 0600);
       link_as("target", d / "link");
     },
     "link", "target", 0, "", after::new_bytes, 0600},
    {"dangling_symlink", [](const fs::path& d) { link_as("target", d / "link"); }, "link", "target", 0, "",
     after::new_bytes, 0644},
    // The write fails part way at a size limit of 512 bytes (the shell
    // ignores SIGXFSZ, so the write reports EFBIG): nothing may appear at
    // the link's target.
    {"dangling_symlink_failed_write", [](const fs::path& d) { link_as("target", d / "link"); }, "link", "target", 1,
     "File too large", after::absent, 0, "trap '' XFSZ; ulimit -f 1"},
    {"size_limit_signal", [](const fs::path& d) { put(d / "out.x", 0644); }, "out.x", "out.x", 153, "",
     after::old_bytes, 0644, "ulimit -f 1"},
    {"link_of_another_user_in_a_sticky_dir",
     [](const fs::path& d) {
       put(d / "victim", 0644);
       shared_dir(d / "shared");
       link_as("../victim", d / "shared/out", nobody);
     },
     "shared/out", "victim", 1, "symbolic link {d}/shared/out", after::old_bytes, 0644, "", true},
    {"directory_link_of_another_user_in_a_sticky_dir",
     [](const fs::path& d) {
       fs::create_directory(d / "elsewhere");
       shared_dir(d / "shared");
       link_as("../elsewhere", d / "shared/sub", nobody);
     },
     "shared/sub/out.x", "elsewhere/out.x", 1, "symbolic link {d}/shared/sub", after::absent, 0, "", true},
    {"link_of_the_sticky_dirs_owner",
     [](const fs::path& d) {
       put(d / "victim", 0644);
       shared_dir(d / "shared", nobody);
       link_as("../victim", d / "shared/out", nobody);
     },
     "shared/out", "victim", 0, "", after::new_bytes, 0644, "", true},
    {"link_of_another_user_in_a_sticky_dir_only_its_owner_writes",
     [](const fs::path& d) {
       put(d / "victim", 0644);
       sticky_private_dir(d / "spool");
       link_as("../victim", d / "spool/out", nobody);
     },
     "spool/out", "victim", 0, "", after::new_bytes, 0644, "", true},
    {"name_near_the_length_limit", [](const fs::path& d) { put(d / long_name, 0644); }, long_name.c_str(),
     long_name.c_str(), 0, "", after::new_bytes, 0644},
    {"group_that_cannot_be_kept",
     file_of_nobody_in_a_foreign_group, "out.x", "out.x", 0, "", after::new_bytes, 0604, "", true, true},
    {"setuid_file_of_another_user", [](const fs::path& d) { put(d / "out.x", 06777, nobody, nobody); }, "out.x",
     "out.x", 0, "", after::new_bytes, 0644, "", true},
    {"own_setuid_file", [](const fs::path& d) { put(d / "out.x", 06755); }, "out.x", "out.x", 0, "",
     after::new_bytes, 0755},
    {"read_only_file",
     [](const fs::path& d) {
       if (geteuid() == 0 && chown(d.c_str(), nobody, nobody) != 0) ADD_FAILURE() << "cannot give away " << d;
       put(d / "out.x", 0444, geteuid() == 0 ? nobody : uid_t(-1));
     },
     "out.x", "out.x", 1, "Permission denied", after::old_bytes, 0444, "", false, true},
    {"read_only_file_replaced_by_root", [](const fs::path& d) { put(d / "out.x", 0444); }, "out.x", "out.x", 0, "",
     after::new_bytes, 0444, "", true},
    {"same_file_as_the_input", [](const fs::path&) {}, "in.vxl", "in.vxl", 2,
     "it is the map being read, {d}/in.vxl", after::old_bytes, 0644, "", false, false, true},
    {"hard_link_to_the_input", [](const fs::path& d) { fs::create_hard_link(d / "in.vxl", d / "hard.png"); },
     "hard.png", "in.vxl", 2, "it is the map being read, {d}/in.vxl", after::old_bytes, 0644, "", false, false,
     true},
};

enum class program { vxlforge, vxlview };

struct tool {
  std::string binary;
  std::string error_prefix;  // "<program>: cannot write <what>: "
};

tool tool_of(program p) {
  if (p == program::vxlforge) return {VXLFORGE_BIN, "vxlforge: cannot write map: "};
  return {VXLVIEW_BIN, "vxlview: cannot write PNG: "};
}

std::vector<std::string> arguments_of(program p, const fs::path& d, const std::string& out) {
  if (p == program::vxlforge) return {"-s", "1", "-o", out};
  return {"png", (d / "in.vxl").string(), out};
}

// Flat ground in every column: one span, one colour word.
bytes flat_map() {
  bytes map;
  for (int i = 0; i < column_count; ++i) map.insert(map.end(), {0x00, 0x3a, 0x3a, 0x00, 0x30, 0xd0, 0x30, 0x80});
  return map;
}

// Every entry under dir, "name@" for a link and "name/" for a directory.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) name += "@";
    else if (entry.is_directory()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string with_dir(std::string text, const fs::path& d) {
  for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, d.string());
  return text;
}

// Whether nobody can run the programs from where they were built.
bool nobody_can_run(const std::string& binary) {
  if (access(setpriv_program.c_str(), X_OK) != 0) return false;
  test_support::program_run r = test_support::run_program(
      setpriv_program, {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c", "test -x \"$0\"", binary});
  return r.exit_code == 0;
}

using case_param = std::tuple<program, output_case>;

class output_cases : public testing::TestWithParam<case_param> {
 protected:
  // The bytes the program writes to a plain new path.
  bytes reference_output(program p, const tool& t) {
    fs::path out = scratch.path() / "reference";
    test_support::program_run r = test_support::run_program(t.binary, arguments_of(p, d, out.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return test_support::read_file_bytes(out);
  }

  test_support::scratch_dir scratch{"output_cases"};
  fs::path d = scratch.path() / "d";
};

}  // namespace

TEST_P(output_cases, exit_code_message_target_and_no_temporary_file) {
  auto [p, c] = GetParam();
  tool t = tool_of(p);
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  bool as_nobody = c.unprivileged && geteuid() == 0;
  if (as_nobody && !nobody_can_run(t.binary)) GTEST_SKIP() << "nobody cannot run " << t.binary << " through setpriv";

  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  fs::create_directory(d);
  test_support::write_file_bytes(d / "in.vxl", flat_map());
  ASSERT_EQ(chmod((d / "in.vxl").c_str(), 0644), 0);
  bytes reference = c.content == after::new_bytes ? reference_output(p, t) : bytes{};
  ASSERT_TRUE(c.content != after::new_bytes || !reference.empty());
  c.prepare(d);
  fs::path target = d / c.target;
  bytes old = test_support::read_file_bytes(target);
  std::vector<std::string> expected_entries = listing(d);
  if (c.content == after::new_bytes && !fs::exists(target)) expected_entries.push_back(c.target);
  std::sort(expected_entries.begin(), expected_entries.end());

  std::string out = (d / c.output).string();
  std::string program = t.binary;
  std::vector<std::string> arguments = arguments_of(p, d, out);
  if (as_nobody) {
    arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", t.binary});
    program = setpriv_program;
  }
  test_support::program_run r =
      test_support::run_program(program, arguments, {.shell_prefix = std::string("umask 022; ") + c.prefix});

  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  std::string reason = with_dir(c.reason, d);
  if (reason.rfind("symbolic link ", 0) == 0) reason += not_followed;
  EXPECT_EQ(r.err, reason.empty() ? "" : t.error_prefix + out + ": " + reason + "\n");
  EXPECT_EQ(listing(d), expected_entries);
  struct stat st;
  bool present = stat(target.c_str(), &st) == 0;
  EXPECT_EQ(present, c.content != after::absent);
  if (c.content == after::new_bytes) {
    EXPECT_TRUE(test_support::read_file_bytes(target) == reference) << "the target does not hold the new output";
    EXPECT_EQ(st.st_uid, as_nobody ? nobody : geteuid()) << "a replaced file belongs to the one who wrote it";
  }
  if (c.content == after::old_bytes) {
    EXPECT_TRUE(test_support::read_file_bytes(target) == old) << "the old file changed";
  }
  if (present) {
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
  }
}

// Every case for both programs, except those about an input, which only
// vxlview reads.
static std::vector<case_param> every_case() {
  std::vector<case_param> params;
  for (program p : {program::vxlforge, program::vxlview})
    for (const output_case& c : cases_table)
      if (!c.input_only || p == program::vxlview) params.emplace_back(p, c);
  return params;
}

INSTANTIATE_TEST_SUITE_P(
    all, output_cases, testing::ValuesIn(every_case()),
    [](const testing::TestParamInfo<case_param>& info) {
      return std::string(std::get<0>(info.param) == program::vxlforge ? "vxlforge_" : "vxlview_") +
             std::get<1>(info.param).name;
    });
