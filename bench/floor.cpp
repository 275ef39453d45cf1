// The floor of a whole vxlforge run: a program that does only the parts no
// run can leave out. It starts (linked like vxlforge), prints vxlforge's two
// lines, writes a map's bytes to the output the way vxlforge does (safe
// output: a new file beside the old one, written, flushed to disk with fsync,
// put in place, the directory flushed), and exits. bench/compare times it
// alternately with vxlforge; the computing a run cannot avoid is counted
// there from the number of noise samples and the bytes the passes move.
//
//   vxlforge_floor MAP OUT     writes the bytes of the file MAP to OUT
//   vxlforge_floor --clock     prints the core's clock in MHz, timed with a
//                              chain of dependent adds (one cycle each), and
//                              the same from a chain of dependent multiplies
//                              (three cycles each on the x86-64 cores of the
//                              last decade): the two agree where the
//                              latencies hold
//
// MAP is mapped, not read, so the floor does not pay for a copy that
// vxlforge does not make: its bytes are written straight from the page cache.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "files/safe_output.h"

using namespace vxlforge;

// Steps of one timed chain, and how many times it is timed (the fastest
// counts: the one least disturbed by other programs).
constexpr uint64_t chain_blocks = 2000000;  // of 100 steps each
constexpr int chain_tries = 7;

// Seconds for chain_blocks * 100 steps of one dependent chain.
static double chain_seconds(bool multiply) {
  double best = 1e9;
  for (int t = 0; t < chain_tries; ++t) {
    uint64_t v = 3;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < chain_blocks; ++i) {
#if defined(__x86_64__)
      if (multiply) asm volatile(".rept 100\n\timul %0, %0\n\t.endr" : "+r"(v));
      else asm volatile(".rept 100\n\tadd %0, %0\n\t.endr" : "+r"(v));
#else
      v = multiply ? v * v : v + v;
      asm volatile("" : "+r"(v));
#endif
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

static int print_clock() {
  const double steps = double(chain_blocks) * 100;
  std::printf("%.0f MHz from adds, %.0f MHz from multiplies\n", steps / chain_seconds(false) / 1e6,
              3 * steps / chain_seconds(true) / 1e6);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--clock") == 0) return print_clock();
  if (argc != 3) {
    std::fprintf(stderr, "usage: vxlforge_floor MAP OUT | --clock\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    std::perror(argv[1]);
    return 1;
  }
  const size_t size = size_t(st.st_size);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (bytes == MAP_FAILED) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("Generating to '%s' using seed '%d'\n", argv[2], 1);
  std::fflush(stdout);
  safe_output out;
  bool ok = open_safe_output(argv[2], out);
  if (ok) ok = finish_safe_output(out, write_safe_output(out, static_cast<const uint8_t*>(bytes), size));
  if (!ok) {
    std::fprintf(stderr, "vxlforge_floor: %s: %s\n", argv[2], out.error.c_str());
    return 1;
  }
  std::printf("Finished\n");
  std::fflush(stdout);
  return 0;
}
