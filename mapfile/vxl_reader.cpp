#include "mapfile/vxl_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The four header bytes of a span, widened to int so level arithmetic
// cannot wrap.
struct span_header {
  int length;     // span_length: words in the span, 0 for a column's last span
  int top_start;  // first level of the top colour run
  int top_end;    // last level of the top colour run, top_start - 1 when empty
  int air_start;  // first level of the air run in front of the span
};

// Walking position over the input and the first fault found. One state walks
// the whole file, column after column.
struct decode_state {
  const uint8_t* data;  // the input, not owned
  size_t size;          // bytes in data
  size_t offset;        // next unread byte; never beyond size
  vxl_stats stats;      // spans and colour words seen so far
  size_t fault_offset;  // byte at which the fault was found
  std::string fault;    // what is wrong; empty while the input is sound
};

static span_header header_at(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }

static uint32_t word_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static bool fail(decode_state& st, size_t offset, std::string why) {
  st.fault_offset = offset;
  st.fault = std::move(why);
  return false;
}

static std::string text(const char* format, long a, long b = 0, long c = 0) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

// The header's own levels: top_end within the column, the top run no shorter
// than empty, and the air run not ending before it starts. Together these keep
// every level in 0..64, so nothing decoded from them can index outside a column.
static bool check_levels(decode_state& st, size_t at, const span_header& h) {
  if (h.top_end > 63)
    return fail(st, at + 2, text("top_end %ld is past level 63", h.top_end));
  if (h.top_end < h.top_start - 1)
    return fail(st, at + 2, text("top_end %ld is before top_start %ld minus 1", h.top_end, h.top_start));
  if (h.top_start < h.air_start)
    return fail(st, at + 1, text("top_start %ld is before air_start %ld", h.top_start, h.air_start));
  return true;
}

static bool check_header_fits(decode_state& st, size_t at) {
  if (st.size - at < 4)
    return fail(st, at, text("truncated span header: %ld of 4 bytes", long(st.size - at)));
  return true;
}

// Marks levels first..last (both included) solid, with the colour words at
// `words` when given, else uncoloured.
static void decode_run(uint8_t* solid, packed_color* color, int first, int last, const uint8_t* words) {
  if (solid == nullptr) return;
  for (int z = first; z <= last; ++z) {
    solid[z] = 1;
    if (words != nullptr) color[z] = word_at(words + 4 * (z - first));
  }
}

// How a non-last span joins the next one: the next air run must begin below
// this span's top_start (so every column moves down and has at most 65
// spans), and the bottom run, which ends just above it, must lie wholly below
// the top run.
static bool check_link(decode_state& st, size_t next_at, const span_header& h, int bottom_words,
                       int next_air_start) {
  if (next_air_start <= h.top_start)
    return fail(st, next_at + 3,
                text("air_start %ld does not come after the previous top_start %ld", next_air_start, h.top_start));
  if (next_air_start - bottom_words <= h.top_end)
    return fail(st, next_at + 3,
                text("bottom run of %ld words ending above air_start %ld overlaps the top run ending at %ld",
                     bottom_words, next_air_start, h.top_end));
  return true;
}

// Validates the column that starts at st.offset and moves st.offset past it.
// When `solid` is set, decodes into the column's 64 flags and colours, which
// the caller has zeroed.
static bool decode_column(decode_state& st, uint8_t* solid, packed_color* color) {
  size_t at = st.offset;
  if (!check_header_fits(st, at)) return false;
  span_header h = header_at(st.data + at);
  if (h.air_start != 0)
    return fail(st, at + 3, text("first span's air_start is %ld, not 0", h.air_start));
  for (;;) {
    if (!check_levels(st, at, h)) return false;
    int top_words = h.top_end - h.top_start + 1;
    if (h.length != 0 && h.length - 1 < top_words)
      return fail(st, at, text("span_length %ld leaves room for %ld colour words, the top run needs %ld",
                               h.length, h.length - 1, top_words));
    size_t span_bytes = h.length == 0 ? 4 + 4 * size_t(top_words) : 4 * size_t(h.length);
    if (st.size - at < span_bytes)
      return fail(st, at, text("truncated span: needs %ld bytes, %ld remain", long(span_bytes), long(st.size - at)));
    st.stats.span_count += 1;
    st.stats.color_word_count += uint32_t(span_bytes / 4 - 1);
    decode_run(solid, color, h.top_start, h.top_end, st.data + at + 4);
    if (h.length == 0) {
      decode_run(solid, color, h.top_end + 1, 63, nullptr);
      st.offset = at + span_bytes;
      return true;
    }
    size_t next_at = at + span_bytes;
    if (!check_header_fits(st, next_at)) return false;
    span_header next = header_at(st.data + next_at);
    if (!check_levels(st, next_at, next)) return false;
    int bottom_words = h.length - 1 - top_words;
    if (!check_link(st, next_at, h, bottom_words, next.air_start)) return false;
    int bottom_first = next.air_start - bottom_words;
    decode_run(solid, color, h.top_end + 1, bottom_first - 1, nullptr);
    decode_run(solid, color, bottom_first, next.air_start - 1, st.data + at + 4 + 4 * size_t(top_words));
    at = next_at;
    h = next;
  }
}

