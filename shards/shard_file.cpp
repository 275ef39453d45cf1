/*
 * Writes and reads shard files: text with a header line, one line per record and an end line with
 * counts. A writer opens or begins a shard_file, adds lines, which gather in its buffer, and
 * finishes it, which appends the end line and flushes the rest. A reader pulls lines from a
 * descriptor through a buffer that grows on demand, and the parse functions split them into
 * numbers and views. Such views point into the reader's buffer, so a record has to be used or
 * copied before the next read.
 */
#include "shards/shard_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vxlforge {

// Shared by shard_header_line and parse_shard_header; with another word here, files already
// written would no longer be recognised.
const char shard_magic[] = "vxlseeds-shard";

static constexpr size_t shard_buffer_size = 64 * 1024;  // records gathered between writes

// Without parts the single shard_index is named, otherwise the ranges, as in shard=0-3,7/16. The
// request stands last because the parser takes the whole rest of the line for it, blanks included;
// the version is read up to the next blank and so must not contain one.
std::string shard_header_line(const shard_header& h) {
  std::string held = h.parts.empty() ? std::to_string(h.shard_index) : shard_parts_text(h.parts);
  return std::string(shard_magic) + " " + std::to_string(h.format) + " version=" + h.version +
         " shard=" + held + "/" + std::to_string(h.shard_count) +
         " seeds=" + std::to_string(h.seeds) + " request=" + h.request + "\n";
}

std::string shard_end_line(const shard_end& e) {
  return "end surveyed=" + std::to_string(e.surveyed) + " passed=" + std::to_string(e.passed) +
         " records=" + std::to_string(e.records) + "\n";
}

// The buffer is emptied even when the write fails, so those lines are gone, and the caller has to
// carry the failure on to finish_shard_file.
static bool write_buffer(shard_file& file) {
  bool ok = write_safe_output(file.out, reinterpret_cast<const uint8_t*>(file.buffer.data()), file.buffer.size());
  file.buffer.clear();
  return ok;
}

// The length is checked before the output is opened, so a header that is too long creates nothing.
// On success the header is still in the buffer and goes out with the first write. The record count
// is not reset here, so the shard_file should be a fresh one.
bool open_shard_file(shard_file& file, const std::string& path, const shard_header& header) {
  file.buffer = shard_header_line(header);
  if (file.buffer.size() > shard_header_limit) {
    file.out.error = "the request's words make a first line longer than a shard file's " +
                     std::to_string(shard_header_limit) + " bytes";
    errno = E2BIG;
    return false;
  }
  return open_safe_output(path.c_str(), file.out);
}

void begin_shard_file(shard_file& file, int fd, const shard_header& header) {
  file.out = safe_output{};
  file.out.fd = fd;  // written directly, closed by finish_shard_file
  file.buffer = shard_header_line(header);
  file.records = 0;
}

// Takes the line without its newline. True may mean that the line is merely buffered; a write
// error shows up in the call that fills the buffer or in finish_shard_file.
bool add_shard_line(shard_file& file, std::string_view line) {
  file.buffer.append(line).append("\n");
  ++file.records;
  return file.buffer.size() < shard_buffer_size || write_buffer(file);
}

std::string shard_parts_text(const std::vector<shard_range>& parts) {
  std::string text;
  for (const shard_range& r : parts) {
    text.append(text.empty() ? "" : ",").append(std::to_string(r.first));
    if (r.last > r.first) text.append("-").append(std::to_string(r.last));
  }
  return text;
}

// Reads what shard_parts_text writes: "0-3,7" gives {0,3} and {7,7}. An empty text, a trailing
// comma and a reversed range such as "5-2" are refused. On failure `parts` may hold the ranges
// read so far.
bool parse_shard_parts(std::string_view text, std::vector<shard_range>& parts) {
  parts.clear();
  const char* at = text.data();
  const char* last = text.data() + text.size();
  while (at < last) {
    shard_range r{};
    auto [end, fault] = std::from_chars(at, last, r.first);
    if (fault != std::errc() || end == at) return false;
    r.last = r.first;
    if (end < last && *end == '-') {
      const char* second = end + 1;
      std::from_chars_result got = std::from_chars(second, last, r.last);
      end = got.ptr;
      if (got.ec != std::errc() || end == second || r.last < r.first) return false;
    }
    // "0-3,3" fails here and "0-3,4" passes. shards_in needs this order for its binary search.
    if (!parts.empty() && r.first <= parts.back().last) return false;  // ascending, apart
    parts.push_back(r);
    if (end < last && (*end != ',' || end + 1 == last)) return false;
    at = end + (end < last ? 1 : 0);
  }
  return !parts.empty();
}

