#include "world/world.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "threads/detail/hand_over.h"
#include "threads/row_team.h"

using namespace vxlforge;

TEST(world, index_layout) {
  EXPECT_EQ(voxel_index(0, 0, 63), 63);
  EXPECT_EQ(voxel_index(1, 0, 0), 32768);
  EXPECT_EQ(voxel_index(0, 1, 0), 64);
  EXPECT_EQ(voxel_index(511, 511, 63), 16777215);
  EXPECT_EQ(column_index(511, 511), 262143);
}

TEST(world, packed_color_layout_and_byte_order) {
  packed_color c = make_color(255, 165, 0);
  EXPECT_EQ(c, 0x80ffa500u);
  unsigned char bytes[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
  const unsigned char expected[4] = {0x00, 0xa5, 0xff, 0x80};
  EXPECT_EQ(std::memcmp(bytes, expected, 4), 0);
  EXPECT_EQ(make_color(48, 208, 48), 0x8030d030u);
  EXPECT_EQ(make_color(96, 96, 255), 0x806060ffu);
}

TEST(world, tower_record_field_order) {
  EXPECT_EQ(sizeof(tower), 16u);
  EXPECT_EQ(offsetof(tower, top_level), 8u);
  EXPECT_EQ(offsetof(tower, red), 12u);
  EXPECT_EQ(offsetof(tower, unused), 15u);
}

TEST(world, a_new_world_is_empty) {
  world w = make_world();
  for (int x = 0; x < world_size; x += 37)
    for (int y = 0; y < world_size; y += 41)
      for (int z = 0; z < world_depth; ++z) {
        ASSERT_EQ(voxel_solid(w, x, y, z), 0) << x << "," << y << " level " << z;
        ASSERT_EQ(voxel_color(w, x, y, z), 0u) << x << "," << y << " level " << z;
      }
  EXPECT_EQ(w.ground_height[column_index(300, 20)], 0);
  EXPECT_EQ(w.tower_count, 0);
  EXPECT_EQ(w.override_count, 0u);
  EXPECT_FALSE(w.band);
}

// set_voxel writes the colour and solid = (colour != 0); set_voxel_color
// leaves the flag alone; neighbouring voxels and columns keep theirs.
TEST(world, voxel_writes_touch_one_voxel) {
  world w = make_world();
  set_column_color(w, 10, 20, 0x80112233u);
  set_voxel(w, 10, 20, 5, 0x80ff0000u);
  set_voxel(w, 10, 20, 63, 0x8000ff00u);
  set_voxel_color(w, 10, 20, 0, 0x800000ffu);
  EXPECT_EQ(voxel_solid(w, 10, 20, 5), 1);
  EXPECT_EQ(voxel_solid(w, 10, 20, 63), 1);
  EXPECT_EQ(voxel_solid(w, 10, 20, 0), 0);
  EXPECT_EQ(w.solid[column_index(10, 20)], (uint64_t(1) << 5) | (uint64_t(1) << 63));
  EXPECT_EQ(voxel_color(w, 10, 20, 5), 0x80ff0000u);
  EXPECT_EQ(voxel_color(w, 10, 20, 63), 0x8000ff00u);
  EXPECT_EQ(voxel_color(w, 10, 20, 0), 0x800000ffu);
  EXPECT_EQ(voxel_color(w, 10, 20, 4), 0x80112233u);
  EXPECT_EQ(voxel_color(w, 10, 21, 5), 0u);
  EXPECT_EQ(voxel_color(w, 11, 20, 5), 0u);

  set_voxel(w, 10, 20, 5, 0);  // colour 0 empties
  EXPECT_EQ(voxel_solid(w, 10, 20, 5), 0);
  EXPECT_EQ(voxel_color(w, 10, 20, 5), 0u);
  // A voxel set to its column's colour needs no override.
  set_voxel(w, 300, 300, 7, 0);
  EXPECT_EQ(w.override_count, 3u);
}

// Enough overrides to grow the table several times: every one stays found.
TEST(world, override_table_keeps_every_voxel_through_growth) {
  world w = make_world();
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y)
      for (int z = 0; z < world_depth; z += 3) set_voxel(w, x * 8, y * 8, z, make_color(x, y, z));
  EXPECT_EQ(w.override_count, 64u * 64u * 22u);
  EXPECT_EQ(w.override_column_count, 64u * 64u);
  EXPECT_LE(2 * size_t(w.override_column_count), w.overrides.size());
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y)
      for (int z = 0; z < world_depth; ++z) {
        packed_color expected = z % 3 == 0 ? make_color(x, y, z) : 0u;
        ASSERT_EQ(voxel_color(w, x * 8, y * 8, z), expected) << x * 8 << "," << y * 8 << " level " << z;
        ASSERT_EQ(voxel_solid(w, x * 8, y * 8, z), z % 3 == 0 ? 1 : 0);
      }
}

