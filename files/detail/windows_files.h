// What the Windows forms of files/ share (built on Windows only): paths in
// UTF-8 taken to the wide API, and the system's errors turned into errno
// values and one line of text.
//
//   widen(utf8)                     the UTF-16 form of a UTF-8 text
//   narrow(wide)                    the UTF-8 form of a UTF-16 text
//   full_windows_path(path, full, error)
//                                   the absolute path (either slash, drive
//                                   letters, UNC \\server\share) with
//                                   backslashes; false with errno and error
//                                   set for a path beyond MAX_PATH or a
//                                   reserved device name (CON, NUL, COM1...)
//   windows_failure(code, error)    errno for a GetLastError() code, and
//                                   error its reason in words; returns false
//
// Paths are refused rather than lengthened with the \\?\ prefix when they
// are longer than MAX_PATH: the programs and tools a user opens the files
// with would not reach them either.
#pragma once

#include <string>

namespace vxlforge {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
bool full_windows_path(const char* path, std::wstring& full, std::string& error);
bool windows_failure(unsigned long code, std::string& error);

}  // namespace vxlforge
