// Removal of named temporary files when a signal ends the program, and what
// else signals tell outputs, for safe_output. This registry (with the
// interrupt switch and the size-limit line beside it) is the one piece of
// process-wide mutable state in the program, and it has to be: a signal
// handler receives nothing but the signal's number, so what it acts on can
// only be found in memory that every thread and the handler can reach.
// Nothing else uses it.
//
//   hold_signal_cleanup()         an output opens; the first installs the handlers
//   drop_signal_cleanup()         an output ends; the last restores the old actions
//   block_cleanup_signals(saved)  blocks SIGINT, SIGTERM, SIGHUP, SIGXFSZ in this thread
//   restore_signal_mask(saved)    undoes block_cleanup_signals
//   claim_temp_slot()             a slot for a file about to get a name; -1 when full
//   publish_temp_slot(slot, ...)  the name in the directory now refers to the file
//   release_temp_slot(slot)       the name is gone (renamed into place or removed)
//   remove_temporary_files()      removes every published file; async-signal-safe
//   interrupt_outputs()           outputs waiting for a slow reader give up; async-signal-safe
//   outputs_interrupted()         whether interrupt_outputs() was called
//   report_file_size_limit(program)
//                                 SIGXFSZ prints one line and cleans up, for the whole run
//   set_signal_exit_base(base)    a handler exits with base + the signal's number
//
// Handlers: while at least one output is held, SIGINT, SIGTERM, SIGHUP and
// SIGXFSZ whose action is the default get a handler that removes every
// published file and then ends the program. The exit status is the
// program's to choose, so it gives it once at its start: with
// set_signal_exit_base(base) the handler exits with base + the signal's
// number (the programs pass cli/exit_codes.h's exit_signal_base, so a shell
// sees 130, 143, 129, 153, as for a program the signal ended). Until a base
// is set the handler ends the program by the signal itself, with the
// signal's default action. A signal the
// program ignores stays ignored (a write past a size limit then fails with
// EFBIG and the output is removed as after any failed write); a signal the
// program handles itself stays with its handler, which may call
// remove_temporary_files(). When the last output is dropped, each action
// that is still ours is put back as it was.
//
// File size limit: a program calls report_file_size_limit(name) once at its
// start. Unless SIGXFSZ is ignored or handled already, it then ends the
// program however it comes (a map, a picture or standard output past
// `ulimit -f`), with the temporary files removed, one line on standard
// error, "<name>: file size limit exceeded (SIGXFSZ)", and exit code 153.
//
// Interrupting outputs: a program that finishes its work after a first
// Ctrl-C (vxlseeds) calls interrupt_outputs() from its handler. From then on
// an output that waits for a reader (a FIFO that nobody has opened, a full
// pipe) fails with EINTR within about 100 ms instead of waiting on, so the
// thread writing it can finish; outputs that are not waiting carry on.
//
// Slots: blocks of temp_slots_per_block slots, each with an atomic state, so
// that outputs in several threads can name files at once and the handler
// never takes a lock. The first block is static; another is made when every
// slot is taken, up to max_temp_slots in all (far more than the 1024 worker
// threads vxlseeds allows), and kept to the end. A slot is claimed with the four signals blocked in the
// claiming thread, filled, and published; the handler waits (at most about a
// second) for a slot that is being filled by another thread, and removes a
// published name only if it still refers to the published file (same device
// and inode), so a name that another process reused is left alone.
//
// Windows (signal_cleanup_windows.cpp): there are no such signals. While an
// output is held, a console control handler (SetConsoleCtrlHandler) takes
// Ctrl-C, Ctrl-Break and the console's closing: it removes every registered
// temporary file and ends the program with 130, 149 (128 + SIGBREAK) or 129.
// Temporary files are registered by their full path
// (register_temporary_file); the slot functions below are POSIX only, and
// report_file_size_limit does nothing (Windows has no file size limit).
#pragma once

#include <signal.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <string>
#endif

namespace vxlforge {

constexpr int temp_slots_per_block = 128;
constexpr int max_temp_slots = 64 * temp_slots_per_block;

void hold_signal_cleanup();
void drop_signal_cleanup();

#if defined(_WIN32)
// A temporary file the console handler removes; -1 when max_temp_slots are
// registered. unregister_temporary_file returns false when the handler had
// removed it already.
int register_temporary_file(const std::wstring& full_path);
bool unregister_temporary_file(int slot);
#else

void block_cleanup_signals(sigset_t& saved);
void restore_signal_mask(const sigset_t& saved);

// Call with the cleanup signals blocked in this thread (block_cleanup_signals)
// from the claim until the slot is published or released. Returns -1 when
// max_temp_slots are taken or a new block cannot be allocated.
int claim_temp_slot();

// `dir_fd` stays open and `name` (at most 255 bytes) stays in that directory
// until the slot is released; `file` is the status of the named file.
void publish_temp_slot(int slot, int dir_fd, const char* name, const struct stat& file);

// Frees a claimed or published slot. Returns false when a signal's cleanup
// had already removed the published file.
bool release_temp_slot(int slot);
#endif

void remove_temporary_files();

void interrupt_outputs();
bool outputs_interrupted();

// `program` (copied, at most about 80 bytes) starts the line.
void report_file_size_limit(const char* program);

// `base` >= 0; async-signal-safe to read, so it may be set at any time.
void set_signal_exit_base(int base);

}  // namespace vxlforge