// A run of levels is set_voxel on each of them: flags, colours and the
// overrides made, over columns with and without earlier overrides.
TEST(world, level_runs_are_voxel_writes) {
  struct run_case { int first, last; packed_color color; };
  const run_case runs[] = {{0, 63, 0x80ff0000u}, {10, 20, 0x80101010u}, {5, 5, 0}, {30, 40, 0},
                           {63, 63, 0x8000ff00u}, {7, 3, 0x80ff0000u}, {0, 0, 0x80101010u}, {12, 40, 0x80ff0000u}};
  world by_run = make_world(), by_voxel = make_world();
  for (world* v : {&by_run, &by_voxel}) {
    set_column_color(*v, 8, 9, 0x80101010u);
    set_voxel(*v, 8, 9, 15, 0x800000ffu);
  }
  for (const run_case& r : runs) {
    set_voxel_levels(by_run, 8, 9, r.first, r.last, r.color);
    for (int z = r.first; z <= r.last; ++z) set_voxel(by_voxel, 8, 9, z, r.color);
    set_voxel_levels(by_run, 300, 2, r.first, r.last, r.color);  // no column colour, no override yet
    for (int z = r.first; z <= r.last; ++z) set_voxel(by_voxel, 300, 2, z, r.color);
    SCOPED_TRACE(testing::Message() << "levels " << r.first << ".." << r.last);
    EXPECT_EQ(by_run.override_count, by_voxel.override_count);
    for (int y : {9, 2})
      for (int x : {8, 300}) {
        EXPECT_EQ(by_run.solid[column_index(x, y)], by_voxel.solid[column_index(x, y)]);
        for (int z = 0; z < world_depth; ++z)
          ASSERT_EQ(voxel_color(by_run, x, y, z), voxel_color(by_voxel, x, y, z)) << x << "," << y << " level " << z;
      }
  }
}

// Reserved room takes that many override colours without moving them, and
// keeps the overrides there were.
TEST(world, reserved_overrides_keep_their_room) {
  world w = make_world();
  set_voxel(w, 510, 510, 1, 0x80ff0000u);
  reserve_overrides(w, 50000);
  const packed_color* colors = w.override_colors.data();
  EXPECT_GE(w.override_colors.capacity(), 50001u);
  EXPECT_EQ(voxel_color(w, 510, 510, 1), 0x80ff0000u);
  for (int i = 1; i < 50000; ++i) set_voxel(w, i % 500, i / 500, 7, make_color(1, 2, 3));
  EXPECT_EQ(w.override_count, 50000u);
  EXPECT_EQ(w.override_colors.data(), colors);
  reserve_overrides(w, 0);  // never shrinks
  EXPECT_EQ(w.override_colors.data(), colors);
  EXPECT_EQ(voxel_color(w, 499, 99, 7), make_color(1, 2, 3));
  EXPECT_EQ(voxel_color(w, 510, 510, 1), 0x80ff0000u);
}

// A column's window grows down and up past its first runs (and past the
// band level and the ends of the column), and keeps every colour it had.
TEST(world, override_window_grows_both_ways) {
  world w = make_world();
  set_column_color(w, 40, 50, 0x80101010u);
  const int runs[][2] = {{30, 31}, {20, 22}, {40, 41}, {0, 0}, {63, 63}, {25, 45}};
  world by_voxel = make_world();
  set_column_color(by_voxel, 40, 50, 0x80101010u);
  for (const auto& r : runs) {
    const packed_color color = make_color(uint32_t(r[0]), uint32_t(r[1]), 7);
    set_voxel_levels(w, 40, 50, r[0], r[1], color);
    for (int z = r[0]; z <= r[1]; ++z) set_voxel(by_voxel, 40, 50, z, color);
    SCOPED_TRACE(testing::Message() << "levels " << r[0] << ".." << r[1]);
    EXPECT_EQ(w.override_count, by_voxel.override_count);
    for (int z = 0; z < world_depth; ++z) ASSERT_EQ(voxel_color(w, 40, 50, z), voxel_color(by_voxel, 40, 50, z)) << z;
  }
}

