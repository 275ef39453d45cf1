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
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gallery/gallery_files.h"
#include "tests/test_support.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

namespace fs = std::filesystem;

using bytes = std::vector<uint8_t>;

constexpr uid_t nobody = 65534;
const std::string setpriv_program = "/usr/bin/setpriv";

// new_bytes, old_bytes: a regular file with those bytes; absent: nothing;
// special: the FIFO or device that stood there, still there and not read.
enum class after { new_bytes, old_bytes, absent, special };

struct output_case {
  const char* name;
  void (*prepare)(const fs::path& d);  // builds the case's files in d
  const char* output;                  // the output argument, relative to d
  const char* target;                  // the file checked afterwards, relative to d
  int exit_code;
  const char* reason;     // the error line after "<output>: ", "{d}" standing for d, "{shared}" for
                          // the shared-directory reason; "" for none
  after content;          // the target's bytes afterwards
  mode_t mode;            // the target's mode afterwards, unless absent
  const char* prefix = "";    // shell commands run first (limits)
  bool needs_root = false;    // gives files to another user
  bool unprivileged = false;  // runs as nobody when the test is root
  bool input_only = false;    // OUT is the input map: for vxlview only
  bool whole_line = false;    // reason is the whole error line after "<program>: "
  bool may_hang = false;      // killed after a minute, for a fault that would wait forever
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

constexpr const char* shared_reason =
    ": it is in a sticky world-writable directory and belongs to neither this user nor the directory's owner";

// A FIFO or a device (a copy of /dev/null) made at `path` and given to `owner`.
void special_as(const fs::path& path, mode_t type, uid_t owner) {
  if (mknod(path.c_str(), type | 0644, type == S_IFCHR ? makedev(1, 3) : 0) != 0 ||
      lchown(path.c_str(), owner, gid_t(-1)) != 0)
    ADD_FAILURE() << "cannot set up " << path << ": " << std::strerror(errno);
}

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
    // SIGXFSZ ends the program, with one line saying why.
    {"size_limit_signal", [](const fs::path& d) { put(d / "out.x", 0644); }, "out.x", "out.x", 153,
     "file size limit exceeded (SIGXFSZ)", after::old_bytes, 0644, "ulimit -f 1", false, false, false, true},
    // A FIFO of another user would hold the program until that user reads
    // the output; a device of theirs would take it. Both are refused as a
    // planted link is.
    {"fifo_of_another_user_in_a_sticky_dir",
     [](const fs::path& d) {
       shared_dir(d / "shared");
       special_as(d / "shared/out", S_IFIFO, nobody);
     },
     "shared/out", "shared/out", 1, "FIFO {d}/shared/out not written{shared}", after::special, 0644, "", true, false,
     false, false, true},
    {"device_of_another_user_in_a_sticky_dir",
     [](const fs::path& d) {
       shared_dir(d / "shared");
       special_as(d / "shared/out", S_IFCHR, nobody);
     },
     "shared/out", "shared/out", 1, "device {d}/shared/out not written{shared}", after::special, 0644, "", true},
    {"link_of_another_user_in_a_sticky_dir",
     [](const fs::path& d) {
       put(d / "victim", 0644);
       shared_dir(d / "shared");
       link_as("../victim", d / "shared/out", nobody);
     },
     "shared/out", "victim", 1, "symbolic link {d}/shared/out not followed{shared}", after::old_bytes, 0644, "",
     true},
    {"directory_link_of_another_user_in_a_sticky_dir",
     [](const fs::path& d) {
       fs::create_directory(d / "elsewhere");
       shared_dir(d / "shared");
       link_as("../elsewhere", d / "shared/sub", nobody);
     },
     "shared/sub/out.x", "elsewhere/out.x", 1, "symbolic link {d}/shared/sub not followed{shared}", after::absent, 0,
     "", true},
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
    // A file is replaced by a new one made beside it (as on /proc): the
    // line says that the new file is what could not be made.
    {"writable_file_in_a_directory_that_takes_no_new_file",
     [](const fs::path& d) {
       fs::create_directory(d / "closed");
       put(d / "closed/out.x", 0644, geteuid() == 0 ? nobody : uid_t(-1));
       if (geteuid() == 0 && chown((d / "closed").c_str(), nobody, nobody) != 0) ADD_FAILURE() << "cannot give away";
       if (chmod((d / "closed").c_str(), 0555) != 0) ADD_FAILURE() << "cannot set up " << d / "closed";
     },
     "closed/out.x", "closed/out.x", 1, "cannot make the new file beside it, which replaces it whole: Permission denied",
     after::old_bytes, 0644, "", false, true},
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
  std::string name;          // how its error lines start
  std::string error_prefix;  // "<program>: cannot write <what>: "
};

