#include "mapfile/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

static mode_t created_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// "<path>.XXXXXX" first; if that name is too long for the directory, a short
// name beside it, so the rename stays within one file system.
static int make_temp_file(const std::string& target, std::string& temp_path) {
  temp_path = target + ".XXXXXX";
  int fd = ::mkstemp(temp_path.data());
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
  temp_path = dir + ".vxlforge-XXXXXX";
  return ::mkstemp(temp_path.data());
}

static bool open_temp(safe_output& out, mode_t mode) {
  out.fd = make_temp_file(out.final_path, out.temp_path);
  if (out.fd < 0) {
    out.temp_path.clear();
    return false;
  }
  // mkstemp creates the file 0600; give it the mode the file should have.
  if (::fchmod(out.fd, mode) != 0) {
    int saved = errno;
    ::close(out.fd);
    ::unlink(out.temp_path.c_str());
    out.fd = -1;
    out.temp_path.clear();
    errno = saved;
    return false;
  }
  return true;
}

static bool open_direct(safe_output& out, const char* path) {
  out.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return out.fd >= 0;
}

bool open_safe_output(const char* path, safe_output& out) {
  out = safe_output{};
  out.final_path = path;
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) return open_direct(out, path);  // dangling link
    out.final_path = resolved;
  }
  if (::stat(out.final_path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return open_direct(out, path);
    return open_temp(out, st.st_mode & 07777);  // a replaced file keeps its mode
  }
  if (errno != ENOENT) return false;
  return open_temp(out, created_file_mode());
}

bool write_safe_output(safe_output& out, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(out.fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool finish_safe_output(safe_output& out, bool ok) {
  int saved = errno;
  bool temporary = !out.temp_path.empty();
  // The data reaches the disk before the rename makes it the file at the path.
  if (ok && temporary && ::fsync(out.fd) != 0) {
    ok = false;
    saved = errno;
  }
  if (::close(out.fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  out.fd = -1;
  if (ok && temporary && ::rename(out.temp_path.c_str(), out.final_path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok && temporary) ::unlink(out.temp_path.c_str());
  errno = saved;
  return ok;
}
