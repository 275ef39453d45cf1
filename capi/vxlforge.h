/* vxlforge C API: voxel terrain maps from a seed, for programs in C and for
 * other languages through their foreign-function interface. The C++ API
 * (vxlforge/generate/generate.h, vxlforge/vxl/vxl_writer.h) does the same
 * work and more; this header is plain C99 (fixed-width integers, nothing else).
 *
 *   vxlforge_generate(seed, flags, buffer, capacity, &size)
 *        the VXL map file of `seed` into the caller's buffer
 *   vxlforge_generate_alloc(seed, flags, &bytes, &size)
 *        the same into bytes the library allocates; release them with
 *        vxlforge_free
 *   vxlforge_free(bytes)          releases what vxlforge_generate_alloc gave
 *   vxlforge_seed_facts(seed, &facts)
 *        the tower facts of a seed: how many, where, and the placement
 *        attempts used
 *   vxlforge_last_error()         why the last failed call on this thread failed
 *   vxlforge_version()            the library's version, e.g. "2.0.0"
 *
 * A map is the file `vxlforge -s SEED -o FILE` writes (with
 * VXLFORGE_START_REGIONS: `vxlforge -d -s SEED`), byte for byte, about 2.1 MB:
 * 512 x 512 columns, y outer and x inner, each a chain of spans with
 * little-endian colour words, no header. The same seed and flags always give
 * the same bytes, on every machine and in every version.
 *
 * Ownership. vxlforge_generate writes only into buffer[0, capacity) and
 * keeps no pointer to it. When the map does not fit it writes nothing,
 * stores the size the map needs in *size and returns VXLFORGE_BUFFER_TOO_SMALL:
 * call again with a buffer of that size (buffer NULL with capacity 0 asks for
 * the size alone, at the cost of a generation; VXLFORGE_MAP_BYTES_HINT bytes
 * held the map of every seed from 0 to 999, but no bound is promised).
 * vxlforge_generate_alloc stores in *bytes a block of exactly *size bytes
 * that belongs to the caller and must be released with vxlforge_free (not
 * free(): the library may use another allocator). Nothing else is allocated
 * that outlives a call.
 *
 * Out-parameters on failure. Whatever the failure, every out-parameter the
 * call was given (not NULL) is set: *bytes to NULL, *size to 0 (to the size
 * needed for VXLFORGE_BUFFER_TOO_SMALL), *facts to all zeros. A NULL one is
 * never written.
 *
 * Errors. Every function that can fail returns VXLFORGE_OK (0) or one of the
 * codes below, and then vxlforge_last_error() describes the failure in
 * English ("buffer too small: the map needs 2136856 bytes"). The text lives
 * in the calling thread's storage: it stays valid until that thread's next
 * call into the library, and a call that succeeds leaves it as it was.
 *
 * Threads and state. Any number of threads may call at the same time: calls
 * share nothing and change no process-wide state (no signal handler, no
 * allocator setting, no environment read). flags 0 lets one generation use
 * a second thread for part of its work; VXLFORGE_ONE_THREAD keeps it on the
 * calling thread (for a caller that runs a generation per core). Neither
 * changes a byte of the map.
 */
#ifndef VXLFORGE_H
#define VXLFORGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define VXLFORGE_OK 0
#define VXLFORGE_INVALID_ARGUMENT 1 /* a required pointer is NULL, or unknown flags */
#define VXLFORGE_BUFFER_TOO_SMALL 2 /* *size holds the bytes the map needs */
#define VXLFORGE_OUT_OF_MEMORY 3    /* memory ran out; nothing was written */
#define VXLFORGE_INTERNAL_ERROR 4   /* any other failure; vxlforge_last_error says which */

/* Flags, combined with |. */
#define VXLFORGE_START_REGIONS 1u /* paint the green and blue start-region outlines (vxlforge -d) */
#define VXLFORGE_ONE_THREAD 2u    /* do all the work on the calling thread */

/* A buffer size that held the map of every seed from 0 to 999 (2.13 to 2.14
 * MB); not a bound, see Ownership above. */
#define VXLFORGE_MAP_BYTES_HINT ((size_t)4 << 20)

/* At most this many towers stand on a map. */
#define VXLFORGE_TOWER_LIMIT 7

typedef struct vxlforge_site {
  int32_t x;         /* column x, 0..511 */
  int32_t y;         /* column y, 0..511 */
  int32_t top_level; /* the tower's platform level, counted from the bottom */
} vxlforge_site;

typedef struct vxlforge_facts {
  int32_t towers;                             /* towers placed: 4 to 7 */
  vxlforge_site sites[VXLFORGE_TOWER_LIMIT];  /* in placement order; the rest zero */
  int32_t attempts;                           /* placement attempts used, at most 5000 */
} vxlforge_facts;

int vxlforge_generate(uint32_t seed, unsigned flags, uint8_t* buffer, size_t capacity, size_t* size);
int vxlforge_generate_alloc(uint32_t seed, unsigned flags, uint8_t** bytes, size_t* size);
void vxlforge_free(uint8_t* bytes);
int vxlforge_seed_facts(uint32_t seed, vxlforge_facts* facts);
const char* vxlforge_last_error(void);
const char* vxlforge_version(void);

#ifdef __cplusplus
}
#endif

#endif /* VXLFORGE_H */
