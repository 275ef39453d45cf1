/*
 * Keeps each array in one heap block and converts between the handle callers hold and the header
 * 16 bytes before it. Appends go through grow_array_set_length, which settles in place whatever
 * fits and leaves the rest to grow_array_resize, where an existing block is reallocated. Failure
 * has no code of its own, so callers must take the returned handle and compare lengths.
 */
#include "app/grow_array.h"

#include <cstdlib>

namespace vxlforge {

constexpr size_t header_size = sizeof(grow_array_header);
static_assert(header_size == 16, "the header is four 32-bit words");

static grow_array_header* header_of(void* handle) {
  return reinterpret_cast<grow_array_header*>(static_cast<unsigned char*>(handle) - header_size);
}

static void* elements_of(grow_array_header* header) {
  return reinterpret_cast<unsigned char*>(header) + header_size;
}

// Bytes of a block for `capacity` elements, or 0 when that does not fit in
// size_t (treated like a failed allocation).
static size_t block_size(size_t element_size, int64_t capacity) {
  if (capacity < 0) return 0;
  size_t count = static_cast<size_t>(capacity);
  // Dividing first keeps the product from wrapping. A valid size is at least 16, so 0 is free to
  // mean failure; 4 elements of 8 bytes give 16 + 32 = 48.
  if (element_size != 0 && count > (SIZE_MAX - header_size) / element_size) return 0;
  return header_size + element_size * count;
}

static int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

static void* new_block(size_t element_size, int32_t wanted_capacity, int32_t new_length) {
  size_t bytes = block_size(element_size, wanted_capacity);
  void* block = bytes != 0 ? std::malloc(bytes) : nullptr;
  if (block == nullptr) return nullptr;  // the array stays empty
  grow_array_header* header = static_cast<grow_array_header*>(block);
  header->length = min32(new_length, wanted_capacity);
  header->capacity = wanted_capacity;
  header->allocator = 0;
  header->signature = grow_array_signature;
  return elements_of(header);
}

void* grow_array_resize(void* handle, size_t element_size, int32_t wanted_capacity, int32_t new_length) {
  if (handle == nullptr) return new_block(element_size, wanted_capacity, new_length);
  grow_array_header* header = header_of(handle);
  header->length = new_length;
  if (header->capacity < wanted_capacity) {
    // From 4 elements on the block at least doubles, so that appending one
    // at a time reallocates only log(n) times.
    int64_t capacity = wanted_capacity;
    // Doubling in 64 bits cannot overflow. Capacity 4 asked for 5 becomes 8, capacity 8 asked for
    // 20 becomes 20, and a result above INT32_MAX counts as a failed allocation.
    if (header->capacity >= 4 && capacity < 2 * int64_t{header->capacity}) capacity = 2 * int64_t{header->capacity};
    size_t bytes = capacity <= INT32_MAX ? block_size(element_size, capacity) : 0;
    void* block = bytes != 0 ? std::realloc(header, bytes) : nullptr;
    if (block != nullptr) {  // on failure the old block and capacity stay
      header = static_cast<grow_array_header*>(block);
      header->capacity = static_cast<int32_t>(capacity);
    }
  }
  // After a failed realloc this cut is what callers notice: capacity 4 asked for length 5 ends at
  // length 4.
  header->length = min32(header->length, header->capacity);
  return elements_of(header);
}

void* grow_array_set_length(void* handle, size_t element_size, int32_t n) {
  // Shrinking keeps the block and its capacity. A null handle goes on to the resize even for n =
  // 0, which allocates a block holding just the header.
  if (handle != nullptr && header_of(handle)->capacity >= n) {
    header_of(handle)->length = n;
    return handle;
  }
  return grow_array_resize(handle, element_size, n, n);
}

void* grow_array_add_length(void* handle, size_t element_size, int32_t k) {
  int32_t length = handle != nullptr ? header_of(handle)->length : 0;
  return grow_array_set_length(handle, element_size, length + k);
}

void grow_array_free_block(void* handle) {
  // free needs the address malloc gave, which is the header's.
  if (handle != nullptr) std::free(header_of(handle));
}

const grow_array_header* grow_array_header_of(const void* handle) {
  return header_of(const_cast<void*>(handle));
}

int32_t grow_array_length(const void* handle) {
  return handle != nullptr ? grow_array_header_of(handle)->length : 0;
}

int32_t grow_array_capacity(const void* handle) {
  return handle != nullptr ? grow_array_header_of(handle)->capacity : 0;
}

}  // namespace vxlforge
