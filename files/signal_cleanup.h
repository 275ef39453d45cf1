// Removal of named temporary files when a signal ends the program, for
// safe_output. This registry is the one piece of process-wide mutable state
// in the program, and it has to be: a signal handler receives nothing but the
// signal's number, so the names it must remove can only be found in memory
// that every thread and the handler can reach. Nothing else uses it.
//
//   hold_signal_cleanup()         an output opens; the first installs the handlers
//   drop_signal_cleanup()         an output ends; the last restores the old actions
//   block_cleanup_signals(saved)  blocks SIGINT, SIGTERM, SIGHUP, SIGXFSZ in this thread
//   restore_signal_mask(saved)    undoes block_cleanup_signals
//   claim_temp_slot()             a slot for a file about to get a name; -1 when full
//   publish_temp_slot(slot, ...)  the name in the directory now refers to the file
//   release_temp_slot(slot)       the name is gone (renamed into place or removed)
//   remove_temporary_files()      removes every published file; async-signal-safe
//
// Handlers: while at least one output is held, SIGINT, SIGTERM, SIGHUP and
// SIGXFSZ whose action is the default get a handler that removes every
// published file and exits with 128 + the signal's number (130, 143, 129,
// 153), as a shell reports a program ended by the signal. A signal the
// program ignores stays ignored (a write past a size limit then fails with
// EFBIG and the output is removed as after any failed write); a signal the
// program handles itself stays with its handler, which may call
// remove_temporary_files(). When the last output is dropped, each action
// that is still ours is put back as it was.
//
// Slots: a fixed array of max_temp_slots slots, each with an atomic state, so
// that outputs in several threads can name files at once and the handler
// never takes a lock. A slot is claimed with the four signals blocked in the
// claiming thread, filled, and published; the handler waits (at most about a
// second) for a slot that is being filled by another thread, and removes a
// published name only if it still refers to the published file (same device
// and inode), so a name that another process reused is left alone.
#pragma once

#include <signal.h>
#include <sys/stat.h>

namespace vxlforge {

constexpr int max_temp_slots = 128;

void hold_signal_cleanup();
void drop_signal_cleanup();

void block_cleanup_signals(sigset_t& saved);
void restore_signal_mask(const sigset_t& saved);

// Call with the cleanup signals blocked in this thread (block_cleanup_signals)
// from the claim until the slot is published or released.
int claim_temp_slot();

// `dir_fd` stays open and `name` (at most 255 bytes) stays in that directory
// until the slot is released; `file` is the status of the named file.
void publish_temp_slot(int slot, int dir_fd, const char* name, const struct stat& file);

// Frees a claimed or published slot. Returns false when a signal's cleanup
// had already removed the published file.
bool release_temp_slot(int slot);

void remove_temporary_files();

}  // namespace vxlforge
