// A C++ program against the installed library (vxlforge/generate/generate.h,
// vxlforge/vxl/vxl_writer.h): seed 1's map, with and without the start
// regions, checked against the digests tests/map_digest_test.cpp pins.
// Exits 1 on any difference.
#include <vxlforge/generate/generate.h>
#include <vxlforge/vxl/vxl_writer.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// FNV-1a, 64 bits: the digest of the map digest test.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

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
    const uint64_t digest = fnv1a(bytes);
    if (bytes.size() != m.size || digest != m.digest) {
      std::printf("FAILED: seed 1%s: %zu bytes, digest %016llx\n", m.start_regions ? " with start regions" : "",
                  bytes.size(), static_cast<unsigned long long>(digest));
      ++failures;
    }
  }
  if (failures == 0) std::printf("C++ API: seed 1 digests as pinned\n");
  return failures == 0 ? 0 : 1;
}
