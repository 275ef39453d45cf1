// Test support: scratch directories, whole-file reads and writes, and running
// a program in a subprocess with its output captured. Header only; the test
// files include it.
//
//   scratch_dir            a fresh directory under the gtest temp dir, made with
//                          mkdtemp and removed with everything in it when the
//                          object goes (a member of a fixture, or a local)
//   read_file_bytes(path)  the whole file as bytes; empty if it cannot be read
//   read_file_text(path)   the whole file as a string; empty if it cannot be read
//   write_file_bytes(p, b) writes (replaces) the file; a failure fails the test
//   shell_quote(word)      the word single-quoted for /bin/sh
//   run_program(program, arguments, options)
//                          runs the program and waits for it; returns its exit
//                          code (-1 if it did not exit normally), standard
//                          output and standard error
//   run_into_closed_pipe(program, arguments, options)
//                          the same with standard output a pipe whose reader
//                          has already gone (as `program | true` when true
//                          wins the race), every time
//
// run_program always goes through `/bin/sh -c` with every word quoted, so
// one path serves the plain run, the run in another working directory and
// the run under shell commands that set limits first (for example
// "trap '' XFSZ; ulimit -f 16"). Standard output and standard error go to
// the files "stdout" and "stderr" in options.capture_directory, or in a
// scratch directory of the call's own when that is empty.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace test_support {

// Sanitizer builds: g++ says so by a macro, clang by __has_feature.
#if defined(__has_feature)
#define TEST_SUPPORT_HAS_FEATURE(feature) __has_feature(feature)
#else
#define TEST_SUPPORT_HAS_FEATURE(feature) 0
#endif
#if defined(__SANITIZE_THREAD__) || TEST_SUPPORT_HAS_FEATURE(thread_sanitizer)
inline constexpr bool thread_sanitized_build = true;
#else
inline constexpr bool thread_sanitized_build = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || TEST_SUPPORT_HAS_FEATURE(address_sanitizer)
inline constexpr bool address_sanitized_build = true;
#else
inline constexpr bool address_sanitized_build = false;
#endif

// True in a build under AddressSanitizer or ThreadSanitizer: their runtimes
// bring their own allocator, reserve address space and start threads of
// their own, so limits on memory, threads or an allocation hook do not
// reach the program as they would.
inline constexpr bool sanitized_build = address_sanitized_build || thread_sanitized_build;

// Owns one temporary directory; not copyable, so only one owner removes it.
class scratch_dir {
 public:
  explicit scratch_dir(const std::string& name = "vxlforge") {
    std::string pattern = (std::filesystem::path(testing::TempDir()) / (name + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    root_ = pattern;
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

inline std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

inline std::string shell_quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct run_options {
  std::filesystem::path working_directory{};  // run there; empty: the test's own
  std::string shell_prefix{};                  // shell commands run first, e.g. limits
  std::filesystem::path capture_directory{};   // gets "stdout" and "stderr"; empty: a scratch dir
};

struct program_run {
  int exit_code;    // -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// The script: redirect the shell's own output first, so that a failing cd or
// exec is reported in the captured standard error too; then the prefix; then
// replace the shell with the program, so that a signal that ends the program
// shows in its wait status.
inline std::string run_script(const std::string& program, const std::vector<std::string>& arguments,
                              const run_options& options, const std::filesystem::path& capture) {
  std::string script = "exec >";
  script.append(shell_quote((capture / "stdout").string()));
  script.append(" 2>").append(shell_quote((capture / "stderr").string())).append("\n");
  if (!options.shell_prefix.empty()) script.append(options.shell_prefix).append("\n");
  if (!options.working_directory.empty())
    script.append("cd ").append(shell_quote(options.working_directory.string())).append(" && ");
  script.append("exec ").append(shell_quote(program));
  for (const std::string& argument : arguments) script.append(" ").append(shell_quote(argument));
  return script.append("\n");
}

inline program_run run_program(const std::string& program, const std::vector<std::string>& arguments,
                               const run_options& options = {}) {
  std::optional<scratch_dir> own_capture;
  std::filesystem::path capture = options.capture_directory;
  if (capture.empty()) capture = own_capture.emplace("run_program").path();
  std::string script = run_script(program, arguments, options, capture);
  std::string shell = "/bin/sh";
  std::string dash_c = "-c";
  char* argv[] = {shell.data(), dash_c.data(), script.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << shell << ": " << std::strerror(spawned);
    return {-1, "", ""};
  }
  int status = 0;
  pid_t waited;
  do waited = waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  int code = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {code, read_file_text(capture / "stdout"), read_file_text(capture / "stderr")};
}

// bash starts a reader that exits at once, keeps a copy of the pipe's write
// end, waits for the reader to be gone, then runs the program into it.
inline program_run run_into_closed_pipe(const std::string& program, const std::vector<std::string>& arguments,
                                        const run_options& options = {}) {
  std::vector<std::string> words = {
      "-c", "coproc true; exec {gone}>&\"${COPROC[1]}\"; wait \"$COPROC_PID\"; exec \"$@\" >&$gone", "bash", program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return run_program("/bin/bash", words, options);
}

}  // namespace test_support
