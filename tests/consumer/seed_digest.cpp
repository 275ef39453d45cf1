// A C++ program against the installed library (vxlforge/generate/generate.h,
// vxlforge/vxl/vxl_writer.h): seed 1's map, with and without the start
// regions, checked against the digests tests/map_digest_test.cpp pins
// (map_digest.h).
// Exits 1 on any difference.
#include <vxlforge/generate/generate.h>
#include <vxlforge/vxl/vxl_writer.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "map_digest.h"

namespace {

struct pinned_map {
  bool start_regions;
  size_t size;
  uint64_t digest;
};

constexpr pinned_map seed_1_maps[] = {
    {.start_regions = false, .size = 2136856, .digest = 0x804139d9b5ff3666},
    {.start_regions = true, .size = 2136856, .digest = 0x51683c75fdc03a0a},
};

}  // namespace

int main() {
  int failures = 0;
  for (const pinned_map& m : seed_1_maps) {
    const vxlforge::world w = vxlforge::generate_world(1, {.start_regions = m.start_regions});
    const std::vector<uint8_t> bytes = vxlforge::encode_map(w);
    const uint64_t digest = map_digest(bytes.data(), bytes.size());
    if (bytes.size() != m.size || digest != m.digest) {
      std::printf("FAILED: seed 1%s: %zu bytes, digest %016llx\n", m.start_regions ? " with start regions" : "",
                  bytes.size(), static_cast<unsigned long long>(digest));
      ++failures;
    }
  }
  if (failures == 0) std::printf("C++ API: seed 1 digests as pinned\n");
  return failures == 0 ? 0 : 1;
}
