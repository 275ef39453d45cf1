// safe_output in-process: signals during a write (in a child process held in
// the middle of its write), outputs in several threads, the signal actions
// while an output is open, modes of new and replaced files, the directory
// flush after the rename, and same_file.
//
// This test is linked with --wrap=fsync so that it sees every fsync the
// library makes (see fsync_calls below).
#include "files/safe_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_codes.h"
#include "files/signal_cleanup.h"
#include "tests/test_support.h"

using namespace vxlforge;

namespace {

namespace fs = std::filesystem;

using bytes = std::vector<uint8_t>;

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bytes pattern(size_t size, uint8_t seed) {
  bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = uint8_t(seed + i * 7);
  return data;
}

bool write_whole(const std::string& path, const bytes& data, unsigned flags, std::string& error) {
  safe_output out;
  bool ok = open_safe_output(path.c_str(), out, flags) &&
            finish_safe_output(out, write_safe_output(out, data.data(), data.size()));
  error = out.error;
  return ok;
}

mode_t mode_of(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// "t3", "f2_17": built by appending, since "t" + std::to_string(i) draws a
// false -Wrestrict from g++ 12.
std::string numbered(const char* prefix, int a, int b = -1) {
  std::string name(prefix);
  name += std::to_string(a);
  if (b >= 0) name.append(1, '_').append(std::to_string(b));
  return name;
}

// Whether the file system of dir has unnamed files (O_TMPFILE); without
// them an output always has a temporary name, which SIGKILL leaves behind.
bool has_unnamed_files(const fs::path& dir) {
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

const char* flags_name(unsigned flags) { return flags == 0 ? "unnamed where supported" : "named temporary"; }

// ---- a child process held in the middle of a write ---------------------------

// Starts a child that runs `body` and then reports on the pipe that it is
// ready and waits for a signal. The four cleanup signals start with their
// default actions, whatever the test runner left, and the handlers exit with
// the programs' codes (128 + the signal's number) unless `as_programs` is
// false. The child never returns into the test framework.
struct writer_child {
  pid_t pid = -1;
  int ready_fd = -1;  // one byte arrives when body has run; end of file if the child died first
};

writer_child start_writer(const std::function<void()>& body, bool as_programs = true) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    for (int s : cleanup_signals) signal(s, SIG_DFL);
    if (as_programs) set_signal_exit_base(exit_signal_base);
    body();
    char ready = 1;
    if (write(fds[1], &ready, 1) != 1) _exit(90);
    for (;;) pause();
  }
  close(fds[1]);
  return {pid, fds[0]};
}

bool wait_ready(const writer_child& child) {
  char ready = 0;
  ssize_t n;
  do n = read(child.ready_fd, &ready, 1);
  while (n < 0 && errno == EINTR);
  return n == 1;
}

int wait_status(const writer_child& child) {
  close(child.ready_fd);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Opens `path`, writes 64 KiB and leaves the output open; exits 91 if the
// open or the write fails.
void open_and_write(const std::string& path, unsigned flags) {
  static safe_output out;  // lives on while the child waits for its signal
  bytes data = pattern(65536, 3);
  if (!open_safe_output(path.c_str(), out, flags) || !write_safe_output(out, data.data(), data.size())) _exit(91);
}

class safe_output_file : public testing::Test {
 protected:
  test_support::scratch_dir scratch{"safe_output"};
  fs::path dir = scratch.path();
  std::string target = (dir / "map.vxl").string();
};

}  // namespace

// A signal in the middle of a write removes the temporary file and ends the
// program with 128 + the signal's number (or, when the program gave no exit
// codes, by the signal itself); the old file stays as it was, and a new name
// is never created. SIGXFSZ comes from a file size limit. With an unnamed
// file even SIGKILL leaves nothing behind.
TEST_F(safe_output_file, a_signal_during_the_write_leaves_the_old_file_and_no_temporary) {
  struct signal_case {
    int signal_number;
    unsigned flags;
    bool existing;           // a file stands at the name before
    bool as_programs = true;  // the exit codes are set (start_writer)
  };
  std::vector<signal_case> cases;
  for (unsigned flags : {0u, safe_output_named_temp})
    for (int s : cleanup_signals)
      for (bool existing : {true, false}) cases.push_back({s, flags, existing});
  cases.push_back({SIGTERM, 0, true, false});
  cases.push_back({SIGHUP, safe_output_named_temp, false, false});
  if (has_unnamed_files(dir)) {
    cases.push_back({SIGKILL, 0, true});
    cases.push_back({SIGKILL, 0, false});
  } else {
    std::printf("skipped SIGKILL: no unnamed files on the file system of %s\n", dir.c_str());
  }

  for (const signal_case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + ", " + flags_name(c.flags) +
                 (c.existing ? ", replacing a file" : ", new name") + (c.as_programs ? "" : ", no exit codes set"));
    fs::remove(target);
    if (c.existing) test_support::write_file_bytes(target, {'o', 'l', 'd'});
    bool size_limit = c.signal_number == SIGXFSZ;
    writer_child child = start_writer([&] {
      if (size_limit) {
        rlimit small = {4096, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &small);  // the write below goes past it
      }
      open_and_write(target, c.flags);
    }, c.as_programs);
    ASSERT_GT(child.pid, 0);
    if (!size_limit) {
      ASSERT_TRUE(wait_ready(child)) << describe_status(wait_status(child));
      kill(child.pid, c.signal_number);
    }
    int status = wait_status(child);
    if (c.signal_number == SIGKILL || !c.as_programs)
      EXPECT_EQ(describe_status(status), "killed by signal " + std::to_string(c.signal_number));
    else EXPECT_EQ(describe_status(status), "exit " + std::to_string(128 + c.signal_number));
    EXPECT_EQ(entries(dir), c.existing ? std::vector<std::string>{"map.vxl"} : std::vector<std::string>{});
    if (c.existing) {
      EXPECT_EQ(test_support::read_file_text(target), "old");
    }
  }
}

