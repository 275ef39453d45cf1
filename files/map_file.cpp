#include "files/map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "files/safe_output.h"
#if defined(_WIN32)
#include "files/detail/windows_files.h"
#endif
#include "vxl/vxl_writer.h"
#include "threads/row_team.h"

namespace vxlforge {

// The encoder hands its bytes over piece by piece, and the flush of each
// piece to disk is begun as soon as it is written, so that the disk works
// while the next piece is being encoded and the final fsync has less left
// to wait for; a failed write, or memory running out in the encoder, leaves
// the path as it was (safe_output).
static bool encode_into(const world& w, safe_output& out, row_helper* helper) {
  try {
    return encode_map_to(w, [&](const uint8_t* data, size_t size) {
      if (size == 0) return true;
      if (!write_safe_output(out, data, size)) return false;
      start_safe_output_flush(out);
      return true;
    }, helper);
  } catch (const std::bad_alloc&) {
    out.error = "out of memory";
    errno = ENOMEM;
    return false;
  }
}

static bool write_map(const world& w, const char* path, std::string& error, row_helper* helper, bool release) {
  safe_output out;
  bool ok = open_safe_output(path, out);
  if (ok) {
    const bool encoded = encode_into(w, out, helper);
    if (release) release_row_helper(helper);
    ok = finish_safe_output(out, encoded);
  }
  if (!ok) error = std::string(path) + ": " + out.error;
  return ok;
}

bool write_map_file(const world& w, const char* path, std::string& error, row_helper* helper) {
  return write_map(w, path, error, helper, false);
}

bool write_map_file_and_release(const world& w, const char* path, std::string& error, row_helper* helper) {
  return write_map(w, path, error, helper, true);
}

constexpr size_t read_chunk = size_t(256) << 10;

// Appends up to read_chunk bytes from fd; returns the count, 0 at the end,
// -1 with errno on failure.
static long read_more(int fd, std::vector<uint8_t>& bytes) {
  size_t old = bytes.size();
  bytes.resize(old + read_chunk);
  ssize_t got;
  do got = ::read(fd, bytes.data() + old, read_chunk);
  while (got < 0 && errno == EINTR);
  bytes.resize(old + size_t(got > 0 ? got : 0));
  return long(got);
}

// Reads fd chunk by chunk while the bytes can still be a map. `known_size`
// is a regular file's size (its trailing bytes can be counted without
// reading them), -1 for a stream.
static map_bytes_result read_checked(int fd, long known_size, std::vector<uint8_t>& bytes, std::string& error) {
  vxl_walk walk;
  for (;;) {
    long got = read_more(fd, bytes);
    if (got < 0) {
      error = std::strerror(errno);
      return map_bytes_result::failed;
    }
    if (bytes.size() > max_map_file_size) {
      error = "file too large for a map";
      return map_bytes_result::failed;
    }
    walk_result r = walk_vxl(bytes.data(), bytes.size(), walk);
    if (r == walk_result::malformed || (r == walk_result::needs_more && got == 0)) {
      error = walk.error;
      return map_bytes_result::bad_map;
    }
    if (r == walk_result::complete && bytes.size() > walk.offset) {
      long total = std::max(known_size, long(bytes.size()));
      error = trailing_bytes_message(walk.offset, known_size < 0 ? -1 : total - long(walk.offset));
      return map_bytes_result::bad_map;
    }
    if (got == 0) return map_bytes_result::ok;
  }
}

#if defined(_WIN32)
// The UTF-8 path through the wide API, and the bytes as they are (binary).
static int open_for_reading(const char* path) {
  std::wstring wide = widen(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';  // as safe output takes paths (files/detail/windows_files.h)
  return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
}
#else
static int open_for_reading(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
#endif

map_bytes_result read_map_bytes(const char* path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  int fd = open_for_reading(path);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return map_bytes_result::failed;
  }
  bool regular = S_ISREG(info.st_mode);
  map_bytes_result result = map_bytes_result::failed;
  if (regular && uint64_t(info.st_size) > max_map_file_size) {
    error = "file too large for a map";
  } else {
    if (regular) bytes.reserve(size_t(info.st_size) + read_chunk);
    result = read_checked(fd, regular ? long(info.st_size) : -1, bytes, error);
  }
  ::close(fd);  // read-only: nothing can be lost at close
  return result;
}

bool read_vxl_file(const char* path, vxl_map& map, std::string& error) {
  std::vector<uint8_t> bytes;
  if (read_map_bytes(path, bytes, error) != map_bytes_result::ok ||
      !read_vxl(bytes.data(), bytes.size(), map, error)) {
    error = std::string(path) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace vxlforge
