// Output files that are never left half written.
//
//   open_safe_output(path, out)        start writing `path`
//   write_safe_output(out, data, n)    write n bytes (retries short writes)
//   finish_safe_output(out, ok)        close; put the file in place when ok
//
// A regular file, or a path that does not exist yet, is written to a new
// temporary file beside it ("<path>.XXXXXX", or a short name in the same
// directory when that is too long) and renamed over the path only when every
// write, the flush to disk and the close succeeded. On any failure the
// temporary file is removed, so whatever stood at the path is untouched. A
// symbolic link to a regular file is followed: the link stays and its target
// is replaced. Devices and FIFOs (/dev/null, /dev/full, a pipe) are written
// directly. Every function returns false with errno set on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct safe_output {
  int fd = -1;             // where the bytes go
  std::string temp_path;   // the temporary file; empty when writing directly
  std::string final_path;  // what the temporary file is renamed onto
};

bool open_safe_output(const char* path, safe_output& out);
bool write_safe_output(safe_output& out, const uint8_t* data, size_t size);

// Closes the file. With ok true, flushes a temporary file to disk and renames
// it into place; returns false if any of that fails. With ok false (the
// caller's writing failed), removes the temporary file, keeps errno as the
// caller left it and returns false. Safe to call once after a successful open.
bool finish_safe_output(safe_output& out, bool ok);
