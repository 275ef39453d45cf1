// The layer walk in four double lanes, compiled for AVX2 through a function
// attribute rather than a compiler flag, so that the rest of the program stays
// on the x86-64 baseline; noise_path_available checks the processor before
// this is called. The target enables no FMA, so the lanes round exactly as the
// scalar code does.
#if defined(__x86_64__)
#define NOISE_LANES_TARGET __attribute__((target("avx2")))
#include "terrain/detail/noise_lanes.h"

namespace vxlforge {

// Lattice cells of two columns (period 256) take two rows per step, so that
// all four lanes stay inside one cell. This entry itself runs no AVX2 code,
// so it keeps the declaration's plain target.
void fill_planned_layer_avx2(float* field, const noise_layer_plan& plan, int x_first, int x_last) {
  if (plan.y.cell_length >= lanes4::width)
    fill_layer_rows<lanes4, 1>(field, plan, x_first, x_last);
  else
    fill_layer_rows<lanes4, 2>(field, plan, x_first, x_last);
}

}  // namespace vxlforge
#endif
