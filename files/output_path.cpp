#include "files/output_path.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace vxlforge {

constexpr int max_links_followed = 40;  // the kernel's limit

// The walk so far.
struct path_walk {
  int dir_fd = -1;       // the directory reached
  std::string dir_text;  // its path as walked ("" or ending in '/'), for messages
  std::string rest;      // what is still to be walked
  int links = 0;         // symbolic links followed so far
};

// Ends a failed walk: closes the directory, sets errno and, unless a reason
// of our own was given, the system's reason.
static bool fail(path_walk& walk, std::string& error, int error_number, const std::string& reason = "") {
  if (walk.dir_fd >= 0) close(walk.dir_fd);
  walk.dir_fd = -1;
  error = reason.empty() ? std::strerror(error_number) : reason;
  errno = error_number;
  return false;
}

// Restarts the walk at "/" for an absolute path; the first call may also
// start it at the working directory.
static bool start_at(path_walk& walk, bool absolute) {
  int fd = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (walk.dir_fd >= 0) close(walk.dir_fd);
  walk.dir_fd = fd;
  if (absolute) walk.dir_text.assign(1, '/');  // (= "/" draws a false -Wrestrict from g++ 12)
  return true;
}

// The kernel's rule for shared directories (fs.protected_symlinks and
// fs.protected_fifos): in a sticky world-writable directory only the
// caller's own links, FIFOs, sockets and devices, and the directory owner's,
// are followed or written. `what` names the entry for the reason: "symbolic
// link", "FIFO", ...; `done` is what is refused: "followed", "written".
static bool owner_may_be_trusted(const path_walk& walk, const struct stat& entry, const std::string& what,
                                 const std::string& entry_text, const char* done, std::string& reason) {
  struct stat dir;
  if (fstat(walk.dir_fd, &dir) != 0) return false;
  bool shared = (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  if (!shared || entry.st_uid == geteuid() || entry.st_uid == dir.st_uid) return true;
  reason = what + " " + entry_text + " not " + done +
           ": it is in a sticky world-writable directory and belongs to neither this user nor the directory's owner";
  errno = EACCES;
  return false;
}

static bool may_follow(const path_walk& walk, const struct stat& link, const std::string& link_text,
                       std::string& reason) {
  return owner_may_be_trusted(walk, link, "symbolic link", link_text, "followed", reason);
}

// What is neither a regular file nor a directory (a FIFO, a socket, a
// device) is written directly, so one planted by another user in a shared
// directory would receive the output, or hold the program until its owner
// reads: it is refused like a planted link.
static bool may_write_special(const path_walk& walk, const std::string& name, const struct stat& entry,
                              std::string& reason) {
  const char* what = S_ISFIFO(entry.st_mode)   ? "FIFO"
                     : S_ISSOCK(entry.st_mode) ? "socket"
                     : S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode) ? "device"
                                                                        : nullptr;
  return what == nullptr || owner_may_be_trusted(walk, entry, what, walk.dir_text + name, "written", reason);
}

// Puts the link's target in front of what is left to walk.
static bool follow_link(path_walk& walk, const std::string& name, const struct stat& link, std::string& reason) {
  if (!may_follow(walk, link, walk.dir_text + name, reason)) return false;
  if (++walk.links > max_links_followed) {
    errno = ELOOP;
    return false;
  }
  char target[PATH_MAX];
  ssize_t size = readlinkat(walk.dir_fd, name.c_str(), target, sizeof target);
  if (size < 0) return false;
  if (size == 0 || size == ssize_t(sizeof target)) {
    errno = size == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  if (target[0] == '/' && !start_at(walk, true)) return false;
  walk.rest = std::string(target, size_t(size)) + walk.rest;
  return true;
}

// A link of /proc (an open file's entry) to a pipe, a socket or another
// object without a path reads as "pipe:[1234]" and the like.
static bool is_kernel_link(const path_walk& walk, const std::string& name) {
  struct statfs file_system;
  char target[64];
  ssize_t size = readlinkat(walk.dir_fd, name.c_str(), target, sizeof target);
  return size > 0 && target[0] != '/' && fstatfs(walk.dir_fd, &file_system) == 0 &&
         file_system.f_type == PROC_SUPER_MAGIC;
}

static bool enter_directory(path_walk& walk, const std::string& name) {
  // O_NOFOLLOW: a directory swapped for a link since it was looked at fails
  // (ENOTDIR) instead of being followed unchecked.
  int fd = openat(walk.dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  close(walk.dir_fd);
  walk.dir_fd = fd;
  walk.dir_text += name + "/";
  return true;
}

bool resolve_output_path(const char* path, output_target& target, std::string& error) {
  path_walk walk;
  walk.rest = path;
  if (walk.rest.empty()) return fail(walk, error, ENOENT);
  if (!start_at(walk, walk.rest[0] == '/')) return fail(walk, error, errno);
  for (;;) {
    size_t begin = walk.rest.find_first_not_of('/');
    if (begin == std::string::npos) return fail(walk, error, EISDIR);  // the path ends in a directory
    size_t end = walk.rest.find('/', begin);
    std::string name = walk.rest.substr(begin, end - begin);
    walk.rest.erase(0, end);
    bool last = walk.rest.empty();
    struct stat status;
    bool found = fstatat(walk.dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && (errno != ENOENT || !last)) return fail(walk, error, errno);
    std::string reason;
    if (found && S_ISLNK(status.st_mode) && last && is_kernel_link(walk, name)) {
      if (fstatat(walk.dir_fd, name.c_str(), &status, 0) != 0) return fail(walk, error, errno);
      target = output_target{walk.dir_fd, name, true, status, true};
      return true;
    } else if (found && S_ISLNK(status.st_mode)) {
      if (!follow_link(walk, name, status, reason)) return fail(walk, error, errno, reason);
    } else if (last) {
      if (found && !may_write_special(walk, name, status, reason)) return fail(walk, error, errno, reason);
      target = output_target{walk.dir_fd, name, found, {}};
      if (found) target.status = status;
      return true;
    } else if (!enter_directory(walk, name)) {
      return fail(walk, error, errno);
    }
  }
}

}  // namespace vxlforge
