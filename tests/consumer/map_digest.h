/* The digest that pins whole maps: 64-bit FNV-1a over the file's bytes,
 * small and the same on every platform. Plain C, so that the C and the C++
 * consumer programs and tests/map_digest_test.cpp use the one definition. */
#ifndef VXLFORGE_TESTS_MAP_DIGEST_H
#define VXLFORGE_TESTS_MAP_DIGEST_H

#include <stddef.h>
#include <stdint.h>

static inline uint64_t map_digest(const uint8_t* bytes, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  size_t i;
  for (i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

#endif
