#include "survey/runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vxlforge {

// A second-stage batch waiting for a worker: seeds first .. first + n - 1 of
// the `later` list of item `item`, whose result goes to parts[part].
struct waiting_batch {
  uint64_t item;
  size_t first, n, part;
};

// What the workers and the calling thread share; every field but the ring's
// contents is guarded by `lock`, and a slot belongs to whoever the `ready`
// flag says: the workers while 0, the calling thread while 1. While an
// item's batches run, its slot's `later` list is only read, and each batch
// writes its own element of `parts`.
struct runner_state {
  std::mutex lock;
  std::condition_variable room;    // a worker may claim: sunk moved on, a batch waits, or stop
  std::condition_variable filled;  // a result is ready
  uint64_t next = 0;               // first unclaimed item
  uint64_t sunk = 0;               // items handed to the sink
  int busy = 0;                    // pieces of work being done now (may still add batches or be handed back)
  bool stop = false;               // claim nothing more
  std::deque<uint64_t> returned;   // items handed back by workers that ran out of memory, in order
  int working = 0;                 // workers started that have not run out of memory
  int retired = 0;                 // workers that ran out of memory and stopped
  int alive = 0;                   // worker threads started (or starting) that have not left work_loop
  bool starved = false;            // the last worker ran out of memory too: the calling thread goes on
  std::vector<block_result> ring;  // result of item i at i % window
  std::vector<char> ready;         // 1 when ring[i % window] holds item i's whole result
  std::vector<size_t> unfinished;  // batches of ring[i % window] not done yet
  std::deque<waiting_batch> batches;  // in item and batch order, oldest first
  uint64_t handoffs = 0;           // items and batches taken
  uint64_t batches_taken = 0;      // batches taken
  std::exception_ptr failure;      // what the first failed work threw; the run stops
};

static bool interrupted(const runner_plan& plan) {
  return plan.interrupt != nullptr && plan.interrupt->load();
}

// Moves the batches' seeds into the item's passed list, in order; the first
// batch error is the item's.
static void join_parts(block_result& result) {
  for (block_result& part : result.parts) {
    result.passed.insert(result.passed.end(), part.passed.begin(), part.passed.end());
    if (result.error.empty()) result.error = part.error;
  }
  result.parts.clear();
  result.later.clear();
}

// Seeds per batch: at most plan.batch, and fewer when there are too few
// seeds to give every job a batch.
static size_t batch_size(const runner_plan& plan, size_t seeds) {
  size_t even = (seeds + size_t(plan.jobs) - 1) / size_t(plan.jobs);
  size_t limit = plan.batch < 1 ? 1 : size_t(plan.batch);
  return even < 1 ? 1 : even > limit ? limit : even;
}

// Stores a finished first stage: ready at once, or its batches queued.
// Called with `lock` held.
static void store_item(const runner_plan& plan, runner_state& state, uint64_t item, block_result& result) {
  size_t slot = size_t(item % uint64_t(plan.window));
  size_t seeds = result.later.size(), size = batch_size(plan, seeds);
  size_t count = seeds == 0 ? 0 : (seeds + size - 1) / size;
  result.parts.assign(count, block_result{});
  state.ring[slot] = std::move(result);
  state.unfinished[slot] = count;
  for (size_t k = 0; k < count; ++k)
    state.batches.push_back({item, k * size, k + 1 < count ? size : seeds - k * size, k});
  if (count == 0) state.ready[slot] = 1;
}

// One piece of work a worker took: an item's first stage, or a batch.
struct claimed_work {
  bool is_batch = false;
  uint64_t item = 0;
  waiting_batch batch{};
};

// Waits for work: the oldest of a waiting batch and a handed-back item
// first, then the next item inside the window. False when there is none
// left (every item claimed, and nothing being done that could add a batch
// or be handed back), or the run stops.
static bool claim(const runner_plan& plan, runner_state& state, claimed_work& taken) {
  uint64_t window = uint64_t(plan.window);
  std::unique_lock<std::mutex> hold(state.lock);
  auto item_free = [&] { return state.next < plan.count && state.next < state.sunk + window; };
  auto all_claimed = [&] { return state.next >= plan.count && state.busy == 0; };
  state.room.wait(hold, [&] {
    return state.stop || !state.batches.empty() || !state.returned.empty() || item_free() || all_claimed();
  });
  if (state.stop || interrupted(plan)) return false;
  bool returned_first =
      !state.returned.empty() && (state.batches.empty() || state.returned.front() <= state.batches.front().item);
  if (returned_first) {
    taken = {.is_batch = false, .item = state.returned.front()};
    state.returned.pop_front();
  } else if (!state.batches.empty()) {
    taken = {.is_batch = true, .item = state.batches.front().item, .batch = state.batches.front()};
    state.batches.pop_front();
    ++state.batches_taken;
  } else if (item_free()) {
    taken = {.is_batch = false, .item = state.next++};
  } else {
    return false;  // all claimed and nothing being done
  }
  ++state.handoffs;
  ++state.busy;
  return true;
}

