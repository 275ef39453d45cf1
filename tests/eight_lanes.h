// The eight-lane walk and kernels, the code of the avx512 path, compiled for
// the including test file's own target (the x86-64 baseline) rather than for
// AVX-512: the same lanes8 source, so the tests check its arithmetic, steps
// and stores on every x86-64 processor, with or without AVX-512. The avx512
// path itself runs only where the processor has it. Test header; each test
// file that includes it gets its own copy.
//
//   eight_lanes::available          false where the build has no x86-64 lanes
//   eight_lanes::walk(...)          the avx512 path's layer walk, narrow
//                                   cells on the sse2 walk
//   eight_lanes::kernels()          the avx512 path's terrain kernels
#pragma once

#include "terrain/detail/terrain_lanes.h"

namespace eight_lanes {
namespace {

#if defined(__x86_64__)
constexpr bool available = true;

[[maybe_unused]] void walk(float* field, const vxlforge::noise_layer_plan& plan, int x_first, int x_last) {
  vxlforge::fill_layer_rows_lanes8<vxlforge::fill_planned_layer_sse2>(field, plan, x_first, x_last);
}

[[maybe_unused]] const vxlforge::terrain_kernels& kernels() {
  static const vxlforge::terrain_kernels k = vxlforge::kernels_of<vxlforge::lanes8>();
  return k;
}
#else
constexpr bool available = false;
[[maybe_unused]] void walk(float*, const vxlforge::noise_layer_plan&, int, int) {}
[[maybe_unused]] const vxlforge::terrain_kernels& kernels() { return vxlforge::terrain_kernels_scalar; }
#endif

}  // namespace
}  // namespace eight_lanes
