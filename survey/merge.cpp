#include "survey/merge.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files/safe_output.h"
#include "survey/command.h"
#include "report/report.h"
#include "shards/shard_file.h"

namespace vxlforge {

static constexpr size_t read_buffer_size = 32 * 1024;    // per shard file
static constexpr size_t write_buffer_size = 64 * 1024;   // lines gathered between writes
static constexpr size_t tail_size = 4096;                // read from a file's end for its end line
static constexpr int merge_exit_refused = 2;
static constexpr size_t missing_listed = 20;             // missing shard numbers shown at most

// One shard file while it is merged.
struct shard_input {
  std::string path;
  std::FILE* in = nullptr;
  std::unique_ptr<char[]> buffer;  // the stream's read buffer
  shard_header header;
  shard_end end;                   // from the file's last line
  bool end_known = false;          // read up front (a regular file)
  char* line = nullptr;            // getline's buffer, the current line
  size_t capacity = 0;
  uint64_t line_number = 1;
  shard_record record;             // the current record
  double key = 0;                  // its sort key's value
  uint64_t records = 0;            // records read
  bool done = false;               // the end line was reached
};

struct merge_state {
  const merge_request& request;
  std::vector<shard_input> inputs;
  survey_request shards;          // the shards' request, read back from its words
  report_layout layout;           // its lines' shape
  int failure = 0;                // the exit code of the first failure
  std::FILE* out;
  safe_output file;               // request.output while it is written
  std::string buffer;             // lines not yet written
  uint64_t lines = 0;             // lines printed
  std::vector<double> values{};   // a record's facts, for merge --where
};

static bool refuse(merge_state& m, const std::string& path, const std::string& what, int code = merge_exit_refused) {
  if (m.failure == 0) {
    m.failure = code;
    std::fprintf(stderr, "vxlseeds: merge: %s%s%s\n", path.c_str(), path.empty() ? "" : ": ", what.c_str());
  }
  return false;
}

static void close_inputs(merge_state& m) {
  for (shard_input& input : m.inputs) {
    if (input.in != nullptr) std::fclose(input.in);
    std::free(input.line);
    input.in = nullptr;
    input.line = nullptr;
  }
}

// Enough descriptors for every file at once: the soft limit is raised
// towards the hard one (a soft limit of 1,024 is common, a 1,024-shard
// merge needs a few more).
static void allow_open_files(size_t files) {
#if defined(_WIN32)
  (void)files;  // the C runtime's descriptors have no such limit to raise
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= files + 16) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, files + 16);
  setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

#if defined(_WIN32)
// POSIX getline, which the Windows C runtime lacks: the line with its '\n'
// into a buffer grown with realloc; -1 at the end or on a read error.
static ssize_t getline(char** line, size_t* capacity, FILE* in) {
  size_t length = 0;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (length + 2 > *capacity) {
      size_t grown = *capacity < 128 ? 128 : *capacity * 2;
      char* bigger = static_cast<char*>(std::realloc(*line, grown));
      if (bigger == nullptr) return -1;
      *line = bigger;
      *capacity = grown;
    }
    (*line)[length++] = char(c);
    if (c == '\n') break;
  }
  if (length == 0) return -1;
  (*line)[length] = '\0';
  return ssize_t(length);
}
#endif

// The next line into input.line, without its '\n'; false at the end of the
// file (or a read error, which sets m.failure). A last line without '\n'
// was cut short.
static bool next_line(merge_state& m, shard_input& input, std::string_view& line) {
  errno = 0;
  ssize_t length = getline(&input.line, &input.capacity, input.in);
  if (length < 0) {
    if (std::ferror(input.in)) refuse(m, input.path, std::strerror(errno), 1);
    return false;
  }
  ++input.line_number;
  if (input.line[length - 1] != '\n') return refuse(m, input.path, "truncated: its last line is cut short");
  line = std::string_view(input.line, size_t(length - 1));
  return true;
}

