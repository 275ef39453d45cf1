/*
 * Makes randomly named scratch files in one directory, which is held open so that creating,
 * reopening and removing them go through its descriptor and not its path. Each file keeps a temp
 * slot and one hold on the signal cleanup from creation to removal. Remove the files before
 * closing the space, because removal needs the directory descriptor.
 */
#include "files/scratch_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/detail/random_name.h"
#include "files/signal_cleanup.h"

namespace vxlforge {

constexpr int scratch_name_tries = 100;  // fresh names tried before giving up

std::string scratch_directory_for(const std::string& output) {
  if (output.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  }
  size_t slash = output.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/a.bin" gives "/", since the text before its slash is empty; "out/a.bin" gives "out".
  return slash == 0 ? "/" : output.substr(0, slash);
}

bool open_scratch_space(const std::string& dir, scratch_space& space, std::string& error) {
  space.dir = dir;
  space.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (space.dir_fd < 0) error = dir + ": " + std::strerror(errno);
  return space.dir_fd >= 0;
}

// The file is created and registered with the cleanup signals blocked, so
// no signal can end the program between the two.
bool create_scratch_file(scratch_space& space, scratch_file& file, int& fd, std::string& error) {
  hold_signal_cleanup();
  sigset_t saved;
  block_cleanup_signals(saved);
  file.slot = claim_temp_slot();
  fd = -1;
  int error_number = EMFILE;
  for (int tries = 0; file.slot >= 0 && fd < 0 && tries < scratch_name_tries; ++tries) {
    file.name = ".vxlseeds-scratch-" + detail::random_letters(12);
    fd = openat(space.dir_fd, file.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    error_number = fd >= 0 ? 0 : errno;
    // Only a name collision earns another try. With no slot the loop never runs and EMFILE stands.
    if (fd < 0 && error_number != EEXIST) break;
  }
  struct stat status {};
  if (fd >= 0 && fstat(fd, &status) == 0) {
    publish_temp_slot(file.slot, space.dir_fd, file.name.c_str(), status);
  } else if (fd >= 0) {
    error_number = errno;
    unlinkat(space.dir_fd, file.name.c_str(), 0);
    close(fd);
    fd = -1;
  }
  if (fd < 0 && file.slot >= 0) release_temp_slot(file.slot);
  restore_signal_mask(saved);
  if (fd < 0) {
    file.slot = -1;
    drop_signal_cleanup();
    error = space.dir + ": cannot make a scratch file: " + std::strerror(error_number);
    errno = error_number;
    return false;
  }
  ++space.files;
  return true;
}

// Opens a separate read-only description with its own offset; the caller closes it.
int reopen_scratch_file(const scratch_space& space, const scratch_file& file) {
  return openat(space.dir_fd, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

void remove_scratch_file(scratch_space& space, scratch_file& file) {
  // The slot is -1 after a failed create or an earlier removal, so the count and the hold drop
  // only once.
  if (file.slot < 0) return;
  int saved = errno;
  sigset_t mask;
  // A cleanup signal taken in this thread between releasing the slot and unlinking would leave the
  // file behind.
  block_cleanup_signals(mask);
  if (release_temp_slot(file.slot)) unlinkat(space.dir_fd, file.name.c_str(), 0);
  restore_signal_mask(mask);
  file.slot = -1;
  --space.files;
  drop_signal_cleanup();
  errno = saved;
}

void close_scratch_space(scratch_space& space) {
  if (space.dir_fd >= 0) close(space.dir_fd);
  space.dir_fd = -1;
}

size_t open_file_limit(size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < wanted) {
    // Soft 1024, hard 4096 and wanted 8192 give 4096, so the result can be below what was asked.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    // A failed raise reads the limit again, because rlim_cur already holds the refused value.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return size_t(limit.rlim_cur);
}

}  // namespace vxlforge