// Work that ran out of memory: unless this is the last worker, the item or
// batch goes back to the others, in order, and this worker stops (the memory
// it could not have is another thread's); true when it did. The last
// worker's failure is the run's, and marks the run starved.
static bool hand_back(runner_state& state, const claimed_work& taken) {
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.working <= 1) {
      state.starved = true;
      return false;
    }
    --state.working;
    ++state.retired;
    --state.busy;
    if (taken.is_batch) {
      const waiting_batch& b = taken.batch;
      auto later_one = [&](const waiting_batch& w) { return w.item > b.item || (w.item == b.item && w.part > b.part); };
      state.batches.insert(std::find_if(state.batches.begin(), state.batches.end(), later_one), b);
    } else {
      state.returned.insert(std::upper_bound(state.returned.begin(), state.returned.end(), taken.item), taken.item);
    }
  }
  state.room.notify_all();
  return true;
}

static void record_failure(runner_state& state) {
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (!state.failure) state.failure = std::current_exception();
    state.stop = true;
  }
  state.room.notify_all();
  state.filled.notify_one();
}

// The seeds of a waiting batch, in its item's slot.
static const ranked_facts* batch_seeds(const runner_plan& plan, runner_state& state, const waiting_batch& b) {
  return state.ring[size_t(b.item % uint64_t(plan.window))].later.data() + b.first;
}

// Stores a finished batch; the last of an item's batches joins the parts and
// marks the item ready.
static void store_batch(const runner_plan& plan, runner_state& state, const waiting_batch& b, block_result& part) {
  size_t slot = size_t(b.item % uint64_t(plan.window));
  block_result& whole = state.ring[slot];
  whole.parts[b.part] = std::move(part);
  bool last;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    last = --state.unfinished[slot] == 0;
    --state.busy;
  }
  if (!last) return;
  join_parts(whole);
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.ready[slot] = 1;
  }
  state.filled.notify_one();
}

// Does one piece of work and stores its result; false when its work ran out
// of memory and was handed back, and the worker is to stop.
static bool do_work(const runner_plan& plan, runner_state& state, const item_work& work, const batch_work& later,
                    int worker, const claimed_work& taken) {
  block_result result;
  try {
    if (taken.is_batch) later(worker, batch_seeds(plan, state, taken.batch), taken.batch.n, result);
    else work(worker, taken.item, result);
  } catch (const std::bad_alloc&) {
    if (hand_back(state, taken)) return false;
    throw;
  }
  if (taken.is_batch) {
    store_batch(plan, state, taken.batch, result);
    return true;
  }
  if (!later) result.later.clear();
  std::lock_guard<std::mutex> hold(state.lock);
  store_item(plan, state, taken.item, result);
  --state.busy;
  return true;
}

// The end of a worker thread, on every way out of work_loop: the calling
// thread learns when none is left to do what is still waiting.
static void leave(runner_state& state) {
  {
    std::lock_guard<std::mutex> hold(state.lock);
    --state.alive;
  }
  state.room.notify_all();  // a worker that leaves may be the one the others wait on
  state.filled.notify_one();
}

static void work_loop(const runner_plan& plan, runner_state& state, const item_work& work, const batch_work& later,
                      int worker) {
  claimed_work taken;
  while (claim(plan, state, taken)) {
    try {
      if (!do_work(plan, state, work, later, worker, taken)) return leave(state);
    } catch (...) {  // the calling thread rethrows it (or, starved, goes on alone)
      record_failure(state);
      return leave(state);
    }
    // New batches, a ready result, or the last piece done: wake whoever waits.
    state.room.notify_all();
    state.filled.notify_one();
  }
  leave(state);
}

// Waits up to 100 ms for the next result in order; true when it was taken,
// false on a time-out or when a worker's work failed (state.failure). When
// the result is not there and no worker is left to make it (the last ones
// handed their work back counting on a worker that then could not be
// started), the run is starved: the calling thread goes on alone. Workers
// that left because the run was interrupted leave nothing starved.
static bool take_next(const runner_plan& plan, runner_state& state, uint64_t window, block_result& result) {
  std::unique_lock<std::mutex> hold(state.lock);
  size_t slot = size_t(state.sunk % window);
  if (!state.filled.wait_for(hold, std::chrono::milliseconds(100),
                             [&] { return state.ready[slot] != 0 || state.failure || state.alive == 0; }) ||
      state.ready[slot] == 0) {
    if (state.ready[slot] == 0 && state.alive == 0 && !state.failure && !interrupted(plan)) state.starved = true;
    return false;
  }
  result = std::move(state.ring[slot]);
  state.ready[slot] = 0;
  return true;
}

static void stop_workers(runner_state& state) {
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.stop = true;
  }
  state.room.notify_all();
}

static bool work_failed(runner_state& state) {
  std::lock_guard<std::mutex> hold(state.lock);
  return state.failure != nullptr;
}

