// The layer walk in eight double lanes, compiled for AVX-512 through a
// function attribute rather than a compiler flag, so that the rest of the
// program stays on the x86-64 baseline; noise_path_available checks the
// processor before this is called. The target has FMA, but -ffp-contract=off
// keeps every product and sum rounded on its own, as in the scalar code.
#if defined(__x86_64__)
#define NOISE_LANES_TARGET __attribute__((target("avx512f")))
#define NOISE_LANES_AVX512
#include "terrain/detail/noise_lanes.h"

namespace vxlforge {

// Cells of two columns without a table of x blends take the four-lane walk:
// the processor has AVX2 wherever it has AVX-512. This entry itself runs no
// AVX-512 code, so it keeps the declaration's plain target.
void fill_planned_layer_avx512(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  fill_layer_rows_lanes8<fill_planned_layer_avx2>(field, plan, x_first, x_last);
}

}  // namespace vxlforge
#endif