// Painting a whole column replaces the colours its overrides held too.
TEST(world, column_colour_covers_earlier_overrides) {
  world w = make_world();
  set_column_color(w, 3, 4, 0x80101010u);
  set_voxel(w, 3, 4, 9, 0x80ff0000u);
  set_voxel(w, 3, 4, 10, 0);
  set_column_color(w, 3, 4, 0x80202020u);
  for (int z = 0; z < world_depth; ++z) EXPECT_EQ(voxel_color(w, 3, 4, z), 0x80202020u) << "level " << z;
  EXPECT_EQ(voxel_solid(w, 3, 4, 9), 1);
  EXPECT_EQ(voxel_solid(w, 3, 4, 10), 0);
}

TEST(world, band_shows_at_its_level_only_when_on) {
  world w = make_world();
  set_column_color(w, 226, 7, 0x80111111u);
  set_column_color(w, 227, 7, 0x80111111u);
  set_voxel(w, 226, 7, band_level, 0x80ff0000u);
  EXPECT_EQ(voxel_color(w, 226, 7, band_level), 0x80ff0000u);
  w.band = true;
  EXPECT_EQ(voxel_color(w, 226, 7, band_level), band_color_even);
  EXPECT_EQ(voxel_color(w, 227, 7, band_level), band_color_odd);
  EXPECT_EQ(voxel_color(w, 226, 7, band_level - 1), 0x80111111u);
  EXPECT_EQ(stored_voxel_color(w, 226, 7, band_level), 0x80ff0000u);
  const int edges[][2] = {{225, 0}, {226, int(band_color_even)}, {285, int(band_color_odd)}, {286, 0}};
  for (const auto& e : edges) EXPECT_EQ(band_color(e[0]), packed_color(e[1])) << "x " << e[0];
}

TEST(world, flip_levels_reverses_the_bits) {
  EXPECT_EQ(flip_levels(1), uint64_t(1) << 63);
  EXPECT_EQ(flip_levels(0x3f), 0xfc00000000000000ull);  // levels 0..5 become 58..63
  EXPECT_EQ(flip_levels(0x0123456789abcdefull), 0xf7b3d591e6a2c480ull);
  EXPECT_EQ(flip_levels(flip_levels(0xdeadbeefcafef00dull)), 0xdeadbeefcafef00dull);
}

TEST(world, clear_world_empties_every_part) {
  world w = make_world();
  set_column_color(w, 1, 2, 0x80abcdefu);
  set_voxel(w, 5, 6, 7, 0x80ff0000u);
  w.ground_height[9] = 30;
  w.tower_count = 2;
  w.tower_list[1].x = 200;
  w.placement_attempts = 40;
  w.band = true;
  clear_world(w);
  EXPECT_EQ(voxel_color(w, 1, 2, 0), 0u);
  EXPECT_EQ(voxel_color(w, 5, 6, 7), 0u);
  EXPECT_EQ(voxel_solid(w, 5, 6, 7), 0);
  EXPECT_FALSE(column_has_overrides(w, 5, 6));
  EXPECT_EQ(w.override_count, 0u);
  EXPECT_EQ(w.ground_height[9], 0);
  EXPECT_EQ(w.tower_count, 0);
  EXPECT_EQ(w.tower_list[1].x, 0);
  EXPECT_EQ(w.placement_attempts, 0);
  EXPECT_FALSE(w.band);
  // The emptied table still works.
  set_voxel(w, 5, 6, 8, 0x8000ff00u);
  EXPECT_EQ(voxel_color(w, 5, 6, 8), 0x8000ff00u);
  EXPECT_EQ(voxel_color(w, 5, 6, 7), 0u);
}

