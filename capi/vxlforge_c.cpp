// The C API (capi/vxlforge.h) over the C++ library: generate_world and
// encode_map, and generate_layout for the facts, with every C++ exception
// caught at the boundary and turned into a return code and a message.
#include "capi/vxlforge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "generate/generate.h"
#include "terrain/terrain.h"
#include "vxl/vxl_writer.h"

namespace {

using namespace vxlforge;

static_assert(VXLFORGE_TOWER_LIMIT == tower_limit, "vxlforge_facts holds every tower");

constexpr unsigned known_flags = VXLFORGE_START_REGIONS | VXLFORGE_ONE_THREAD;

// The message of the last failed call on this thread. Fixed storage: a
// message that had to be allocated could itself fail for want of memory.
thread_local char last_error[256] = "";

int fail(int code, const char* message) {
  std::snprintf(last_error, sizeof last_error, "%s", message);
  return code;
}

generate_settings settings_of(unsigned flags) {
  return {.start_regions = (flags & VXLFORGE_START_REGIONS) != 0,
          .threads = (flags & VXLFORGE_ONE_THREAD) != 0 ? 1 : 2};
}

// work() as a C call: its result, or a code and a message for whatever it
// throws, so that no exception crosses into C.
template <class Work>
int guarded(const Work& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return fail(VXLFORGE_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return fail(VXLFORGE_INTERNAL_ERROR, e.what());
  } catch (...) {
    return fail(VXLFORGE_INTERNAL_ERROR, "unknown failure");
  }
}

// The map's bytes, handed to `take`, which returns the call's result; the
// world is freed before, so a call holds at most the world and the bytes
// at once.
template <class Take>
int encode_seed(uint32_t seed, unsigned flags, const Take& take) {
  if ((flags & ~known_flags) != 0) return fail(VXLFORGE_INVALID_ARGUMENT, "unknown flags");
  return guarded([&] {
    std::vector<uint8_t> bytes;
    {
      const world w = generate_world(seed, settings_of(flags));
      bytes = encode_map(w);
    }
    return take(bytes);
  });
}

}  // namespace

extern "C" int vxlforge_generate(uint32_t seed, unsigned flags, uint8_t* buffer, size_t capacity, size_t* size) {
  if (size != nullptr) *size = 0;
  if (size == nullptr || (buffer == nullptr && capacity != 0))
    return fail(VXLFORGE_INVALID_ARGUMENT, "size is NULL, or buffer is NULL with a capacity");
  return encode_seed(seed, flags, [&](const std::vector<uint8_t>& bytes) {
    *size = bytes.size();
    if (bytes.size() > capacity) {
      char message[96];
      std::snprintf(message, sizeof message, "buffer too small: the map needs %zu bytes", bytes.size());
      return fail(VXLFORGE_BUFFER_TOO_SMALL, message);
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return VXLFORGE_OK;
  });
}

extern "C" int vxlforge_generate_alloc(uint32_t seed, unsigned flags, uint8_t** bytes, size_t* size) {
  // Each out-parameter given is set before anything can fail.
  if (bytes != nullptr) *bytes = nullptr;
  if (size != nullptr) *size = 0;
  if (bytes == nullptr || size == nullptr) return fail(VXLFORGE_INVALID_ARGUMENT, "bytes or size is NULL");
  return encode_seed(seed, flags, [&](const std::vector<uint8_t>& map) {
    // malloc(0) may give NULL; a map is never empty, but one byte keeps the
    // "NULL only on failure" promise whatever the size.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(map.empty() ? 1 : map.size()));
    if (block == nullptr) return fail(VXLFORGE_OUT_OF_MEMORY, "out of memory");
    std::memcpy(block, map.data(), map.size());
    *bytes = block;
    *size = map.size();
    return VXLFORGE_OK;
  });
}

extern "C" void vxlforge_free(uint8_t* bytes) { std::free(bytes); }

extern "C" int vxlforge_seed_facts(uint32_t seed, vxlforge_facts* facts) {
  if (facts == nullptr) return fail(VXLFORGE_INVALID_ARGUMENT, "facts is NULL");
  *facts = vxlforge_facts{};
  return guarded([&] {
    // The layout is all the facts need: terrain height and placement, about
    // two thirds of a whole generation.
    world w;
    terrain_fields fields = make_terrain_fields();
    generate_layout(w, fields, seed);
    facts->towers = w.tower_count;
    for (int k = 0; k < w.tower_count; ++k)
      facts->sites[k] = {w.tower_list[k].x, w.tower_list[k].y, w.tower_list[k].top_level};
    facts->attempts = w.placement_attempts;
    return VXLFORGE_OK;
  });
}

extern "C" const char* vxlforge_last_error(void) { return last_error; }

extern "C" const char* vxlforge_version(void) { return VXLFORGE_VERSION; }
