#include "threads/row_team.h"

#include "threads/detail/hand_over.h"

#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vxlforge {

// How long a helper or a caller watches for the other before it sleeps.
constexpr auto watch_time = std::chrono::microseconds(50);

// One step of a busy wait: tells the processor so (less power, and the other
// thread of the core runs) without giving the processor away.
static inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeping until the stage changes, and waking the other thread: the futex
// calls themselves on Linux, and their Windows counterparts (WaitOnAddress,
// WakeByAddressSingle) on Windows, so that a sleeping helper wakes as soon
// as it is told to; std::atomic's wait and notify, as libstdc++ builds them,
// can leave a notified thread asleep until a later scheduler tick, and where
// there is no futex (MinGW) can lose a wake.
static_assert(sizeof(std::atomic<int>) == sizeof(int));

static void sleep_while_stage(row_helper& h, int from) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<int*>(&h.now), FUTEX_WAIT_PRIVATE, from, nullptr, nullptr, 0);
#elif defined(_WIN32)
  WaitOnAddress(reinterpret_cast<volatile void*>(&h.now), &from, sizeof from, INFINITE);
#else
  h.now.wait(from, std::memory_order_acquire);
#endif
}

static void wake_other(row_helper& h) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<int*>(&h.now), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#elif defined(_WIN32)
  WakeByAddressSingle(reinterpret_cast<void*>(&h.now));
#else
  h.now.notify_one();
#endif
}

// Waits until h.now is no longer `from`, watching first (for watch_time, or
// not at all), then sleeping; returns the new stage. A helper's own waits
// pass its `resting`, which ends the watching at once when set.
static int wait_while(row_helper& h, int from, bool watch, const std::atomic<bool>* resting = nullptr) {
  if (resting != nullptr && resting->load(std::memory_order_relaxed)) watch = false;
  const auto until = std::chrono::steady_clock::now() + (watch ? watch_time : std::chrono::microseconds(0));
  int s;
  for (int i = 1; (s = h.now.load(std::memory_order_acquire)) == from; ++i) {
    pause();
    if (i % 64 != 0) continue;
    if (std::chrono::steady_clock::now() > until || (resting != nullptr && resting->load(std::memory_order_relaxed)))
      sleep_while_stage(h, from);
  }
  return s;
}

// The processor this thread runs on, -1 where that cannot be known.
static int current_cpu() {
#if defined(__linux__)
  return sched_getcpu();
#else
  return -1;
#endif
}

// The helper's own affinity: the process's processors, less the caller's
// when the two were found on one.
struct helper_cpus {
#if defined(__linux__)
  cpu_set_t allowed;  // what the helper was started with
  bool known = false;
#endif
  int left_out = -1;  // the processor now left out, -1: none
};

// Taken on the caller's thread before a helper starts: the processors the
// process may use, with the caller's own left out from the start. A new
// thread tends to be queued on the processor of the thread that made it,
// behind the caller, which keeps it there while the caller works: in a
// program's first split the last helper of a team started that way began
// up to milliseconds late.
static helper_cpus starting_cpus() {
  helper_cpus c;
#if defined(__linux__)
  c.known = sched_getaffinity(0, sizeof c.allowed, &c.allowed) == 0 && CPU_COUNT(&c.allowed) >= 2;
  const int caller_cpu = current_cpu();
  if (c.known && caller_cpu >= 0 && caller_cpu < CPU_SETSIZE && CPU_ISSET(caller_cpu, &c.allowed)) c.left_out = caller_cpu;
#endif
  return c;
}

// Moves a just-started helper off the caller's processor (starting_cpus).
static void start_off_caller_cpu(std::thread& thread, const helper_cpus& c) {
#if defined(__linux__)
  if (c.left_out < 0) return;
  cpu_set_t others = c.allowed;
  CPU_CLR(c.left_out, &others);
  pthread_setaffinity_np(thread.native_handle(), sizeof others, &others);
#else
  (void)thread;
  (void)c;
#endif
}

static void keep_off_caller_cpu(helper_cpus& c, int caller_cpu) {
#if defined(__linux__)
  if (!c.known || caller_cpu < 0 || caller_cpu >= CPU_SETSIZE || caller_cpu == c.left_out) return;
  if (current_cpu() != caller_cpu || !CPU_ISSET(caller_cpu, &c.allowed)) return;
  cpu_set_t others = c.allowed;
  CPU_CLR(caller_cpu, &others);
  if (sched_setaffinity(0, sizeof others, &others) == 0) c.left_out = caller_cpu;
#else
  (void)c;
  (void)caller_cpu;
#endif
}

// A helper as start_row_team makes it: the team's first helper, which is
// the handle the caller holds, with the team's other helpers. Every helper
// the library starts is one of these (the others with no members of their
// own), so a row_helper* from start_row_team or start_row_helper can always
// be taken as one.
struct helper_team : row_helper {
  row_helper* members[max_team_helpers - 1] = {};
  int member_count = 0;
  helper_cpus cpus;  // the helper thread's own affinity, set before it starts
};

