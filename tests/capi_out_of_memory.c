/* The C API when memory runs out, run with the allocation hook
 * (tests/malloc_limit.c) refusing every request over 512 KiB: each call
 * returns VXLFORGE_OUT_OF_MEMORY with the reason, rather than letting a C++
 * exception end the program, and leaves nothing allocated. Exits 1 on any
 * difference. */
#include <vxlforge/vxlforge.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what) {
  if (ok) return;
  printf("FAILED: %s (last error: '%s')\n", what, vxlforge_last_error());
  ++failures;
}

int main(void) {
  uint8_t* bytes = (uint8_t*)1;
  size_t size = 0;
  vxlforge_facts facts;
  check(vxlforge_generate_alloc(1, 0, &bytes, &size) == VXLFORGE_OUT_OF_MEMORY, "generate_alloc runs out");
  check(bytes == NULL, "no bytes after running out");
  check(strcmp(vxlforge_last_error(), "out of memory") == 0, "the reason is given");
  check(vxlforge_generate(1, VXLFORGE_ONE_THREAD, NULL, 0, &size) == VXLFORGE_OUT_OF_MEMORY, "generate runs out");
  check(vxlforge_seed_facts(1, &facts) == VXLFORGE_OUT_OF_MEMORY, "seed_facts runs out");
  if (failures == 0) printf("C API: every call reports running out of memory\n");
  return failures == 0 ? 0 : 1;
}
