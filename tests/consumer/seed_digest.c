/* A C program against the installed C API (vxlforge.h): seed 1's map into a
 * caller's buffer and into library-allocated bytes, both checked against the
 * digest tests/map_digest_test.cpp pins; the facts of seed 1; and the error
 * paths (a buffer too small, NULL pointers, unknown flags). Prints one line
 * per failed check and exits 1 if any failed. */
#include <vxlforge/vxlforge.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "map_digest.h"

/* The exact byte count of seed 1's map, expected from the refused call as well as from the
   successful ones. */
static const size_t seed_1_size = 2136856;
static const uint64_t seed_1_digest = 0x804139d9b5ff3666ull;

/* Counted by check and turned into the exit code by main. */
static int failures = 0;

/* A failure is counted and the program goes on, so one run reports them all. The condition is
   evaluated before the body runs, so the error text is read after the call under test. */
static void check(int ok, const char* what) {
  if (ok) return;
  printf("FAILED: %s (last error: '%s')\n", what, vxlforge_last_error());
  ++failures;
}

static void caller_buffer(void) {
  size_t size = 0;
  uint8_t small[16];
  uint8_t* buffer;
  size = 1;
  check(vxlforge_generate(1, 0, NULL, 16, &size) == VXLFORGE_INVALID_ARGUMENT, "a capacity without a buffer is refused");
  check(size == 0, "a refused call leaves a size of 0");
  check(vxlforge_generate(1, 0, small, sizeof small, &size) == VXLFORGE_BUFFER_TOO_SMALL, "a small buffer is refused");
  check(size == seed_1_size, "the refusal gives the size the map needs");
  check(strstr(vxlforge_last_error(), "too small") != NULL, "the error says the buffer is too small");
  check(vxlforge_generate(1, 0, NULL, (size_t)-1, &size) == VXLFORGE_INVALID_ARGUMENT,
        "a NULL buffer with a capacity is refused");
  check(vxlforge_generate(1, 0, small, sizeof small, NULL) == VXLFORGE_INVALID_ARGUMENT, "a NULL size is refused");
  /* A NULL buffer of no capacity asks for the size alone. */
  check(vxlforge_generate(1, 0, NULL, 0, &size) == VXLFORGE_BUFFER_TOO_SMALL && size == seed_1_size,
        "a NULL buffer without a capacity gives the size the map needs");
  buffer = (uint8_t*)malloc(size);
  if (buffer == NULL) return;
  check(vxlforge_generate(1, 0, buffer, size, &size) == VXLFORGE_OK, "seed 1 into the caller's buffer");
  check(size == seed_1_size && map_digest(buffer, size) == seed_1_digest, "seed 1 has the pinned digest");
  check(vxlforge_generate(1, VXLFORGE_ONE_THREAD, buffer, size, &size) == VXLFORGE_OK, "one thread");
  check(map_digest(buffer, size) == seed_1_digest, "one thread gives the same bytes");
  free(buffer);
}

static void library_bytes(void) {
  uint8_t* bytes = NULL;
  size_t size = 0;
  check(vxlforge_generate_alloc(1, 0, &bytes, &size) == VXLFORGE_OK, "seed 1 into library bytes");
  check(bytes != NULL && size == seed_1_size && map_digest(bytes, size) == seed_1_digest,
        "library bytes have the pinned digest");
  vxlforge_free(bytes);
  check(vxlforge_generate_alloc(1, 0, NULL, &size) == VXLFORGE_INVALID_ARGUMENT, "NULL bytes pointer is refused");
  check(size == 0, "a refused call leaves a size of 0");
  /* Every failure sets the out-parameters it was given: a caller that frees
   * *bytes after any call never frees a stale pointer. */
  bytes = (uint8_t*)&size;
  check(vxlforge_generate_alloc(1, 64u, &bytes, &size) == VXLFORGE_INVALID_ARGUMENT, "unknown flags are refused");
  check(bytes == NULL, "a failed call leaves no bytes");
  bytes = (uint8_t*)&size;
  check(vxlforge_generate_alloc(1, 0, &bytes, NULL) == VXLFORGE_INVALID_ARGUMENT, "NULL size pointer is refused");
  check(bytes == NULL, "a call refused for its size pointer leaves no bytes");
}

static void facts(void) {
  vxlforge_facts f;
  check(vxlforge_seed_facts(1, &f) == VXLFORGE_OK, "facts of seed 1");
  check(f.towers == 7 && f.attempts == 456, "seed 1: 7 towers in 456 attempts");
  check(f.sites[0].x == 165 && f.sites[0].y == 270 && f.sites[0].top_level == 44, "seed 1: first site (165, 270, 44)");
  /* With 7 towers the last site has index 6, so the first and last entries pin both ends of the
     list. */
  check(f.sites[6].x == 171 && f.sites[6].y == 148 && f.sites[6].top_level == 35, "seed 1: last site (171, 148, 35)");
  check(vxlforge_seed_facts(1, NULL) == VXLFORGE_INVALID_ARGUMENT, "NULL facts are refused");
}

int main(void) {
  caller_buffer();
  library_bytes();
  facts();
  check(strlen(vxlforge_version()) > 0, "a version");
  if (failures == 0) printf("C API %s: seed 1 digest %016llx, facts and errors as documented\n", vxlforge_version(),
                            (unsigned long long)seed_1_digest);
  return failures == 0 ? 0 : 1;
}
