#include "files/detail/windows_files.h"

#include <windows.h>

#include <cerrno>
#include <cwctype>

namespace vxlforge {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// The names Windows keeps for devices in every folder, whatever follows
// them after a dot or blanks ("nul.vxl" is the device NUL too).
static bool is_reserved_name(const std::wstring& name) {
  static const wchar_t* const reserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  std::wstring stem;
  for (wchar_t c : name) {
    if (c == L'.' || c == L' ' || c == L':') break;
    stem += wchar_t(std::towupper(c));
  }
  for (const wchar_t* r : reserved)
    if (stem == r) return true;
  // COM1 to COM9 and LPT1 to LPT9 (and their superscript forms ¹ ² ³).
  bool numbered = stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0);
  wchar_t digit = numbered ? stem[3] : 0;
  return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
}

bool full_windows_path(const char* path, std::wstring& full, std::string& error) {
  std::wstring wide = widen(path);
  if (wide.empty()) {
    error = "No such file or directory";
    errno = ENOENT;
    return false;
  }
  size_t name_start = wide.find_last_of(L"\\/");
  std::wstring name = wide.substr(name_start == std::wstring::npos ? 0 : name_start + 1);
  if (is_reserved_name(name)) {
    error = "'" + narrow(name) + "' is a reserved device name on Windows; choose another file name";
    errno = EINVAL;
    return false;
  }
  // Backslashes before the system sees the path: "/x" is the working
  // drive's root on Windows, where wine would take it for a Unix path.
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  wchar_t buffer[MAX_PATH];
  DWORD size = GetFullPathNameW(wide.c_str(), MAX_PATH, buffer, nullptr);
  if (size == 0) return windows_failure(GetLastError(), error);
  if (size >= MAX_PATH) {
    error = "path longer than Windows allows (" + std::to_string(MAX_PATH - 1) + " characters, MAX_PATH)";
    errno = ENAMETOOLONG;
    return false;
  }
  full.assign(buffer, size);
  return true;
}

// The errors a file's creation, writing and renaming meet, in the words
// the programs use on every system; others get the system's own text.
struct known_failure {
  DWORD code;          // GetLastError()
  int error_number;    // errno
  const char* reason;  // the line's reason
};
static const known_failure known_failures[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, ENOENT, "No such file or directory"},
    {ERROR_INVALID_NAME, EINVAL, "Invalid file name"},
    {ERROR_BAD_NETPATH, ENOENT, "network path not found"},
    {ERROR_BAD_NET_NAME, ENOENT, "network share not found"},
    {ERROR_ACCESS_DENIED, EACCES, "Permission denied"},
    {ERROR_SHARING_VIOLATION, EBUSY, "the file is open in another program"},
    {ERROR_LOCK_VIOLATION, EBUSY, "the file is locked by another program"},
    {ERROR_DISK_FULL, ENOSPC, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, ENOSPC, "No space left on device"},
    {ERROR_WRITE_PROTECT, EROFS, "the disk is write-protected"},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, "File name too long"},
    {ERROR_DIRECTORY, ENOTDIR, "Not a directory"},
    {ERROR_ALREADY_EXISTS, EEXIST, "File exists"},
    {ERROR_FILE_EXISTS, EEXIST, "File exists"},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, "Cannot allocate memory"},
};

bool windows_failure(unsigned long code, std::string& error) {
  for (const known_failure& k : known_failures) {
    if (k.code != code) continue;
    error = k.reason;
    errno = k.error_number;
    return false;
  }
  wchar_t* text = nullptr;
  DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = size > 0 ? std::wstring(text, size) : std::wstring();
  LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L'.'))
    reason.pop_back();
  error = reason.empty() ? "Windows error " + std::to_string(code) : narrow(reason);
  errno = EIO;
  return false;
}

}  // namespace vxlforge
