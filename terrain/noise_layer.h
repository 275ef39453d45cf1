// Noise layer fills: the engine under the terrain builder and under the
// reference fills (terrain/fields_reference.h), with the choice of code path
// exposed for tests, benchmarks and CI.
//
// A layer is planned once: the sample coordinate of every row and of every
// column is split by noise_axis into its lattice corners, fractions and fade
// weight (1,024 splits instead of one per sample and axis). The field is then
// walked one lattice cell at a time: the eight corner hashes are taken once
// per cell, and each sample does only its eight gradient dot products and
// seven blends, with the operations, order and float rounding points of
// noise3_periodic. The SIMD paths run two, four or eight samples at once in
// double lanes; every path writes the same bits as one noise3_periodic call per
// element, mapped as fields_reference.h describes. Where every cell holds the
// samples at the same fractions and at most 256 of them (periods 32 to 256),
// the blends along x are the same for any two cells whose corner pair has the
// same low hash bits: they are made once per fill into a table (1,024 floats
// a sample of a cell, up to 1 MiB, or 2 MiB for cells two columns wide;
// allocated for the fill unless the caller lends the room; other fills
// allocate nothing) and looked up. A fill runs in pieces of rows that the
// caller and a helper thread share, when the caller passes one
// (threads/row_team.h).
//
//   noise_path                 scalar: portable, one sample at a time
//                              sse2:   two double lanes (the x86-64 baseline)
//                              avx2:   four double lanes, chosen at run time
//                              avx512: eight double lanes, chosen at run time
//                              neon:   two double lanes (the arm64 baseline)
//                              simd128: two double lanes (WebAssembly SIMD,
//                                      in a module built with it)
//   noise_path_available(p)    whether this build and this processor run p:
//                              x86-64 builds have scalar and sse2, and avx2
//                              and avx512 where the processor has them; arm64
//                              builds have scalar and neon; WebAssembly
//                              builds with SIMD scalar and simd128; others
//                              scalar
//   noise_path_best()          the widest available path
//   noise_path_from_name(s, p) parse "scalar", "sse2", "avx2", "avx512", "neon"
//                              or "simd128"
//   noise_path_chosen(s)       the path named s when this machine runs it,
//                              else noise_path_best() (s may be null)
//   noise_path_name(p)         the name of a path
//   fill_noise_layer_on(p, field, layer)
//                              fill one layer on path p (an unavailable path
//                              falls back to noise_path_best())
//   fill_noise_layer_in(p, field, layer, spare, spare_floats)
//                              the same, with the layer's table of x blends
//                              (if it has one) in `spare`, spare_floats
//                              floats the caller does not use during the
//                              fill, where the table fits, instead of
//                              allocating it
//   fill_noise_layer_in(p, field, layer, rooms)
//                              the same, with each thread's table of x blends
//                              (team_thread) in rooms.room[thread], of
//                              rooms.floats floats, where it is set and the
//                              table fits: a thread that gets the same room
//                              in every fill keeps its table's lines in its
//                              own cache instead of taking them from the
//                              processors that used the memory last
//   fill_noise_layer_reference(field, layer)
//                              the definition: noise3_periodic per element
//
// The path is always the caller's argument: the library reads no
// environment. The programs read VXLFORGE_NOISE_PATH=scalar|sse2|avx2|avx512|neon|simd128
// once (cli/tool.h), take noise_path_chosen of it and pass that down in
// generate_settings, so a test or a CI job
// can run a whole map on each path; it never changes an output byte.
//
// Layers whose periods are not both powers of two from 1 to 256 (the terrain
// uses 2 to 256) go through the reference fill on every path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxlforge {

struct row_helper;

// The most threads a fill is shared by: the caller and a team of helpers
// (threads/row_team.h, max_team_helpers).
constexpr int max_fill_threads = 8;

// Room for the fill's tables of x blends, one for each thread of its team.
struct blend_rooms {
  float* room[max_fill_threads] = {};
  size_t floats = 0;
};

// In the order of noise_path_name's names.
enum class noise_path { scalar, sse2, avx2, avx512, neon, simd128 };

// One noise layer, as the two public fill functions describe it.
struct noise_layer {
  int32_t period_x;  // lattice cells across the field along x (rows)
  int32_t period_y;  // lattice cells across the field along y (columns)
  float z;           // the noise slice
  float lo;          // noise -1.2 maps to about lo
  float hi;          // noise 1.2 maps to about hi
  bool shaped;       // apply the cubic shaping
  float shape;       // shaping strength, used when shaped
  row_helper* helper = nullptr;  // takes the second half of the rows (same bits either way); null: none
};

bool noise_path_available(noise_path path);
noise_path noise_path_best();
bool noise_path_from_name(const char* name, noise_path& path);
noise_path noise_path_chosen(const char* name);
const char* noise_path_name(noise_path path);
void fill_noise_layer_on(noise_path path, float* field, const noise_layer& layer);
void fill_noise_layer_in(noise_path path, float* field, const noise_layer& layer, float* spare, size_t spare_floats);
void fill_noise_layer_in(noise_path path, float* field, const noise_layer& layer, const blend_rooms& rooms);
void fill_noise_layer_reference(float* field, const noise_layer& layer);

}  // namespace vxlforge
