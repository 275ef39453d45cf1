// The directory an output goes into, made the way an output file is opened:
// for a program that writes several files into one folder (the vxlseeds
// gallery).
//
//   make_output_directory(path, error)   make `path` a directory; true when it is one
//
// The path is walked with the output-path rules (files/output_path.h): one
// component at a time through directories held open, links followed only as
// the kernel follows them under fs.protected_symlinks, so a link that another
// user planted in a sticky world-writable directory (/tmp) is refused before
// anything is created. Every directory above the last component must exist
// already: a missing parent fails with ENOENT, as mkdir(1) without -p does.
// The last component is created (mode 0777 less the umask) when nothing
// stands at its name; a directory that is there already, or a link the rules
// allow that leads to one, is used as it is; anything else fails with
// ENOTDIR. Trailing slashes ("gallery/") are ignored.
//
// Returns false with errno set and `error` the reason as one line of text
// (the system's, or why a link was not followed); the caller adds the path.
// The files are then opened by path with open_safe_output, which walks the
// path again under the same rules, so a directory swapped for a link after
// this call is caught there too.
#pragma once

#include <string>

namespace vxlforge {

bool make_output_directory(const char* path, std::string& error);

}  // namespace vxlforge
