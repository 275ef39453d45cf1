#include "files/output_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/output_path.h"

namespace vxlforge {

static bool fail(std::string& error, int error_number) {
  error = std::strerror(error_number);
  errno = error_number;
  return false;
}

// Creates the name in the held directory, or accepts a directory that is
// there already (made by another program meanwhile, say). A link that took
// the name since the walk is not followed: mkdirat fails with EEXIST and the
// name is not a directory.
static bool create_last(const output_target& target, std::string& error) {
  if (target.kernel_link) return fail(error, ENOTDIR);
  if (target.exists) return S_ISDIR(target.status.st_mode) || fail(error, ENOTDIR);
  if (mkdirat(target.dir_fd, target.name.c_str(), 0777) == 0) return true;
  int error_number = errno;
  struct stat now;
  if (error_number == EEXIST && fstatat(target.dir_fd, target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(now.st_mode))
    return true;
  return fail(error, error_number);
}

bool make_output_directory(const char* path, std::string& error) {
  std::string walked = path;
  while (walked.size() > 1 && walked.back() == '/') walked.pop_back();
  if (walked == "/") return true;
  output_target target;
  if (!resolve_output_path(walked.c_str(), target, error)) return false;
  bool made = create_last(target, error);
  int error_number = errno;
  close(target.dir_fd);
  errno = error_number;
  return made;
}

}  // namespace vxlforge
