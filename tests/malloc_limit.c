/* An allocation hook for tests, loaded into a program with LD_PRELOAD: every
 * request for more than VXLFORGE_TEST_MALLOC_LIMIT bytes (malloc, calloc,
 * realloc and the aligned forms) fails with ENOMEM, as it would when memory
 * runs out; smaller ones go to the C library. C++'s operator new asks malloc,
 * so a large new throws std::bad_alloc. Without the variable nothing fails.
 *
 * The hook calls glibc's own entry points (__libc_malloc and friends), so it
 * needs no dlsym, which itself allocates. Sanitizer builds link their own
 * allocator into the program, which a preloaded library cannot replace; the
 * tests that use the hook skip there. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

/* The limit, read on first use; (size_t)-1 when the variable is unset. */
static size_t limit(void) {
  static size_t value = 0;
  static int known = 0;
  if (!known) {
    const char* text = getenv("VXLFORGE_TEST_MALLOC_LIMIT");
    value = text != NULL ? (size_t)strtoull(text, NULL, 10) : (size_t)-1;
    known = 1;
  }
  return value;
}

static int refused(size_t size) {
  if (size <= limit()) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return refused(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > (size_t)-1 / size) return __libc_calloc(count, size); /* the library's overflow error */
  return refused(count * size) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) { return refused(size) ? NULL : __libc_realloc(block, size); }

void* aligned_alloc(size_t alignment, size_t size) {
  return refused(size) ? NULL : __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) { return refused(size) ? NULL : __libc_memalign(alignment, size); }

int posix_memalign(void** block, size_t alignment, size_t size) {
  if (refused(size)) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *block = p;
  return 0;
}
