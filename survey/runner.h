// The parallel runner: works on items 0 .. count - 1 in `jobs` threads and
// hands the results to the calling thread strictly in item order. An item is
// a block of seeds (survey/survey.h), so that the runner's own cost (a lock
// and a wake-up per item) stays small against microseconds of work a seed.
//
//   run_ordered(plan, work, sink, idle, later)
//                         runs until every item is sunk, the sink says stop,
//                         or plan.interrupt is set
//
// Two stages: work(worker, item, result) may leave seeds in result.later for
// a second, costlier stage. The runner then cuts them into batches of at most
// plan.batch seeds (fewer when that gives every job one), and any worker runs
// later(worker, seeds, n, part) on a batch; the item's result is ready once
// all its batches are done, their passed seeds appended in batch order. So
// the hand-offs follow the work: one per block of the first stage, plus one
// per batch of the seeds that reach the second, and a block none of whose
// seeds go on costs one. Workers take waiting batches before new items, the
// oldest first, so the item the sink waits for is finished first.
//
// Each worker thread claims the next unclaimed item, calls work(worker,
// item, result) with its own worker number (0 .. jobs - 1, so a worker can
// own a world and reuse it) and puts the result in a ring of `window` slots.
// The calling thread takes the results out of the ring in item order and
// calls sink(item, result); whatever the sink prints therefore comes out in
// the same order, and with the same bytes, for any number of jobs.
//
// Memory stays flat however many items there are: a worker may claim item i
// only while i < (items sunk) + window, so at most `window` results exist at
// any time. A slow item holds the others back by at most `window` items;
// window = 4 * jobs keeps every thread busy while per-item times vary by a
// factor of a few.
//
// Stopping: when the sink returns false or *interrupt becomes true (set by a
// signal handler), no further item is claimed or sunk; items being worked on
// are finished and thrown away, the threads are joined and run_ordered
// returns. A sink call is never cut short, so whatever it printed is whole.
// idle(sunk) is called in the calling thread after each sink call and at
// least every 100 ms while waiting, for a progress line.
//
// Running out: when the system gives fewer threads than plan.jobs
// (std::system_error from std::thread, under a process limit), the run goes
// on with those it gave, and with none in the calling thread alone, item
// after item: the results and their order are the same. A worker whose work
// or batch work runs out of memory (std::bad_alloc) hands that item or
// batch back, to be done again by another worker before newer work, and
// stops: the run goes on with fewer threads and the same results. When the
// last one runs out too, the threads are joined and the calling thread goes
// on alone from the first item not sunk, its first stage and batches done
// again (run_outcome counts the threads started and those that stopped, for
// the caller to say so); memory running out there is the run's failure. Any
// other exception that escapes work, or one that escapes the sink, stops the
// run as the sink's false does; once every thread is joined, run_ordered
// rethrows it in the calling thread. Work done again must therefore give the
// same result: it may have been cut off part way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "facts/query.h"

namespace vxlforge {

// The result of one item: a block of seeds, of which only the passing ones
// are kept.
struct block_result {
  std::vector<ranked_facts> passed;  // the passing seeds' facts and survey positions, in order
  uint64_t seeds = 0;                // seeds the block surveyed
  uint64_t counted = 0;              // passing seeds only counted, not kept (a count is all that is printed)
  std::string error;                 // not empty: the work failed and the survey stops
  std::vector<ranked_facts> later;   // seeds for the second stage (emptied once they are done)
  std::vector<block_result> parts;   // the runner's: one result per batch of `later`
};

struct runner_plan {
  uint64_t count = 0;                          // items 0 .. count - 1
  int jobs = 1;                                // worker threads, at least 1
  int window = 4;                              // results in flight, at least jobs
  int batch = 4;                               // second-stage seeds per hand-off, at most
  const std::atomic<bool>* interrupt = nullptr;  // set to stop early (may be null)
};

struct run_outcome {
  uint64_t sunk = 0;         // items handed to the sink
  bool interrupted = false;  // *interrupt stopped the run
  uint64_t handoffs = 0;     // pieces of work taken by a thread: items and batches (again when handed back)
  uint64_t batches = 0;      // of them, second-stage batches
  int threads = 0;           // worker threads started (0: the calling thread did the work)
  int retired = 0;           // of them, those that ran out of memory and left the work to the others
};

using item_work = std::function<void(int worker, uint64_t item, block_result& result)>;
using item_sink = std::function<bool(uint64_t item, block_result& result)>;
using idle_hook = std::function<void(uint64_t sunk)>;
using batch_work = std::function<void(int worker, const ranked_facts* seeds, size_t n, block_result& part)>;

run_outcome run_ordered(const runner_plan& plan, const item_work& work, const item_sink& sink,
                        const idle_hook& idle, const batch_work& later = {});

}  // namespace vxlforge
