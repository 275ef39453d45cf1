// Work split between threads: the terrain's layer fills and row passes and
// the encoder run pieces of their rows at the same time, on the caller's
// thread and on helper threads that are started once for a whole
// generation (or a whole program run) and take their share of every split.
//
//   row_helper                  a helper thread and its hand-over state
//   start_row_helper(watch)     a new helper, or null when the process may
//                               run on one processor only or no thread can
//                               be made (every split then runs on the caller);
//                               watch: between splits it watches for the next
//                               one before it sleeps (see below)
//   start_row_team(n, watch)    the same with n helpers (at most
//                               max_team_helpers, and at most one fewer than
//                               the processors the process may use): one
//                               handle for all of them, which every call
//                               below takes as it takes a single helper;
//                               start_row_helper(watch) is a team of one.
//                               Fewer helpers where no more threads could be
//                               made.
//   stop_row_helper(helper)     ends the helper's threads and frees it (null:
//                               nothing)
//   release_row_helper(helper)  tells the helper's threads to end without
//                               waiting for them, for a caller that has no
//                               more splits for it and other things to do
//                               meanwhile (a program's last file flushes):
//                               they end side by side with it. The handle
//                               then goes to stop_row_helper only, which
//                               joins them (null: nothing)
//   in_row_chunks(helper, first, last, chunk, work)
//        work(a, b) over first .. last - 1 in pieces of `chunk` rows, taken
//        one at a time by the caller and every helper of the team until
//        none is left, then waits for the helpers' pieces in hand. The
//        pieces are dealt in bands, one to each thread and always the same
//        one (the caller the first band, the team's n-th helper the band
//        after n), so that the rows a thread wrote in one split are in its
//        own cache when it reads them in the next; a thread whose band is
//        done takes what is left of the others'. A helper that begins late
//        (a loaded machine, a helper still waking up) only takes fewer
//        pieces: the caller never waits for more than the one piece each
//        helper is at.
//        For work whose rows can be cut anywhere (whole lattice cells or
//        blocks are the work's own affair: `chunk` is then a multiple of
//        them). With no helper free (none, or all busy with optional work):
//        work(first, last) on the caller alone.
//   team_threads_for(n)
//        the threads of a team that start_row_team(n) would start, with the
//        caller: 1 where the process may run on one processor only, else at
//        most n + 1 (fewer where no more threads can be made)
//   team_threads(helper)
//        the threads a split of the team may run on: the caller and every
//        helper (1 for null)
//   team_thread()
//        which of them the calling thread is while it runs a piece of a
//        split: 0 for the caller (and outside any split), 1 .. helpers for
//        the team's helpers, the same one in every split; for work that
//        keeps scratch of its own for each thread
//   rest_row_team(helper)
//        tells a watching team that the caller has no split for it for a
//        while (the towers, before the encoding): its helpers sleep at once
//        instead of watching, until the next split (null: nothing). A team
//        also rests from its start until its first split.
//   offer_optional(helper, run, work)
//        run(work, 0, 0) on a helper of the team (the last, so that the
//        first stays free for the next split) when it gets to it before the
//        next split: work that may be left undone (a hint, such as faulting
//        memory in ahead of use). The next split drops it if the helper has
//        not begun it, and goes on without that helper while it is still at
//        it. `work` must stay valid until the next split or stop_row_helper.
//
// Beneath these, the hand-over of one piece to one helper, and a split in
// two halves built on it, are internal (threads/detail/hand_over.h).
//
// The pieces must write disjoint data and read only what none writes, so
// the result is the same bytes whichever thread runs which piece. An
// exception from any piece (std::bad_alloc when memory runs out) waits for
// the other threads' pieces in hand and is then rethrown in the caller's
// thread, so that it can be reported there instead of ending the program. A
// helper serves one caller at a time: one generation, never two at once.
// Starting a thread costs about as much as half of one split's work, which
// is why helpers are kept for every split of a run instead of threads per
// split.
// A helper starts off the processor of the thread that starts it (a new
// thread is queued there, behind its maker, until the scheduler balances
// the load), and a helper that finds itself on the caller's processor when
// it takes a split (the scheduler tends to wake it there, where the two
// then take turns instead of running side by side) moves off it: on Linux
// it leaves the caller's processor out of its own affinity, within the
// processors the process may use, until the caller moves.
// A watching helper looks for the next split for about 50 microseconds
// after each one (most gaps between one generation's splits are shorter)
// before it sleeps until it is offered one or stopped: a program that makes
// one map at a time takes most splits at once that way, and its helpers do
// not spin through the longer stretches the caller works alone (the towers,
// the file's hand-over). A helper
// that does not watch sleeps at once and costs no processor time between
// splits, which is what a library caller gets (many generations at a time
// must not spin on each other's cores); the caller's own waits for a piece
// a helper has begun always watch first.
#pragma once

#include <atomic>
#include <exception>
#include <thread>

namespace vxlforge {

struct row_helper {
  // idle -> offered (the caller) -> running (the helper takes it) -> finished
  // (the helper) -> idle (the caller); offered -> idle when the caller takes
  // the half back; stopping ends the helper.
  enum stage : int { idle, offered, running, finished, stopping };
  std::thread thread;
  std::atomic<int> now{idle};
  bool watch = false;  // the helper watches for the next split before it sleeps
  // The caller has no split for the helper for a while (rest_row_team; and
  // before its first split): a watching helper sleeps at once.
  std::atomic<bool> resting{true};
  void (*run)(const void* work, int first, int last) = nullptr;  // the offered half, set while idle
  const void* work = nullptr;
  int first = 0, last = 0;
  std::exception_ptr failure;  // what the helper's half of this split threw
  int caller_cpu = -1;  // the processor the caller offered the last split from (-1: unknown)
};

// The most helpers a team has (start_row_team).
constexpr int max_team_helpers = 7;

row_helper* start_row_helper(bool watch = false);
row_helper* start_row_team(int helpers, bool watch = false);
void release_row_helper(row_helper* helper);
void stop_row_helper(row_helper* helper);

void offer_optional(row_helper* helper, void (*run)(const void*, int, int), const void* work);

void rest_row_team(row_helper* helper);
int team_threads_for(int helpers);
int team_threads(const row_helper* helper);
int team_thread();

// The shared state of one in_row_chunks: the next piece to take of each
// band (a line of its own, so that a thread's claims in its own band do not
// move the others' counters between caches), and where each band ends.
struct row_chunks {
  struct alignas(64) band_next {
    std::atomic<int> next{0};
    int end = 0;
  };
  band_next band[max_team_helpers + 1];
  int bands = 1;
  int first = 0, last = 0, chunk = 1, count = 0;
  void (*run)(const void* work, int first, int last) = nullptr;
  const void* work = nullptr;
};

void run_row_chunks(row_helper* helper, row_chunks& c);

template <class Work>
void in_row_chunks(row_helper* helper, int first, int last, int chunk, const Work& work) {
  row_chunks c;
  c.first = first;
  c.last = last;
  c.chunk = chunk;
  c.count = last > first ? (last - first + chunk - 1) / chunk : 0;
  c.run = [](const void* w, int a, int b) { (*static_cast<const Work*>(w))(a, b); };
  c.work = &work;
  run_row_chunks(helper, c);
}

}  // namespace vxlforge
