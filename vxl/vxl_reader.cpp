#include "vxl/vxl_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vxlforge {

// The four header bytes of a span, widened to int so level arithmetic
// cannot wrap.
struct span_header {
  int length;     // span_length: words in the span, 0 for a column's last span
  int top_start;  // first level of the top colour run
  int top_end;    // last level of the top colour run, top_start - 1 when empty
  int air_start;  // first level of the air run in front of the span
};

// How the walk over one column ended.
enum class column_status {
  done,       // the column is whole and sound
  truncated,  // the bytes end inside it: more bytes may make it whole
  malformed,  // its bytes break a rule, whatever follows
};

// Walking position over one column and the first fault found in it. The
// fault is kept as a format and its numbers and put into words only when a
// message is wanted, so the checks stay small on the path every sound
// column takes.
struct column_state {
  const uint8_t* data;       // the input, not owned
  size_t size;               // bytes in data
  size_t offset;             // the column's first byte; after it when done
  vxl_stats stats;           // spans and colour words of this column
  size_t fault_offset;       // byte at which the fault was found
  const char* fault_format;  // what is wrong or missing, with up to three %ld
  long fault_numbers[3];     // the numbers of the format
};

constexpr column_status bad = column_status::malformed;

// The walker runs its checks for every one of the 262144 columns. The small
// helpers below are always inlined, and the failure path is kept out of
// line: with the sanitizers' checks added (the fuzz target, the sanitize
// build) the compiler would otherwise call each of them, and the walk takes
// about 40% longer.

[[gnu::always_inline]] static inline span_header header_at(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }

[[gnu::always_inline]] static inline uint32_t word_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static std::string text(const char* format, long a, long b = 0, long c = 0) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b, c);
  return buffer;
}

[[gnu::cold, gnu::noinline]] static column_status fail(column_state& st, column_status status, size_t offset,
                                                      const char* format, long a, long b = 0, long c = 0) {
  st.fault_offset = offset;
  st.fault_format = format;
  st.fault_numbers[0] = a;
  st.fault_numbers[1] = b;
  st.fault_numbers[2] = c;
  return status;
}

// The header's own levels: top_end within the column, the top run no shorter
// than empty, and the air run not ending before it starts. Together these keep
// every level in 0..64, so nothing decoded from them can index outside a column.
[[gnu::always_inline]] static inline column_status check_levels(column_state& st, size_t at, const span_header& h) {
  if (h.top_end > 63) return fail(st, bad, at + 2, "top_end %ld is past level 63", h.top_end);
  if (h.top_end < h.top_start - 1)
    return fail(st, bad, at + 2, "top_end %ld is before top_start %ld minus 1", h.top_end, h.top_start);
  if (h.top_start < h.air_start)
    return fail(st, bad, at + 1, "top_start %ld is before air_start %ld", h.top_start, h.air_start);
  return column_status::done;
}

[[gnu::always_inline]] static inline column_status check_header_fits(column_state& st, size_t at) {
  if (st.size - at < 4)
    return fail(st, column_status::truncated, at, "truncated span header: %ld of 4 bytes", long(st.size - at));
  return column_status::done;
}

// File levels first..last (both included) as a mask of world levels (file
// level L is world level 63 - L); 0 when the run is empty.
[[gnu::always_inline]] static inline uint64_t level_run(int first, int last) {
  if (first > last) return 0;
  int width = last - first + 1;
  return (width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1) << (world_depth - 1 - last);
}

// File levels first..last solid, with the colour words at `words` when
// given, else uncoloured.
[[gnu::always_inline]] static inline void decode_run(column_voxels* out, int first, int last, const uint8_t* words) {
  if (out == nullptr) return;
  uint64_t run = level_run(first, last);
  out->solid |= run;
  if (words == nullptr) return;
  out->stored |= run;
  for (int z = first; z <= last; ++z) out->color[world_depth - 1 - z] = word_at(words + 4 * (z - first));
}

