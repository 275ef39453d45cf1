/*
 * Pins the generator's output to exact numbers, so a change to seeding, block regeneration or
 * range reduction shows up as a different stream. The tests seed a random_source, pull words
 * through draws or the range functions, and compare them with constants or with a second source.
 * All generator state lives in the random_source passed by reference, so each call continues where
 * the last one stopped.
 */
#include "random/random.h"

#include "random/detail/seeder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vxlforge;

namespace {

std::vector<uint32_t> draws(random_source& r, int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(random_next(r));
  return out;
}

}  // namespace

TEST(random_source, a_draw_before_seeding_behaves_as_seed_zero) {
  random_source unseeded;
  // A position past random_state_words marks a source never seeded; seeding sets it to exactly
  // random_state_words.
  ASSERT_GT(unseeded.position, random_state_words);
  std::vector<uint32_t> first = draws(unseeded, 5);
  random_source seeded;
  random_seed(seeded, 0);
  EXPECT_EQ(draws(seeded, 5), first);
}

TEST(random_source, known_streams) {
  struct known { int32_t seed; std::vector<uint32_t> first; };
  const known cases[] = {
      {0, {0x52D55AA5, 0x0B5AFD35, 0x2F389094, 0xFF44E3EA, 0xB7BE9751}},
      {1, {0x353FF5FB, 0x6F7537AA, 0x0D16C1AA, 0x858F75B3, 0x2640781E}},
      {-1, {0x3A01AC39, 0xDE851586, 0x98C88E08, 0x1174C7D7, 0xE69BF562}},
  };
  for (const known& k : cases) {
    random_source r;
    random_seed(r, k.seed);
    EXPECT_EQ(draws(r, 5), k.first) << "seed " << k.seed;
  }
}

TEST(random_source, seeding_fills_state_from_the_seeder) {
  random_source r;
  random_seed(r, 1);
  EXPECT_EQ(r.state[0], 0xF05FF3BEu);
  EXPECT_EQ(r.state[1], 0xCEB60D36u);
  EXPECT_EQ(r.state[2], 0x689D08B9u);
  EXPECT_EQ(r.position, random_state_words);
  random_seed(r, 0);
  EXPECT_EQ(r.state[0], 0x2C707386u);
  EXPECT_EQ(r.state[623], 0xC6917BB4u);
}

TEST(random_source, seeder_step_and_state_left_untouched) {
  random_source r;
  // The swap installs a new seeder state and returns the old one, here the initial 0. The next
  // step from 1 yields the word that seed 1 puts in state[0].
  EXPECT_EQ(random_seeder_swap(r, 1), 0u);
  EXPECT_EQ(random_seeder_next(r), 0xF05FF3BEu);
  EXPECT_EQ(r.seeder_state, 0xAA98C11Eu);
  random_seeder_swap(r, 777);
  random_seed(r, 42);
  EXPECT_EQ(r.seeder_state, 777u);
}

// Two sources share nothing: drawing from one leaves the other's stream as
// it would be alone.
TEST(random_source, sources_are_independent_values) {
  random_source a, b;
  random_seed(a, 1);
  random_seed(b, 1);
  std::vector<uint32_t> a_first = draws(a, 3);
  // Copied after seeding but before b draws, so both must replay the same three words.
  random_source copy = b;
  EXPECT_EQ(draws(b, 3), a_first);
  EXPECT_EQ(draws(copy, 3), a_first);
  random_seed(a, -1);
  EXPECT_EQ(draws(b, 1), draws(copy, 1));
}

TEST(random_source, block_regeneration_continues_the_stream) {
  // A reference stream drawn straight through 1300 numbers must equal one
  // drawn in pieces around the regenerations at 624 and 1248, with no
  // repeat at the seams.
  random_source r;
  random_seed(r, 7);
  std::vector<uint32_t> whole = draws(r, 1300);
  random_seed(r, 7);
  // Stops one word short of the first block's end, so the next call takes that last word and then
  // crosses both seams.
  std::vector<uint32_t> pieces = draws(r, 623);
  for (uint32_t v : draws(r, 677)) pieces.push_back(v);
  EXPECT_EQ(pieces, whole);
  EXPECT_NE(whole[623], whole[624]);
  EXPECT_NE(whole[0], whole[624]);
  // 1300 - 2 * 624 = 52 words into the third block.
  EXPECT_LT(r.position, random_state_words);
}

TEST(random_source, between_and_unit) {
  random_source r;
  random_seed(r, 1);
  std::vector<uint32_t> got;
  for (int i = 0; i < 5; ++i) got.push_back(random_between(r, 10, 20));
  // Both ends are included and each value is lo + draw % (hi - lo + 1): 0x353FF5FB % 11 = 3 gives
  // 13, and 0x0D16C1AA % 11 = 0 gives 10.
  EXPECT_EQ(got, (std::vector<uint32_t>{13, 17, 10, 17, 11}));

  random_seed(r, 1);
  EXPECT_EQ(random_between(r, 5, 5), 5u);
  EXPECT_EQ(random_next(r), 0x6F7537AAu) << "lo == hi must still consume a draw";

  random_seed(r, 1);
  // The draw is divided by 2^32, so even the largest word stays below 1.0 in a double.
  EXPECT_EQ(random_unit(r), 0x353FF5FB * 0x1p-32);
  for (int i = 0; i < 10000; ++i) ASSERT_LT(random_unit(r), 1.0);
}
