// Output files that are never left half written, and that cannot be turned
// against the user who writes them.
//
//   open_safe_output(path, out)        start writing `path`
//   write_safe_output(out, data, n)    write n bytes (retries short writes)
//   finish_safe_output(out, ok)        close; put the file in place when ok
//   same_file(a, b)                    a and b are one file (device and inode)
//
// Which file: the path is walked as in files/output_path.h. Symbolic links
// are followed as the kernel follows them under fs.protected_symlinks: a link
// in a sticky world-writable directory (/tmp) is followed only when it
// belongs to the caller or to the directory's owner; otherwise the open fails
// with EACCES and `error` names the link and why. A link stays a link: its
// target is what gets written, and a dangling link's target is written like
// a new file.
//
// How: a regular file, or a name that does not exist yet, is written to a
// new file in the same directory, which gets the name only when every write
// and the flush to disk succeeded; then the directory is flushed too, so the
// new file (not the old one) is there after a power loss. Where the file
// system supports it (O_TMPFILE) the new file has no name while it is being
// written, so nothing is left behind even if the program is killed; a new
// name is then linked in directly, and a file that is replaced first gets a
// temporary name "<name>.XXXXXX" (".vxlforge-XXXXXX" when that is too long)
// and is renamed over it. Elsewhere the file is written under that
// temporary name. On any failure the temporary file is removed, so whatever
// stood at the path is untouched; SIGINT, SIGTERM, SIGHUP and SIGXFSZ
// (a file size limit) remove it too and end the program, with the exit
// status the program chose for signals (files/signal_cleanup.h).
//
// Devices, FIFOs and sockets (/dev/null, /dev/full, a pipe through
// /dev/stdout) are written directly, unless another user put them in a
// sticky world-writable directory (refused with EACCES, as a planted link
// is: files/output_path.h). A FIFO is opened once it has a reader, as a
// blocking open would; writes wait while the reader is behind. Both waits
// end with EINTR once interrupt_outputs() is called, so a program can stop
// a thread whose reader never comes.
//
// A file that stands at the path is replaced by a new file made beside it,
// so where a new file cannot be made (a directory the caller may not
// write, /proc) the output fails even though the old file is writable; the
// error then says "cannot make the new file beside it, which replaces it
// whole: <reason>".
//
// Replacing: a file that the real user could not open for writing (access
// W_OK: a 0444 file, for anyone but root) is refused with EACCES, as open()
// would refuse it. The new file never carries setuid, setgid or sticky bits.
// It keeps the old file's permission bits when the old file belongs to the
// caller (with the group's bits only when the old group can be kept too);
// otherwise it gets the mode of any new file, 0666 less the umask.
//
// Left as they are: replacing by rename gives the path a new file, so other
// hard links to the old one keep the old contents; a writable file in a
// directory the caller cannot write cannot be replaced (EACCES); and in a
// world-writable directory without the sticky bit any user can rename or
// remove any file, this one included.
//
// Threads: outputs may be open in several threads at once; each safe_output
// belongs to one thread at a time. The registry of temporary names grows as
// outputs need names, up to max_temp_slots (8192) at once; an output that
// needs one more fails with EMFILE. Every function returns false on failure
// with errno set and out.error the reason as one line of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxlforge {

struct safe_output {
  int fd = -1;                 // where the bytes go
  std::string error;           // why the last call failed
  int dir_fd = -1;             // directory of the final name (O_PATH); -1 when writing directly
  std::string name;            // the final name in that directory
  std::string temp_name;       // the temporary name beside it, while one exists
  int slot = -1;               // the temporary name's slot in the signal cleanup
  bool unnamed = false;        // fd is a file without a name (O_TMPFILE)
  bool replaces = false;       // something stood at the name when the output was opened
  bool holds_cleanup = false;  // the signal cleanup is held for this output
};

// Flags for open_safe_output.
constexpr unsigned safe_output_named_temp = 1;  // never O_TMPFILE: write under the temporary name

bool open_safe_output(const char* path, safe_output& out, unsigned flags = 0);
bool write_safe_output(safe_output& out, const uint8_t* data, size_t size);

// Starts the flush to disk of everything written so far, without waiting
// for it, so that the disk works while the caller makes the next piece and
// finish_safe_output's flush has less left to wait for. Only a hint: it
// does nothing where the output is not a file of its own (a device, a
// FIFO) or the system has no such call, and a failure shows at the flush.
void start_safe_output_flush(const safe_output& out);

// Closes the file. With ok true, flushes it to disk, gives it its name and
// flushes the directory; returns false if any of that fails. With ok false
// (the caller's writing failed), removes the temporary file, keeps errno and
// out.error as the caller left them and returns false. Call it exactly once
// after a successful open.
bool finish_safe_output(safe_output& out, bool ok);

// True when both paths exist and are the same file (symbolic links followed),
// for a tool that must not write over one of its inputs.
bool same_file(const char* path_a, const char* path_b);

}  // namespace vxlforge