static helper_team& team_of(row_helper& h) { return static_cast<helper_team&>(h); }
static const helper_team& team_of(const row_helper& h) { return static_cast<const helper_team&>(h); }

int team_threads(const row_helper* helper) { return helper == nullptr ? 1 : 2 + team_of(*helper).member_count; }

// The calling thread's place in its team (team_thread): set by a helper as
// it takes a split's pieces, 0 on every other thread.
static thread_local int this_team_thread = 0;

int team_thread() { return this_team_thread; }

static void serve(row_helper* h) {
  helper_cpus& cpus = team_of(*h).cpus;
  for (;;) {
    int s = h->now.load(std::memory_order_acquire);
    while (s == row_helper::idle || s == row_helper::finished || s == row_helper::running)
      s = wait_while(*h, s, h->watch, &h->resting);
    if (s == row_helper::stopping) return;
    if (s == row_helper::offered && h->now.compare_exchange_strong(s, row_helper::running, std::memory_order_acq_rel)) {
      keep_off_caller_cpu(cpus, h->caller_cpu);
      try {
        h->run(h->work, h->first, h->last);
      } catch (...) {  // rethrown in the caller's thread (in_two_halves)
        h->failure = std::current_exception();
      }
      // Stopped meanwhile (only during optional work): stay stopped.
      int running = row_helper::running;
      if (!h->now.compare_exchange_strong(running, row_helper::finished, std::memory_order_acq_rel)) return;
      wake_other(*h);
    }
  }
}

// The processors this process may run on (one system call, unlike counting
// the online processors, which reads files); 0 where that cannot be known.
// A WebAssembly module is built without threads: one, whatever the machine.
static int allowed_processors() {
#if defined(__EMSCRIPTEN__)
  return 1;
#elif defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
  return int(std::thread::hardware_concurrency());
}

static helper_team* start_one(bool watch) {
  helper_team* h = new (std::nothrow) helper_team;
  if (h == nullptr) return nullptr;
  h->watch = watch;
  h->cpus = starting_cpus();
  try {
    h->thread = std::thread(serve, h);
  } catch (const std::system_error&) {
    delete h;
    return nullptr;
  }
  start_off_caller_cpu(h->thread, h->cpus);
  return h;
}

// Stopping is in two steps, so that a team's threads wake and end side by
// side: every one is told first, then each is joined.
static void tell_to_stop(row_helper* h) {
  h->now.store(row_helper::stopping, std::memory_order_release);
  wake_other(*h);
}

static void join_and_free(row_helper* h) {
  h->thread.join();
  delete &team_of(*h);
}

// The helpers start_row_team(helpers) starts where every thread can be made.
static int team_helpers_for(int helpers) {
  const int processors = allowed_processors();
  if (processors == 1 || helpers < 1) return 0;
  if (processors >= 2 && helpers > processors - 1) helpers = processors - 1;
  return helpers > max_team_helpers ? max_team_helpers : helpers;
}

int team_threads_for(int helpers) { return 1 + team_helpers_for(helpers); }

row_helper* start_row_team(int helpers, bool watch) {
  helpers = team_helpers_for(helpers);
  if (helpers == 0) return nullptr;
  helper_team* lead = start_one(watch);
  if (lead == nullptr) return nullptr;
  while (lead->member_count < helpers - 1) {
    helper_team* member = start_one(watch);
    if (member == nullptr) break;  // a smaller team, as many as could be made
    lead->members[lead->member_count++] = member;
  }
  return lead;
}

row_helper* start_row_helper(bool watch) { return start_row_team(1, watch); }

// f(helper) for the team's other helpers, then for the first, which holds
// the team.
template <class F>
static void each_helper(row_helper& lead, const F& f) {
  helper_team& team = team_of(lead);
  for (int i = 0; i < team.member_count; ++i) f(*team.members[i]);
  f(lead);
}

void rest_row_team(row_helper* h) {
  if (h != nullptr) each_helper(*h, [](row_helper& m) { m.resting.store(true, std::memory_order_relaxed); });
}

void release_row_helper(row_helper* h) {
  if (h != nullptr) each_helper(*h, [](row_helper& m) { tell_to_stop(&m); });
}

void stop_row_helper(row_helper* h) {
  if (h == nullptr) return;
  release_row_helper(h);  // again, if it was released before: harmless
  each_helper(*h, [](row_helper& m) { join_and_free(&m); });  // the first last: it holds the team
}

// Settles optional work before a split: drops it if the helper has not begun
// it; returns false while the helper is still at it.
static bool settle_optional(row_helper& h) {
  int s = row_helper::offered;
  if (h.now.compare_exchange_strong(s, row_helper::idle, std::memory_order_acq_rel)) return true;
  if (s == row_helper::running) return false;
  if (s == row_helper::finished) h.now.store(row_helper::idle, std::memory_order_release);
  return true;
}

void rethrow_half_failure(row_helper& h) {
  if (h.failure) std::rethrow_exception(std::exchange(h.failure, nullptr));
}

