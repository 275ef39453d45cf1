#include "survey/runner.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vxlforge {

// What the workers and the calling thread share; every field but the ring's
// contents is guarded by `lock`, and a slot belongs to whoever the `ready`
// flag says: the claiming worker while 0, the calling thread while 1.
struct runner_state {
  std::mutex lock;
  std::condition_variable room;    // a worker may claim: sunk moved on, or stop
  std::condition_variable filled;  // a result is ready
  uint64_t next = 0;               // first unclaimed item
  uint64_t sunk = 0;               // items handed to the sink
  bool stop = false;               // claim nothing more
  std::vector<uint64_t> returned;  // items handed back by workers that ran out of memory, to claim first
  int working = 0;                 // workers still claiming items
  int retired = 0;                 // workers that ran out of memory and stopped
  bool starved = false;            // the last worker ran out of memory too: the calling thread goes on
  std::vector<block_result> ring;   // result of item i at i % window
  std::vector<char> ready;         // 1 when ring[i % window] holds item i's result
  std::exception_ptr failure;      // what the first failed work threw; the run stops
};

static bool interrupted(const runner_plan& plan) {
  return plan.interrupt != nullptr && plan.interrupt->load();
}

// The next item for a worker: a handed-back one first, else the next in
// order while it is within the window; false when the worker is to stop.
// A worker with nothing to claim waits (until the run stops) rather than
// ends: another worker may still hand an item back.
static bool claim(const runner_plan& plan, runner_state& state, uint64_t& item) {
  uint64_t window = uint64_t(plan.window);
  std::unique_lock<std::mutex> hold(state.lock);
  state.room.wait(hold, [&] {
    return state.stop || !state.returned.empty() || (state.next < plan.count && state.next < state.sunk + window);
  });
  if (state.stop || interrupted(plan)) return false;
  if (!state.returned.empty()) {
    item = state.returned.back();
    state.returned.pop_back();
  } else {
    item = state.next++;
  }
  return true;
}

// Work that ran out of memory: unless this is the last worker, the item goes
// back to the others and this worker stops (the memory it could not have is
// another thread's); true when it did. The last worker's failure is the run's.
static bool hand_back(runner_state& state, uint64_t item) {
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.working <= 1) return false;
    --state.working;
    ++state.retired;
    state.returned.push_back(item);
  }
  state.room.notify_all();
  return true;
}

static void work_loop(const runner_plan& plan, runner_state& state, const item_work& work, int worker) {
  uint64_t window = uint64_t(plan.window);
  uint64_t item;
  while (claim(plan, state, item)) {
    block_result result;
    try {
      try {
        work(worker, item, result);
      } catch (const std::bad_alloc&) {
        if (hand_back(state, item)) return;
        std::lock_guard<std::mutex> hold(state.lock);
        state.starved = true;
        throw;
      }
    } catch (...) {  // the calling thread rethrows it (or, starved, goes on alone)
      {
        std::lock_guard<std::mutex> hold(state.lock);
        if (!state.failure) state.failure = std::current_exception();
        state.stop = true;
      }
      state.room.notify_all();
      state.filled.notify_one();
      return;
    }
    {
      std::lock_guard<std::mutex> hold(state.lock);
      state.ring[item % window] = std::move(result);
      state.ready[item % window] = 1;
    }
    state.filled.notify_one();
  }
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
                          std::vector<std::thread>& workers) {
  workers.reserve(size_t(plan.jobs));
  for (int k = 0; k < plan.jobs; ++k) {
    try {
      {
        std::lock_guard<std::mutex> hold(state.lock);
        ++state.working;  // counted before it starts, so that it can be the last
      }
      workers.emplace_back(work_loop, std::cref(plan), std::ref(state), std::cref(work), k);
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> hold(state.lock);
      --state.working;
      return;
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> hold(state.lock);
      --state.working;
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

// No thread could be started, or the last one ran out of memory: the
// calling thread works the items from outcome.sunk on itself, one after
// another, with the same results.
static void run_here(const runner_plan& plan, const item_work& work, const item_sink& sink, const idle_hook& idle,
                     run_outcome& outcome) {
  while (outcome.sunk < plan.count) {
    if (interrupted(plan)) {
      outcome.interrupted = true;
      break;
    }
    block_result result;
    work(0, outcome.sunk, result);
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
                        const idle_hook& idle) {
  runner_state state;
  runner_plan used = plan;
  used.window = plan.window < plan.jobs ? plan.jobs : plan.window;
  state.ring.resize(size_t(used.window));
  state.ready.assign(size_t(used.window), 0);
  std::vector<std::thread> workers;
  start_workers(used, state, work, workers);
  run_outcome outcome;
  if (workers.empty()) {
    run_here(used, work, sink, idle, outcome);
    return outcome;
  }

  outcome.threads = int(workers.size());
  std::exception_ptr failure;
  try {
    sink_in_order(used, state, sink, idle, outcome);
  } catch (...) {  // the sink's own failure: the workers are stopped first
    failure = std::current_exception();
  }
  stop_workers(state);
  for (std::thread& t : workers) t.join();
  outcome.retired = state.retired;
  // Every worker ran out of memory: their threads and what they held are
  // gone now, and the calling thread carries on alone.
  if (!failure && state.starved && !outcome.interrupted) {
    outcome.retired = outcome.threads;
    run_here(used, work, sink, idle, outcome);
    return outcome;
  }
  if (!failure) failure = state.failure;
  if (failure) std::rethrow_exception(failure);
  return outcome;
}

}  // namespace vxlforge
