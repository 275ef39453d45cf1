#include "survey/runner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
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
    work(worker, item, result);
    {
      std::lock_guard<std::mutex> hold(state.lock);
      state.ring[item % window] = std::move(result);
      state.ready[item % window] = 1;
    }
    state.filled.notify_one();
  }
}

// Waits up to 100 ms for the next result in order; true when it was taken.
static bool take_next(runner_state& state, uint64_t window, block_result& result) {
  std::unique_lock<std::mutex> hold(state.lock);
  size_t slot = size_t(state.sunk % window);
  if (!state.filled.wait_for(hold, std::chrono::milliseconds(100), [&] { return state.ready[slot] != 0; }))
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

run_outcome run_ordered(const runner_plan& plan, const item_work& work, const item_sink& sink,
                        const idle_hook& idle) {
  runner_state state;
  uint64_t window = uint64_t(plan.window < plan.jobs ? plan.jobs : plan.window);
  runner_plan used = plan;
  used.window = int(window);
  state.ring.resize(window);
  state.ready.assign(window, 0);
  std::vector<std::thread> workers;
  for (int k = 0; k < plan.jobs; ++k) workers.emplace_back(work_loop, std::cref(used), std::ref(state), std::cref(work), k);

  run_outcome outcome;
  block_result result;
  while (outcome.sunk < plan.count) {
    if (interrupted(plan)) {
      outcome.interrupted = true;
      break;
    }
    if (!take_next(state, window, result)) {
      if (idle) idle(outcome.sunk);
      continue;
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
  stop_workers(state);
  for (std::thread& t : workers) t.join();
  return outcome;
}

}  // namespace vxlforge