static bool run_starved(runner_state& state) {
  std::lock_guard<std::mutex> hold(state.lock);
  return state.starved;
}

// A worker that could not be started after all.
static void stop_counting(runner_state& state) {
  std::lock_guard<std::mutex> hold(state.lock);
  --state.working;
  --state.alive;
}

// Starts up to plan.jobs workers; fewer when the system runs out of threads
// (or of memory for one), as many as it gives.
static void start_workers(const runner_plan& plan, runner_state& state, const item_work& work,
                          const batch_work& later, std::vector<std::thread>& workers) {
  workers.reserve(size_t(plan.jobs));
  for (int k = 0; k < plan.jobs; ++k) {
    {
      std::lock_guard<std::mutex> hold(state.lock);
      ++state.working;  // counted before it starts, so that it can be the last
      ++state.alive;
    }
    try {
      workers.emplace_back(work_loop, std::cref(plan), std::ref(state), std::cref(work), std::cref(later), k);
    } catch (const std::system_error&) {
      stop_counting(state);
      return;
    } catch (const std::bad_alloc&) {
      stop_counting(state);
      return;
    }
  }
}

// Takes results in order and sinks them until done, stopped or failed;
// true when it ended because a worker's work failed.
static bool sink_in_order(const runner_plan& plan, runner_state& state, const item_sink& sink,
                          const idle_hook& idle, run_outcome& outcome) {
  uint64_t window = uint64_t(plan.window);
  block_result result;
  while (outcome.sunk < plan.count && !work_failed(state) && !run_starved(state)) {
    if (interrupted(plan)) {
      outcome.interrupted = true;
      break;
    }
    if (!take_next(plan, state, window, result)) {
      if (idle) idle(outcome.sunk);
      continue;
    }
    if (interrupted(plan)) {  // the result may be a write the interrupt cut short
      outcome.interrupted = true;
      break;
    }
    bool go_on = sink(outcome.sunk, result);
    {
      std::lock_guard<std::mutex> hold(state.lock);
      state.sunk = ++outcome.sunk;
    }
    state.room.notify_all();
    if (idle) idle(outcome.sunk);
    if (!go_on) return false;
  }
  return outcome.sunk < plan.count && !outcome.interrupted;
}

// No thread could be started, or the last one ran out of memory: the
// calling thread works the items from outcome.sunk on and their batches
// itself, one after another, with the same results.
static void run_here(const runner_plan& plan, const item_work& work, const item_sink& sink, const idle_hook& idle,
                     const batch_work& later, run_outcome& outcome) {
  while (outcome.sunk < plan.count) {
    if (interrupted(plan)) {
      outcome.interrupted = true;
      break;
    }
    block_result result;
    work(0, outcome.sunk, result);
    ++outcome.handoffs;
    if (!later) result.later.clear();
    size_t seeds = result.later.size(), size = batch_size(plan, seeds);
    for (size_t first = 0; first < seeds && !interrupted(plan); first += size, ++outcome.batches, ++outcome.handoffs) {
      result.parts.emplace_back();
      later(0, result.later.data() + first, std::min(size, seeds - first), result.parts.back());
    }
    join_parts(result);
    if (interrupted(plan)) {
      outcome.interrupted = true;
      break;
    }
    bool go_on = sink(outcome.sunk, result);
    ++outcome.sunk;
    if (idle) idle(outcome.sunk);
    if (!go_on) break;
  }
}

run_outcome run_ordered(const runner_plan& plan, const item_work& work, const item_sink& sink,
                        const idle_hook& idle, const batch_work& later) {
  runner_state state;
  runner_plan used = plan;
  used.window = plan.window < plan.jobs ? plan.jobs : plan.window;
  state.ring.resize(size_t(used.window));
  state.ready.assign(size_t(used.window), 0);
  state.unfinished.assign(size_t(used.window), 0);
  std::vector<std::thread> workers;
  start_workers(used, state, work, later, workers);
  run_outcome outcome;
  if (workers.empty()) {
    run_here(used, work, sink, idle, later, outcome);
    return outcome;
  }

  outcome.threads = int(workers.size());
  std::exception_ptr failure;
  bool cut_short = false;
  try {
    cut_short = sink_in_order(used, state, sink, idle, outcome);
  } catch (...) {  // the sink's own failure: the workers are stopped first
    failure = std::current_exception();
  }
  stop_workers(state);
  for (std::thread& t : workers) t.join();
  outcome.retired = state.retired;
  outcome.handoffs = state.handoffs;
  outcome.batches = state.batches_taken;
  // Every worker ran out of memory: their threads and what they held are
  // gone now, and the calling thread carries on alone, unless the run had
  // ended already.
  if (!failure && state.starved) {
    outcome.retired = outcome.threads;
    if (cut_short) run_here(used, work, sink, idle, later, outcome);
    return outcome;
  }
  if (!failure) failure = state.failure;
  if (failure) std::rethrow_exception(failure);
  return outcome;
}

}  // namespace vxlforge
