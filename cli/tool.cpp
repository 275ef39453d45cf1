#include "cli/tool.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "files/signal_cleanup.h"

#include "cli/exit_codes.h"

namespace vxlforge {

const char vxlforge_version[] = VXLFORGE_VERSION;

#if !defined(_WIN32)
// A descriptor that refuses reading and writing and cannot be reopened (see
// the header). The epoll instance itself is closed again; its O_PATH
// descriptor keeps only the reference. Without /proc, an O_PATH descriptor of
// /dev/null refuses reading and writing as well.
static int reservation() {
  int fd = -1;
  int anchor = epoll_create1(EPOLL_CLOEXEC);
  if (anchor >= 0) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", anchor);
    fd = open(path, O_PATH);
    close(anchor);
  }
  return fd >= 0 ? fd : open("/dev/null", O_PATH);
}

// Descriptors are checked in order, so the lowest closed one is the one the
// next open would take: the reservation may land on it directly.
static bool reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int reserved = reservation();
    if (reserved < 0) return false;
    if (reserved == fd) continue;
    bool moved = dup2(reserved, fd) == fd;
    close(reserved);
    if (!moved) return false;
  }
  return true;
}

bool start_program(const char* program) {
  if (!reserve_standard_descriptors()) return false;
  set_signal_exit_base(exit_signal_base);
  report_file_size_limit(program);
  std::signal(SIGPIPE, SIG_IGN);  // a reader that left is a failed write (EPIPE), reported like any other
  return true;
}
#endif  // Windows: cli/tool_windows.cpp

int run_reporting_exhaustion(const char* program, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    remove_temporary_files();
    std::fprintf(stderr, "%s: out of memory\n", program);
  } catch (const std::system_error& failure) {
    remove_temporary_files();
    std::fprintf(stderr, "%s: out of system resources: %s\n", program, failure.code().message().c_str());
  }
  return exit_failure;
}

#if !defined(_WIN32)
const char* tool_name(const char* invoked, const char* fallback) {
  if (invoked == nullptr || invoked[0] == '\0') return fallback;
  const char* slash = std::strrchr(invoked, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : invoked;
}
#endif

void print_version(const char* program) { std::printf("%s %s\n", program, vxlforge_version); }

const char* noise_path_request() { return std::getenv("VXLFORGE_NOISE_PATH"); }

// Why a write to standard output failed earlier, when the error flag is all
// that is left of it: a pipe whose reader has gone says so by POLLERR.
// Windows has no such question to ask of a descriptor: the reason is unknown.
static int earlier_failure_reason() {
#if defined(_WIN32)
  return 0;
#else
  struct pollfd out = {.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
  return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0 ? EPIPE : 0;
#endif
}

int finish_standard_output(const char* program, int exit_code) {
  // A failed flush keeps its reason in errno. The error flag also covers a
  // write that failed earlier in the run, whose reason may be gone.
  int reason = std::fflush(stdout) != 0 ? errno : 0;
  bool lost = reason != 0 || std::ferror(stdout) != 0;
  if (lost && reason == 0) reason = earlier_failure_reason();
  // Closing catches errors that only the close reports. EBADF here means
  // standard output was closed when the program started and nothing was
  // pending for it (a pending write would have failed the flush above).
  if (std::fclose(stdout) != 0 && !lost && errno != EBADF) {
    reason = errno;
    lost = true;
  }
  if (!lost) return exit_code;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
               reason != 0 ? std::strerror(reason) : "an earlier write failed");
  return exit_failure;
}

}  // namespace vxlforge