tool tool_of(program p) {
  if (p == program::vxlforge) return {VXLFORGE_BIN, "vxlforge", "vxlforge: cannot write map: "};
  return {VXLVIEW_BIN, "vxlview", "vxlview: cannot write PNG: "};
}

const std::string timeout_program = "/usr/bin/timeout";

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
  for (size_t at; (at = text.find("{shared}")) != std::string::npos;) text.replace(at, 8, shared_reason);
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
  bytes old = c.content == after::special ? bytes{} : test_support::read_file_bytes(target);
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
  if (c.may_hang) {
    arguments.insert(arguments.begin(), {"-s", "KILL", "60", program});
    program = timeout_program;
  }
  test_support::program_run r =
      test_support::run_program(program, arguments, {.shell_prefix = std::string("umask 022; ") + c.prefix});

  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  std::string reason = with_dir(c.reason, d);
  std::string line = c.whole_line ? t.name + ": " + reason : t.error_prefix + out + ": " + reason;
  EXPECT_EQ(r.err, reason.empty() ? "" : line + "\n");
  EXPECT_EQ(listing(d), expected_entries);
  struct stat st;
  bool present = lstat(target.c_str(), &st) == 0;
  EXPECT_EQ(present, c.content != after::absent);
  if (c.content == after::new_bytes) {
    EXPECT_TRUE(test_support::read_file_bytes(target) == reference) << "the target does not hold the new output";
    EXPECT_EQ(st.st_uid, as_nobody ? nobody : geteuid()) << "a replaced file belongs to the one who wrote it";
  }
  if (c.content == after::old_bytes) {
    EXPECT_TRUE(test_support::read_file_bytes(target) == old) << "the old file changed";
  }
  if (present) {
    EXPECT_EQ(S_ISREG(st.st_mode), c.content != after::special) << std::oct << st.st_mode;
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

// ---- the gallery folder: made under the same rules as an output path ----------

namespace {

struct folder_case {
  const char* name;
  void (*prepare)(const fs::path& d);
  const char* gallery;              // the --gallery argument, relative to d
  int exit_code;
  const char* reason;               // after "vxlseeds: cannot write gallery: <gallery>: "; "" for none
  std::vector<std::string> made;    // entries the run adds under d (listing's form)
  bool needs_root = false;          // gives a link to another user
  const char* unchanged = nullptr;  // a file under d that must keep its bytes ("old")
};

void PrintTo(const folder_case& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> card_files_in(const std::string& folder) {
  return {folder + "/", folder + "/index.html", folder + "/seed-1-iso.png", folder + "/seed-1-top.png",
          folder + "/vxlseeds-files.txt"};
}

const folder_case folder_cases[] = {
    {"new_folder", [](const fs::path&) {}, "g", 0, "", card_files_in("g")},
    {"trailing_slash", [](const fs::path&) {}, "g/", 0, "", card_files_in("g")},
    {"missing_parent", [](const fs::path&) {}, "none/g", 1,
     "its parent folder {d}/none does not exist (only the gallery folder itself is made)", {}},
    {"a_file_in_the_way", [](const fs::path& d) { put(d / "g", 0644); }, "g", 1, "Not a directory", {}},
    {"own_link_in_a_sticky_dir",
     [](const fs::path& d) {
       fs::create_directory(d / "elsewhere");
       shared_dir(d / "shared");
       link_as("../elsewhere", d / "shared/link");
     },
     "shared/link/g", 0, "", card_files_in("elsewhere/g")},
    // Nothing may be made under the link's target before the link is refused.
    {"link_of_another_user_in_a_sticky_dir",
     [](const fs::path& d) {
       fs::create_directory(d / "elsewhere");
       shared_dir(d / "shared");
       link_as("../elsewhere", d / "shared/link", nobody);
     },
     "shared/link/sub/deeper", 1, "symbolic link {d}/shared/link not followed{shared}", {}, true},
    // Another user's folder, whose list (theirs, so trusted as the folder
    // owner's) names a picture that is a link to a file of the caller's: the
    // folder is refused before anything in it is written or followed.
    {"folder_of_another_user",
     [](const fs::path& d) {
       put(d / "victim", 0600);
       fs::create_directory(d / "theirs");
       std::ofstream(d / "theirs" / gallery_manifest_name) << gallery_manifest_header << "\nseed-1-top.png\n";
       link_as("../victim", d / "theirs/seed-1-top.png", nobody);
       for (const char* name : {"theirs", "theirs/vxlseeds-files.txt"})
         if (chown((d / name).c_str(), nobody, nobody) != 0) ADD_FAILURE() << "cannot give away " << name;
     },
     "theirs", 1, "belongs to another user; a gallery is written only into a folder of one's own", {}, true,
     "victim"},
};

class gallery_folder_rules : public testing::TestWithParam<folder_case> {
 protected:
  test_support::scratch_dir scratch{"gallery_folder"};
  fs::path d = scratch.path() / "d";
};

}  // namespace

TEST_P(gallery_folder_rules, is_made_only_where_an_output_may_go) {
  const folder_case& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  fs::create_directory(d);
  c.prepare(d);
  std::vector<std::string> expected = listing(d);
  expected.insert(expected.end(), c.made.begin(), c.made.end());
  std::sort(expected.begin(), expected.end());

  std::string gallery = (d / c.gallery).string();
  test_support::program_run r = test_support::run_program(VXLSEEDS_BIN, {"1", "-q", "--gallery", gallery});
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  std::string reason = with_dir(c.reason, d);
  EXPECT_EQ(r.err, reason.empty() ? "" : "vxlseeds: cannot write gallery: " + gallery + ": " + reason + "\n");
  EXPECT_EQ(listing(d), expected);
  if (c.unchanged != nullptr) {
    EXPECT_EQ(test_support::read_file_text(d / c.unchanged), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(all, gallery_folder_rules, testing::ValuesIn(folder_cases),
                         [](const testing::TestParamInfo<folder_case>& info) { return std::string(info.param.name); });

// ---- closed standard streams --------------------------------------------------

// A program started with a standard descriptor closed must not let a file
// it opens take that number: output meant for the stream would land in the
// file. Output meant for a closed stream is a failed write instead.
TEST(closed_standard_streams, output_never_lands_in_a_file_and_is_reported) {
  test_support::scratch_dir scratch("closed_streams");
  const fs::path d = scratch.path();
  test_support::write_file_bytes(d / "in.vxl", flat_map());
  struct stream_case {
    const char* name;
    std::string binary;
    std::vector<std::string> arguments;
    const char* closing;      // shell redirections that close descriptors; nullptr: standard output is a
                              // pipe whose reader is gone
    int exit_code;
    std::string error;        // the whole standard error
    const char* output;       // the file written, relative to d, compared with a run with open streams
  };
  const std::string bad_descriptor = std::strerror(EBADF);
  const std::string broken_pipe = std::strerror(EPIPE);
  const stream_case cases[] = {
      // The page is not published: the survey failed with its lines.
      {"vxlseeds_gallery_with_stdout_closed", VXLSEEDS_BIN, {"1-2", "-q", "--jobs", "2", "--gallery", "g"},
       "exec >&-", 1, "vxlseeds: cannot write standard output: " + bad_descriptor + "\n", nullptr},
      {"vxlseeds_gallery_with_stdin_closed", VXLSEEDS_BIN, {"1-2", "-q", "--jobs", "2", "--gallery", "g"},
       "exec <&-", 0, "", "g/index.html"},
      {"vxlforge_with_every_stream_closed", VXLFORGE_BIN, {"-s", "1", "-o", "m.vxl"}, "exec <&- >&- 2>&-", 1, "",
       "m.vxl"},
      {"vxlview_info_with_stdout_closed", VXLVIEW_BIN, {"info", "in.vxl"}, "exec >&-", 1,
       "vxlview: cannot write standard output: " + bad_descriptor + "\n", nullptr},
      // A reader that left is a failed write like any other, never a death
      // by SIGPIPE: the map is written all the same.
      {"vxlforge_into_a_closed_pipe", VXLFORGE_BIN, {"-s", "1", "-o", "m.vxl"}, nullptr, 1,
       "vxlforge: cannot write standard output: " + broken_pipe + "\n", "m.vxl"},
      {"vxlview_info_into_a_closed_pipe", VXLVIEW_BIN, {"info", "in.vxl"}, nullptr, 1,
       "vxlview: cannot write standard output: " + broken_pipe + "\n", nullptr},
      // The survey stops quietly once its reader has gone.
      {"vxlseeds_into_a_closed_pipe", VXLSEEDS_BIN, {"1-2", "--jobs", "2"}, nullptr, 141, "", nullptr},
  };
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(d / "g");
    fs::remove(d / "m.vxl");
    bytes reference;
    if (c.output != nullptr) {
      test_support::program_run plain = test_support::run_program(c.binary, c.arguments, {.working_directory = d});
      ASSERT_EQ(plain.exit_code, 0) << plain.err;
      reference = test_support::read_file_bytes(d / c.output);
      fs::remove_all(d / "g");
      fs::remove(d / "m.vxl");
    }
    test_support::program_run r =
        c.closing == nullptr
            ? test_support::run_into_closed_pipe(c.binary, c.arguments, {.working_directory = d})
            : test_support::run_program(c.binary, c.arguments, {.working_directory = d, .shell_prefix = c.closing});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.error);
    if (c.output != nullptr) {
      EXPECT_FALSE(reference.empty());
      EXPECT_TRUE(test_support::read_file_bytes(d / c.output) == reference) << c.output << " differs";
    } else {
      EXPECT_FALSE(fs::exists(d / "g" / "index.html"));
    }
  }
}

// ---- running out of memory and of threads ------------------------------------

namespace {

constexpr bool address_space_limits_work = !test_support::sanitized_build;

// A run of each program that writes one file (or gallery page) over an old
// one, from the directory d.
struct writer_run {
  const char* name;
  std::string binary;
  std::vector<std::string> arguments;
  const char* output;  // relative to d; holds "old" before the run
};

std::vector<writer_run> writer_runs() {
  return {
      {"vxlforge", VXLFORGE_BIN, {"-s", "1", "-o", "out.x"}, "out.x"},
      {"vxlview_iso", VXLVIEW_BIN, {"png", "in.vxl", "out.x", "--view", "iso"}, "out.x"},
      {"vxlview_page", VXLVIEW_BIN, {"page", "in.vxl", "-o", "out.x"}, "out.x"},
      {"vxlseeds", VXLSEEDS_BIN, {"1-3", "--jobs", "2", "-q", "--gallery", "g"}, "g/index.html"},
  };
}

// Entries under d that are not in `before`, less the gallery's finished
// card pictures (a survey writes them as it goes): a temporary file shows.
std::vector<std::string> new_entries(const fs::path& d, const std::vector<std::string>& before) {
  std::vector<std::string> added;
  for (const std::string& name : listing(d)) {
    bool card = name.starts_with("g/seed-") && (name.ends_with("-top.png") || name.ends_with("-iso.png"));
    if (!card && std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
  }
  return added;
}

void prepare_writer_dir(const fs::path& d) {
  fs::remove_all(d);
  fs::create_directories(d / "g");
  test_support::write_file_bytes(d / "in.vxl", flat_map());
  put(d / "out.x", 0644);
  put(d / "g/index.html", 0644);
  // The page is an earlier gallery's own: its list of files names it.
  std::ofstream(d / "g/vxlseeds-files.txt") << gallery_manifest_header << "\nindex.html\n";
}

}  // namespace

// Memory runs out at every point of a run as the address-space limit
// (ulimit -v) goes up from the least a program starts with: each run either
// succeeds or ends with exit code 1 and one line saying that memory ran out,
// with the old file untouched and no temporary file left; never an abort.
TEST(running_out, memory_ends_a_run_with_one_line_and_the_old_file) {
  if (!address_space_limits_work) GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
  test_support::scratch_dir scratch("running_out");
  const fs::path d = scratch.path() / "d";
  constexpr int step_kib = 2048, highest_kib = 128 << 10;
  for (const writer_run& w : writer_runs()) {
    SCOPED_TRACE(w.name);
    int failures = 0, successes = 0;
    bool started = false;
    for (int limit = step_kib; limit <= highest_kib && successes < 2; limit += step_kib) {
      prepare_writer_dir(d);
      std::vector<std::string> before = listing(d);
      std::string prefix = "ulimit -v " + std::to_string(limit);
      test_support::program_run r =
          test_support::run_program(w.binary, w.arguments, {.working_directory = d, .shell_prefix = prefix});
      // Below some limit the loader cannot map the libraries (it says so, or
      // when the program's own segments leave it no room at all it dies
      // silently of a signal), or the C++ runtime cannot set aside the
      // memory that std::bad_alloc itself is thrown in: those limits come
      // before any the program can answer.
      bool not_loaded = (r.exit_code == 127 && r.err.find("error while loading shared libraries") != std::string::npos) ||
                        (r.exit_code == -1 && r.err.empty());
      if (!started && (not_loaded || r.err == "terminate called without an active exception\n")) continue;
      started = true;
      SCOPED_TRACE("ulimit -v " + std::to_string(limit) + ": " + r.err);
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
      if (r.exit_code == 0) {
        ++successes;
        EXPECT_NE(test_support::read_file_text(d / w.output), "old");
        continue;
      }
      ++failures;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      // libpng's words (its allocator says "Out of memory", other parts
      // "out of memory") or zlib's.
      EXPECT_TRUE(r.err.ends_with(": out of memory\n") || r.err.ends_with(": Out of memory\n") ||
                  r.err.ends_with(": insufficient memory\n"));
      EXPECT_EQ(r.err.rfind(std::string(w.name).substr(0, std::string(w.name).find('_')) + ": ", 0), 0u);
      EXPECT_EQ(test_support::read_file_text(d / w.output), "old");
      EXPECT_EQ(new_entries(d, before), std::vector<std::string>{}) << "only finished card pictures may appear";
    }
    EXPECT_TRUE(started);
    EXPECT_GT(failures, 0) << "no limit made memory run out";
    EXPECT_EQ(successes, 2) << "no limit let the run finish";
  }
}

// A limit of address space too small for a survey's every thread: the
// survey goes on with the threads it has memory for, says so in one line,
// and writes what a run without the limit writes.
TEST(running_out, memory_for_fewer_threads_leaves_the_survey_to_those) {
  if (!address_space_limits_work) GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
  test_support::scratch_dir scratch("running_out");
  const fs::path d = scratch.path();
  const std::vector<std::string> survey = {"1-50", "--where", "water<0.1", "--output", "s.vxs", "-q", "--jobs", "15"};
  test_support::program_run plain = test_support::run_program(VXLSEEDS_BIN, survey, {.working_directory = d});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  bytes reference = test_support::read_file_bytes(d / "s.vxs");
  ASSERT_FALSE(reference.empty());
  for (const char* limit : {"ulimit -v 1000000", "ulimit -v 300000"}) {
    SCOPED_TRACE(limit);
    fs::remove(d / "s.vxs");
    test_support::program_run r =
        test_support::run_program(VXLSEEDS_BIN, survey, {.working_directory = d, .shell_prefix = limit});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.empty() || r.err.starts_with("vxlseeds: ran with ")) << r.err;
    EXPECT_TRUE(test_support::read_file_bytes(d / "s.vxs") == reference) << "the shard file differs";
  }
}

// With one process allowed (prlimit --nproc=1) no thread can start: every
// program still does its work, in the thread it has, with the same output.
// Root is not held by the limit, so as root the runs are made as nobody.
TEST(running_out, threads_the_programs_work_on_in_their_own_thread) {
  test_support::scratch_dir scratch("running_out");
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const fs::path d = scratch.path() / "d";
  const std::string prlimit_program = "/usr/bin/prlimit";
  if (access(prlimit_program.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << prlimit_program;
  // The sanitizers' runtimes start threads of their own (LeakSanitizer's at
  // exit), which a limit of one process refuses.
  if (!address_space_limits_work) GTEST_SKIP() << "a sanitized program cannot run with one process";
  bool as_nobody = geteuid() == 0;
  for (const writer_run& w : writer_runs()) {
    SCOPED_TRACE(w.name);
    if (as_nobody && !nobody_can_run(w.binary)) GTEST_SKIP() << "nobody cannot run " << w.binary;
    prepare_writer_dir(d);
    test_support::program_run plain = test_support::run_program(w.binary, w.arguments, {.working_directory = d});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    bytes reference = test_support::read_file_bytes(d / w.output);
    prepare_writer_dir(d);
    if (as_nobody) {
      for (const fs::path& entry : {d, d / "g", d / "g/index.html", d / "g/vxlseeds-files.txt", d / "out.x", d / "in.vxl"})
        ASSERT_EQ(chown(entry.c_str(), nobody, nobody), 0) << "cannot give " << entry << " to nobody";
    }
    std::vector<std::string> arguments = {"--nproc=1", w.binary};
    arguments.insert(arguments.end(), w.arguments.begin(), w.arguments.end());
    std::string program = prlimit_program;
    if (as_nobody) {
      arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", prlimit_program});
      program = setpriv_program;
    }
    test_support::program_run r = test_support::run_program(program, arguments, {.working_directory = d});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The survey says once that it ran with fewer threads than it asked for.
    EXPECT_EQ(r.err, w.binary == VXLSEEDS_BIN ? "vxlseeds: ran with 1 of 2 worker threads: the system gave no more threads\n" : "");
    EXPECT_EQ(r.out, plain.out);
    EXPECT_TRUE(test_support::read_file_bytes(d / w.output) == reference) << w.output << " differs";
  }
}
