#include "survey/merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "cli/exit_codes.h"
#include "files/safe_output.h"
#include "files/scratch_file.h"
#include "survey/command.h"
#include "report/report.h"
#include "shards/shard_file.h"

namespace vxlforge {

static constexpr size_t write_buffer_size = 64 * 1024;   // lines gathered between writes
static constexpr size_t tail_size = 4096;                // read from a file's end for its end line
static constexpr int merge_exit_refused = exit_usage;  // shards or options that cannot be merged
static constexpr size_t missing_listed = 20;             // missing shard ranges shown at most
static constexpr size_t descriptors_spared = 16;         // standard streams, the output, the scratch directory, spare
static constexpr size_t fan_in_limit = 1024;             // files merged in one pass at most (a 64 KiB buffer each)
#if defined(_WIN32)
static constexpr int read_only_flags = O_RDONLY | O_BINARY;  // bytes, as written; no descriptor is inherited there
#else
static constexpr int read_only_flags = O_RDONLY | O_CLOEXEC;
#endif

// One shard file (or a part made by an earlier pass) while it is merged.
struct shard_input {
  std::string path;
  scratch_file scratch;               // a part made by a pass: slot >= 0
  bool regular = false;               // a regular file: opened again for each pass, else kept open
  std::string header_line;            // its first line, to see that a reopened file is the same
  shard_reader reader;                // open while it is checked or merged
  shard_header header;
  shard_end end;                      // its end line's counts
  bool end_known = false;             // read up front (a regular file) or reached
  shard_record record;                // the current record
  double key = 0;                     // its sort key's value
  uint64_t records = 0;               // records read
  bool done = false;                  // the end line was reached
};

struct merge_state {
  const merge_request& request;
  std::vector<shard_input> inputs{};  // the files given
  std::deque<shard_input> parts{};    // parts written by the passes
  survey_request shards{};            // the shards' request, read back from its words
  report_layout layout{};             // its lines' shape
  int failure = 0;                  // the exit code of the first failure
  std::FILE* out = nullptr;
  safe_output file{};                 // request.output (lines) while it is written
  shard_file part{};                  // the part being written: --as-shard's output or a pass's
  bool to_part = false;             // records go to `part`, not lines to `out`/`file`
  std::string part_path{};            // its path, for messages
  std::string buffer{};               // lines not yet written
  uint64_t lines = 0;               // lines printed (records written to the output part)
  uint64_t taken = 0;               // records taken in order by the last pass, before merge --where
  uint64_t last_taken = 0;          // the position of the last of them
  std::vector<double> values{};     // a record's facts, for merge --where
  scratch_space scratch{};          // where the passes' parts are written
};

static bool refuse(merge_state& m, const std::string& path, const std::string& what, int code = merge_exit_refused) {
  if (m.failure == 0) {
    m.failure = code;
    std::fprintf(stderr, "vxlseeds: merge: %s%s%s\n", path.c_str(), path.empty() ? "" : ": ", what.c_str());
  }
  return false;
}

static std::string line_place(const shard_input& input) { return "line " + std::to_string(input.reader.line_number); }

// The next line of `input` within `limit`; false at the end of the file or
// on a fault, which is refused (a read error, a cut or over-long line).
static bool next_line(merge_state& m, shard_input& input, size_t limit, std::string_view& line) {
  switch (read_shard_line(input.reader, limit, line)) {
    case shard_line_read: return true;
    case shard_line_end: return false;
    case shard_line_cut: return refuse(m, input.path, "truncated: its last line is cut short");
    case shard_line_long:
      return refuse(m, input.path, "line " + std::to_string(input.reader.line_number + 1) + " is longer than " +
                                       std::to_string(limit) + " bytes, which no shard file's line is");
    case shard_line_failed: return refuse(m, input.path, std::strerror(errno), exit_failure);
  }
  return false;
}

// Enough descriptors for the passes: the soft limit is raised towards the
// hard one (a soft limit of 1,024 is common, a 1,024-shard merge needs a
// few more); returns the files that may be merged at once.
static size_t files_at_once(size_t files, size_t kept_open) {
  size_t limit = open_file_limit(files + kept_open + descriptors_spared);
  if (limit == 0) return 2;
  if (limit < kept_open + descriptors_spared + 2) return 0;
  return std::min<size_t>(fan_in_limit, limit - kept_open - descriptors_spared);
}

// A regular file's end line, read from its last bytes before the merge.
static bool read_tail(merge_state& m, shard_input& input, off_t file_size) {
  char tail[tail_size];
  off_t size = std::min<off_t>(file_size, off_t(tail_size));
#if defined(_WIN32)
  // No pread: the descriptor's offset is put back for the reader.
  long long start_offset = _lseeki64(input.reader.fd, 0, SEEK_CUR);
  ssize_t got = _lseeki64(input.reader.fd, file_size - size, SEEK_SET) < 0 ? -1 : read(input.reader.fd, tail, unsigned(size));
  _lseeki64(input.reader.fd, start_offset, SEEK_SET);
#else
  ssize_t got = pread(input.reader.fd, tail, size_t(size), file_size - size);
#endif
  if (got != size) return refuse(m, input.path, got < 0 ? std::strerror(errno) : "changed while read", exit_failure);
  std::string_view text(tail, size_t(size));
  size_t start = text.size() < 2 ? 0 : text.rfind('\n', text.size() - 2);
  start = start == std::string_view::npos ? 0 : start + 1;
  if (text.empty() || text.back() != '\n' || !parse_shard_end(text.substr(start, text.size() - start - 1), input.end))
    return refuse(m, input.path, "truncated: no end line (the file was cut short before it was complete)");
  input.end_known = true;
  return true;
}

// The first line: a shard file's header, or why the file is none.
static bool read_header(merge_state& m, shard_input& input) {
  std::string_view line;
  std::string error;
  shard_line_outcome got = read_shard_line(input.reader, shard_header_limit, line);
  std::string_view start(input.reader.buffer.get() + input.reader.begin, input.reader.end - input.reader.begin);
  std::string magic = std::string(shard_magic) + " ";
  bool shard_like = start.substr(0, magic.size()) == std::string_view(magic).substr(0, std::min(start.size(), magic.size()));
  if (got == shard_line_end) return refuse(m, input.path, "empty, not a vxlseeds shard file");
  if ((got == shard_line_cut || got == shard_line_long) && !shard_like) {
    parse_shard_header("", input.header, error);  // the message for a file that is not one
    return refuse(m, input.path, error);
  }
  if (got != shard_line_read) return next_line(m, input, shard_header_limit, line);  // refuses
  if (!parse_shard_header(line, input.header, error)) return refuse(m, input.path, error);
  input.header_line = std::string(line);
  return true;
}

// Opens a file for the check or for a pass; a reopened one must start as it did.
static bool open_input(merge_state& m, shard_input& input) {
  if (input.reader.fd >= 0) return true;  // kept open since the check
  int fd = input.scratch.slot >= 0 ? reopen_scratch_file(m.scratch, input.scratch)
                                   : open(input.path.c_str(), read_only_flags);
  if (fd < 0) return refuse(m, input.path, std::strerror(errno), exit_failure);
  open_shard_reader(input.reader, fd);
  input.records = 0;
  input.done = false;
  if (input.header_line.empty()) return read_header(m, input);
  std::string_view line;
  if (read_shard_line(input.reader, shard_header_limit, line) != shard_line_read || line != input.header_line)
    return refuse(m, input.path, "changed while merged (its first line is not what it was)", exit_failure);
  return true;
}

// Checks one given file: its header, and a regular file's end line, which
// is closed again until its pass (a pipe stays open).
static bool check_input(merge_state& m, shard_input& input) {
  if (!open_input(m, input)) return false;
  struct stat status {};
  input.regular = fstat(input.reader.fd, &status) == 0 && S_ISREG(status.st_mode);
  if (input.regular && !read_tail(m, input, status.st_size)) return false;
  if (input.regular) close_shard_reader(input.reader);
  return true;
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
    return refuse(m, input.path, "shard " + shard_parts_text(b.parts) + "/" + std::to_string(b.shard_count) +
                                     " of a split in " + std::to_string(b.shard_count) + ", " + first +
                                     " of a split in " + std::to_string(a.shard_count));
  return true;
}

// "3,17,20-23": the numbers first..last appended in --array's form.
static void append_range(std::string& list, uint64_t first, uint64_t last) {
  list.append(list.empty() ? "" : ",").append(std::to_string(first));
  if (last > first) list.append("-").append(std::to_string(last));
}

// Every shard 0..N-1 held exactly once, by a shard file or a part (a part
// made with --as-shard may hold some only, but none twice).
static bool whole_set(merge_state& m) {
  struct held {
    shard_range range;
    const shard_input* input;
  };
  std::vector<held> ranges;
  for (const shard_input& input : m.inputs)
    for (const shard_range& r : input.header.parts) ranges.push_back({r, &input});
  std::stable_sort(ranges.begin(), ranges.end(), [](const held& a, const held& b) { return a.range.first < b.range.first; });
  uint64_t count = m.inputs[0].header.shard_count, expected = 0, missing = 0;
  std::string list;
  for (size_t i = 0; i <= ranges.size(); ++i) {
    uint64_t first = i < ranges.size() ? ranges[i].range.first : count;
    if (i > 0 && i < ranges.size() && first <= ranges[i - 1].range.last)
      return refuse(m, ranges[i].input->path, "shard " + std::to_string(std::max(first, ranges[i - 1].range.first)) +
                                                  "/" + std::to_string(count) + " again, already in " +
                                                  ranges[i - 1].input->path);
    if (first > expected && ++missing <= missing_listed) append_range(list, expected, first - 1);
    if (i < ranges.size()) expected = ranges[i].range.last + 1;
  }
  if (missing > missing_listed) list += ",...";
  if (!list.empty() && !m.request.as_shard) return refuse(m, "", "missing shards " + list + " of " + std::to_string(count));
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

// The request's seeds in the shards `parts` of N: shard K holds the
// positions K, K + N, ... below the request's total.
static uint64_t seeds_held(const merge_state& m, const std::vector<shard_range>& parts) {
  uint64_t total = m.shards.seeds.total, n = m.inputs[0].header.shard_count;
  uint64_t each = total / n, longer = total % n, seeds = 0;  // shards below `longer` hold one more
  for (const shard_range& r : parts)
    seeds += (r.last - r.first + 1) * each + (r.first < longer ? std::min(r.last, longer - 1) - r.first + 1 : 0);
  return seeds;
}

// The counts of an end line against the file's first line and the request:
// a shard surveys all its seeds (unless --top without --sort stopped it at
// the N-th passing one) and records every passing seed (the first N with --top).
static bool counts_agree(merge_state& m, const shard_input& input, const shard_end& end) {
  uint64_t top = m.shards.top;
  std::string counts = "surveyed=" + std::to_string(end.surveyed) + " passed=" + std::to_string(end.passed) +
                       " records=" + std::to_string(end.records);
  if (end.passed > end.surveyed || end.surveyed > input.header.seeds)
    return refuse(m, input.path, "its end line counts more seeds than it holds (" + counts + ", seeds=" +
                                     std::to_string(input.header.seeds) + ")");
  if (end.records != (top != 0 ? std::min(end.passed, top) : end.passed))
    return refuse(m, input.path, "its end line does not add up: " + counts + (top != 0 ? " with --top " + std::to_string(top) : ""));
  bool stopped_early = top != 0 && m.shards.order.key == nullptr && end.records == top;
  if (!stopped_early && end.surveyed != input.header.seeds)
    return refuse(m, input.path, "its end line counts " + std::to_string(end.surveyed) + " seeds surveyed of its " +
                                     std::to_string(input.header.seeds));
  return true;
}

static bool headers_agree(merge_state& m) {
  for (const shard_input& input : m.inputs) {
    uint64_t held = seeds_held(m, input.header.parts);
    if (input.header.seeds != held)
      return refuse(m, input.path, "its first line says seeds=" + std::to_string(input.header.seeds) + ", but shard " +
                                       shard_parts_text(input.header.parts) + "/" +
                                       std::to_string(input.header.shard_count) + " of the request holds " +
                                       std::to_string(held));
    if (input.end_known && !counts_agree(m, input, input.end)) return false;
  }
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
    if (!ok) refuse(m, m.request.output, m.file.error, exit_failure);
  } else if (std::fwrite(m.buffer.data(), 1, m.buffer.size(), m.out) != m.buffer.size() || std::fflush(m.out) != 0) {
    ok = false;
    if (errno == EPIPE) m.failure = m.failure != 0 ? m.failure : exit_closed_output;
    else refuse(m, "standard output", std::strerror(errno), exit_failure);
  }
  m.buffer.clear();
  return ok;
}

static bool emit(merge_state& m, std::string_view text) {
  m.buffer.append(text);
  return m.buffer.size() < write_buffer_size || flush_lines(m);
}

// The end line reached: its counts, and nothing after it.
static bool reach_end(merge_state& m, shard_input& input, std::string_view line) {
  shard_end end;
  std::string place = line_place(input);
  if (!parse_shard_end(line, end)) return refuse(m, input.path, place + ": a malformed end line");
  if (end.records != input.records)
    return refuse(m, input.path, "truncated: " + std::to_string(input.records) + " records, its end line counts " +
                                     std::to_string(end.records));
  std::string_view more;
  shard_line_outcome after = read_shard_line(input.reader, shard_record_limit, more);
  if (after == shard_line_failed) return refuse(m, input.path, std::strerror(errno), exit_failure);
  if (after != shard_line_end)
    return refuse(m, input.path, "data after its end line (" + place + "; two shard files joined into one?)");
  if (input.end_known && (end.surveyed != input.end.surveyed || end.passed != input.end.passed))
    return refuse(m, input.path, "changed while merged (its end line is not what it was)", exit_failure);
  if (!input.end_known && !counts_agree(m, input, end)) return false;
  input.end = end;
  input.end_known = true;
  input.done = true;
  return true;
}

// The record's place: in the request, in this file's shards, after the one before.
static bool place_agrees(merge_state& m, shard_input& input, uint64_t previous_position, double previous_key) {
  uint64_t position = input.record.position, n = input.header.shard_count;
  auto refuse_at = [&](const std::string& what) {
    return refuse(m, input.path, line_place(input) + ": position " + std::to_string(position) + what);
  };
  if (position >= m.shards.seeds.total)
    return refuse_at(" is past the request's " + std::to_string(m.shards.seeds.total) + " seeds");
  if (!shards_in(input.header.parts, position % n))
    return refuse_at(" belongs to shard " + std::to_string(position % n) + "/" + std::to_string(n) + ", not to this file");
  if (input.records > 0 && position == previous_position) return refuse_at(" seen twice");
  if (input.records > 0 && !ranks_before_value(m.shards.order, previous_key, previous_position, input.key, position))
    return refuse(m, input.path, line_place(input) + ": a record out of order");
  return true;
}

// Reads input's next record (or its end line) and its sort key; false when
// the file has no more records or is broken.
static bool advance(merge_state& m, shard_input& input) {
  std::string_view line;
  if (!next_line(m, input, shard_record_limit, line)) {
    if (m.failure == 0) refuse(m, input.path, "truncated: no end line (the file was cut short before it was complete)");
    return false;
  }
  if (line.substr(0, 4) == "end ") {
    reach_end(m, input, line);
    return false;
  }
  if (line.substr(0, std::strlen(shard_magic)) == shard_magic)
    return refuse(m, input.path, line_place(input) + ": a second first line (two shard files joined into one?)");
  uint64_t previous_position = input.record.position;
  double previous_key = input.key;
  const sort_order& order = m.shards.order;
  if (!parse_shard_record(line, input.record) ||
      (order.key != nullptr && !record_value(input.record.values, int(order.key - fact_keys), input.key)))
    return refuse(m, input.path, line_place(input) + ": a malformed record");
  if (!place_agrees(m, input, previous_position, previous_key)) return false;
  ++input.records;
  return true;
}

// Whether the record passes merge --where.
static bool wanted(merge_state& m, const shard_input& input) {
  if (m.request.conditions.empty() || m.to_part) return true;
  m.values.resize(size_t(fact_key_count));
  if (!record_values(input.record.values, m.values.data()))
    return refuse(m, input.path, line_place(input) + ": a malformed record");
  return passes_values(m.request.conditions, m.values.data());
}

static bool put_record(merge_state& m, const shard_input& input) {
  if (m.to_part) return add_shard_line(m.part, input.record.raw) || refuse(m, m.part_path, m.part.out.error, exit_failure);
  return m.shards.count || (emit(m, input.record.line) && emit(m, "\n"));
}

// The k-way merge of one group: a heap of the inputs whose current record
// comes first; --top N stops after N records. A part reads its inputs to
// their end lines, for their counts.
static void merge_records(merge_state& m, const std::vector<shard_input*>& group) {
  const sort_order& order = m.shards.order;
  auto after = [&](shard_input* x, shard_input* y) {
    return ranks_before_value(order, y->key, y->record.position, x->key, x->record.position);
  };
  std::vector<shard_input*> heap;
  m.taken = 0;
  for (shard_input* input : group)
    if (open_input(m, *input) && advance(m, *input)) heap.push_back(input);
  std::make_heap(heap.begin(), heap.end(), after);
  while (!heap.empty() && m.failure == 0 && (m.shards.top == 0 || m.taken < m.shards.top)) {
    std::pop_heap(heap.begin(), heap.end(), after);
    shard_input& input = *heap.back();
    ++m.taken;
    m.last_taken = input.record.position;
    if (wanted(m, input) && m.failure == 0) {
      if (!put_record(m, input)) break;
      ++m.lines;
    }
    if (advance(m, input)) std::push_heap(heap.begin(), heap.end(), after);
    else heap.pop_back();
  }
  for (shard_input* input : heap)
    while (m.to_part && m.failure == 0 && advance(m, *input)) {
    }
}

// A part's first line: every shard its inputs hold, their seeds.
static shard_header part_header(const merge_state& m, const std::vector<shard_input*>& group) {
  shard_header header = m.inputs[0].header;
  std::vector<shard_range> all;
  header.seeds = 0;
  for (const shard_input* input : group) {
    all.insert(all.end(), input->header.parts.begin(), input->header.parts.end());
    header.seeds += input->header.seeds;
  }
  std::sort(all.begin(), all.end(), [](const shard_range& a, const shard_range& b) { return a.first < b.first; });
  header.parts.clear();
  for (const shard_range& r : all)
    if (!header.parts.empty() && header.parts.back().last + 1 == r.first) header.parts.back().last = r.last;
    else header.parts.push_back(r);
  return header;
}

// A part's counts: the sums of its inputs'.
static shard_end part_end(const std::vector<shard_input*>& group) {
  shard_end end;
  for (const shard_input* input : group) {
    end.surveyed += input->end.surveyed;
    end.passed += input->end.passed;
  }
  return end;
}

static void close_group(merge_state& m, const std::vector<shard_input*>& group) {
  for (shard_input* input : group) {
    close_shard_reader(input->reader);
    if (input->scratch.slot >= 0) remove_scratch_file(m.scratch, input->scratch);
  }
}

// One pass's group merged into a scratch part, which joins the next pass.
static shard_input* merge_into_part(merge_state& m, const std::vector<shard_input*>& group) {
  shard_input& part = m.parts.emplace_back();
  int fd = -1;
  std::string error;
  if ((m.scratch.dir_fd < 0 && !open_scratch_space(scratch_directory_for(m.request.output), m.scratch, error)) ||
      !create_scratch_file(m.scratch, part.scratch, fd, error)) {
    refuse(m, "", "cannot make a file for a pass: " + error, exit_failure);
    return nullptr;
  }
  part.path = m.scratch.dir + "/" + part.scratch.name;
  part.regular = true;
  part.header = part_header(m, group);
  m.to_part = true;
  m.part_path = part.path;
  begin_shard_file(m.part, fd, part.header);
  merge_records(m, group);
  part.end = part_end(group);
  part.end.records = m.part.records;
  part.end_known = true;
  if (!finish_shard_file(m.part, part.end, m.failure == 0) && m.failure == 0)
    refuse(m, part.path, m.part.out.error, exit_failure);
  part.header_line = shard_header_line(part.header);
  part.header_line.pop_back();
  close_group(m, group);
  return m.failure == 0 ? &part : nullptr;
}

// Passes until the files left can be opened at once.
static bool merge_passes(merge_state& m, std::vector<shard_input*>& level) {
  size_t kept_open = size_t(std::count_if(m.inputs.begin(), m.inputs.end(), [](const shard_input& i) { return !i.regular; }));
  size_t fan_in = files_at_once(level.size(), kept_open);
  if (fan_in < 2)
    return refuse(m, "", "the limit on open files (ulimit -n) leaves too few to merge two files at once", exit_failure);
  while (level.size() > fan_in && m.failure == 0) {
    std::vector<shard_input*> next;
    for (size_t at = 0; at < level.size() && m.failure == 0; at += fan_in) {
      std::vector<shard_input*> group(level.begin() + std::ptrdiff_t(at),
                                      level.begin() + std::ptrdiff_t(std::min(level.size(), at + fan_in)));
      next.push_back(group.size() == 1 ? group[0] : merge_into_part(m, group));
    }
    level = next;
  }
  return m.failure == 0;
}

static bool check_inputs(merge_state& m) {
  m.inputs.resize(m.request.files.size());
  for (size_t i = 0; i < m.inputs.size(); ++i) {
    m.inputs[i].path = m.request.files[i];
    if (!check_input(m, m.inputs[i]) || !same_request(m, m.inputs[i])) return false;
  }
  return whole_set(m) && read_request(m) && headers_agree(m) && conditions_known(m);
}

// The unsharded run's counts. --top without --sort stopped that run at the
// N-th passing seed, which is the N-th merged record: it surveyed the seeds
// up to that one's position. Otherwise every shard's counts add up.
static void print_summary(const merge_state& m) {
  uint64_t surveyed = 0, passed = 0;
  bool counted = true;
  for (const shard_input& input : m.inputs) {
    surveyed += input.end.surveyed;
    passed += input.end.passed;
    counted = counted && input.end_known;
  }
  if (m.shards.top != 0 && m.shards.order.key == nullptr && m.taken == m.shards.top) {
    surveyed = m.last_taken + 1;
    passed = m.shards.top;
    counted = true;
  }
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

// The last pass: lines to standard output or --output, or with --as-shard
// one shard file for a later merge.
static void final_pass(merge_state& m, const std::vector<shard_input*>& level) {
  const merge_request& request = m.request;
  m.to_part = request.as_shard;
  m.part_path = request.output;
  m.lines = 0;
  if (request.as_shard) {
    m.part = shard_file{};
    if (!open_shard_file(m.part, request.output, part_header(m, level))) {
      refuse(m, request.output, m.part.out.error, exit_failure);
      return;
    }
    merge_records(m, level);
    shard_end end = part_end(level);
    if (!finish_shard_file(m.part, end, m.failure == 0) && m.failure == 0)
      refuse(m, request.output, m.part.out.error, exit_failure);
    return;
  }
  if (!request.output.empty() && !open_safe_output(request.output.c_str(), m.file))
    refuse(m, request.output, m.file.error, exit_failure);
  if (m.failure == 0 && emit(m, m.shards.count ? "" : report_header(m.layout))) merge_records(m, level);
  if (m.failure == 0 && m.shards.count) emit(m, std::to_string(m.lines) + "\n");
  if (m.failure == 0) flush_lines(m);
  if (!request.output.empty() && m.file.fd >= 0 && !finish_safe_output(m.file, m.failure == 0) && m.failure == 0)
    refuse(m, request.output, m.file.error, exit_failure);
}

int run_merge(const merge_request& request, std::FILE* out) {
  merge_state m{.request = request, .out = out};
  if (output_apart(m) && check_inputs(m)) {
    std::vector<shard_input*> level;
    for (shard_input& input : m.inputs) level.push_back(&input);
    if (merge_passes(m, level)) final_pass(m, level);
  }
  for (shard_input& input : m.inputs) close_shard_reader(input.reader);
  for (shard_input& part : m.parts) {
    close_shard_reader(part.reader);
    remove_scratch_file(m.scratch, part.scratch);
  }
  close_scratch_space(m.scratch);
  if (m.failure == 0 && !request.quiet) print_summary(m);
  return m.failure;
}

}  // namespace vxlforge
