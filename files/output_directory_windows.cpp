// The Windows form of files/output_directory.h: the last component is
// created with CreateDirectoryW; a missing parent fails with ENOENT; the
// path is UTF-8 and follows the rules of files/detail/windows_files.h.
// Links and shared folders have no owner rule here (see docs/windows.md).
#include "files/output_directory.h"

#include <windows.h>

#include <cerrno>

#include "files/detail/windows_files.h"

namespace vxlforge {

bool make_output_directory(const char* path, std::string& error) {
  std::wstring full;
  if (!full_windows_path(path, full, error)) return false;
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  if (CreateDirectoryW(full.c_str(), nullptr)) return true;
  DWORD code = GetLastError();
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || windows_failure(ERROR_DIRECTORY, error);
  return windows_failure(code, error);
}

}  // namespace vxlforge