// How a non-last span joins the next one: the next air run must begin below
// this span's top_start (so every column moves down and has at most 65
// spans), and the bottom run, which ends just above it, must lie wholly below
// the top run.
[[gnu::always_inline]] static inline column_status check_link(column_state& st, size_t next_at, const span_header& h,
                                                              int bottom_words, int next_air_start) {
  if (next_air_start <= h.top_start)
    return fail(st, bad, next_at + 3, "air_start %ld does not come after the previous top_start %ld", next_air_start,
                h.top_start);
  if (next_air_start - bottom_words <= h.top_end)
    return fail(st, bad, next_at + 3,
                "bottom run of %ld words ending above air_start %ld overlaps the top run ending at %ld", bottom_words,
                next_air_start, h.top_end);
  return column_status::done;
}

// The span at `at`, whose header is known to fit: its own checks, and its
// length against the bytes there are. Sets span_bytes and top_words.
[[gnu::always_inline]] static inline column_status check_span(column_state& st, size_t at, const span_header& h,
                                                              size_t& span_bytes, int& top_words) {
  if (column_status s = check_levels(st, at, h); s != column_status::done) return s;
  top_words = h.top_end - h.top_start + 1;
  if (h.length != 0 && h.length - 1 < top_words)
    return fail(st, bad, at, "span_length %ld leaves room for %ld colour words, the top run needs %ld", h.length,
                h.length - 1, top_words);
  span_bytes = h.length == 0 ? 4 + 4 * size_t(top_words) : 4 * size_t(h.length);
  if (st.size - at < span_bytes)
    return fail(st, column_status::truncated, at, "truncated span: needs %ld bytes, %ld remain", long(span_bytes),
                long(st.size - at));
  return column_status::done;
}

// Walks the column that starts at st.offset and, when it is whole and sound,
// moves st.offset past it. With `out` (masks zeroed), decodes it as well;
// only the colours of stored levels are written.
// The checks run in the order of the bytes they need, so a fault found in a
// prefix of a file is the fault of every file with that prefix.
static column_status walk_column(column_state& st, column_voxels* out) {
  size_t at = st.offset;
  if (column_status s = check_header_fits(st, at); s != column_status::done) return s;
  span_header h = header_at(st.data + at);
  if (h.air_start != 0) return fail(st, bad, at + 3, "first span's air_start is %ld, not 0", h.air_start);
  for (;;) {
    size_t span_bytes = 0;
    int top_words = 0;
    if (column_status s = check_span(st, at, h, span_bytes, top_words); s != column_status::done) return s;
    st.stats.span_count += 1;
    st.stats.color_word_count += uint32_t(span_bytes / 4 - 1);
    decode_run(out, h.top_start, h.top_end, st.data + at + 4);
    if (h.length == 0) {
      decode_run(out, h.top_end + 1, 63, nullptr);
      st.offset = at + span_bytes;
      return column_status::done;
    }
    size_t next_at = at + span_bytes;
    if (column_status s = check_header_fits(st, next_at); s != column_status::done) return s;
    span_header next = header_at(st.data + next_at);
    if (column_status s = check_levels(st, next_at, next); s != column_status::done) return s;
    int bottom_words = h.length - 1 - top_words;
    if (column_status s = check_link(st, next_at, h, bottom_words, next.air_start); s != column_status::done) return s;
    int bottom_first = next.air_start - bottom_words;
    decode_run(out, h.top_end + 1, bottom_first - 1, nullptr);
    decode_run(out, bottom_first, next.air_start - 1, st.data + at + 4 + 4 * size_t(top_words));
    at = next_at;
    h = next;
  }
}

// Puts a decoded column into a fresh world: its masks, the topmost non-zero
// stored colour as the column colour, and every stored colour that differs
// from it as an override.
static void store_column(world& w, int x, int y, const column_voxels& column) {
  int c = column_index(x, y);
  w.solid[c] = column.solid;
  packed_color top = 0;
  for (uint64_t m = column.stored; m != 0 && top == 0;) {
    int z = highest_level(m);  // highest stored level left
    top = column.color[z];
    m &= ~(uint64_t(1) << z);
  }
  w.column_color[c] = top;
  uint64_t differ = 0;
  for (uint64_t m = column.stored; m != 0; m &= m - 1) {
    int z = std::countr_zero(m);
    if (column.color[z] != top) differ |= uint64_t(1) << z;
  }
  if (differ == 0) return;
  // The lowest and the highest first: the column's override window takes
  // its whole size at once instead of growing level by level.
  const int low = std::countr_zero(differ), high = highest_level(differ);
  set_voxel_color(w, x, y, low, column.color[low]);
  set_voxel_color(w, x, y, high, column.color[high]);
  for (uint64_t m = differ; m != 0; m &= m - 1) {
    int z = std::countr_zero(m);
    set_voxel_color(w, x, y, z, column.color[z]);
  }
}