// A regular file's end line, read from its last bytes before the merge.
static bool read_tail(merge_state& m, shard_input& input) {
  struct stat status {};
  if (fstat(fileno(input.in), &status) != 0 || !S_ISREG(status.st_mode)) return true;  // checked when reached
  char tail[tail_size];
  off_t size = std::min<off_t>(status.st_size, off_t(tail_size));
#if defined(_WIN32)
  // No pread: the descriptor's offset is put back for the stream's reads.
  int fd = fileno(input.in);
  long long start_offset = _lseeki64(fd, 0, SEEK_CUR);
  ssize_t got = _lseeki64(fd, status.st_size - size, SEEK_SET) < 0 ? -1 : read(fd, tail, unsigned(size));
  _lseeki64(fd, start_offset, SEEK_SET);
#else
  ssize_t got = pread(fileno(input.in), tail, size_t(size), status.st_size - size);
#endif
  if (got != size) return refuse(m, input.path, got < 0 ? std::strerror(errno) : "changed while read", 1);
  std::string_view text(tail, size_t(size));
  size_t start = text.size() < 2 ? 0 : text.rfind('\n', text.size() - 2);
  start = start == std::string_view::npos ? 0 : start + 1;
  if (text.empty() || text.back() != '\n' || !parse_shard_end(text.substr(start, text.size() - start - 1), input.end))
    return refuse(m, input.path, "truncated: no end line (the file was cut short before it was complete)");
  input.end_known = true;
  return true;
}

static bool open_input(merge_state& m, shard_input& input) {
  input.in = std::fopen(input.path.c_str(), "r");
  if (input.in == nullptr) return refuse(m, input.path, std::strerror(errno), 1);
  input.buffer = std::make_unique<char[]>(read_buffer_size);
  setvbuf(input.in, input.buffer.get(), _IOFBF, read_buffer_size);
  std::string_view line;
  std::string error;
  if (!next_line(m, input, line))  // a read error or a cut line is reported already
    return m.failure == 0 ? refuse(m, input.path, "empty, not a vxlseeds shard file") : false;
  if (!parse_shard_header(line, input.header, error)) return refuse(m, input.path, error);
  return read_tail(m, input);
}

// The same request, version and shard count as the first file.
static bool same_request(merge_state& m, const shard_input& input) {
  const shard_header& a = m.inputs[0].header;
  const shard_header& b = input.header;
  const std::string& first = m.inputs[0].path;
  if (b.request != a.request)
    return refuse(m, input.path, "another request than " + first + ": '" + b.request + "', not '" + a.request + "'");
  if (b.version != a.version)
    return refuse(m, input.path, "made by vxlseeds " + b.version + ", " + first + " by vxlseeds " + a.version);
  if (b.shard_count != a.shard_count)
    return refuse(m, input.path, "shard " + std::to_string(b.shard_index) + "/" + std::to_string(b.shard_count) +
                                     " of a split in " + std::to_string(b.shard_count) + ", " + first +
                                     " of a split in " + std::to_string(a.shard_count));
  return true;
}

// "3,17,20-23": the numbers first..last appended in --array's form.
static void append_range(std::string& list, uint64_t first, uint64_t last) {
  list.append(list.empty() ? "" : ",").append(std::to_string(first));
  if (last > first) list.append("-").append(std::to_string(last));
}

