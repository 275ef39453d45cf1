// Work split between two threads: the terrain's layer fills and colour pass
// run the two halves of their rows at the same time, the second half on a
// helper thread that is started once for a whole generation (or a whole
// program run) and takes its half of every split.
//
//   row_helper                  the helper thread and its hand-over state
//   start_row_helper()          a new helper, or null when the process may
//                               run on one processor only or no thread can
//                               be made (every split then runs on the caller)
//   stop_row_helper(helper)     ends the helper's thread and frees it (null:
//                               nothing)
//   in_two_halves(helper, first, middle, last, work)
//        work(middle, last) offered to the helper and work(first, middle) on
//        the caller's thread, then waits for both. A second half that the
//        helper has not begun by the time the caller's half is done is taken
//        back and done by the caller, so a helper that waits for a core (a
//        loaded machine, a helper still starting) costs the caller only the
//        hand-over. With no helper, or a half empty: work(first, last) on the
//        caller alone.
//
// The halves must write disjoint data and read only what neither writes, so
// the result is the same bytes whichever thread runs which half. A helper
// serves one caller at a time: one generation, never two at once. Starting a
// thread costs about as much as half of one split's work, which is why a
// helper is kept for every split of a run instead of a thread per split.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vxlforge {

struct row_helper {
  enum class stage { idle, offered, running, finished, stopping };
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;  // any change of stage
  stage now = stage::idle;
  void (*run)(const void* work, int first, int last) = nullptr;  // the offered half
  const void* work = nullptr;
  int first = 0, last = 0;
};

row_helper* start_row_helper();
void stop_row_helper(row_helper* helper);

// The hand-over under in_two_halves: offers the half, or takes it back and
// reports whether it did (then the caller runs it).
void offer_half(row_helper& h, void (*run)(const void*, int, int), const void* work, int first, int last);
bool take_back_or_wait(row_helper& h);

template <class Work>
void in_two_halves(row_helper* helper, int first, int middle, int last, const Work& work) {
  if (helper == nullptr || middle <= first || middle >= last) {
    work(first, last);
    return;
  }
  auto run = [](const void* w, int a, int b) { (*static_cast<const Work*>(w))(a, b); };
  offer_half(*helper, run, &work, middle, last);
  work(first, middle);
  if (take_back_or_wait(*helper)) work(middle, last);
}

}  // namespace vxlforge
