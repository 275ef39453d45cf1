// The floor of a whole vxlforge run: a program that does only the parts no
// run can leave out. It starts (linked like vxlforge), prints vxlforge's two
// lines, writes a map's bytes to the output the way vxlforge does (safe
// output: a new file beside the old one, written, flushed to disk with fsync,
// put in place, the directory flushed), and exits. bench/compare times it
// alternately with vxlforge; the computing a run cannot avoid is counted
// there from the number of noise samples and the bytes the passes move.
//
//   vxlforge_floor MAP OUT     writes the bytes of the file MAP to OUT
//
// MAP is mapped, not read, so the floor does not pay for a copy that
// vxlforge does not make: its bytes are written straight from the page cache.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "files/safe_output.h"

using namespace vxlforge;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vxlforge_floor MAP OUT\n");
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