// An output its writer gives up on (finish_safe_output with ok false, after
// a failed write of its own) leaves whatever stood at the path as it was and
// no temporary file, with the writer's errno and error kept.
TEST_F(safe_output_file, an_abandoned_output_leaves_the_old_file_and_no_temporary) {
  for (unsigned flags : {0u, safe_output_named_temp})
    for (bool existing : {true, false}) {
      SCOPED_TRACE(std::string(flags_name(flags)) + (existing ? ", replacing a file" : ", new name"));
      fs::remove(target);
      if (existing) test_support::write_file_bytes(target, {'o', 'l', 'd'});
      safe_output out;
      ASSERT_TRUE(open_safe_output(target.c_str(), out, flags)) << out.error;
      const bytes data = pattern(65536, 7);
      ASSERT_TRUE(write_safe_output(out, data.data(), data.size())) << out.error;
      out.error = "the writer's reason";
      errno = ENOSPC;
      EXPECT_FALSE(finish_safe_output(out, false));
      EXPECT_EQ(errno, ENOSPC);
      EXPECT_EQ(out.error, "the writer's reason");
      EXPECT_EQ(entries(dir), existing ? std::vector<std::string>{"map.vxl"} : std::vector<std::string>{});
      if (existing) {
        EXPECT_EQ(test_support::read_file_text(target), "old");
      }
    }
}

// Outputs open in several threads at once, each with its own temporary
// name: one signal removes every one of them.
TEST_F(safe_output_file, one_signal_removes_the_temporary_files_of_every_thread) {
  // Under ThreadSanitizer the signal sometimes never reaches this child's
  // handler (about 1 run in 40 under load: every thread asleep, nothing
  // pending in the kernel, the child never ending, also with the signal
  // sent to its main thread alone); every other build runs it.
  if (test_support::thread_sanitized_build) {
    GTEST_SKIP() << "the signal may not reach the handler under ThreadSanitizer";
  }
  constexpr int threads = 6;
  for (int i = 0; i < threads; ++i) test_support::write_file_bytes(dir / numbered("t", i), {'o', 'l', 'd'});
  writer_child child = start_writer([&] {
    std::atomic<int> opened{0};
    for (int i = 0; i < threads; ++i) {
      std::thread([&, i] {
        safe_output out;
        bytes data = pattern(65536, uint8_t(i));
        std::string path = (dir / numbered("t", i)).string();
        unsigned flags = i < 4 ? safe_output_named_temp : 0;
        if (!open_safe_output(path.c_str(), out, flags) || !write_safe_output(out, data.data(), data.size())) _exit(91);
        ++opened;
        for (;;) pause();
      }).detach();
    }
    while (opened < threads) std::this_thread::yield();
  });
  ASSERT_TRUE(wait_ready(child)) << describe_status(wait_status(child));
  std::vector<std::string> during = entries(dir);
  EXPECT_EQ(during.size(), size_t(threads + 4)) << "four named temporary files while the writes are open";
  kill(child.pid, SIGTERM);
  EXPECT_EQ(describe_status(wait_status(child)), "exit 143");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5"}));
  for (int i = 0; i < threads; ++i) EXPECT_EQ(test_support::read_file_text(dir / numbered("t", i)), "old");
}

