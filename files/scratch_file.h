// Scratch files: named files a program writes, reads back and removes
// itself (the passes of a merge, the sorted runs of a sort too big for
// memory), never left behind when the program ends, by a signal too.
//
//   open_scratch_space(dir, space)    a directory for scratch files ("" or a path)
//   scratch_directory_for(output)     beside `output`, or $TMPDIR (/tmp) for ""
//   create_scratch_file(space, file)  a new file ".vxlseeds-scratch-XXXXXX", open for writing
//   reopen_scratch_file(space, file)  a descriptor reading it from its start
//   remove_scratch_file(space, file)  the file gone, its name released
//   close_scratch_space(space)        after the last file is removed
//   open_file_limit(wanted)           descriptors this process may have open,
//                                     raised towards `wanted` where it can be
//
// Each file is created with mode 0600 and O_EXCL, and its name is
// registered with the signal cleanup (files/signal_cleanup.h) from the
// moment it exists, so SIGINT, SIGTERM, SIGHUP and SIGXFSZ remove it; a
// normal exit removes it with remove_scratch_file. Only SIGKILL (or a
// power loss) can leave one: its name starts with ".vxlseeds-scratch-".
//
// Descriptors: a space holds one (the directory's) for its whole life;
// a file holds none unless the caller keeps the one it was given, so a
// program can have many more scratch files than it may open at once.
// Functions return false with errno set and `error` the reason.
//
// The open-file limit is the soft RLIMIT_NOFILE; when it is below `wanted`
// it is first raised towards the hard limit (a soft limit of 1,024 is
// common). Windows (scratch_file_windows.cpp) has no such limit to raise:
// it is the C runtime's number of descriptors.
//
// Windows: the space holds a handle on its directory as a C runtime
// descriptor, the files are made by their full paths with CREATE_NEW
// (there are no modes to give), registered with the console handler before
// they exist and shared for deletion, so the handler can remove a file
// that is still open; descriptors read and write bytes (no text mode).
#pragma once

#include <cstddef>
#include <string>

namespace vxlforge {

struct scratch_space {
  int dir_fd = -1;     // the directory, open while the space is
  std::string dir;     // its path, for messages
  int files = 0;       // scratch files in it now
};

struct scratch_file {
  std::string name;    // in the space's directory
  int slot = -1;       // its slot in the signal cleanup
};

std::string scratch_directory_for(const std::string& output);
bool open_scratch_space(const std::string& dir, scratch_space& space, std::string& error);
bool create_scratch_file(scratch_space& space, scratch_file& file, int& fd, std::string& error);
int reopen_scratch_file(const scratch_space& space, const scratch_file& file);
void remove_scratch_file(scratch_space& space, scratch_file& file);
void close_scratch_space(scratch_space& space);
size_t open_file_limit(size_t wanted);

}  // namespace vxlforge
