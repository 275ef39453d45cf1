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
  std::vector<block_result> ring;   // result of item i at i % window
  std::vector<char> ready;         // 1 when ring[i % window] holds item i's result
  std::exception_ptr failure;      // what the first failed work threw; the run stops
};

static bool interrupted(const runner_plan& plan) {
  return plan.interrupt != nullptr && plan.interrupt->load();
}

static void work_loop(const runner_plan& plan, runner_state& state, const item_work& work, int worker) {
  uint64_t window = uint64_t(plan.window);
  for (;;) {
    uint64_t item;
    {
      std::unique_lock<std::mutex> hold(state.lock);
      state.room.wait(hold, [&] { return state.stop || state.next >= plan.count || state.next < state.sunk + window; });
      if (state.stop || state.next >= plan.count || interrupted(plan)) return;
      item = state.next++;
    }
    block_result result;
    try {
      work(worker, item, result);
    } catch (...) {  // out of memory, say: the calling thread rethrows it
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
      workers.emplace_back(work_loop, std::cref(plan), std::ref(state), std::cref(work), k);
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

// No thread could be started: the calling thread works the items itself,
// one after another, with the same results.
static run_outcome run_here(const runner_plan& plan, const item_work& work, const item_sink& sink,
                            const idle_hook& idle) {
  run_outcome outcome;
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
  return outcome;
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
  if (workers.empty()) return run_here(used, work, sink, idle);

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
  return outcome;
}

}  // namespace vxlforge
