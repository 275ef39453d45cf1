/*
 * Passes one half at a time to the helper through `now`, which `lock` guards: idle, offered,
 * running, finished, then idle again, or from offered straight to idle when the caller takes the
 * half back. Both sides wait on one condition variable, each for its own stages. An offer_half
 * needs its take_back_or_wait before the next offer or the stop.
 */
#include "world/row_halves.h"

#include <new>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vxlforge {

// Whether this process may run on more than one processor: one system call,
// unlike counting the online processors, which reads files.
static bool may_use_two_processors() {
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed) >= 2;
#endif
  // An unknown count is reported as 0 and passes as more than one.
  return std::thread::hardware_concurrency() != 1;
}

static void serve(row_helper* h) {
  std::unique_lock<std::mutex> held(h->lock);
  for (;;) {
    h->changed.wait(held, [h] { return h->now == row_helper::stage::offered || h->now == row_helper::stage::stopping; });
    if (h->now == row_helper::stage::stopping) return;
    h->now = row_helper::stage::running;
    // Unlocked during the work, so that the caller can reach its own wait meanwhile.
    held.unlock();
    h->run(h->work, h->first, h->last);
    held.lock();
    h->now = row_helper::stage::finished;
    h->changed.notify_all();
  }
}

row_helper* start_row_helper() {
  if (!may_use_two_processors()) return nullptr;
  row_helper* h = new (std::nothrow) row_helper;
  if (h == nullptr) return nullptr;
  try {
    h->thread = std::thread(serve, h);
  } catch (const std::system_error&) {
    delete h;
    return nullptr;
  }
  return h;
}

void stop_row_helper(row_helper* h) {
  if (h == nullptr) return;
  {
    std::lock_guard<std::mutex> held(h->lock);
    h->now = row_helper::stage::stopping;
  }
  h->changed.notify_all();
  // serve uses *h until it returns, so the join must precede the delete.
  h->thread.join();
  delete h;
}

void offer_half(row_helper& h, void (*run)(const void*, int, int), const void* work, int first, int last) {
  {
    std::lock_guard<std::mutex> held(h.lock);
    h.run = run;
    h.work = work;
    h.first = first;
    h.last = last;
    h.now = row_helper::stage::offered;
  }
  h.changed.notify_all();
}

bool take_back_or_wait(row_helper& h) {
  std::unique_lock<std::mutex> held(h.lock);
  if (h.now == row_helper::stage::offered) {
    // Leaving offered under the lock keeps serve's wait condition false, so the half cannot run
    // twice.
    h.now = row_helper::stage::idle;
    return true;
  }
  h.changed.wait(held, [&h] { return h.now == row_helper::stage::finished; });
  h.now = row_helper::stage::idle;
  return false;
}

}  // namespace vxlforge
