#include "files/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace vxlforge {

// The life of a slot. Only the owner moves a slot out of free, claimed and
// cleaned; only a cleaner moves it from live to cleaning to cleaned.
enum slot_state : int {
  slot_free,      // unused
  slot_claimed,   // an owner is filling it, with the cleanup signals blocked
  slot_live,      // dir_fd/name refer to a file of ours: remove it on a signal
  slot_cleaning,  // a cleaner is removing the file
  slot_cleaned,   // the cleaner removed it; the owner frees the slot
};

struct temp_slot {
  std::atomic<int> state{slot_free};
  int dir_fd = -1;      // the directory holding the name
  dev_t device = 0;     // the named file, to tell it from a file that
  ino_t inode = 0;      //   took over the name
  char name[256] = {};  // a file name, never a path
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
constexpr int cleanup_signal_count = int(sizeof cleanup_signals / sizeof cleanup_signals[0]);

// The registry (see the header for why it is process-wide): the first block
// of slots is static, so a program with few outputs allocates nothing; the
// others are made when every slot before them is taken, and never freed, so
// a handler may walk them at any time. Blocks fill in order: the first null
// pointer ends the walk.
constexpr int extra_block_count = max_temp_slots / temp_slots_per_block - 1;
static temp_slot first_block[temp_slots_per_block];
static std::atomic<temp_slot*> extra_blocks[extra_block_count];
static std::mutex blocks_mutex;                               // one thread makes a block at a time
static std::atomic<bool> interrupted_outputs{false};          // interrupt_outputs() was called
static std::atomic<int> signal_exit_base{-1};                 // set_signal_exit_base(); -1 until set
static char size_limit_line[128];                             // printed on SIGXFSZ; empty until set
static size_t size_limit_line_length = 0;
static std::mutex holders_mutex;                              // guards the three below
static int holders = 0;                                       // outputs open now
static struct sigaction previous[cleanup_signal_count];      // actions before ours
static bool installed[cleanup_signal_count];                  // ours is in place

static void fill_cleanup_set(sigset_t& set) {
  sigemptyset(&set);
  for (int signal_number : cleanup_signals) sigaddset(&set, signal_number);
}

// The state of the slot once no owner is filling it: an owner keeps the
// signals blocked while it fills a slot, so it is not stopped by this
// handler and is done within a few system calls. Gives up after about a
// second rather than hang.
// Block `b` of the registry, or null when it has not been made.
static temp_slot* block_at(int b) {
  return b == 0 ? first_block : extra_blocks[b - 1].load(std::memory_order_acquire);
}

static int settled_state(temp_slot& slot) {
  int state = slot.state.load(std::memory_order_acquire);
  for (int tries = 0; state == slot_claimed && tries < 2000; ++tries) {
    struct timespec pause = {0, 500000};
    nanosleep(&pause, nullptr);
    state = slot.state.load(std::memory_order_acquire);
  }
  return state;
}

// Only async-signal-safe calls: atomics, nanosleep, fstatat, unlinkat.
static void remove_if_live(temp_slot& slot) {
  int state = settled_state(slot);
  if (state != slot_live || !slot.state.compare_exchange_strong(state, slot_cleaning, std::memory_order_acquire))
    return;
  struct stat file;
  if (fstatat(slot.dir_fd, slot.name, &file, AT_SYMLINK_NOFOLLOW) == 0 && file.st_dev == slot.device &&
      file.st_ino == slot.inode)
    unlinkat(slot.dir_fd, slot.name, 0);
  slot.state.store(slot_cleaned, std::memory_order_release);
}

void remove_temporary_files() {
  int saved_errno = errno;
  for (int b = 0; b <= extra_block_count; ++b) {
    temp_slot* block = block_at(b);
    if (block == nullptr) break;
    for (int i = 0; i < temp_slots_per_block; ++i) remove_if_live(block[i]);
  }
  errno = saved_errno;
}

// Ends the program as the signal's default action would: the action is put
// back and the signal, blocked while its handler runs, is unblocked and sent
// again. Only async-signal-safe calls.
static void end_by_signal(int signal_number) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  raise(signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  abort();  // not reached: the unblocked signal ends the program
}

// A file size limit is no signal that a user sends: it gets one line, so the
// exit status is not all that is seen.
static void on_cleanup_signal(int signal_number) {
  remove_temporary_files();
  if (signal_number == SIGXFSZ && size_limit_line_length > 0) {
    ssize_t ignored = write(STDERR_FILENO, size_limit_line, size_limit_line_length);
    (void)ignored;
  }
  int base = signal_exit_base.load(std::memory_order_relaxed);
  if (base < 0) end_by_signal(signal_number);
  _exit(base + signal_number);
}

static bool is_default_action(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

void hold_signal_cleanup() {
  std::lock_guard<std::mutex> lock(holders_mutex);
  if (holders++ > 0) return;
  struct sigaction ours = {};
  ours.sa_handler = on_cleanup_signal;
  fill_cleanup_set(ours.sa_mask);  // one cleanup at a time per thread
  for (int i = 0; i < cleanup_signal_count; ++i) {
    struct sigaction current;
    installed[i] = sigaction(cleanup_signals[i], nullptr, &current) == 0 && is_default_action(current) &&
                   sigaction(cleanup_signals[i], &ours, &previous[i]) == 0;
  }
}

void drop_signal_cleanup() {
  std::lock_guard<std::mutex> lock(holders_mutex);
  if (--holders > 0) return;
  for (int i = 0; i < cleanup_signal_count; ++i) {
    if (!installed[i]) continue;
    installed[i] = false;
    // An action the program set meanwhile is the program's; leave it.
    struct sigaction current;
    if (sigaction(cleanup_signals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == on_cleanup_signal)
      sigaction(cleanup_signals[i], &previous[i], nullptr);
  }
}

void block_cleanup_signals(sigset_t& saved) {
  sigset_t set;
  fill_cleanup_set(set);
  pthread_sigmask(SIG_BLOCK, &set, &saved);
}

void restore_signal_mask(const sigset_t& saved) { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

// A free slot of the block, claimed; -1 when there is none.
static int claim_in_block(temp_slot* block, int b) {
  for (int i = 0; i < temp_slots_per_block; ++i) {
    int expected = slot_free;
    if (block[i].state.compare_exchange_strong(expected, slot_claimed, std::memory_order_acquire))
      return b * temp_slots_per_block + i;
  }
  return -1;
}

// Makes block b unless another thread made it meanwhile; false when memory
// ran out.
static bool make_block(int b) {
  std::lock_guard<std::mutex> lock(blocks_mutex);
  if (extra_blocks[b - 1].load(std::memory_order_acquire) != nullptr) return true;
  temp_slot* block = new (std::nothrow) temp_slot[temp_slots_per_block];
  if (block == nullptr) return false;
  extra_blocks[b - 1].store(block, std::memory_order_release);
  return true;
}

int claim_temp_slot() {
  for (int b = 0; b <= extra_block_count; ++b) {
    temp_slot* block = block_at(b);
    if (block == nullptr) {
      if (!make_block(b)) return -1;
      block = block_at(b);
    }
    int slot = claim_in_block(block, b);
    if (slot >= 0) return slot;
  }
  return -1;
}

static temp_slot& slot_at(int slot) {
  return block_at(slot / temp_slots_per_block)[slot % temp_slots_per_block];
}

void publish_temp_slot(int slot, int dir_fd, const char* name, const struct stat& file) {
  temp_slot& s = slot_at(slot);
  s.dir_fd = dir_fd;
  s.device = file.st_dev;
  s.inode = file.st_ino;
  std::strncpy(s.name, name, sizeof s.name - 1);
  s.name[sizeof s.name - 1] = 0;
  s.state.store(slot_live, std::memory_order_release);
}

bool release_temp_slot(int slot) {
  temp_slot& s = slot_at(slot);
  int state = s.state.load(std::memory_order_acquire);
  while (state == slot_claimed || state == slot_live) {
    if (s.state.compare_exchange_weak(state, slot_free, std::memory_order_release)) return true;
  }
  // A cleaner has the slot: wait for it to finish with the name.
  while (s.state.load(std::memory_order_acquire) == slot_cleaning) {
    struct timespec pause = {0, 100000};
    nanosleep(&pause, nullptr);
  }
  s.state.store(slot_free, std::memory_order_release);
  return false;
}

void set_signal_exit_base(int base) { signal_exit_base.store(base, std::memory_order_relaxed); }

void interrupt_outputs() { interrupted_outputs.store(true, std::memory_order_relaxed); }

bool outputs_interrupted() { return interrupted_outputs.load(std::memory_order_relaxed); }

void report_file_size_limit(const char* program) {
  std::snprintf(size_limit_line, sizeof size_limit_line, "%s: file size limit exceeded (SIGXFSZ)\n", program);
  size_limit_line_length = std::strlen(size_limit_line);
  struct sigaction current;
  if (sigaction(SIGXFSZ, nullptr, &current) != 0 || !is_default_action(current)) return;
  struct sigaction ours = {};
  ours.sa_handler = on_cleanup_signal;
  fill_cleanup_set(ours.sa_mask);
  sigaction(SIGXFSZ, &ours, nullptr);
}

}  // namespace vxlforge