// Walks every column in file order (y outer, x inner). With a map, decodes
// into it and records the column offsets; without one, only validates.
static bool decode_file(const uint8_t* data, size_t size, vxl_map* map, vxl_stats& stats, std::string& error) {
  decode_state st{data, size, 0, {}, 0, {}};
  for (int y = 0; y < world_size; ++y) {
    for (int x = 0; x < world_size; ++x) {
      uint8_t* solid = nullptr;
      packed_color* color = nullptr;
      if (map != nullptr) {
        map->column_offset[y * world_size + x] = uint32_t(st.offset);
        solid = &map->solid[voxel_index(x, y, 0)];
        color = &map->color[voxel_index(x, y, 0)];
      }
      if (!decode_column(st, solid, color)) {
        error = text("offset %ld, column (%ld, %ld): ", long(st.fault_offset), x, y) + st.fault;
        return false;
      }
    }
  }
  if (st.offset != size) {
    error = text("offset %ld, after column (511, 511): %ld trailing bytes", long(st.offset), long(size - st.offset));
    return false;
  }
  stats = st.stats;
  if (map != nullptr) map->column_offset[column_count] = uint32_t(size);
  return true;
}

bool check_vxl(const uint8_t* data, size_t size, vxl_stats& stats, std::string& error) {
  return decode_file(data, size, nullptr, stats, error);
}

bool read_vxl(const uint8_t* data, size_t size, vxl_map& map, std::string& error) {
  map.solid.assign(voxel_count, 0);
  map.color.assign(voxel_count, 0);
  map.column_offset.assign(column_count + 1, 0);
  map.stats = {};
  return decode_file(data, size, &map, map.stats, error);
}

bool read_map_bytes(const char* path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  uint8_t chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= max_map_file_size)
    bytes.insert(bytes.end(), chunk, chunk + got);
  bool ok = true;
  if (std::ferror(file)) {
    error = std::strerror(errno);
    ok = false;
  } else if (bytes.size() > max_map_file_size) {
    error = "file too large for a map";
    ok = false;
  }
  std::fclose(file);  // read-only: nothing can be lost at close
  return ok;
}

bool read_vxl_file(const char* path, vxl_map& map, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!read_map_bytes(path, bytes, error) || !read_vxl(bytes.data(), bytes.size(), map, error)) {
    error = std::string(path) + ": " + error;
    return false;
  }
  return true;
}

// ---- describe_column ----------------------------------------------------

// Appends "  <name> first..last:" and the colour words, read from `words`
// on, that lie inside the column's bytes (before `end`).
static void describe_run(std::string& out, const char* name, int first, int last, const uint8_t* data,
                         size_t words, size_t end) {
  if (first > last) return;
  out += "  " + std::string(name) + text(" %ld..%ld:", first, last);
  for (int z = first; z <= last; ++z) {
    size_t at = words + 4 * size_t(z - first);
    if (at > end || end - at < 4) {
      out += " (truncated)";
      break;
    }
    char hex[12];
    std::snprintf(hex, sizeof hex, " %08x", unsigned(word_at(data + at)));
    out += hex;
  }
  out += '\n';
}

// One span: its header line, its top run, then the uncoloured stretch and
// the bottom run that the next span's air_start places. Returns the offset
// of the next span, or `end` when the column stops here.
static size_t describe_span(std::string& out, const uint8_t* data, size_t at, size_t end) {
  span_header h = header_at(data + at);
  out += text("span at %ld: span_length %ld, top_start %ld, ", long(at), h.length, h.top_start);
  out += text("top_end %ld, air_start %ld\n", h.top_end, h.air_start);
  int top_words = h.top_end - h.top_start + 1;
  if (top_words < 0) top_words = 0;
  describe_run(out, "top", h.top_start, h.top_end, data, at + 4, end);
  if (h.length == 0) {
    if (h.top_end < 63) out += text("  solid %ld..63\n", h.top_end + 1);
    return end;
  }
  size_t next_at = at + 4 * size_t(h.length);
  int bottom_words = h.length - 1 - top_words;
  if (next_at > end || end - next_at < 4 || bottom_words < 0) {
    out += "  (column ends without a last span)\n";
    return end;
  }
  int next_air = data[next_at + 3];
  int bottom_first = next_air - bottom_words;
  if (bottom_first - 1 >= h.top_end + 1) out += text("  solid %ld..%ld\n", h.top_end + 1, bottom_first - 1);
  describe_run(out, "bottom", bottom_first, next_air - 1, data, at + 4 + 4 * size_t(top_words), end);
  return next_at;
}

std::string describe_column(const uint8_t* data, size_t begin, size_t end) {
  std::string out;
  size_t at = begin;
  while (at < end) {
    if (end - at < 4) {
      out += text("span at %ld: truncated header\n", long(at));
      break;
    }
    at = describe_span(out, data, at, end);
  }
  return out;
}