static std::string column_fault(const column_state& st, int column) {
  const long* n = st.fault_numbers;
  return text("offset %ld, column (%ld, %ld): ", long(st.fault_offset), column % world_size, column / world_size) +
         text(st.fault_format, n[0], n[1], n[2]);
}

// A fault in the very first column: the bytes were never a map (a picture,
// a text file), and what they look like says more than the fault. Only the
// bytes up to the fault are looked at, so every file with that prefix gets
// the same message.
static std::string first_column_fault(const column_state& st) {
  if (st.size == 0) return "empty file";
  const size_t seen = std::min(st.fault_offset + 1, st.size);
  static const uint8_t png_signature[] = {0x89, 'P', 'N', 'G'};
  if (seen >= sizeof png_signature && std::equal(png_signature, png_signature + 4, st.data))
    return "not a VXL map: it is a PNG picture";
  auto is_text = [](uint8_t c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r'; };
  if (seen >= 4 && std::all_of(st.data, st.data + seen, is_text)) return "not a VXL map: it looks like a text file";
  return "not a VXL map: " + column_fault(st, 0);
}

// The walker behind walk_vxl and the decoders. With a map, decodes every
// whole column into it and records the column offsets.
static walk_result walk_columns(const uint8_t* data, size_t size, vxl_walk& walk, vxl_map* map) {
  column_voxels column;  // colours are read only where `stored` says they were written
  column_state st{data, size, 0, {}, 0, nullptr, {}};
  for (; walk.column < column_count; ++walk.column) {
    st.offset = walk.offset;
    st.stats = {};
    column.solid = column.stored = 0;
    column_status status = walk_column(st, map != nullptr ? &column : nullptr);
    if (status != column_status::done) {
      walk.error = walk.column == 0 ? first_column_fault(st) : column_fault(st, walk.column);
      return status == column_status::truncated ? walk_result::needs_more : walk_result::malformed;
    }
    if (map != nullptr) {
      map->column_offset[walk.column] = uint32_t(walk.offset);
      store_column(map->voxels, walk.column % world_size, walk.column / world_size, column);
    }
    walk.stats.span_count += st.stats.span_count;
    walk.stats.color_word_count += st.stats.color_word_count;
    walk.offset = st.offset;
  }
  return walk_result::complete;
}

walk_result walk_vxl(const uint8_t* data, size_t size, vxl_walk& walk) {
  return walk_columns(data, size, walk, nullptr);
}

std::string trailing_bytes_message(size_t offset, long count) {
  std::string where = text("offset %ld, after column (511, 511): ", long(offset));
  return where + (count < 0 ? std::string("trailing bytes") : text("%ld trailing bytes", count));
}

// Walks a whole file, which must end exactly after its last column.
static bool decode_file(const uint8_t* data, size_t size, vxl_map* map, vxl_stats& stats, std::string& error) {
  vxl_walk walk;
  if (walk_columns(data, size, walk, map) != walk_result::complete) {
    error = walk.error;
    return false;
  }
  if (walk.offset != size) {
    error = trailing_bytes_message(walk.offset, long(size - walk.offset));
    return false;
  }
  stats = walk.stats;
  if (map != nullptr) map->column_offset[column_count] = uint32_t(size);
  return true;
}

bool check_vxl(const uint8_t* data, size_t size, vxl_stats& stats, std::string& error) {
  return decode_file(data, size, nullptr, stats, error);
}

bool read_vxl(const uint8_t* data, size_t size, vxl_map& map, std::string& error) {
  map.voxels = make_world();
  map.column_offset.assign(column_count + 1, 0);
  map.stats = {};
  return decode_file(data, size, &map, map.stats, error);
}

column_voxels decode_column(const uint8_t* data, size_t begin, size_t end) {
  column_state st{data, end, begin, {}, 0, nullptr, {}};
  column_voxels out;
  walk_column(st, &out);
  out.end = st.offset;
  return out;
}

// ---- reading files ------------------------------------------------------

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

}  // namespace vxlforge
