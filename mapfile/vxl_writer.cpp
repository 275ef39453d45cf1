#include "mapfile/vxl_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "mapfile/safe_output.h"

// ---- preparing the grids --------------------------------------------------

void paint_band() {
  for (int x = 226; x <= 285; ++x) {
    packed_color color = x % 2 == 0 ? band_color_even : band_color_odd;
    for (int y = 0; y < world_size; ++y) world_color[voxel_index(x, y, 62)] = color;
  }
}

void flip_columns() {
  for (int column = 0; column < column_count; ++column) {
    int first = column * world_depth;
    std::reverse(world_solid + first, world_solid + first + world_depth);
    std::reverse(world_color + first, world_color + first + world_depth);
  }
}

// ---- surface test -----------------------------------------------------------

// Neighbours outside the grid are not looked at: the world's edges, its top
// and its bottom never make a voxel visible.
int is_surface_voxel(int x, int y, int z) {
  if (world_solid[voxel_index(x, y, z)] == 0) return 0;
  if (x > 0 && world_solid[voxel_index(x - 1, y, z)] == 0) return 1;
  if (x < world_size - 1 && world_solid[voxel_index(x + 1, y, z)] == 0) return 1;
  if (y > 0 && world_solid[voxel_index(x, y - 1, z)] == 0) return 1;
  if (y < world_size - 1 && world_solid[voxel_index(x, y + 1, z)] == 0) return 1;
  if (z > 0 && world_solid[voxel_index(x, y, z - 1)] == 0) return 1;
  if (z < world_depth - 1 && world_solid[voxel_index(x, y, z + 1)] == 0) return 1;
  return 0;
}

// Bit z set when level z of column (x, y) is solid.
static uint64_t solid_mask(int x, int y) {
  const uint8_t* levels = world_solid + voxel_index(x, y, 0);
  uint64_t mask = 0;
  for (int z = 0; z < world_depth; ++z) mask |= uint64_t(levels[z] != 0) << z;
  return mask;
}

// Bit z set when is_surface_voxel(x, y, z) is 1, worked out for the whole
// column at once from the column's and its four neighbours' solid masks,
// which `mask_at(x, y)` supplies. The shifts bring in 0 at levels 0 and 63,
// so the levels above the top and below the bottom count as not empty, as do
// columns outside the grid.
template <typename mask_source>
static uint64_t surface_mask(int x, int y, uint64_t solid, mask_source mask_at) {
  uint64_t open = ~solid << 1 | ~solid >> 1;
  if (x > 0) open |= ~mask_at(x - 1, y);
  if (x < world_size - 1) open |= ~mask_at(x + 1, y);
  if (y > 0) open |= ~mask_at(x, y - 1);
  if (y < world_size - 1) open |= ~mask_at(x, y + 1);
  return solid & open;
}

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

static uint8_t* put_colors(uint8_t* out, const packed_color* colors, int first, int end) {
  for (int z = first; z < end; ++z, out += 4) write_word32(out, colors[z]);
  return out;
}

// The spans of one column from its solid and surface masks and its colours.
static size_t encode_spans(uint64_t solid, uint64_t surface, const packed_color* colors, uint8_t* out) {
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
    p = put_colors(p + 4, colors, s, e);
    p = put_colors(p, colors, b, n);
    if (n == world_depth) break;
    z = n;
  }
  return size_t(p - out);
}

size_t encode_column(int x, int y, uint8_t* out) {
  uint64_t solid = solid_mask(x, y);
  uint64_t surface = surface_mask(x, y, solid, solid_mask);
  return encode_spans(solid, surface, world_color + voxel_index(x, y, 0), out);
}

void encode_world(std::vector<uint8_t>& out) {
  // Every column's solid mask is needed five times (itself and as each of
  // its four neighbours' neighbour): work them out once.
  std::vector<uint64_t> masks(column_count);
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) masks[column_index(x, y)] = solid_mask(x, y);
  auto mask_at = [&masks](int x, int y) { return masks[column_index(x, y)]; };

  out.clear();
  uint8_t column[max_column_bytes];
  for (int y = 0; y < world_size; ++y) {
    for (int x = 0; x < world_size; ++x) {
      uint64_t solid = mask_at(x, y);
      uint64_t surface = surface_mask(x, y, solid, mask_at);
      size_t size = encode_spans(solid, surface, world_color + voxel_index(x, y, 0), column);
      out.insert(out.end(), column, column + size);
    }
  }
}

void encode_map(std::vector<uint8_t>& out) {
  paint_band();
  flip_columns();
  encode_world(out);
}

// ---- output file -------------------------------------------------------------

// The whole map is encoded in memory first (about 2 MiB) and written in one
// call, so a failure can only come from the file, never leave it half done.
bool write_map_file(const char* path, std::string& error) {
  std::vector<uint8_t> bytes;
  encode_map(bytes);
  safe_output out;
  bool ok = open_safe_output(path, out);
  if (ok) ok = finish_safe_output(out, write_safe_output(out, bytes.data(), bytes.size()));
  if (!ok) error = std::string(path) + ": " + out.error;
  return ok;
}
