// The Windows form of files/signal_cleanup.h: a console control handler in
// place of the signal handlers, and a registry of temporary files by their
// full paths. The handler runs in a thread of its own that the system
// starts, not in the interrupted thread, so it may take the registry's lock
// like any other thread.
#include "files/signal_cleanup.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <vector>

namespace vxlforge {

namespace {

struct temporary_registry {
  std::mutex lock;
  std::vector<std::wstring> paths;  // by slot; empty: free
  int holders = 0;                  // outputs that hold the handler
  bool removed = false;             // the handler has removed the files
};

temporary_registry& registry() {
  static temporary_registry r;
  return r;
}

std::atomic<bool> interrupted{false};

std::atomic<int> signal_exit_base{-1};  // set_signal_exit_base(); -1 until set

// SIGBREAK's and SIGHUP's numbers, for Ctrl-Break's and a closed console's
// exit codes (the C runtime has no SIGHUP).
constexpr int break_signal = 21;
constexpr int hangup_signal = 1;

// A signal the program handles itself (vxlseeds stops at a seed boundary
// on its first Ctrl-C) or ignores is left to the C runtime, whose own
// console handler, installed when the program set its signal action and
// so called after this one, passes it on as the signal.
bool program_takes(int signal_number) {
  void (*action)(int) = std::signal(signal_number, SIG_DFL);
  std::signal(signal_number, action);
  return action != SIG_DFL;
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT && program_takes(SIGINT)) return FALSE;
  if (event == CTRL_BREAK_EVENT && program_takes(break_signal)) return FALSE;
  int signal_number = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? break_signal : hangup_signal;
  int base = signal_exit_base.load(std::memory_order_relaxed);
  int code = base < 0 ? 1 : base + signal_number;
  remove_temporary_files();
  ExitProcess(UINT(code));
}

}  // namespace

void set_signal_exit_base(int base) { signal_exit_base.store(base, std::memory_order_relaxed); }

void hold_signal_cleanup() {
  temporary_registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.holders++ == 0) SetConsoleCtrlHandler(on_console_event, TRUE);
}

void drop_signal_cleanup() {
  temporary_registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (--r.holders == 0) SetConsoleCtrlHandler(on_console_event, FALSE);
}

int register_temporary_file(const std::wstring& full_path) {
  temporary_registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (size_t slot = 0; slot < r.paths.size(); ++slot) {
    if (!r.paths[slot].empty()) continue;
    r.paths[slot] = full_path;
    return int(slot);
  }
  if (r.paths.size() >= size_t(max_temp_slots)) return -1;
  r.paths.push_back(full_path);
  return int(r.paths.size() - 1);
}

bool unregister_temporary_file(int slot) {
  temporary_registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.paths[size_t(slot)].clear();
  return !r.removed;
}

void remove_temporary_files() {
  temporary_registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (const std::wstring& path : r.paths)
    if (!path.empty()) DeleteFileW(path.c_str());
  r.removed = true;
}

void interrupt_outputs() { interrupted = true; }
bool outputs_interrupted() { return interrupted; }

void report_file_size_limit(const char*) {}

}  // namespace vxlforge