void offer_optional(row_helper* helper, void (*run)(const void*, int, int), const void* work) {
  if (helper == nullptr) return;
  helper_team& team = team_of(*helper);
  row_helper& h = team.member_count > 0 ? *team.members[team.member_count - 1] : *helper;
  if (!settle_optional(h)) return;
  offer_half(h, run, work, 0, 0);
}

bool offer_half(row_helper& h, void (*run)(const void*, int, int), const void* work, int first, int last) {
  if (!settle_optional(h)) return false;
  h.failure = nullptr;  // optional work's failure, if any, is no split's
  h.run = run;
  h.work = work;
  h.first = first;
  h.last = last;
  h.caller_cpu = current_cpu();
  h.resting.store(false, std::memory_order_relaxed);
  h.now.store(row_helper::offered, std::memory_order_release);
  wake_other(h);
  return true;
}

bool take_back_or_wait(row_helper& h) {
  int s = row_helper::offered;
  if (h.now.compare_exchange_strong(s, row_helper::idle, std::memory_order_acq_rel)) return true;
  while (s != row_helper::finished) s = wait_while(h, s, true);
  h.now.store(row_helper::idle, std::memory_order_release);
  return false;
}

// Deals the pieces into `bands` bands of about equal length.
static void deal_bands(row_chunks& c, int bands) {
  c.bands = bands;
  for (int b = 0; b < bands; ++b) {
    c.band[b].next.store(b * c.count / bands, std::memory_order_relaxed);
    c.band[b].end = (b + 1) * c.count / bands;
  }
}

// Pieces until none is left: the thread's own band first, then the others'
// in turn.
static void take_row_chunks(row_chunks& c, int own) {
  for (int k = 0; k < c.bands; ++k) {
    row_chunks::band_next& b = c.band[(own + k) % c.bands];
    for (int i; (i = b.next.fetch_add(1, std::memory_order_relaxed)) < b.end;) {
      const int a = c.first + i * c.chunk;
      c.run(c.work, a, a + c.chunk < c.last ? a + c.chunk : c.last);
    }
  }
}

// Leaves no piece for anyone to take.
static void take_no_more(row_chunks& c) {
  for (int b = 0; b < c.bands; ++b) c.band[b].next.store(c.band[b].end, std::memory_order_relaxed);
}

// The helpers of a split: the team's, at most one fewer than the pieces
// (the caller takes pieces too), each offered the pieces; false for one
// still busy with optional work.
struct split_helpers {
  row_helper* helper[max_team_helpers];
  bool offered[max_team_helpers];
  int count = 0;
  bool any = false;
};

static split_helpers offer_pieces(row_helper& lead, row_chunks& c) {
  auto helper_part = [](const void* chunks, int band, int) {
    this_team_thread = band;
    take_row_chunks(*static_cast<row_chunks*>(const_cast<void*>(chunks)), band);
  };
  const helper_team& team = team_of(lead);
  const int helpers = team.member_count + 1 < c.count - 1 ? team.member_count + 1 : c.count - 1;
  deal_bands(c, helpers + 1);  // before any helper may take a piece
  split_helpers s;
  for (int i = 0; i < helpers; ++i) {
    row_helper* h = i == 0 ? &lead : team.members[i - 1];
    s.helper[s.count] = h;
    s.offered[s.count] = offer_half(*h, helper_part, &c, i + 1, 0);
    s.any = s.any || s.offered[s.count];
    ++s.count;
  }
  return s;
}

// Waits for each offered helper's piece in hand, if it began.
static void settle_pieces(split_helpers& s) {
  for (int i = 0; i < s.count; ++i)
    if (s.offered[i]) take_back_or_wait(*s.helper[i]);
}

// The caller's place (0) while it runs a split's pieces, also where the
// caller is itself a helper of another team, and its own place again after.
struct as_caller {
  int outer = std::exchange(this_team_thread, 0);
  ~as_caller() { this_team_thread = outer; }
};

void run_row_chunks(row_helper* helper, row_chunks& c) {
  const as_caller caller;
  if (helper == nullptr || c.count < 2) {
    if (c.count > 0) c.run(c.work, c.first, c.last);
    return;
  }
  split_helpers s = offer_pieces(*helper, c);
  if (!s.any) {
    c.run(c.work, c.first, c.last);
    return;
  }
  try {
    take_row_chunks(c, 0);
  } catch (...) {
    take_no_more(c);  // the helpers take no more
    settle_pieces(s);
    for (int i = 0; i < s.count; ++i) s.helper[i]->failure = nullptr;  // the caller's own comes first
    throw;
  }
  settle_pieces(s);
  std::exception_ptr first;
  for (int i = 0; i < s.count; ++i)
    if (s.offered[i] && s.helper[i]->failure && !first) first = std::exchange(s.helper[i]->failure, nullptr);
    else s.helper[i]->failure = nullptr;
  if (first) std::rethrow_exception(first);
}

}  // namespace vxlforge
