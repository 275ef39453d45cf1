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
  int placing = 0;                 // items in their first stage now (may still add batches)
  bool stop = false;               // claim nothing more
  std::vector<block_result> ring;  // result of item i at i % window
  std::vector<char> ready;         // 1 when ring[i % window] holds item i's whole result
  std::vector<size_t> unfinished;  // batches of ring[i % window] not done yet
  std::deque<waiting_batch> batches;  // in item order, oldest first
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
  --state.placing;
}

// One piece of work a worker took: an item's first stage, or a batch.
struct claimed_work {
  bool is_batch = false;
  uint64_t item = 0;
  waiting_batch batch{};
};

// Waits for work: a waiting batch first, then the next item inside the
// window. False when there is none left, or the run stops.
static bool claim(const runner_plan& plan, runner_state& state, claimed_work& taken) {
  uint64_t window = uint64_t(plan.window);
  std::unique_lock<std::mutex> hold(state.lock);
  auto item_free = [&] { return state.next < plan.count && state.next < state.sunk + window; };
  auto all_claimed = [&] { return state.next >= plan.count && state.placing == 0; };
  state.room.wait(hold, [&] { return state.stop || !state.batches.empty() || item_free() || all_claimed(); });
  if (state.stop || interrupted(plan)) return false;
  if (!state.batches.empty()) {
    ++state.handoffs;
    taken = {.is_batch = true, .item = state.batches.front().item, .batch = state.batches.front()};
    state.batches.pop_front();
    ++state.batches_taken;
    return true;
  }
  if (!item_free()) return false;  // all claimed and none can add batches
  ++state.handoffs;
  taken = {.is_batch = false, .item = state.next++};
  ++state.placing;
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

// Runs one batch; the last of an item's batches joins the parts and marks
// the item ready.
static void run_batch(const runner_plan& plan, runner_state& state, const batch_work& later, int worker,
                      const waiting_batch& b) {
  size_t slot = size_t(b.item % uint64_t(plan.window));
  block_result& whole = state.ring[slot];
  block_result part;
  later(worker, whole.later.data() + b.first, b.n, part);
  whole.parts[b.part] = std::move(part);
  bool last;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    last = --state.unfinished[slot] == 0;
  }
  if (!last) return;
  join_parts(whole);
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.ready[slot] = 1;
  }
  state.filled.notify_one();
}

static void work_loop(const runner_plan& plan, runner_state& state, const item_work& work, const batch_work& later,
                      int worker) {
  claimed_work taken;
  while (claim(plan, state, taken)) {
    try {
      if (taken.is_batch) {
        run_batch(plan, state, later, worker, taken.batch);
        continue;
      }
      block_result result;
      work(worker, taken.item, result);
      if (!later) result.later.clear();
      {
        std::lock_guard<std::mutex> hold(state.lock);
        store_item(plan, state, taken.item, result);
      }
    } catch (...) {  // out of memory, say: the calling thread rethrows it
      record_failure(state);
      return;
    }
    // New batches, a ready result, or the last item placed: wake whoever waits.
    state.room.notify_all();
    state.filled.notify_one();
  }
  state.room.notify_all();  // a worker that leaves may be the one the others wait on
}

// Waits up to 100 ms for the next result in order; true when it was taken,
// false on a time-out or when a worker's work failed (state.failure).
static bool take_next(runner_state& state, uint64_t window, block_result& result) {
  std::unique_lock<std::mutex> hold(state.lock);
  size_t slot = size_t(state.sunk % window);
  if (!state.filled.wait_for(hold, std::chrono::milliseconds(100),
                             [&] { return state.ready[slot] != 0 || state.failure; }) ||
      state.ready[slot] == 0)
    return false;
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

// Starts up to plan.jobs workers; fewer when the system runs out of threads
// (or of memory for one), as many as it gives.
static void start_workers(const runner_plan& plan, runner_state& state, const item_work& work,
                          const batch_work& later, std::vector<std::thread>& workers) {
  workers.reserve(size_t(plan.jobs));
  for (int k = 0; k < plan.jobs; ++k) {
    try {
      workers.emplace_back(work_loop, std::cref(plan), std::ref(state), std::cref(work), std::cref(later), k);
    } catch (const std::system_error&) {
      return;
    } catch (const std::bad_alloc&) {
      return;
    }
  }
}

// Takes results in order and sinks them until done, stopped or failed.
static void sink_in_order(const runner_plan& plan, runner_state& state, const item_sink& sink,
                          const idle_hook& idle, run_outcome& outcome) {
  uint64_t window = uint64_t(plan.window);
  block_result result;
  while (outcome.sunk < plan.count && !work_failed(state)) {
    if (interrupted(plan)) {
      outcome.interrupted = true;
      break;
    }
    if (!take_next(state, window, result)) {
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
    if (!go_on) break;
  }
}

// No thread could be started: the calling thread works the items and their
// batches itself, one after another, with the same results.
static run_outcome run_here(const runner_plan& plan, const item_work& work, const item_sink& sink,
                            const idle_hook& idle, const batch_work& later) {
  run_outcome outcome;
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
    for (size_t first = 0; first < seeds && !interrupted(plan); first += size, ++outcome.batches) {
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
  outcome.handoffs += outcome.batches;
  return outcome;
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
  if (workers.empty()) return run_here(used, work, sink, idle, later);

  run_outcome outcome;
  std::exception_ptr failure;
  try {
    sink_in_order(used, state, sink, idle, outcome);
  } catch (...) {  // the sink's own failure: the workers are stopped first
    failure = std::current_exception();
  }
  stop_workers(state);
  for (std::thread& t : workers) t.join();
  if (!failure) failure = state.failure;
  if (failure) std::rethrow_exception(failure);
  outcome.handoffs = state.handoffs;
  outcome.batches = state.batches_taken;
  return outcome;
}

}  // namespace vxlforge