// Far more outputs than the registry has slots, three open at a time in
// each of eight threads: every file is complete and no temporary is left,
// so slots are given back.
TEST_F(safe_output_file, many_threads_write_many_files) {
  constexpr int threads = 8, files_per_thread = 48, at_once = 3;
  std::vector<std::string> failures(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int k = 0; k < files_per_thread; k += at_once) {
        safe_output outs[at_once];
        for (int j = 0; j < at_once; ++j) {
          std::string path = (dir / numbered("f", t, k + j)).string();
          bytes data = pattern(5000 + size_t(k + j), uint8_t(t * 64 + k + j));
          unsigned flags = (k + j) % 2 == 0 ? safe_output_named_temp : 0;
          if (!open_safe_output(path.c_str(), outs[j], flags) || !write_safe_output(outs[j], data.data(), data.size()))
            failures[t] = path + ": " + outs[j].error;
        }
        for (safe_output& out : outs)
          if (out.fd >= 0 && !finish_safe_output(out, true)) failures[t] = out.error;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(entries(dir).size(), size_t(threads * files_per_thread));
  for (int t = 0; t < threads; ++t)
    for (int k = 0; k < files_per_thread; ++k)
      ASSERT_EQ(test_support::read_file_bytes(dir / numbered("f", t, k)),
                pattern(5000 + size_t(k), uint8_t(t * 64 + k)))
          << t << "_" << k;
}

// Raises the soft limit on open descriptors to at least `wanted`; false
// when the hard limit does not allow it.
bool allow_descriptors(rlim_t wanted) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The registry of temporary names grows past its first block (where the
// file system has no unnamed files, vxlseeds --jobs 1024 needs more than a
// thousand at once): every output opens, one signal removes every name, and
// finished outputs give their slots back for the next ones.
TEST_F(safe_output_file, temporary_names_grow_past_the_first_block) {
  constexpr int outputs = 3 * temp_slots_per_block + 5;
  if (!allow_descriptors(2 * outputs + 64)) GTEST_SKIP() << "needs " << 2 * outputs + 64 << " open descriptors";
  writer_child child = start_writer([&] {
    static std::vector<safe_output> open_outputs(outputs);
    for (int i = 0; i < outputs; ++i)
      if (!open_safe_output((dir / numbered("s", i)).c_str(), open_outputs[size_t(i)], safe_output_named_temp))
        _exit(91);
  });
  ASSERT_TRUE(wait_ready(child)) << describe_status(wait_status(child));
  EXPECT_EQ(entries(dir).size(), size_t(outputs)) << "one temporary name for each output";
  kill(child.pid, SIGTERM);
  EXPECT_EQ(describe_status(wait_status(child)), "exit 143");
  EXPECT_EQ(entries(dir), std::vector<std::string>{});

  for (int round = 0; round < 2; ++round) {
    std::vector<safe_output> outs(outputs);
    for (int i = 0; i < outputs; ++i)
      ASSERT_TRUE(open_safe_output((dir / numbered("s", i)).c_str(), outs[size_t(i)], safe_output_named_temp))
          << i << ": " << outs[size_t(i)].error;
    for (int i = 0; i < outputs; ++i) {
      bytes data = pattern(10, uint8_t(i + round));
      EXPECT_TRUE(finish_safe_output(outs[size_t(i)], write_safe_output(outs[size_t(i)], data.data(), data.size())))
          << outs[size_t(i)].error;
    }
  }
  EXPECT_EQ(entries(dir).size(), size_t(outputs));
  EXPECT_EQ(test_support::read_file_bytes(dir / numbered("s", outputs - 1)), pattern(10, uint8_t(outputs)));
}

// A FIFO of the caller's is written as a blocking open would: the output
// waits for its reader, however late it comes. Once outputs are interrupted
// (vxlseeds' first Ctrl-C), a wait for a reader that never comes, or for one
// that stopped reading, ends with EINTR; in a child, since the switch stays
// set for the whole process.
TEST_F(safe_output_file, a_fifo_waits_for_its_reader_until_outputs_are_interrupted) {
  ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
  bytes data = pattern(1 << 20, 5);  // more than a pipe holds
  std::thread late_reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(test_support::read_file_bytes(target) == data);
  });
  std::string error;
  EXPECT_TRUE(write_whole(target, data, 0, error)) << error;
  late_reader.join();

  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a reader that stops reading" : "no reader");
    int held = reader ? open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    writer_child child = start_writer([&] {
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        interrupt_outputs();
      }).detach();
      safe_output out;
      bool opened = open_safe_output(target.c_str(), out);
      bool written = opened && write_safe_output(out, data.data(), data.size());
      int code = !reader && !opened && errno == EINTR && out.error == "interrupted while waiting for a reader"   ? 0
                 : reader && opened && !written && out.error == "interrupted while waiting for a slow reader" ? 0
                                                                                                              : 92;
      _exit(code);
    });
    EXPECT_EQ(describe_status(wait_status(child)), "exit 0");
    if (held >= 0) close(held);
  }
}