// upper_bound finds the first range that starts beyond the index, so just the range before it can
// hold the index. With 0-3,7 and index 5 that is 0-3, and 5 is above its last, 3.
bool shards_in(const std::vector<shard_range>& parts, uint64_t index) {
  auto after = std::upper_bound(parts.begin(), parts.end(), index,
                                [](uint64_t k, const shard_range& r) { return k < r.first; });
  return after != parts.begin() && index <= (after - 1)->last;
}

// Builds position, tab, the fact values in fact_keys order, tab, printed line. 17 significant
// digits bring a double back exactly when it is read again. The printed line loses its newline
// because add_shard_line appends one.
std::string shard_record_text(uint64_t position, const seed_facts& facts, std::string_view line) {
  char number[32];
  std::string text = std::to_string(position) + "\t";
  for (int k = 0; k < fact_key_count; ++k) {
    std::snprintf(number, sizeof number, "%s%.17g", k == 0 ? "" : " ", fact_keys[k].value(facts));
    text.append(number);
  }
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return text.append("\t").append(line);
}

bool add_shard_record(shard_file& file, uint64_t position, const seed_facts& facts, const std::string& line) {
  return add_shard_line(file, shard_record_text(position, facts, line));
}

// The record count comes from the file's own counter, whatever the caller put in `end`. With ok
// false no end line is written, and finish_safe_output is still called, with the failure.
bool finish_shard_file(shard_file& file, shard_end end, bool ok) {
  end.records = file.records;
  if (ok) {
    file.buffer.append(shard_end_line(end));
    ok = write_buffer(file);
  }
  return finish_safe_output(file.out, ok);
}

// Reads "<name>=<unsigned number>" at the start of `text` (the bare number
// when name is empty), and the `stop` character after it unless the text ends.
static bool read_count(std::string_view& text, std::string_view name, uint64_t& value, char stop = ' ') {
  size_t skip = name.empty() ? 0 : name.size() + 1;
  // The name is compared first: once it matches, name.size() is within the text, and the second
  // substr cannot throw.
  if (!name.empty() && (text.substr(0, name.size()) != name || text.substr(name.size(), 1) != "=")) return false;
  const char* first = text.data() + skip;
  const char* last = text.data() + text.size();
  auto [end, fault] = std::from_chars(first, last, value);
  if (fault != std::errc() || end == first || (end != last && *end != stop)) return false;
  // Drops the number and its stop character, so the next read starts at the next name: "seeds=100
  // request=x" leaves "request=x".
  text.remove_prefix(size_t(end - text.data()) + (end != last ? 1 : 0));
  return true;
}

// Reads "<name>=<word>" and the blank after it.
static bool read_word(std::string_view& text, std::string_view name, std::string& value) {
  if (text.substr(0, name.size()) != name || text.substr(name.size(), 1) != "=") return false;
  size_t end = text.find(' ');
  if (end == std::string_view::npos) return false;
  value = std::string(text.substr(name.size() + 1, end - name.size() - 1));
  text.remove_prefix(end + 1);
  return !value.empty();
}

// Takes the line without its newline. On failure h may be partly filled, so its fields count only
// after true.
bool parse_shard_header(std::string_view line, shard_header& h, std::string& error) {
  const std::string magic = std::string(shard_magic) + " ";
  if (line.substr(0, magic.size()) != std::string_view(magic)) {
    error = "not a vxlseeds shard file (its first line does not start with '" + std::string(shard_magic) + "')";
    return false;
  }
  line.remove_prefix(magic.size());
  auto [after, fault] = std::from_chars(line.data(), line.data() + line.size(), h.format);
  if (fault != std::errc() || after == line.data() || h.format != shard_format || *after != ' ') {
    error = "a shard file of another format (this vxlseeds reads format " + std::to_string(shard_format) + ")";
    return false;
  }
  line.remove_prefix(size_t(after - line.data()) + 1);
  bool ok = read_word(line, "version", h.version) && line.substr(0, 6) == "shard=";
  // The line begins with "shard=" by now, which has no slash, so a slash found lies at 6 or later
  // and slash - 6 cannot wrap.
  size_t slash = ok ? line.find('/') : std::string_view::npos;
  ok = slash != std::string_view::npos && parse_shard_parts(line.substr(6, slash - 6), h.parts);
  if (ok) line.remove_prefix(slash + 1);
  ok = ok && read_count(line, "", h.shard_count) && read_count(line, "seeds", h.seeds);
  // Shards count from 0, so the highest must be below the count: 0-3,7/8 passes, 0-3,7/7 does not.
  // parts.back() is reached only after parse_shard_parts succeeded, which means at least one
  // range.
  ok = ok && line.substr(0, 8) == "request=" && line.size() > 8 && h.parts.back().last < h.shard_count;
  if (ok) h.shard_index = h.parts.front().first;
  if (!ok) {
    error = "a malformed first line (version=, shard=K/N, seeds= and request= expected)";
    return false;
  }
  h.request = std::string(line.substr(8));
  return true;
}

