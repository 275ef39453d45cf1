// Which instruction sets a run-time choice of code path may use.
//
//   processor_has(processor_feature::avx2)   true when the processor has it
//                                            and the system keeps its registers
//
// With glibc on x86-64 the answer is the record the C library made of the
// processor when the program started (sys/platform/x86.h, a C header that
// g++ reads and clang++ does not: it spells bool _Bool); elsewhere the
// compiler's own check (__builtin_cpu_supports), whose start-up asks the
// processor itself several more times. In a virtual machine every such
// question traps to the hypervisor, so reading the C library's record
// keeps those traps out of every run's start.
// Internal: included by the code paths' dispatch, never by a public header.
#pragma once

#include <cstddef>  // the C library's own macros (__GLIBC__)

#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define VXLFORGE_PROCESSOR_RECORD 1
#endif

namespace vxlforge {

enum class processor_feature { avx2, avx512f, avx512bw, avx512_vpopcntdq };

#if defined(__x86_64__)
inline bool processor_has(processor_feature feature) {
  switch (feature) {
#if defined(VXLFORGE_PROCESSOR_RECORD)
    case processor_feature::avx2: return CPU_FEATURE_ACTIVE(AVX2);
    case processor_feature::avx512f: return CPU_FEATURE_ACTIVE(AVX512F);
    case processor_feature::avx512bw: return CPU_FEATURE_ACTIVE(AVX512BW);
    case processor_feature::avx512_vpopcntdq: return CPU_FEATURE_ACTIVE(AVX512_VPOPCNTDQ);
#else
    case processor_feature::avx2: return __builtin_cpu_supports("avx2");
    case processor_feature::avx512f: return __builtin_cpu_supports("avx512f");
    case processor_feature::avx512bw: return __builtin_cpu_supports("avx512bw");
    case processor_feature::avx512_vpopcntdq: return __builtin_cpu_supports("avx512vpopcntdq");
#endif
  }
  return false;
}
#endif

}  // namespace vxlforge