// Every shard 0..N-1 there exactly once.
static bool whole_set(merge_state& m) {
  std::vector<const shard_input*> order;
  for (const shard_input& input : m.inputs) order.push_back(&input);
  std::stable_sort(order.begin(), order.end(),
            [](const shard_input* a, const shard_input* b) { return a->header.shard_index < b->header.shard_index; });
  uint64_t count = m.inputs[0].header.shard_count, expected = 0, missing = 0;
  std::string list;
  for (size_t i = 0; i <= order.size(); ++i) {
    uint64_t index = i < order.size() ? order[i]->header.shard_index : count;
    if (i > 0 && i < order.size() && index == order[i - 1]->header.shard_index)
      return refuse(m, order[i]->path, "shard " + std::to_string(index) + "/" + std::to_string(count) +
                                           " again, already in " + order[i - 1]->path);
    if (index > expected && ++missing <= missing_listed) append_range(list, expected, index - 1);
    expected = index + 1;
  }
  if (missing > missing_listed) list += ",...";
  if (!list.empty()) return refuse(m, "", "missing shards " + list + " of " + std::to_string(count));
  return true;
}

// The shards' request, parsed back from its words, for the format, the
// order and the cut.
static bool read_request(merge_state& m) {
  std::vector<std::string> words{"vxlseeds"};
  const std::string& text = m.inputs[0].header.request;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  std::string error;
  if (parse_survey_command(int(argv.size()), argv.data(), 1, m.shards, error) != command_run)
    return refuse(m, m.inputs[0].path, "a request this vxlseeds cannot read: " + error);
  m.layout = make_report_layout(m.shards.format, m.shards.fields);
  return true;
}

// merge --where may only test facts the shards worked out.
static bool conditions_known(merge_state& m) {
  for (const where_condition& c : m.request.conditions)
    if (c.key->stage == stage_terrain && !request_needs_terrain(m.shards, m.layout))
      return refuse(m, "--where", std::string(c.key->name) + " is a terrain fact, and the shards' request ('" +
                                      m.shards.words + "') needs placement facts only; survey again with it");
  return true;
}

static bool flush_lines(merge_state& m) {
  bool ok = true;
  if (!m.request.output.empty()) {
    ok = write_safe_output(m.file, reinterpret_cast<const uint8_t*>(m.buffer.data()), m.buffer.size());
    if (!ok) refuse(m, m.request.output, m.file.error, 1);
  } else if (std::fwrite(m.buffer.data(), 1, m.buffer.size(), m.out) != m.buffer.size() || std::fflush(m.out) != 0) {
    ok = false;
    if (errno == EPIPE) m.failure = m.failure != 0 ? m.failure : 141;
    else refuse(m, "standard output", std::strerror(errno), 1);
  }
  m.buffer.clear();
  return ok;
}

static bool emit(merge_state& m, std::string_view text) {
  m.buffer.append(text);
  return m.buffer.size() < write_buffer_size || flush_lines(m);
}

// Reads input's next record (or its end line) and its sort key; false when
// the file has no more records or is broken.
static bool advance(merge_state& m, shard_input& input) {
  std::string_view line;
  if (!next_line(m, input, line)) {
    if (m.failure == 0) refuse(m, input.path, "truncated: no end line (the file was cut short before it was complete)");
    return false;
  }
  std::string line_place = "line " + std::to_string(input.line_number);
  if (line.substr(0, 4) == "end ") {
    shard_end end;
    if (!parse_shard_end(line, end)) return refuse(m, input.path, line_place + ": a malformed end line");
    if (end.records != input.records)
      return refuse(m, input.path, "truncated: " + std::to_string(input.records) + " records, its end line counts " +
                                       std::to_string(end.records));
    input.done = true;
    return false;
  }
  uint64_t previous_position = input.record.position;
  double previous_key = input.key;
  const sort_order& order = m.shards.order;
  if (!parse_shard_record(line, input.record) ||
      (order.key != nullptr && !record_value(input.record.values, int(order.key - fact_keys), input.key)))
    return refuse(m, input.path, line_place + ": a malformed record");
  if (input.records > 0 &&
      !ranks_before_value(order, previous_key, previous_position, input.key, input.record.position))
    return refuse(m, input.path, line_place + ": a record out of order");
  ++input.records;
  return true;
}

