#include "files/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "cli/exit_codes.h"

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

// The registry (see the header for why it is process-wide).
static temp_slot slots[max_temp_slots];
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
void remove_temporary_files() {
  int saved_errno = errno;
  for (temp_slot& slot : slots) {
    int state = settled_state(slot);
    if (state != slot_live || !slot.state.compare_exchange_strong(state, slot_cleaning, std::memory_order_acquire))
      continue;
    struct stat file;
    if (fstatat(slot.dir_fd, slot.name, &file, AT_SYMLINK_NOFOLLOW) == 0 && file.st_dev == slot.device &&
        file.st_ino == slot.inode)
      unlinkat(slot.dir_fd, slot.name, 0);
    slot.state.store(slot_cleaned, std::memory_order_release);
  }
  errno = saved_errno;
}

static void on_cleanup_signal(int signal_number) {
  remove_temporary_files();
  _exit(exit_on_signal(signal_number));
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

int claim_temp_slot() {
  for (int i = 0; i < max_temp_slots; ++i) {
    int expected = slot_free;
    if (slots[i].state.compare_exchange_strong(expected, slot_claimed, std::memory_order_acquire)) return i;
  }
  return -1;
}

void publish_temp_slot(int slot, int dir_fd, const char* name, const struct stat& file) {
  temp_slot& s = slots[slot];
  s.dir_fd = dir_fd;
  s.device = file.st_dev;
  s.inode = file.st_ino;
  std::strncpy(s.name, name, sizeof s.name - 1);
  s.name[sizeof s.name - 1] = 0;
  s.state.store(slot_live, std::memory_order_release);
}

bool release_temp_slot(int slot) {
  temp_slot& s = slots[slot];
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

}  // namespace vxlforge
