// The placement stage for many seeds at once: where the towers of each seed
// go and after how many attempts, without its terrain, the stage a survey of
// placement facts runs for every seed (vxlseeds, survey/survey.h).
//
//   generate_placements(seeds, count, out, path)
//       out[i] = generate_placement(seeds[i]) (generate/generate.h) for each
//       of the count seeds, bit for bit, on the chosen SIMD path
//   generate_placements(seeds, count, out, path, closest_squared)
//       the same, except that a seed's placement may end at the first site
//       whose squared distance to an earlier one is below closest_squared:
//       its sites are then those up to that one, and its attempts those up
//       to it. For a survey that keeps only seeds whose sites are all at
//       least that far apart: a seed that ends early fails it, and its
//       partial sites show that. The SIMD lanes end early; scalar and sse2
//       place every seed in full.
//
// Paths: avx512 runs the whole stage in 16-lane AVX-512 integer vectors
// (generate/placement_avx512.cpp; where the processor lacks AVX-512BW, in
// the AVX2 lanes); avx2 in 8-lane AVX2 vectors (generate/placement_avx2.cpp)
// and simd128 (a WebAssembly build with SIMD) in eight lanes of the
// compiler's vectors, two 128-bit vectors each (generate/placement_simd128.cpp),
// both the one walk of generate/detail/placement_walk.h;
// scalar and sse2 run generate_placement seed by seed. Without AVX2
// (noise_path_available, terrain/noise_layer.h) every x86-64 path runs
// scalar. Every path gives the same sites and attempts; the tests compare
// them seed by seed.
//
// How the lanes work (8 of them in AVX2 and WebAssembly, 16 in AVX-512): the random source is
// an MT19937 stream, and its n-th word follows from the words n - 624,
// n - 623 and n - 227 alone. So each seed's stream is made as one long
// sequence: 624 seeded words, then every later word from the ones behind it,
// tempered, only as far as the seed's placement reads it (a seed with seven
// towers after 100 attempts reads 323 words, not two blocks of 624). The
// words are kept in three phases, word 647 + 3j + p at entry j of phase p, so
// that the x, choice and y draws of as many consecutive attempts as there
// are lanes are one vector of each phase; a word's sources are then fixed
// entries of fixed phases, and a vector of words of a phase is made at
// once. Placement tests a vector of attempts at once: every candidate is
// checked against every recorded site, and the first clear candidate in
// attempt order is recorded; the candidates after it are checked against
// the new site as well, so the sites and the attempt count are those of one
// attempt after another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terrain/noise_layer.h"
#include "towers/placement.h"

namespace vxlforge {

void generate_placements(const uint32_t* seeds, size_t count, tower_sites* out,
                         noise_path path = noise_path_best(), int32_t closest_squared = 0);

}  // namespace vxlforge