// Whether the record passes merge --where.
static bool wanted(merge_state& m, const shard_input& input) {
  if (m.request.conditions.empty()) return true;
  m.values.resize(size_t(fact_key_count));
  if (!record_values(input.record.values, m.values.data()))
    return refuse(m, input.path, "line " + std::to_string(input.line_number) + ": a malformed record");
  return passes_values(m.request.conditions, m.values.data());
}

// The k-way merge proper: a heap of the inputs whose current record comes
// first.
static void merge_records(merge_state& m) {
  const sort_order& order = m.shards.order;
  auto after = [&](size_t a, size_t b) {
    const shard_input &x = m.inputs[a], &y = m.inputs[b];
    return ranks_before_value(order, y.key, y.record.position, x.key, x.record.position);
  };
  std::vector<size_t> heap;
  for (size_t i = 0; i < m.inputs.size(); ++i)
    if (advance(m, m.inputs[i])) heap.push_back(i);
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty() && m.failure == 0 && (m.shards.top == 0 || m.lines < m.shards.top)) {
    std::pop_heap(heap.begin(), heap.end(), after);
    shard_input& input = m.inputs[heap.back()];
    if (wanted(m, input) && m.failure == 0) {
      if (!m.shards.count && (!emit(m, input.record.line) || !emit(m, "\n"))) break;
      ++m.lines;
    }
    if (advance(m, input)) std::push_heap(heap.begin(), heap.end(), after);
    else heap.pop_back();
  }
}

static bool check_inputs(merge_state& m) {
  allow_open_files(m.request.files.size());
  m.inputs.resize(m.request.files.size());
  for (size_t i = 0; i < m.inputs.size(); ++i) {
    m.inputs[i].path = m.request.files[i];
    if (!open_input(m, m.inputs[i]) || !same_request(m, m.inputs[i])) return false;
  }
  return whole_set(m) && read_request(m) && conditions_known(m);
}

static void print_summary(const merge_state& m) {
  uint64_t surveyed = 0, passed = 0;
  for (const shard_input& input : m.inputs) {
    surveyed += input.end.surveyed;
    passed += input.end.passed;
  }
  bool counted = std::all_of(m.inputs.begin(), m.inputs.end(), [](const shard_input& i) { return i.end_known; });
  if (counted)
    std::fprintf(stderr, "vxlseeds: merged %zu shards: %llu seeds surveyed, %llu passed, %llu printed\n",
                 m.inputs.size(), (unsigned long long)surveyed, (unsigned long long)passed,
                 (unsigned long long)m.lines);
  else
    std::fprintf(stderr, "vxlseeds: merged %zu shards: %llu printed\n", m.inputs.size(), (unsigned long long)m.lines);
}

// --output must not name one of the shard files, under any name.
static bool output_apart(merge_state& m) {
  for (const std::string& file : m.request.files)
    if (!m.request.output.empty() && same_file(file.c_str(), m.request.output.c_str()))
      return refuse(m, m.request.output, "--output names a shard file being merged (" + file + ")");
  return true;
}

int run_merge(const merge_request& request, std::FILE* out) {
  merge_state m{request, {}, {}, {}, 0, out, {}, {}, 0};
  if (output_apart(m) && check_inputs(m)) {
    if (!request.output.empty() && !open_safe_output(request.output.c_str(), m.file))
      refuse(m, request.output, m.file.error, 1);
    if (m.failure == 0 && emit(m, m.shards.count ? "" : report_header(m.layout))) merge_records(m);
    if (m.failure == 0 && m.shards.count) emit(m, std::to_string(m.lines) + "\n");
    if (m.failure == 0) flush_lines(m);
    if (!request.output.empty() && m.file.fd >= 0 && !finish_safe_output(m.file, m.failure == 0) && m.failure == 0)
      refuse(m, request.output, m.file.error, 1);
  }
  close_inputs(m);
  if (m.failure == 0 && !request.quiet) print_summary(m);
  return m.failure;
}

}  // namespace vxlforge
