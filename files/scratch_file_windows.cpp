// The Windows form of files/scratch_file.h, on the wide API: the space
// holds its directory open (a handle as a C runtime descriptor in dir_fd,
// shared so that others may still use the folder), and each scratch file is
// made by its full path with CREATE_NEW, registered with the console
// handler before it exists (files/signal_cleanup.h) and opened with
// FILE_SHARE_DELETE, so the handler can delete it while it is open.
#include "files/scratch_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <cerrno>

#include "files/detail/random_name.h"
#include "files/detail/windows_files.h"
#include "files/signal_cleanup.h"

namespace vxlforge {

constexpr int scratch_name_tries = 100;        // fresh names tried before giving up
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder part of a path, either slash; a drive's root keeps its slash
// ("C:\x" is in "C:\", where "C:" would be that drive's working folder).
static std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  bool root = slash == 0 || (slash == 2 && path[1] == ':');
  return path.substr(0, root ? slash + 1 : slash);
}

std::string scratch_directory_for(const std::string& output) {
  if (!output.empty()) return folder_of(output);
  wchar_t buffer[MAX_PATH + 1];
  DWORD size = GetTempPathW(MAX_PATH + 1, buffer);
  if (size == 0 || size > MAX_PATH) return ".";
  std::string dir = narrow(std::wstring(buffer, size));
  if (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

static bool scratch_failure(const scratch_space& space, DWORD code, std::string& error) {
  std::string reason;
  windows_failure(code, reason);
  error = space.dir + ": cannot make a scratch file: " + reason;
  return false;
}

static std::wstring scratch_path(const scratch_space& space, const std::string& name) {
  std::wstring dir;
  std::string ignored;
  if (!full_windows_path(space.dir.c_str(), dir, ignored)) return {};
  if (dir.back() != L'\\') dir += L'\\';
  return dir + widen(name);
}

bool open_scratch_space(const std::string& dir, scratch_space& space, std::string& error) {
  space.dir = dir;
  std::wstring full;
  if (!full_windows_path(dir.c_str(), full, error)) {
    error = dir + ": " + error;
    return false;
  }
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = dir + ": Not a directory";
    errno = ENOTDIR;
    return false;
  }
  HANDLE handle = CreateFileW(full.c_str(), FILE_LIST_DIRECTORY, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE || (space.dir_fd = _open_osfhandle(intptr_t(handle), _O_RDONLY)) < 0) {
    DWORD code = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_TOO_MANY_OPEN_FILES;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    windows_failure(code, error);
    error = dir + ": " + error;
    return false;
  }
  return true;
}

// One try at a fresh name: the handle, or INVALID_HANDLE_VALUE with `code`
// set; the name stays registered only when the file was made.
static HANDLE create_named(const scratch_space& space, scratch_file& file, DWORD& code) {
  file.name = ".vxlseeds-scratch-" + detail::random_letters(12);
  std::wstring path = scratch_path(space, file.name);
  file.slot = path.empty() ? -1 : register_temporary_file(path);
  if (file.slot < 0) {
    code = path.empty() ? DWORD(ERROR_FILENAME_EXCED_RANGE) : DWORD(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  code = GetLastError();
  unregister_temporary_file(file.slot);
  file.slot = -1;
  return INVALID_HANDLE_VALUE;
}

bool create_scratch_file(scratch_space& space, scratch_file& file, int& fd, std::string& error) {
  hold_signal_cleanup();
  fd = -1;
  DWORD code = ERROR_FILE_EXISTS;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int tries = 0; handle == INVALID_HANDLE_VALUE && tries < scratch_name_tries; ++tries) {
    handle = create_named(space, file, code);
    if (handle == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  if (handle != INVALID_HANDLE_VALUE && (fd = _open_osfhandle(intptr_t(handle), 0)) < 0) {
    CloseHandle(handle);
    DeleteFileW(scratch_path(space, file.name).c_str());
    unregister_temporary_file(file.slot);
    file.slot = -1;
    code = ERROR_TOO_MANY_OPEN_FILES;
  }
  if (fd < 0) {
    drop_signal_cleanup();
    return scratch_failure(space, code, error);
  }
  ++space.files;
  return true;
}

int reopen_scratch_file(const scratch_space& space, const scratch_file& file) {
  HANDLE handle = CreateFileW(scratch_path(space, file.name).c_str(), GENERIC_READ, share_all, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    std::string ignored;
    windows_failure(GetLastError(), ignored);
    return -1;
  }
  int fd = _open_osfhandle(intptr_t(handle), _O_RDONLY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

// Deleted before it leaves the registry, so no moment is left uncovered.
void remove_scratch_file(scratch_space& space, scratch_file& file) {
  if (file.slot < 0) return;
  int saved = errno;
  DeleteFileW(scratch_path(space, file.name).c_str());
  unregister_temporary_file(file.slot);
  file.slot = -1;
  --space.files;
  drop_signal_cleanup();
  errno = saved;
}

void close_scratch_space(scratch_space& space) {
  if (space.dir_fd >= 0) _close(space.dir_fd);
  space.dir_fd = -1;
}

// The C runtime's table of low-level descriptors has this many entries,
// and no call raises it.
constexpr size_t runtime_descriptors = 2048;

size_t open_file_limit(size_t) { return runtime_descriptors; }

}  // namespace vxlforge
