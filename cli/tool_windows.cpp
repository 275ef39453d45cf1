// The Windows forms of start_program and utf8_arguments (cli/tool.h).
#include "cli/tool.h"

#include <windows.h>

#include <string>
#include <vector>

#include "files/detail/windows_files.h"
#include "files/signal_cleanup.h"

namespace vxlforge {

// Windows has no closed standard descriptors to reserve (a program started
// without one gets a handle that refuses writing) and no file size limit.
// The console shows UTF-8, the programs' own text, and takes the terminal
// sequence the progress line clears itself with (ESC [ K), which a console
// shows as text unless asked to process it.
bool start_program(const char* program) {
  report_file_size_limit(program);
  SetConsoleOutputCP(CP_UTF8);
  HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(errors, &mode)) SetConsoleMode(errors, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

// The last part of either slash kind, without ".exe": the name a user types.
const char* tool_name(const char* invoked, const char* fallback) {
  if (invoked == nullptr || invoked[0] == '\0') return fallback;
  std::string name = invoked;
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  if (name.empty()) return fallback;
  static std::string kept;  // the programs ask once, before any thread starts
  kept = name;
  return kept.c_str();
}

// The C runtime's own split of the command line, in UTF-16: the words of
// argv as the runtime made them. (CommandLineToArgvW would do as well, but
// its shell32.dll brings the window system's libraries in and slows every
// start.)
struct crt_startup_info {
  int new_mode;  // the runtime's _startupinfo: whether new handlers call malloc
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand_wildcards,
                              crt_startup_info* startup);

void utf8_arguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  crt_startup_info startup{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr) return;
  // Kept for the whole run, as the C runtime keeps its own argv.
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  words.clear();
  for (int i = 0; i < count; ++i) words.push_back(narrow(wide[i]));
  pointers.clear();
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

}  // namespace vxlforge
