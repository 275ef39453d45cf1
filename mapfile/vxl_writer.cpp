#include "mapfile/vxl_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
// column at once from the column's and its four neighbours' solid masks.
// The shifts bring in 0 at levels 0 and 63, so the levels above the top and
// below the bottom count as not empty, as do columns outside the grid.
static uint64_t surface_mask(int x, int y, uint64_t solid) {
  uint64_t open = ~solid << 1 | ~solid >> 1;
  if (x > 0) open |= ~solid_mask(x - 1, y);
  if (x < world_size - 1) open |= ~solid_mask(x + 1, y);
  if (y > 0) open |= ~solid_mask(x, y - 1);
  if (y < world_size - 1) open |= ~solid_mask(x, y + 1);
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

size_t encode_column(int x, int y, uint8_t* out) {
  uint64_t solid = solid_mask(x, y);
  uint64_t surface = surface_mask(x, y, solid);
  const packed_color* colors = world_color + voxel_index(x, y, 0);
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

void encode_world(std::vector<uint8_t>& out) {
  out.clear();
  uint8_t column[max_column_bytes];
  for (int y = 0; y < world_size; ++y) {
    for (int x = 0; x < world_size; ++x) {
      size_t size = encode_column(x, y, column);
      out.insert(out.end(), column, column + size);
    }
  }
}

// ---- output file -------------------------------------------------------------

// Where the bytes go. With a temporary file, `final_path` receives it by
// rename once everything is written; without one, fd is the target itself.
struct output_file {
  int fd = -1;
  std::string temp_path;   // empty when writing directly
  std::string final_path;  // what the temporary file is renamed onto
};

static bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Encodes every column in file order through a 1 MiB buffer. Stops at the
// first failed write, leaving errno set.
static bool write_columns(int fd) {
  std::vector<uint8_t> buffer(1 << 20);
  size_t used = 0;
  for (int y = 0; y < world_size; ++y) {
    for (int x = 0; x < world_size; ++x) {
      if (buffer.size() - used < max_column_bytes) {
        if (!write_all(fd, buffer.data(), used)) return false;
        used = 0;
      }
      used += encode_column(x, y, buffer.data() + used);
    }
  }
  return write_all(fd, buffer.data(), used);
}

static mode_t created_file_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A temporary file in the target's directory, so the rename stays within
// one file system. "<path>.XXXXXX" first; if that name is too long for the
// directory, a short name beside it.
static int make_temp_file(const std::string& target, std::string& temp_path) {
  temp_path = target + ".XXXXXX";
  int fd = ::mkstemp(temp_path.data());
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
  temp_path = dir + ".vxlforge-XXXXXX";
  return ::mkstemp(temp_path.data());
}

static bool open_temp(output_file& out, mode_t mode) {
  out.fd = make_temp_file(out.final_path, out.temp_path);
  if (out.fd < 0) {
    out.temp_path.clear();
    return false;
  }
  // mkstemp creates the file 0600; give it the mode the map should have.
  if (::fchmod(out.fd, mode) != 0) {
    int saved = errno;
    ::close(out.fd);
    ::unlink(out.temp_path.c_str());
    errno = saved;
    return false;
  }
  return true;
}

static bool open_direct(output_file& out, const char* path) {
  out.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return out.fd >= 0;
}

// Chooses how to write `path`: regular files (and paths that do not exist
// yet) through a temporary file, anything else directly. A symbolic link to a
// regular file is followed, so the link stays and its target is replaced.
static bool open_output(const char* path, output_file& out) {
  out.final_path = path;
  struct stat st;
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) return open_direct(out, path);
    out.final_path = resolved;
  }
  if (::stat(out.final_path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return open_direct(out, path);
    return open_temp(out, st.st_mode & 07777);
  }
  if (errno != ENOENT) return false;
  return open_temp(out, created_file_mode());
}

// Closes the output and, when everything succeeded, renames the temporary
// file into place; on any failure the temporary file is removed.
static bool finish_output(output_file& out, bool ok) {
  int saved = errno;
  if (::close(out.fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && !out.temp_path.empty() && ::rename(out.temp_path.c_str(), out.final_path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok && !out.temp_path.empty()) ::unlink(out.temp_path.c_str());
  errno = saved;
  return ok;
}

bool write_map_file(const char* path, std::string& error) {
  paint_band();
  flip_columns();
  output_file out;
  bool ok = open_output(path, out);
  if (ok) ok = finish_output(out, write_columns(out.fd));
  if (!ok) error = std::string(path) + ": " + std::strerror(errno);
  return ok;
}
