// The x86 vector intrinsics (<immintrin.h>) for code that picks its lanes at
// run time (threads/processor.h). g++ 12 takes the AVX-512 intrinsics' own
// placeholder for an undefined value for an uninitialized variable (a false
// alarm in its header, gone in g++ 13); only the header's lines are exempt.
// Internal: included by the code paths themselves, never by a public header.
#pragma once

#if defined(__x86_64__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
