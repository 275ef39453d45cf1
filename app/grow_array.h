// Growable array: fixed-size elements in one heap block that starts with a
// header of four 32-bit words (length, capacity, allocator = 0, signature
// 0x51bada7b) followed directly by the elements. The array is handled through
// a pointer to its first element; a null handle is the empty array.
//
//   grow_array_resize(h, size, capacity, length)  make room for `capacity`, set length
//   grow_array_set_length(h, size, n)             length n, growing only when needed
//   grow_array_add_length(h, size, k)             length + k (appending k elements)
//   grow_array_free(h)                            release the block, null the handle
//   grow_array_length(h), grow_array_capacity(h)  header words; 0 for a null handle
//   grow_array_header_of(h)                       the header itself (non-null handle)
//
// Each changing call returns the new handle (the block may have moved);
// the typed wrappers at the bottom assign it back, which is how callers use
// them:  char** list = nullptr; grow_array_add_length(list, 1);
//
// Growth: below 4 the block grows to exactly what is asked; from 4 on a too
// small block at least doubles, so appending one at a time gives capacities
// 1, 2, 3, 4, 8, 16, 32, ... `length <= capacity` after every call.
//
// Memory: the block comes from malloc/realloc and belongs to whoever holds
// the handle. When an allocation fails the old block and its capacity stay
// (a null handle stays null) and the length is cut to the capacity, so a
// caller sees a failed append as a length that did not grow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxlforge {

constexpr uint32_t grow_array_signature = 0x51bada7bu;

struct grow_array_header {
  int32_t length;      // elements in use
  int32_t capacity;    // elements the block has room for
  int32_t allocator;   // always 0: the ordinary heap
  uint32_t signature;  // grow_array_signature
};

void* grow_array_resize(void* handle, size_t element_size, int32_t wanted_capacity, int32_t new_length);
void* grow_array_set_length(void* handle, size_t element_size, int32_t n);
void* grow_array_add_length(void* handle, size_t element_size, int32_t k);
void grow_array_free_block(void* handle);

const grow_array_header* grow_array_header_of(const void* handle);
int32_t grow_array_length(const void* handle);
int32_t grow_array_capacity(const void* handle);

template <class T>
void grow_array_resize(T*& handle, int32_t wanted_capacity, int32_t new_length) {
  handle = static_cast<T*>(grow_array_resize(handle, sizeof(T), wanted_capacity, new_length));
}

template <class T>
void grow_array_set_length(T*& handle, int32_t n) {
  handle = static_cast<T*>(grow_array_set_length(handle, sizeof(T), n));
}

template <class T>
void grow_array_add_length(T*& handle, int32_t k) {
  handle = static_cast<T*>(grow_array_add_length(handle, sizeof(T), k));
}

template <class T>
void grow_array_free(T*& handle) {
  grow_array_free_block(handle);
  handle = nullptr;
}

}  // namespace vxlforge