// The two halves cover the rows exactly once between them, with a helper
// (many splits in a row, as one generation makes) and without one, also when
// one half is empty (then the caller does all of it in one call).
TEST(row_team, the_halves_cover_every_row_once) {
  const int splits[][3] = {{0, 256, 512}, {0, 0, 512}, {0, 512, 512}, {10, 11, 12}, {5, 5, 5}};
  row_helper* helper = start_row_helper();  // null on a single processor: then both cases are the caller's
  for (row_helper* h : {helper, static_cast<row_helper*>(nullptr)}) {
    for (int round = 0; round < 50; ++round) {
      for (const auto& s : splits) {
        std::vector<int> visits(600, 0);
        std::atomic<int> calls{0};
        in_two_halves(h, s[0], s[1], s[2], [&](int first, int last) {
          ++calls;
          for (int x = first; x < last; ++x) ++visits[x];
        });
        for (int x = 0; x < 600; ++x)
          ASSERT_EQ(visits[x], x >= s[0] && x < s[2] ? 1 : 0)
              << "split " << s[0] << "," << s[1] << "," << s[2] << " row " << x;
        EXPECT_EQ(calls, h != nullptr && s[0] < s[1] && s[1] < s[2] ? 2 : 1);
      }
    }
  }
  stop_row_helper(helper);
}

// The processors this process may run on (its affinity), which the team
// counts, not the machine's.
static int allowed_processors() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
  return int(std::thread::hardware_concurrency());
}

// Pieces cover the rows exactly once between the caller and the helpers,
// no piece longer than asked, whatever the piece size (one that does not
// divide the rows, one larger than them, an empty range), with one helper,
// a team of three and none; the helpers take pieces when the caller's are
// slow (in a team, more than one of them), and a piece that throws reaches
// the caller once the other threads' pieces in hand are done.
TEST(row_team, pieces_cover_every_row_once_and_failures_reach_the_caller) {
  const int cases[][3] = {{0, 512, 32}, {0, 512, 7}, {3, 40, 100}, {8, 8, 32}, {0, 64, 1}};
  const std::thread::id caller = std::this_thread::get_id();
  for (int team : {1, 3, 0}) {
    row_helper* h = team > 0 ? start_row_team(team) : nullptr;  // null on a single processor
    std::mutex seen_lock;
    std::set<std::thread::id> helper_threads;
    for (int round = 0; round < 30; ++round) {
      for (const auto& c : cases) {
        std::vector<std::atomic<int>> visits(600);
        in_row_chunks(h, c[0], c[1], c[2], [&](int first, int last) {
          if (h != nullptr) {
            EXPECT_LE(last - first, c[2]);  // alone, the caller takes all rows at once
          }
          if (std::this_thread::get_id() != caller) {
            const std::lock_guard<std::mutex> hold(seen_lock);
            helper_threads.insert(std::this_thread::get_id());
          } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
          for (int x = first; x < last; ++x) ++visits[x];
        });
        for (int x = 0; x < 600; ++x)
          ASSERT_EQ(visits[x], x >= c[0] && x < c[1] ? 1 : 0) << "rows " << c[0] << ".." << c[1] << " row " << x;
      }
    }
    // The team is as large as the processors the process may use allow
    // (one fewer than them); at least two of a larger team take pieces
    // where there are four processors or more.
    const int processors = allowed_processors();
    const int members = std::min({team, processors - 1, max_team_helpers});
    if (h == nullptr) EXPECT_EQ(helper_threads.size(), 0u);
    else EXPECT_GE(int(helper_threads.size()), std::min(members, processors >= 4 ? 2 : 1)) << "team " << team;
    for (int failing : {0, 256, 480}) {
      EXPECT_THROW(in_row_chunks(h, 0, 512, 32,
                                 [&](int first, int last) {
                                   if (first <= failing && failing < last) throw std::bad_alloc();
                                 }),
                   std::bad_alloc);
      std::atomic<int> rows{0};  // and the next split is whole again
      in_row_chunks(h, 0, 512, 32, [&](int first, int last) { rows += last - first; });
      EXPECT_EQ(rows.load(), 512);
    }
    stop_row_helper(h);
  }
}

