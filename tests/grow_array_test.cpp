/*
 * Tests a growable array whose handle is a plain element pointer, with length, capacity, allocator
 * and signature held in a header in front of the elements. A null handle stands for the empty
 * array, and each test starts from one. The typed calls change the caller's pointer in place,
 * because growth may move the block. The out-of-memory tests use the untyped form instead, which
 * takes an element size and returns the block, so its result has to be stored again.
 */
#include "app/grow_array.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace vxlforge;

// The out-of-memory tests ask for blocks of about 2^50 bytes; the address
// and thread sanitizers must hand back null for those as the plain heap
// does, rather than stop the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// One element is 2^20 bytes, so two of them (2 MiB) can be allocated, while 2^30 of them need 2^50
// bytes. Putting part of the size in the element keeps the count within int32_t.
constexpr size_t huge_element = size_t{1} << 20;
constexpr int32_t huge_count = int32_t{1} << 30;

}  // namespace

TEST(grow_array, first_append_writes_the_header) {
  int32_t* values = nullptr;
  EXPECT_EQ(grow_array_length(values), 0);
  EXPECT_EQ(grow_array_capacity(values), 0);
  grow_array_add_length(values, 1);
  ASSERT_NE(values, nullptr);
  const grow_array_header* header = grow_array_header_of(values);
  // Both pointers are cast to bytes, since subtracting int32_t pointers would count elements
  // instead.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(values) - reinterpret_cast<const unsigned char*>(header), 16);
  EXPECT_EQ(header->length, 1);
  EXPECT_EQ(header->capacity, 1);
  EXPECT_EQ(header->allocator, 0);
  // The literal pins the signature's value; the other tests compare with the named constant and
  // would not notice if it changed.
  EXPECT_EQ(header->signature, 0x51bada7bu);
  grow_array_free(values);
}

TEST(grow_array, appending_one_at_a_time_keeps_elements_and_doubles_from_four) {
  // capacity after n appends: n up to 4, then the next power of two
  auto expected_capacity = [](int32_t n) {
    // Appends 1 to 4 grow by exactly one. The fifth finds 4 full and doubles to 8, the ninth goes
    // to 16, and the 33rd to 64.
    if (n <= 4) return n;
    int32_t c = 4;
    while (c < n) c *= 2;
    return c;
  };
  int32_t* values = nullptr;
  for (int32_t n = 1; n <= 64; ++n) {
    grow_array_add_length(values, 1);
    // The index goes through values after the append, because the append may have replaced the
    // pointer.
    values[grow_array_length(values) - 1] = n * 7;
    ASSERT_EQ(grow_array_length(values), n);
    ASSERT_EQ(grow_array_capacity(values), expected_capacity(n)) << "after " << n << " appends";
  }
  // Checked only after the last append, so the early elements have come through every growth up to
  // 64.
  for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(values[i], (i + 1) * 7) << "element " << i;
  EXPECT_EQ(grow_array_header_of(values)->signature, grow_array_signature);
  grow_array_free(values);
}

TEST(grow_array, resize_grows_exactly_below_four_and_at_least_doubles_from_four) {
  struct resize_case {
    int32_t start_capacity;
    int32_t wanted;
    int32_t new_capacity;
  };
  const resize_case cases[] = {
      {1, 3, 3}, {3, 5, 5}, {4, 5, 8}, {4, 8, 8}, {4, 9, 9}, {6, 7, 12}, {6, 30, 30}, {8, 8, 8}, {8, 2, 8},
  };
  for (const resize_case& c : cases) {
    double* values = nullptr;
    // Growing from null gives exactly start_capacity, so the second call alone shows the growth
    // rule. From 6, asking for 7 gives 12 (twice 6), but asking for 30 gives 30. From 3, asking
    // for 5 gives 5, not 6. From 8, asking for 2 keeps 8.
    grow_array_resize(values, c.start_capacity, 0);
    grow_array_resize(values, c.wanted, c.wanted);
    EXPECT_EQ(grow_array_capacity(values), c.new_capacity) << c.start_capacity << " -> " << c.wanted;
    EXPECT_EQ(grow_array_length(values), c.wanted < c.new_capacity ? c.wanted : c.new_capacity);
    grow_array_free(values);
  }
}

TEST(grow_array, resize_on_null_allocates_and_cuts_length_to_capacity) {
  char* text = nullptr;
  grow_array_resize(text, 10, 3);
  EXPECT_EQ(grow_array_capacity(text), 10);
  EXPECT_EQ(grow_array_length(text), 3);
  grow_array_free(text);

  // The free above set text back to null, so this is again a first allocation, now with a length
  // above the capacity.
  grow_array_resize(text, 2, 5);
  EXPECT_EQ(grow_array_capacity(text), 2);
  EXPECT_EQ(grow_array_length(text), 2);
  grow_array_free(text);
}

TEST(grow_array, set_length_within_capacity_does_not_move_the_block) {
  int32_t* values = nullptr;
  grow_array_resize(values, 16, 2);
  int32_t* before = values;
  // 16 is the boundary: a length equal to the capacity still needs no growth.
  grow_array_set_length(values, 16);
  EXPECT_EQ(values, before);
  EXPECT_EQ(grow_array_length(values), 16);
  grow_array_set_length(values, 1);
  EXPECT_EQ(values, before);
  EXPECT_EQ(grow_array_length(values), 1);
  EXPECT_EQ(grow_array_capacity(values), 16);
  grow_array_free(values);
}

TEST(grow_array, free_releases_and_nulls_the_handle) {
  int32_t* values = nullptr;
  grow_array_free(values);  // a null handle is allowed
  EXPECT_EQ(values, nullptr);
  grow_array_add_length(values, 3);
  ASSERT_NE(values, nullptr);
  grow_array_free(values);
  EXPECT_EQ(values, nullptr);
}

TEST(grow_array, failed_growth_keeps_the_old_block_and_capacity) {
  void* block = grow_array_resize(nullptr, huge_element, 2, 2);
  ASSERT_NE(block, nullptr);
  static_cast<unsigned char*>(block)[0] = 0x5a;
  // Storing the result over block loses nothing here, because a failed growth returns the old
  // block, where realloc would return null.
  block = grow_array_resize(block, huge_element, huge_count, huge_count);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(grow_array_capacity(block), 2);
  EXPECT_EQ(grow_array_length(block), 2);  // cut back to what the block holds
  EXPECT_EQ(static_cast<unsigned char*>(block)[0], 0x5a);
  EXPECT_EQ(grow_array_header_of(block)->signature, grow_array_signature);
  grow_array_free_block(block);
}

TEST(grow_array, failed_first_block_leaves_the_array_empty) {
  void* block = grow_array_resize(nullptr, huge_element, huge_count, 1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(grow_array_length(block), 0);
  // A wanted size that does not even fit in size_t fails the same way.
  EXPECT_EQ(grow_array_resize(nullptr, SIZE_MAX / 2, 4, 4), nullptr);
}
