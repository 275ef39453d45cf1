// Generation shares nothing between worlds: two maps made at the same time in
// two threads come out exactly as each does alone. The tsan workflow runs
// this under ThreadSanitizer, which also reports any shared state the two
// generations touch without synchronisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "vxl/vxl_writer.h"
#include "generate/generate.h"
#include "threads/row_team.h"
#include "world/world.h"

using namespace vxlforge;

namespace {

std::vector<uint8_t> map_alone(uint32_t seed, bool start_regions) {
  return encode_map(generate_world(seed, {.start_regions = start_regions}));
}

}  // namespace

TEST(generate_threads, two_seeds_at_once_give_the_bytes_of_each_alone) {
  struct job {
    uint32_t seed;
    bool start_regions;
    std::vector<uint8_t> alone;
    std::vector<uint8_t> together;
  };
  // Seed 151 ends placement after 5000 attempts with six towers, seed 1 has
  // seven after 456: the two threads are at different stages most of the time.
  job jobs[2] = {{1, true, {}, {}}, {151, false, {}, {}}};
  for (job& j : jobs) j.alone = map_alone(j.seed, j.start_regions);
  ASSERT_NE(jobs[0].alone, jobs[1].alone);

  std::vector<std::thread> threads;
  for (job& j : jobs)
    threads.emplace_back([&j] {
      // One world per thread, generated twice over, and encoded in the thread.
      world w;
      generate_world(w, j.seed ^ 1u, {.start_regions = !j.start_regions});
      generate_world(w, j.seed, {.start_regions = j.start_regions});
      j.together = encode_map(w);
    });
  for (std::thread& t : threads) t.join();

  for (const job& j : jobs) {
    EXPECT_EQ(j.together.size(), j.alone.size()) << "seed " << j.seed;
    EXPECT_TRUE(j.together == j.alone) << "seed " << j.seed;
  }
}

// The same world encoded by two threads at once: encoding only reads.
TEST(generate_threads, one_world_encoded_in_two_threads_at_once) {
  const world w = generate_world(2, {.start_regions = true});
  const std::vector<uint8_t> alone = encode_map(w);
  std::vector<uint8_t> a, b;
  std::thread first([&] { a = encode_map(w); });
  std::thread second([&] { b = encode_map(w); });
  first.join();
  second.join();
  EXPECT_TRUE(a == alone);
  EXPECT_TRUE(b == alone);
}

// One helper thread, or a team of three, serving several generations and
// their encodings in turn, as vxlforge's run helpers do: every map has the
// bytes it has on one thread.
TEST(generate_threads, a_helper_shared_by_generations_in_turn_changes_no_byte) {
  for (int team : {1, 3}) {
    row_helper* helper = start_row_team(team);  // null on a single processor: then all on this thread
    for (uint32_t seed : {1u, 151u, 2024u}) {
      const std::vector<uint8_t> alone = encode_map(generate_world(seed, {.start_regions = seed == 151, .threads = 1}));
      const world w = generate_world(seed, {.start_regions = seed == 151, .helper = helper});
      std::vector<uint8_t> split;
      ASSERT_TRUE(encode_map_to(
          w, [&](const uint8_t* data, size_t size) { split.insert(split.end(), data, data + size); return true; }, helper));
      EXPECT_TRUE(split == alone) << "seed " << seed << ", team " << team;
    }
    stop_row_helper(helper);
  }
}

// encode_map_to hands the file over in order and only on the caller's
// thread, whether it works alone, shares the pieces with a helper, or finds
// the helper still at other work (then the caller encodes them all); a sink
// that says stop is not called again and the call reports it.
TEST(generate_threads, encoded_pieces_reach_the_sink_in_order_on_the_callers_thread) {
  const world w = generate_world(2, {.start_regions = true});
  const std::vector<uint8_t> alone = encode_map(w);
  row_helper* helper = start_row_helper();
  row_helper* team = start_row_team(3);
  std::atomic<bool> release{false};
  auto busy = [](const void* flag, int, int) {
    while (!static_cast<const std::atomic<bool>*>(flag)->load()) std::this_thread::yield();
  };
  // No helper, one helper, one helper busy with optional work, a team.
  for (int setting = 0; setting < 4; ++setting) {
    row_helper* h = setting == 0 ? nullptr : setting == 3 ? team : helper;
    if (setting > 0 && h == nullptr) continue;  // one processor: no helper
    if (setting == 2) {
      offer_optional(helper, busy, &release);
      while (helper->now.load() != row_helper::running) std::this_thread::yield();
    }
    std::vector<uint8_t> bytes;
    int calls = 0, off_thread = 0;
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_TRUE(encode_map_to(w, [&](const uint8_t* data, size_t size) {
      bytes.insert(bytes.end(), data, data + size);
      off_thread += std::this_thread::get_id() != caller;
      ++calls;
      return true;
    }, h)) << "setting " << setting;
    EXPECT_TRUE(bytes == alone) << "setting " << setting;
    EXPECT_EQ(off_thread, 0) << "setting " << setting;
    EXPECT_GE(calls, 1) << "setting " << setting;
    if (setting == 2) release = true;

    int after_stop = 0;
    EXPECT_FALSE(encode_map_to(w, [&](const uint8_t*, size_t) { return ++after_stop > 1; }, h));
    EXPECT_EQ(after_stop, 1) << "setting " << setting;
  }
  stop_row_helper(helper);
  stop_row_helper(team);
}