// Each thread of a split begins with a band of its own: the caller with the
// first piece, the helpers each with the first piece of another band, so
// that a thread keeps the same rows from one split to the next; and each
// knows its place in the team (team_thread): the caller 0, the helpers one
// each of 1 .. team_threads - 1, the same in every split. Pieces are slow
// here (2 ms), so that no thread is done with its band before the others
// have begun theirs.
TEST(row_team, every_thread_begins_with_its_own_band) {
  row_helper* team = start_row_team(3);
  if (team == nullptr) GTEST_SKIP() << "one processor: no helper is started";
  const int processors = allowed_processors();
  const int bands = 1 + std::min({3, processors - 1, max_team_helpers});
  constexpr int pieces = 16, rows = 32;
  std::mutex lock;
  EXPECT_EQ(team_threads(team), bands);
  EXPECT_EQ(team_threads(nullptr), 1);
  std::map<std::thread::id, int> first_row;  // of each thread's first piece
  std::map<std::thread::id, std::set<int>> places;  // team_thread() in each thread's pieces, all rounds
  for (int round = 0; round < 3; ++round) {
    first_row.clear();
    in_row_chunks(team, 0, pieces * rows, rows, [&](int first, int) {
      {
        const std::lock_guard<std::mutex> hold(lock);
        first_row.emplace(std::this_thread::get_id(), first);
        places[std::this_thread::get_id()].insert(team_thread());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    EXPECT_EQ(first_row.at(std::this_thread::get_id()), 0) << "round " << round;
    std::set<int> band_starts;
    for (int b = 0; b < bands; ++b) band_starts.insert(b * pieces / bands * rows);
    std::set<int> firsts;
    for (const auto& [thread, row] : first_row) {
      EXPECT_TRUE(band_starts.count(row)) << "a thread began at row " << row << ", inside a band";
      firsts.insert(row);
    }
    EXPECT_EQ(firsts.size(), first_row.size()) << "two threads began with one band";
  }
  EXPECT_EQ(places.at(std::this_thread::get_id()), std::set<int>{0});
  std::set<int> helper_places;
  for (const auto& [thread, seen] : places) {
    EXPECT_EQ(seen.size(), 1u) << "a thread changed its place";
    if (thread != std::this_thread::get_id()) helper_places.insert(*seen.begin());
  }
  EXPECT_EQ(helper_places.size(), places.size() - 1) << "two helpers in one place";
  for (int place : helper_places) EXPECT_TRUE(place >= 1 && place < bands) << place;
  EXPECT_EQ(team_thread(), 0);
  stop_row_helper(team);
}

// A watching team told to rest sleeps at once instead of watching for the
// next split, and still takes the next split: the lead helper's processor
// time in the caller's pauses after splits (about 50 microseconds of
// watching a pause without a rest) all but vanishes with rest_row_team
// before each pause.
static double thread_cpu_ms(std::thread& thread) {
  clockid_t clock;
  timespec t{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

static void busy_for(std::chrono::microseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(row_team, a_resting_team_does_not_watch_and_takes_the_next_split) {
  row_helper* team = start_row_team(2, true);
  if (team == nullptr) GTEST_SKIP() << "one processor: no helper is started";
  const std::thread::id caller = std::this_thread::get_id();
  double in_pauses[2] = {};
  int helped[2] = {};
  for (int rest : {0, 1}) {
    for (int round = 0; round < 100; ++round) {
      std::atomic<int> on_helpers{0};
      in_row_chunks(team, 0, 16, 1, [&](int, int) {
        if (std::this_thread::get_id() != caller) ++on_helpers;
        busy_for(std::chrono::microseconds(10));
      });
      helped[rest] += on_helpers.load() > 0 ? 1 : 0;
      const double before = thread_cpu_ms(team->thread);
      if (rest == 1) rest_row_team(team);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      in_pauses[rest] += thread_cpu_ms(team->thread) - before;
    }
  }
  EXPECT_GT(helped[1], 0) << "no helper took a piece after a rest";
  EXPECT_LT(in_pauses[1], 0.5 * in_pauses[0])
      << "the lead helper's processor time in pauses: with rests " << in_pauses[1] << " ms, without " << in_pauses[0] << " ms";
  rest_row_team(nullptr);  // nothing
  stop_row_helper(team);
}

// The helper really runs a half on its own thread when the caller gives it
// time, and a half it has not begun is taken back: the caller's half here
// finishes at once, so most second halves come back to the caller, and
// either way every split completes.
TEST(row_team, a_helper_takes_halves_and_untaken_halves_come_back) {
  row_helper* helper = start_row_helper();
  if (helper == nullptr) GTEST_SKIP() << "one processor: no helper is started";
  const std::thread::id caller = std::this_thread::get_id();
  int on_helper = 0;
  for (int i = 0; i < 200 && on_helper == 0; ++i) {
    std::atomic<bool> helper_ran{false};
    in_two_halves(helper, 0, 1, 2, [&](int first, int) {
      if (first == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      else helper_ran = std::this_thread::get_id() != caller;
    });
    on_helper += helper_ran ? 1 : 0;
  }
  EXPECT_GT(on_helper, 0);
  int taken_back = 0;
  for (int i = 0; i < 200; ++i) {
    std::thread::id ran_on;
    in_two_halves(helper, 0, 1, 2, [&](int first, int) {
      if (first == 1) ran_on = std::this_thread::get_id();
    });
    taken_back += ran_on == caller ? 1 : 0;
  }
  EXPECT_GT(taken_back, 0);
  stop_row_helper(helper);
}

// Optional work: the helper does it when it gets to it; a split that comes
// while it is at it runs on the caller alone, and one that comes before it
// began drops it. Either way every split covers its rows, and stopping the
// helper in the middle of optional work ends it.
TEST(row_team, optional_work_never_holds_a_split_up) {
  row_helper* helper = start_row_helper();
  if (helper == nullptr) GTEST_SKIP() << "one processor: no helper is started";
  std::atomic<int> done{0};
  auto slow = [](const void* counter, int, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ++*static_cast<std::atomic<int>*>(const_cast<void*>(counter));
  };
  for (int round = 0; round < 20; ++round) {
    offer_optional(helper, slow, &done);
    if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let it begin
    std::vector<int> visits(64, 0);
    in_two_halves(helper, 0, 32, 64, [&](int first, int last) {
      for (int x = first; x < last; ++x) ++visits[x];
    });
    for (int v : visits) ASSERT_EQ(v, 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(done.load(), 0);   // begun optional work is finished
  EXPECT_LE(done.load(), 20);  // and none runs twice
  offer_optional(helper, slow, &done);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop_row_helper(helper);  // returns once the optional work in hand is done
}

// The threads of the process, from the kernel's list of them.
static int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A released team's threads end by themselves, also one at optional work,
// while the caller goes on; stopping the handle afterwards only joins them.
TEST(row_team, a_released_team_ends_without_being_stopped) {
  release_row_helper(nullptr);  // nothing
  stop_row_helper(start_row_helper());  // any thread a sanitizer starts with the first helper stays
  const int before = thread_count();
  row_helper* team = start_row_team(3, true);
  if (team == nullptr) GTEST_SKIP() << "one processor: no helper is started";
  ASSERT_GT(thread_count(), before);
  std::vector<int> visits(512, 0);
  in_row_chunks(team, 0, 512, 8, [&](int first, int last) {
    for (int x = first; x < last; ++x) ++visits[x];
  });
  std::atomic<int> done{0};
  offer_optional(team, [](const void* counter, int, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++*static_cast<std::atomic<int>*>(const_cast<void*>(counter));
  }, &done);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let it begin
  release_row_helper(team);
  for (int i = 0; i < 2000 && thread_count() > before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(thread_count(), before);
  EXPECT_LE(done.load(), 1);
  stop_row_helper(team);
  for (int v : visits) ASSERT_EQ(v, 1);
}

// Memory running out in either half reaches the caller as the exception,
// once the other half is done or taken back, rather than ending the program;
// the helper then serves the next split as before.
TEST(row_team, a_half_that_throws_is_rethrown_in_the_caller) {
  row_helper* helper = start_row_helper();
  for (row_helper* h : {helper, static_cast<row_helper*>(nullptr)}) {
    for (int failing_first : {0, 256}) {
      for (int round = 0; round < 20; ++round) {
        std::atomic<int> done{0};
        EXPECT_THROW(in_two_halves(h, 0, 256, 512,
                                   [&](int first, int) {
                                     if (first == failing_first || h == nullptr) throw std::bad_alloc();
                                     ++done;
                                   }),
                     std::bad_alloc)
            << "the half from " << failing_first;
        EXPECT_LE(done, 1);
      }
    }
    std::atomic<int> calls{0};
    in_two_halves(h, 0, 256, 512, [&](int, int) { ++calls; });
    EXPECT_EQ(calls, h != nullptr ? 2 : 1);
  }
  stop_row_helper(helper);
}
