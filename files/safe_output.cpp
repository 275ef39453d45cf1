#include "files/safe_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/detail/random_name.h"
#include "files/output_path.h"
#include "files/signal_cleanup.h"

namespace vxlforge {

constexpr int max_name_tries = 100;  // fresh temporary names tried before giving up

static bool fail(safe_output& out, int error_number, const char* reason = nullptr) {
  out.error = reason != nullptr ? reason : std::strerror(error_number);
  errno = error_number;
  return false;
}

// Lets go of everything the output holds, removing a temporary file that
// is still there. Keeps errno.
static void release_output(safe_output& out) {
  int saved = errno;
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  if (!out.temp_name.empty()) unlinkat(out.dir_fd, out.temp_name.c_str(), 0);
  out.temp_name.clear();
  if (out.slot >= 0) release_temp_slot(out.slot);
  out.slot = -1;
  if (out.holds_cleanup) drop_signal_cleanup();
  out.holds_cleanup = false;
  if (out.dir_fd >= 0) close(out.dir_fd);
  out.dir_fd = -1;
  errno = saved;
}

// Gives the new file a name with O_TMPFILE's link: by the descriptor itself
// where the caller may (CAP_DAC_READ_SEARCH), else through /proc.
static bool link_unnamed(const safe_output& out, const char* name) {
  if (linkat(out.fd, "", out.dir_fd, name, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  char by_proc[64];
  std::snprintf(by_proc, sizeof by_proc, "/proc/self/fd/%d", out.fd);
  return linkat(AT_FDCWD, by_proc, out.dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

// Creates a named temporary file (create) or links the unnamed one under a
// temporary name, registered for the signal cleanup. The cleanup signals
// stay blocked in this thread until the name is registered, so none can end
// the program between the two in this thread, and a handler in another
// thread waits for the registration.
static bool name_temporary(safe_output& out, bool create, mode_t mode) {
  sigset_t saved;
  block_cleanup_signals(saved);
  out.slot = claim_temp_slot();
  bool named = false, short_form = false;
  int error_number = EMFILE;
  for (int tries = 0; out.slot >= 0 && !named && tries < max_name_tries; ++tries) {
    out.temp_name = (short_form ? ".vxlforge-" : out.name + ".") + detail::random_letters(6);
    if (create)
      out.fd = openat(out.dir_fd, out.temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    named = create ? out.fd >= 0 : link_unnamed(out, out.temp_name.c_str());
    error_number = named ? 0 : errno;
    if (error_number == ENAMETOOLONG && !short_form) short_form = true;
    else if (error_number != 0 && error_number != EEXIST) break;
  }
  struct stat file;
  if (named && fstat(out.fd, &file) != 0) {
    error_number = errno;
    unlinkat(out.dir_fd, out.temp_name.c_str(), 0);
    named = false;
  }
  bool had_slot = out.slot >= 0;
  if (named) {
    publish_temp_slot(out.slot, out.dir_fd, out.temp_name.c_str(), file);
  } else {
    out.temp_name.clear();
    if (had_slot) release_temp_slot(out.slot);
    out.slot = -1;
  }
  restore_signal_mask(saved);
  if (!had_slot) return fail(out, EMFILE, "too many temporary files open at once");
  return named || fail(out, error_number == 0 ? EEXIST : error_number);
}

// An unnamed file in the directory: true when one is open; false with
// errno 0 where the file system has none (or /proc, needed to name it
// later, is missing), false with errno set on a real failure.
static bool open_unnamed(safe_output& out, mode_t mode) {
  if (access("/proc/self/fd", X_OK) != 0) {
    errno = 0;
    return false;
  }
  out.fd = openat(out.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  out.unnamed = out.fd >= 0;
  if (!out.unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) errno = 0;
  return out.unnamed;
}

// The caller's own file keeps its permission bits, without setuid, setgid
// and sticky; the group's bits only if the new file can have the old group.
static bool keep_own_mode(safe_output& out, const struct stat& old) {
  struct stat now;
  if (fstat(out.fd, &now) != 0) return fail(out, errno);
  mode_t mode = old.st_mode & 0777;
  if (now.st_gid != old.st_gid && fchown(out.fd, uid_t(-1), old.st_gid) != 0) mode &= ~mode_t(0070);
  return fchmod(out.fd, mode) == 0 || fail(out, errno);
}

// `old` is the file being replaced, or null for a new name. A file of the
// caller's starts owner-only and gets its old bits once its group is set; any
// other is created with 0666, which the kernel reduces by the umask.
static bool open_temp(safe_output& out, const struct stat* old, unsigned flags) {
  hold_signal_cleanup();
  out.holds_cleanup = true;
  bool own = old != nullptr && old->st_uid == geteuid();
  mode_t mode = own ? 0600 : 0666;
  bool made = ((flags & safe_output_named_temp) != 0 || open_unnamed(out, mode) || errno == 0 || fail(out, errno)) &&
              (out.unnamed || name_temporary(out, true, mode));
  // A file that exists could be written, but is replaced whole by a new one
  // (see the header): the reason is the new file's, not the old one's.
  if (!made && old != nullptr) out.error = "cannot make the new file beside it, which replaces it whole: " + out.error;
  return made && (!own || keep_own_mode(out, *old));
}

constexpr long wait_step_ms = 100;  // how often a wait for a slow reader looks at the interrupt switch

static void pause_a_step() {
  struct timespec pause = {0, wait_step_ms * 1000000};
  nanosleep(&pause, nullptr);
}

// Opens a FIFO (or a pipe through /proc) as a blocking open would, waiting
// until it has a reader, but giving up once outputs are interrupted
// (files/signal_cleanup.h): without O_NONBLOCK nothing could wake it.
static int open_when_read(int dir_fd, const char* name, int flags) {
  for (;;) {
    int fd = openat(dir_fd, name, flags | O_NONBLOCK);
    if (fd >= 0 || errno != ENXIO) return fd;
    if (outputs_interrupted()) {
      errno = EINTR;
      return -1;
    }
    pause_a_step();
  }
}

// Devices, FIFOs and whatever else is not a regular file (a directory fails
// here with EISDIR), written in place and without blocking (see
// wait_writable). O_NOFOLLOW: a link put in its place is not followed,
// except a /proc link, which is the way to the pipe or socket; and what was
// opened must be what the walk checked, not something put there since.
static bool open_direct(safe_output& out, const output_target& target) {
  int flags = O_WRONLY | O_TRUNC | O_NONBLOCK | (target.kernel_link ? 0 : O_NOFOLLOW) | O_CLOEXEC;
  out.fd = S_ISFIFO(target.status.st_mode) ? open_when_read(out.dir_fd, out.name.c_str(), flags)
                                            : openat(out.dir_fd, out.name.c_str(), flags);
  if (out.fd < 0 && errno == EINTR) return fail(out, EINTR, "interrupted while waiting for a reader");
  if (out.fd < 0) return fail(out, errno);
  struct stat opened;
  if (fstat(out.fd, &opened) != 0) return fail(out, errno);
  if (opened.st_dev != target.status.st_dev || opened.st_ino != target.status.st_ino)
    return fail(out, EAGAIN, "the file changed while it was being opened");
  close(out.dir_fd);
  out.dir_fd = -1;
  return true;
}

// Refuse what open() would refuse, judged for the real user.
static bool may_replace(safe_output& out) {
  return !out.replaces || faccessat(out.dir_fd, out.name.c_str(), W_OK, 0) == 0 || fail(out, errno);
}

bool open_safe_output(const char* path, safe_output& out, unsigned flags) {
  out = safe_output{};
  output_target target;
  if (!resolve_output_path(path, target, out.error)) return false;
  out.dir_fd = target.dir_fd;
  out.name = target.name;
  out.replaces = target.exists;
  bool opened = target.exists && (target.kernel_link || !S_ISREG(target.status.st_mode))
                    ? open_direct(out, target)
                    : may_replace(out) && open_temp(out, target.exists ? &target.status : nullptr, flags);
  if (!opened) release_output(out);
  return opened;
}

// A direct output (a pipe, a FIFO, a terminal) is non-blocking: when its
// reader is behind, wait until it takes more, looking at the interrupt
// switch between waits.
static bool wait_writable(safe_output& out) {
  for (;;) {
    if (outputs_interrupted()) return fail(out, EINTR, "interrupted while waiting for a slow reader");
    struct pollfd ready = {out.fd, POLLOUT, 0};
    int n = poll(&ready, 1, int(wait_step_ms));
    if (n < 0 && errno != EINTR) return fail(out, errno);
    if (n > 0) return true;  // writable, or an error the next write reports
  }
}

bool write_safe_output(safe_output& out, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(out.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!wait_writable(out)) return false;
      continue;
    }
    if (n < 0) return fail(out, errno);
    if (n == 0) return fail(out, EIO);
    data += n;
    size -= size_t(n);
  }
  return true;
}

void start_safe_output_flush(const safe_output& out) {
#if defined(SYNC_FILE_RANGE_WRITE)
  if (out.dir_fd >= 0) (void)sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // 0, 0: to the end
#else
  (void)out;
#endif
}

// The unnamed file gets the final name itself when that is free, so no
// temporary name ever exists; otherwise a temporary name to rename.
static bool name_unnamed(safe_output& out) {
  if (!out.replaces && link_unnamed(out, out.name.c_str())) return true;
  if (!out.replaces && errno != EEXIST) return fail(out, errno);
  return name_temporary(out, false, 0);
}

// A directory the caller may write but not read cannot be opened to be
// flushed; a file system that cannot flush directories says EINVAL.
static bool sync_directory(safe_output& out) {
  int fd = openat(out.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES || fail(out, errno);
  bool synced = fsync(fd) == 0 || errno == EINVAL;
  int error_number = errno;
  close(fd);
  return synced || fail(out, error_number);
}

static bool finish_named(safe_output& out, bool ok) {
  ok = ok && (fsync(out.fd) == 0 || fail(out, errno));  // data on disk before the name
  ok = ok && (!out.unnamed || name_unnamed(out));
  if (close(out.fd) != 0 && ok) ok = fail(out, errno);
  out.fd = -1;
  if (ok && !out.temp_name.empty()) {
    ok = renameat(out.dir_fd, out.temp_name.c_str(), out.dir_fd, out.name.c_str()) == 0 || fail(out, errno);
    if (ok) out.temp_name.clear();
  }
  return ok && sync_directory(out);
}

bool finish_safe_output(safe_output& out, bool ok) {
  int caller_errno = errno;
  std::string caller_error = out.error;
  bool done = out.dir_fd < 0 ? ok : finish_named(out, ok);
  if (out.dir_fd < 0 && close(out.fd) != 0 && done) done = fail(out, errno);
  out.fd = -1;
  if (!ok) {
    errno = caller_errno;
    out.error = caller_error;
  }
  release_output(out);
  return done;
}

bool same_file(const char* path_a, const char* path_b) {
  struct stat a, b;
  return stat(path_a, &a) == 0 && stat(path_b, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace vxlforge
