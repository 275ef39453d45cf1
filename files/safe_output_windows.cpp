// The Windows form of files/safe_output.h. Every output is a new file beside
// the target, "<name>.XXXXXX" (".vxlforge-XXXXXX" when that would be too
// long), written, flushed to disk (FlushFileBuffers) and then moved over the
// target in one step (MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH). On any failure the temporary file is deleted and
// the target is as it was. What the POSIX form writes directly (devices,
// FIFOs) has no counterpart: a reserved device name (CON, NUL, COM1...) is
// refused, as are a read-only target, one that another program holds open
// without letting it be replaced, and a path beyond MAX_PATH
// (files/detail/windows_files.h). Paths are UTF-8, taken to the wide API.
//
// out.fd is a C runtime descriptor of the file's handle (_open_osfhandle),
// so that callers can tell an open output by fd >= 0 on every system;
// out.name and out.temp_name are full paths. The temporary file is opened
// with FILE_SHARE_DELETE, so that the console handler can delete it while a
// thread still writes it (files/signal_cleanup.h).
#include "files/safe_output.h"

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <random>

#include "files/detail/windows_files.h"
#include "files/signal_cleanup.h"

namespace vxlforge {

constexpr int max_name_tries = 100;  // fresh temporary names tried before giving up

static bool fail(safe_output& out, int error_number, const char* reason) {
  out.error = reason;
  errno = error_number;
  return false;
}

static bool fail_windows(safe_output& out) { return windows_failure(GetLastError(), out.error); }

static HANDLE handle_of(const safe_output& out) { return reinterpret_cast<HANDLE>(_get_osfhandle(out.fd)); }

// Lets go of everything the output holds, deleting a temporary file that is
// still there. Keeps errno.
static void release_output(safe_output& out) {
  int saved = errno;
  if (out.fd >= 0) _close(out.fd);
  out.fd = -1;
  if (!out.temp_name.empty()) DeleteFileW(widen(out.temp_name).c_str());
  out.temp_name.clear();
  if (out.slot >= 0) unregister_temporary_file(out.slot);
  out.slot = -1;
  if (out.holds_cleanup) drop_signal_cleanup();
  out.holds_cleanup = false;
  errno = saved;
}

static std::wstring random_suffix() {
  static const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::wstring suffix;
  for (int i = 0; i < 6; ++i) suffix += letters[random() % (sizeof letters / sizeof letters[0] - 1)];
  return suffix;
}

// What stands at the target may be replaced: not a folder, not read-only,
// not held open by another program that forbids it (the move would fail
// after all the writing).
static bool may_replace(safe_output& out, const std::wstring& full, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return fail(out, EISDIR, "Is a directory");
  if (attributes & FILE_ATTRIBUTE_READONLY)
    return fail(out, EACCES, "the file is read-only (its Read-only attribute is set)");
  HANDLE probe = CreateFileW(full.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return fail_windows(out);
  CloseHandle(probe);
  return true;
}

// Creates the temporary file beside the target; it is registered with the
// console handler before it exists, so no moment is left uncovered.
static bool create_temporary(safe_output& out, const std::wstring& full) {
  size_t separator = full.find_last_of(L'\\');
  std::wstring folder = full.substr(0, separator + 1);
  bool short_form = full.size() + 7 >= MAX_PATH;
  for (int tries = 0; tries < max_name_tries; ++tries) {
    std::wstring temp = (short_form ? folder + L".vxlforge-" : full + L".") + random_suffix();
    if (temp.size() >= MAX_PATH) return fail(out, ENAMETOOLONG, "File name too long");
    out.slot = register_temporary_file(temp);
    if (out.slot < 0) return fail(out, EMFILE, "too many temporary files open at once");
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      out.temp_name = narrow(temp);
      out.fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
      if (out.fd >= 0) return true;
      CloseHandle(file);
      return fail(out, EMFILE, "Too many open files");
    }
    DWORD code = GetLastError();
    unregister_temporary_file(out.slot);
    out.slot = -1;
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return windows_failure(code, out.error);
  }
  return fail(out, EEXIST, "File exists");
}

bool open_safe_output(const char* path, safe_output& out, unsigned) {
  out = safe_output{};
  std::wstring full;
  if (!full_windows_path(path, full, out.error)) return false;
  out.name = narrow(full);
  hold_signal_cleanup();
  out.holds_cleanup = true;
  DWORD attributes = GetFileAttributesW(full.c_str());
  out.replaces = attributes != INVALID_FILE_ATTRIBUTES;
  bool opened = (!out.replaces || may_replace(out, full, attributes)) && create_temporary(out, full);
  if (!opened) release_output(out);
  return opened;
}

bool write_safe_output(safe_output& out, const uint8_t* data, size_t size) {
  constexpr size_t most_at_once = size_t(1) << 30;  // WriteFile takes a 32-bit count
  while (size > 0) {
    DWORD written = 0;
    DWORD piece = DWORD(size < most_at_once ? size : most_at_once);
    if (!WriteFile(handle_of(out), data, piece, &written, nullptr)) return fail_windows(out);
    if (written == 0) return fail(out, EIO, "Input/output error");
    data += written;
    size -= written;
  }
  return true;
}

void start_safe_output_flush(const safe_output&) {}

static bool finish_named(safe_output& out, bool ok) {
  ok = ok && (FlushFileBuffers(handle_of(out)) || fail_windows(out));
  if (_close(out.fd) != 0 && ok) ok = fail(out, EIO, "Input/output error");
  out.fd = -1;
  if (!ok) return false;
  ok = MoveFileExW(widen(out.temp_name).c_str(), widen(out.name).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
       fail_windows(out);
  if (ok) out.temp_name.clear();
  return ok;
}

bool finish_safe_output(safe_output& out, bool ok) {
  int caller_errno = errno;
  std::string caller_error = out.error;
  bool done = finish_named(out, ok);
  if (!ok) {
    errno = caller_errno;
    out.error = caller_error;
  }
  release_output(out);
  return done;
}

// The volume and the file's index name one file, as a device and an inode do.
static bool file_identity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE file = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return known;
}

bool same_file(const char* path_a, const char* path_b) {
  BY_HANDLE_FILE_INFORMATION a, b;
  return file_identity(path_a, a) && file_identity(path_b, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace vxlforge
