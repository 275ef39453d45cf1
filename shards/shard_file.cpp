#include "shards/shard_file.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace vxlforge {

const char shard_magic[] = "vxlseeds-shard";

static constexpr size_t shard_buffer_size = 64 * 1024;  // records gathered between writes

std::string shard_header_line(const shard_header& h) {
  return std::string(shard_magic) + " " + std::to_string(h.format) + " version=" + h.version +
         " shard=" + std::to_string(h.shard_index) + "/" + std::to_string(h.shard_count) +
         " seeds=" + std::to_string(h.seeds) + " request=" + h.request + "\n";
}

std::string shard_end_line(const shard_end& e) {
  return "end surveyed=" + std::to_string(e.surveyed) + " passed=" + std::to_string(e.passed) +
         " records=" + std::to_string(e.records) + "\n";
}

static bool write_buffer(shard_file& file) {
  bool ok = write_safe_output(file.out, reinterpret_cast<const uint8_t*>(file.buffer.data()), file.buffer.size());
  file.buffer.clear();
  return ok;
}

bool open_shard_file(shard_file& file, const std::string& path, const shard_header& header) {
  if (!open_safe_output(path.c_str(), file.out)) return false;
  file.buffer = shard_header_line(header);
  return true;
}

bool add_shard_record(shard_file& file, uint64_t position, const seed_facts& facts, const std::string& line) {
  char number[32];
  file.buffer.append(std::to_string(position)).append("\t");
  for (int k = 0; k < fact_key_count; ++k) {
    std::snprintf(number, sizeof number, "%s%.17g", k == 0 ? "" : " ", fact_keys[k].value(facts));
    file.buffer.append(number);
  }
  file.buffer.append("\t").append(line);
  ++file.records;
  return file.buffer.size() < shard_buffer_size || write_buffer(file);
}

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
  if (!name.empty() && (text.substr(0, name.size()) != name || text.substr(name.size(), 1) != "=")) return false;
  const char* first = text.data() + skip;
  const char* last = text.data() + text.size();
  auto [end, fault] = std::from_chars(first, last, value);
  if (fault != std::errc() || end == first || (end != last && *end != stop)) return false;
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
  bool ok = read_word(line, "version", h.version) && read_count(line, "shard", h.shard_index, '/');
  ok = ok && read_count(line, "", h.shard_count) && read_count(line, "seeds", h.seeds);
  ok = ok && line.substr(0, 8) == "request=" && line.size() > 8 && h.shard_index < h.shard_count;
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
  return read_count(line, "surveyed", e.surveyed) && read_count(line, "passed", e.passed) &&
         read_count(line, "records", e.records) && line.empty();
}

bool parse_shard_record(std::string_view line, shard_record& r) {
  size_t tab = line.find('\t');
  auto [end, fault] = std::from_chars(line.data(), line.data() + line.size(), r.position);
  if (tab == std::string_view::npos || fault != std::errc() || end != line.data() + tab) return false;
  size_t second = line.find('\t', tab + 1);
  if (second == std::string_view::npos) return false;
  r.values = line.substr(tab + 1, second - tab - 1);
  r.line = line.substr(second + 1);
  return true;
}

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

bool record_values(std::string_view values, double* out) {
  const char* at = values.data();
  const char* last = values.data() + values.size();
  for (int k = 0; k < fact_key_count; ++k) {
    if (k > 0 && (at == last || *at++ != ' ')) return false;
    char* end = nullptr;
    out[k] = std::strtod(at, &end);
    if (end == at || end > last) return false;
    at = end;
  }
  return at == last;
}

}  // namespace vxlforge
