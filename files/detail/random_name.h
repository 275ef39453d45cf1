// Random letters for the names of temporary and scratch files, shared by
// files/safe_output.cpp and files/scratch_file.cpp.
//
//   random_letters(count)   `count` letters or digits from getrandom; the
//                           clock and the process id stand in where it fails
//                           (on Windows, from std::random_device)
#pragma once

#if defined(_WIN32)
#include <random>
#else
#include <sys/random.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <ctime>
#include <string>

namespace vxlforge::detail {

inline std::string random_letters(size_t count) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[32];
  count = count < sizeof random ? count : sizeof random;
#if defined(_WIN32)
  std::random_device device;
  for (size_t i = 0; i < count; ++i) random[i] = uint8_t(device());
#else
  if (getrandom(random, count, GRND_NONBLOCK) != ssize_t(count)) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t bits = uint64_t(now.tv_nsec) * 0x9e3779b97f4a7c15u ^ uint64_t(getpid()) << 32;
    for (size_t i = 0; i < count; ++i) random[i] = uint8_t(bits = bits * 6364136223846793005u + 1442695040888963407u);
  }
#endif
  std::string text;
  for (size_t i = 0; i < count; ++i) text += letters[random[i] % (sizeof letters - 1)];
  return text;
}

}  // namespace vxlforge::detail