bool parse_shard_end(std::string_view line, shard_end& e) {
  std::string_view start = "end ";
  if (line.substr(0, start.size()) != start) return false;
  line.remove_prefix(start.size());
  // The counts must come in this order, as each read moves the line on, and text left after the
  // last one is refused.
  return read_count(line, "surveyed", e.surveyed) && read_count(line, "passed", e.passed) &&
         read_count(line, "records", e.records) && line.empty();
}

// The position has to fill everything before the first tab. Only the first two tabs split, so the
// printed line may contain tabs itself. The values are not checked here; that is left to
// record_value and record_values.
bool parse_shard_record(std::string_view line, shard_record& r) {
  size_t tab = line.find('\t');
  auto [end, fault] = std::from_chars(line.data(), line.data() + line.size(), r.position);
  if (tab == std::string_view::npos || fault != std::errc() || end != line.data() + tab) return false;
  size_t second = line.find('\t', tab + 1);
  if (second == std::string_view::npos) return false;
  r.values = line.substr(tab + 1, second - tab - 1);
  r.line = line.substr(second + 1);
  r.raw = line;
  return true;
}

void open_shard_reader(shard_reader& r, int fd) {
  r = shard_reader{};
  r.fd = fd;
  // One byte more than the longest record, for its newline.
  r.capacity = shard_record_limit + 1;
  r.buffer = std::make_unique_for_overwrite<char[]>(r.capacity);
}

// Room for `want` bytes from r.begin: the taken bytes dropped, the buffer
// grown when the line being read needs it.
static void make_room(shard_reader& r, size_t want) {
  if (r.begin > 0) {
    std::memmove(r.buffer.get(), r.buffer.get() + r.begin, r.end - r.begin);
    r.end -= r.begin;
    r.begin = 0;
  }
  // Growth doubles the capacity but stops at `want`, so a long line costs few copies and the
  // caller's limit also bounds the memory.
  if (r.end < r.capacity || want <= r.capacity) return;
  size_t capacity = std::min(want, std::max(r.capacity * 2, r.capacity + 1));
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(bigger.get(), r.buffer.get(), r.end);
  r.buffer = std::move(bigger);
  r.capacity = capacity;
}

shard_line_outcome read_shard_line(shard_reader& r, size_t limit, std::string_view& line) {
  for (;;) {
    char* start = r.buffer.get() + r.begin;
    auto* newline = static_cast<char*>(std::memchr(start, '\n', r.end - r.begin));
    // A newline beyond the limit does not count as found; the test below then reports the line as
    // long. `line` points into the buffer, which make_room may move or replace in a later call.
    if (newline != nullptr && size_t(newline - start) <= limit) {
      line = std::string_view(start, size_t(newline - start));
      r.begin += line.size() + 1;
      ++r.line_number;
      return shard_line_read;
    }
    if (r.end - r.begin > limit) return shard_line_long;
    // Bytes left over at the end of the file are a line without its newline, reported as cut and
    // not as a normal end.
    if (r.at_end) return r.begin == r.end ? shard_line_end : shard_line_cut;
    // At most `limit` bytes are pending here, so make_room leaves at least one byte free. That
    // matters because a read of size 0 would return 0 and pass for the end of the file.
    make_room(r, limit + 1);
    ssize_t got = read(r.fd, r.buffer.get() + r.end, r.capacity - r.end);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return shard_line_failed;
    r.at_end = got == 0;
    r.end += size_t(got);
  }
}

// Resetting the reader frees its buffer, and lines taken from it become invalid.
void close_shard_reader(shard_reader& r) {
  if (r.fd >= 0) close(r.fd);
  r = shard_reader{};
}

// Skips key_index blanks to reach one value without converting those before it: in "1 2.5 3" index
// 1 starts at offset 2 and gives 2.5. Too few values give false.
bool record_value(std::string_view values, int key_index, double& value) {
  size_t at = 0;
  for (int k = 0; k < key_index && at != std::string_view::npos; ++k) {
    at = values.find(' ', at);
    if (at != std::string_view::npos) ++at;
  }
  if (at == std::string_view::npos || at >= values.size()) return false;
  // strtod stops at the blank after the number (or at the tab ending the field).
  char* end = nullptr;
  value = std::strtod(values.data() + at, &end);
  return end != values.data() + at && (end == values.data() + values.size() || *end == ' ');
}

// `out` needs room for fact_key_count values, and some may be written before a failure. The field
// must hold exactly that many.
bool record_values(std::string_view values, double* out) {
  const char* at = values.data();
  const char* last = values.data() + values.size();
  for (int k = 0; k < fact_key_count; ++k) {
    if (k > 0 && (at == last || *at++ != ' ')) return false;
    char* end = nullptr;
    out[k] = std::strtod(at, &end);
    // strtod skips leading white space, so a missing last value could let it run past the tab into
    // the printed line; end > last catches that.
    if (end == at || end > last) return false;
    at = end;
  }
  return at == last;
}

}  // namespace vxlforge
