// Where an output path leads, for safe_output: the directory that holds the
// file to write and the file's name in it.
//
//   resolve_output_path(path, target, error)   walk the path; false on failure
//
// The path is walked one component at a time from "/" or the working
// directory, holding each directory open (O_PATH), so that the file is
// later created, renamed and synced through the directory that was checked
// and not through a path that may have changed. Symbolic links, in the
// middle of the path or at its end, are followed the way the kernel follows
// them with fs.protected_symlinks = 1 (the default of current systems): a
// link in a directory that is both sticky and world-writable (like /tmp) is
// followed only when its owner is the caller (the effective user) or the
// directory's owner. This holds whatever the system's setting, so that a
// user who plants a link in a shared directory cannot aim a root run at
// another file. A link that may not be followed fails with EACCES and an
// error naming the link and why. The same rule holds for a FIFO, a socket or
// a device at the end of the path, which would be written directly rather
// than replaced (fs.protected_fifos, applied to all three): one of another
// user in a sticky world-writable directory fails with EACCES and an error
// naming it, so a planted FIFO cannot hold a root run until its owner reads
// the output. A dangling link leads to its target's
// name, which is then written like any new file. At most 40 links are
// followed (ELOOP). A link of /proc whose target is no path (/dev/stdout
// leads to /proc/self/fd/1, which may be "pipe:[1234]") can only be
// followed by the kernel: it is returned as the target itself, marked
// kernel_link, to be opened directly.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vxlforge {

struct output_target {
  int dir_fd = -1;      // O_PATH descriptor of the directory holding the file; the caller closes it
  std::string name;     // the file's name in that directory
  bool exists = false;  // something that is not a symbolic link stands at the name
  struct stat status{}; // its status, when it exists (for a kernel_link: what it leads to)
  bool kernel_link = false;  // the name is a /proc link to a pipe, socket or the like
};

// On success fills `target` (the caller owns target.dir_fd). On failure
// returns false with errno set, no descriptor open, and `error` the reason:
// the system's text, or why a link was not followed.
bool resolve_output_path(const char* path, output_target& target, std::string& error);

}  // namespace vxlforge