// While an output is open, a signal with the default action gets the
// cleanup handler; an ignored signal stays ignored and a handler of the
// program's stays in place; afterwards every action is as it was.
TEST_F(safe_output_file, signal_actions_change_only_while_an_output_is_open) {
  void (*program_handler)(int) = [](int) {};
  struct sigaction saved[4];
  for (int i = 0; i < 4; ++i) sigaction(cleanup_signals[i], nullptr, &saved[i]);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_IGN);
  signal(SIGXFSZ, program_handler);
  auto action = [](int s) {
    struct sigaction current;
    sigaction(s, nullptr, &current);
    return current.sa_handler;
  };
  for (unsigned flags : {0u, safe_output_named_temp}) {
    SCOPED_TRACE(flags_name(flags));
    safe_output first, second;
    ASSERT_TRUE(open_safe_output(target.c_str(), first, flags)) << first.error;
    ASSERT_TRUE(open_safe_output((dir / "other").c_str(), second, flags)) << second.error;
    EXPECT_NE(action(SIGINT), SIG_DFL);
    EXPECT_NE(action(SIGTERM), SIG_DFL);
    EXPECT_EQ(action(SIGHUP), SIG_IGN);
    EXPECT_EQ(action(SIGXFSZ), program_handler);
    EXPECT_TRUE(finish_safe_output(first, true)) << first.error;
    EXPECT_NE(action(SIGINT), SIG_DFL) << "one output is still open";
    EXPECT_TRUE(finish_safe_output(second, true)) << second.error;
    EXPECT_EQ(action(SIGINT), SIG_DFL);
    EXPECT_EQ(action(SIGTERM), SIG_DFL);
    EXPECT_EQ(action(SIGHUP), SIG_IGN);
    EXPECT_EQ(action(SIGXFSZ), program_handler);
  }
  for (int i = 0; i < 4; ++i) sigaction(cleanup_signals[i], &saved[i], nullptr);
}

// Under umask 027 a new file gets 0640. A replaced file of the caller's
// keeps its permission bits but never setuid, setgid or sticky; another
// user's file is replaced by a file with the new-file mode, owned by the
// caller.
TEST_F(safe_output_file, modes_of_new_and_replaced_files) {
  struct mode_case {
    const char* name;
    bool existing;
    mode_t old_mode;
    uid_t old_owner;  // -1: the caller
    gid_t old_group;  // -1: as created
    mode_t expected;
  };
  const uid_t caller = uid_t(-1);
  const gid_t created = gid_t(-1);
  const mode_case cases[] = {
      {"new name", false, 0, caller, created, 0640},
      {"own file", true, 0604, caller, created, 0604},
      {"own setuid file", true, 04755, caller, created, 0755},
      {"own file with setgid and sticky", true, 03775, caller, created, 0775},
      {"own file of another group", true, 0664, caller, 65534, 0664},
      {"another user's setuid file", true, 06777, 65534, 65534, 0640},
      {"another user's private file", true, 0600, 65534, created, 0640},
  };
  mode_t saved_mask = umask(027);
  for (unsigned flags : {0u, safe_output_named_temp}) {
    for (const mode_case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + flags_name(flags));
      bool needs_root = c.old_owner != caller || c.old_group != created;
      if (needs_root && geteuid() != 0) {
        std::printf("skipped \"%s\": giving a file away needs root\n", c.name);
        continue;
      }
      fs::remove(target);
      if (c.existing) {
        test_support::write_file_bytes(target, {'o', 'l', 'd'});
        ASSERT_EQ(chown(target.c_str(), c.old_owner, c.old_group), 0);
        ASSERT_EQ(chmod(target.c_str(), c.old_mode), 0);
      }
      std::string error;
      ASSERT_TRUE(write_whole(target, pattern(100, 1), flags, error)) << error;
      EXPECT_EQ(mode_of(target), c.expected) << std::oct << mode_of(target);
      struct stat st;
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, geteuid());
      if (c.old_group != created && c.old_owner == caller) {
        EXPECT_EQ(st.st_gid, c.old_group) << "group kept";
      }
      EXPECT_EQ(test_support::read_file_bytes(target), pattern(100, 1));
      EXPECT_EQ(entries(dir), std::vector<std::string>{"map.vxl"});
    }
  }
  umask(saved_mask);
}

