#include "cli/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/exit_codes.h"

namespace vxlforge {

const char vxlforge_version[] = VXLFORGE_VERSION;

const char* tool_name(const char* invoked, const char* fallback) {
  if (invoked == nullptr || invoked[0] == '\0') return fallback;
  const char* slash = std::strrchr(invoked, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : invoked;
}

void print_version(const char* program) { std::printf("%s %s\n", program, vxlforge_version); }

// An unknown name or a path the machine lacks is ignored: the output is the
// same on every path, so the variable is only a way to exercise each one.
noise_path noise_path_from_environment() {
  const char* forced = std::getenv("VXLFORGE_NOISE_PATH");
  noise_path path;
  if (forced != nullptr && noise_path_from_name(forced, path) && noise_path_available(path)) return path;
  return noise_path_best();
}

int finish_standard_output(const char* program, int exit_code) {
  // A failed flush keeps its reason in errno. The error flag also covers a
  // write that failed earlier in the run, whose reason may be gone.
  int reason = std::fflush(stdout) != 0 ? errno : 0;
  bool lost = reason != 0 || std::ferror(stdout) != 0;
  // Closing catches errors that only the close reports. EBADF here means
  // standard output was closed when the program started and nothing was
  // pending for it (a pending write would have failed the flush above).
  if (std::fclose(stdout) != 0 && !lost && errno != EBADF) {
    reason = errno;
    lost = true;
  }
  if (!lost) return exit_code;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
               reason != 0 ? std::strerror(reason) : "an earlier write failed");
  return exit_failure;
}

}  // namespace vxlforge
