#include "mapfile/vxl_writer.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "mapfile/safe_output.h"

// ---- surface test -----------------------------------------------------------

// Bit z set when level z of column (x, y) is solid and has an empty
// neighbour inside the grid. The shifts bring in 0 beyond levels 0 and 63,
// so the levels above the top and below the bottom count as not empty, as
// do columns outside the grid: the world's edges, its top and its bottom
// never make a voxel visible.
uint64_t surface_mask(const world& w, int x, int y) {
  const uint64_t* masks = w.solid.data();
  uint64_t solid = masks[column_index(x, y)];
  uint64_t open = ~solid << 1 | ~solid >> 1;
  if (x > 0) open |= ~masks[column_index(x - 1, y)];
  if (x < world_size - 1) open |= ~masks[column_index(x + 1, y)];
  if (y > 0) open |= ~masks[column_index(x, y - 1)];
  if (y < world_size - 1) open |= ~masks[column_index(x, y + 1)];
  return solid & open;
}

int is_surface_voxel(const world& w, int x, int y, int z) { return int(surface_mask(w, x, y) >> z & 1u); }

// ---- span encoding ---------------------------------------------------------

void write_word32(uint8_t* out, uint32_t word) {
  out[0] = uint8_t(word);
  out[1] = uint8_t(word >> 8);
  out[2] = uint8_t(word >> 16);
  out[3] = uint8_t(word >> 24);
}

// The first level from z on whose bit is set in `mask`, 64 if none.
static int first_level(uint64_t mask, int z) {
  if (z >= world_depth) return world_depth;
  uint64_t rest = mask & (~uint64_t(0) << z);
  return rest == 0 ? world_depth : std::countr_zero(rest);
}

// Colour words of file levels first .. end - 1 of column (x, y). Columns
// without overrides and outside the band have one colour on every level.
static uint8_t* put_colors(uint8_t* out, const world& w, int x, int y, int first, int end) {
  if (end <= first) return out;
  if (!column_has_overrides(w, x, y) && (!w.band || band_color(x) == 0)) {
    packed_color c = w.column_color[column_index(x, y)];
    for (int z = first; z < end; ++z, out += 4) write_word32(out, c);
    return out;
  }
  for (int z = first; z < end; ++z, out += 4) write_word32(out, voxel_color(w, x, y, world_depth - 1 - z));
  return out;
}

// The spans of one column from its solid and surface masks in file levels.
static size_t encode_spans(const world& w, int x, int y, uint64_t solid, uint64_t surface, uint8_t* out) {
  uint8_t* p = out;
  int z = 0;
  for (;;) {
    int a = z;                                  // air run a .. s - 1
    int s = first_level(solid, z);              // top colour run s .. e - 1
    int e = first_level(~surface, s);
    // A hidden solid level 0 would leave top_end at -1; store its colour as a
    // one-level top run so the header stays in range and decodes the same.
    if (e == 0) e = 1;
    int b = first_level(~solid | surface, e);   // hidden solids e .. b - 1
    int t = first_level(~surface, b);           // bottom colour run b .. t - 1
    // A surface run reaching level 63 cannot be a bottom run (the last span
    // has none): the span ends at b and a last span starting at b carries it.
    int n = t < world_depth ? t : b;
    p[0] = uint8_t(n == world_depth ? 0 : 1 + (e - s) + (n - b));
    p[1] = uint8_t(s);
    p[2] = uint8_t(e - 1);
    p[3] = uint8_t(a);
    p = put_colors(p + 4, w, x, y, s, e);
    p = put_colors(p, w, x, y, b, n);
    if (n == world_depth) break;
    z = n;
  }
  return size_t(p - out);
}

size_t encode_column(const world& w, int x, int y, uint8_t* out) {
  // File level L is world level 63 - L: reversing the bits turns the column over.
  uint64_t solid = flip_levels(w.solid[column_index(x, y)]);
  uint64_t surface = flip_levels(surface_mask(w, x, y));
  return encode_spans(w, x, y, solid, surface, out);
}

std::vector<uint8_t> encode_map(const world& w) {
  std::vector<uint8_t> out;
  // A typical map is about 2.1 MiB; one reservation covers it.
  out.reserve(size_t(column_count) * 9);
  uint8_t column[max_column_bytes];
  for (int y = 0; y < world_size; ++y) {
    for (int x = 0; x < world_size; ++x) {
      size_t size = encode_column(w, x, y, column);
      out.insert(out.end(), column, column + size);
    }
  }
  return out;
}

// ---- output file -------------------------------------------------------------

// The whole map is encoded in memory first (about 2 MiB) and written in one
// call, so a failure can only come from the file, never leave it half done.
bool write_map_file(const world& w, const char* path, std::string& error) {
  std::vector<uint8_t> bytes = encode_map(w);
  safe_output out;
  bool ok = open_safe_output(path, out);
  if (ok) ok = finish_safe_output(out, write_safe_output(out, bytes.data(), bytes.size()));
  if (!ok) error = std::string(path) + ": " + out.error;
  return ok;
}