// ---- the directory flush -----------------------------------------------------

namespace {

// Every fsync the library makes, with what the watched path was at that
// moment.
struct fsync_call {
  bool directory;       // the descriptor was a directory
  dev_t device;         // of the synced file or directory
  ino_t inode;
  ino_t watched_inode;  // inode at the watched path then; 0 if none
};
std::vector<fsync_call> fsync_calls;
std::string watched_path;

}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  struct stat synced, watched;
  // Only the flush test (one thread) sets watched_path.
  if (!watched_path.empty() && fstat(fd, &synced) == 0) {
    bool seen = lstat(watched_path.c_str(), &watched) == 0;
    fsync_calls.push_back({S_ISDIR(synced.st_mode), synced.st_dev, synced.st_ino, seen ? watched.st_ino : 0});
  }
  return __real_fsync(fd);
}

// The new file reaches the disk before it gets its name, and the directory
// is flushed after the name is in place, for a new name and a replaced file.
TEST_F(safe_output_file, the_directory_is_flushed_after_the_rename) {
  struct stat dir_status;
  ASSERT_EQ(stat(dir.c_str(), &dir_status), 0);
  watched_path = target;
  for (unsigned flags : {0u, safe_output_named_temp}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(flags_name(flags)) + (existing ? ", replacing a file" : ", new name"));
      fs::remove(target);
      if (existing) test_support::write_file_bytes(target, {'o', 'l', 'd'});
      fsync_calls.clear();
      std::string error;
      ASSERT_TRUE(write_whole(target, pattern(1000, 2), flags, error)) << error;
      struct stat written;
      ASSERT_EQ(stat(target.c_str(), &written), 0);
      ASSERT_EQ(fsync_calls.size(), 2u);
      const fsync_call& file = fsync_calls[0];
      const fsync_call& directory = fsync_calls[1];
      EXPECT_FALSE(file.directory);
      EXPECT_EQ(file.inode, written.st_ino) << "the new file itself";
      EXPECT_NE(file.watched_inode, written.st_ino) << "flushed before it has the name";
      EXPECT_TRUE(directory.directory);
      EXPECT_EQ(directory.device, dir_status.st_dev);
      EXPECT_EQ(directory.inode, dir_status.st_ino) << "the target's directory";
      EXPECT_EQ(directory.watched_inode, written.st_ino) << "flushed once the new file has the name";
    }
  }
  watched_path.clear();
}

// A pipe is written directly, whether it is reached as /dev/stdout (a /proc
// link that only the kernel can follow) or as a FIFO in the directory.
TEST_F(safe_output_file, pipes_are_written_directly) {
  std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (std::string path : {std::string("/dev/stdout"), fifo}) {
    SCOPED_TRACE(path);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      if (path == fifo) fds[1] = open(fifo.c_str(), O_WRONLY);  // meets the reader below
      if (dup2(fds[1], 1) < 0) _exit(90);
      std::string error;
      _exit(write_whole(path, pattern(3000, 5), 0, error) ? 0 : 91);
    }
    close(fds[1]);
    int reader = path == fifo ? open(fifo.c_str(), O_RDONLY) : fds[0];
    bytes received;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(describe_status(status), "exit 0");
    EXPECT_EQ(received, pattern(3000, 5));
    if (reader != fds[0]) close(reader);
    close(fds[0]);
  }
  EXPECT_EQ(entries(dir), std::vector<std::string>{"fifo"});
}

TEST_F(safe_output_file, same_file_compares_device_and_inode) {
  test_support::write_file_bytes(dir / "a", {'a'});
  test_support::write_file_bytes(dir / "b", {'a'});
  fs::create_hard_link(dir / "a", dir / "hard");
  fs::create_symlink("a", dir / "soft");
  struct same_case {
    const char* first;
    const char* second;
    bool same;
  };
  const same_case cases[] = {
      {"a", "a", true},     {"a", "hard", true},      {"soft", "a", true},  {"a", "b", false},
      {"a", "none", false}, {"none", "none", false}, {"a", ".", false},
  };
  for (const same_case& c : cases)
    EXPECT_EQ(same_file((dir / c.first).c_str(), (dir / c.second).c_str()), c.same) << c.first << " " << c.second;
}
