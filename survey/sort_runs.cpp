/*
 * Sorts more records than fit in memory: add_sorted gathers them in fixed-size blocks, and when
 * the next one would pass the memory limit, what is held is sorted and written out as a run.
 * finish_sorted sorts what is left and, if there are runs, merges them with it, first joining runs
 * into longer ones when there are too many to open at once. drop_sorted releases the memory, the
 * run files and the scratch space. The functions share one sort_runs, whose `error` holds the
 * failure text and also tells the merge whether a run ended or broke.
 */
#include "survey/sort_runs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vxlforge {

static constexpr size_t run_buffer_size = 256 * 1024;  // a run's records gathered between writes
static constexpr size_t descriptors_spared = 32;       // for everything but the runs being merged
static constexpr size_t runs_at_once_limit = 256;      // runs merged in one pass at most (64 KiB each)

static bool fail(sort_runs& s, const std::string& what) {
  s.error = what;
  return false;
}

static std::string_view record_at(const sort_runs& s, uint64_t at) {
  // `at` is block number times block size plus offset. add_sorted never splits a record over two
  // blocks and ends each with a newline, so the search stays inside the block; a record must not
  // contain a newline itself.
  size_t offset = size_t(at % sort_block_size);
  const char* start = s.blocks[size_t(at / sort_block_size)].get() + offset;
  const void* end = std::memchr(start, '\n', sort_block_size - offset);
  return std::string_view(start, size_t(static_cast<const char*>(end) - start));
}

// An entry's record as a run holds it: its text, or with lines_only the
// position and key before its line.
static void append_record(const sort_runs& s, const sorted_entry& e, std::string& to) {
  // The bare line does not hold its sort key, so both are written in front: position 7 and key 0.5
  // give "7", tab, "0.5", tab, line. 17 significant digits bring a double back exactly, so the
  // merge compares the same keys as the sort did.
  if (s.lines_only) {
    char key[32];
    std::snprintf(key, sizeof key, "%.17g", e.key);
    to.append(std::to_string(e.position)).append("\t").append(key).append("\t");
  }
  to.append(record_at(s, e.at)).append("\n");
}

// An entry in memory as a record for take().
static bool memory_record(const sort_runs& s, const sorted_entry& e, shard_record& record) {
  if (!s.lines_only) return parse_shard_record(record_at(s, e.at), record);
  record.position = e.position;
  record.values = {};
  record.line = record.raw = record_at(s, e.at);
  return true;
}

static void sort_entries(sort_runs& s) {
  std::sort(s.entries.begin(), s.entries.end(), [&](const sorted_entry& a, const sorted_entry& b) {
    return ranks_before_value(s.order, a.key, a.position, b.key, b.position);
  });
}

static bool write_all(sort_runs& s, int fd, std::string& buffer) {
  for (size_t done = 0; done < buffer.size();) {
    ssize_t n = write(fd, buffer.data() + done, buffer.size() - done);
    // A write may be interrupted or take only part of the buffer; the loop goes on from `done`. A
    // return of 0 is reported as EIO, since errno is not set then.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(s, s.dir + ": cannot write a sorted run: " + std::strerror(n < 0 ? errno : EIO));
    done += size_t(n);
  }
  buffer.clear();
  return true;
}

// A new run, open for writing, in sorter.dir.
static int new_run(sort_runs& s) {
  // The scratch space is opened with the first run, so a sort that fits in memory never touches
  // the directory.
  if (s.space.dir_fd < 0 && !open_scratch_space(s.dir, s.space, s.error)) return -1;
  int fd = -1;
  s.runs.emplace_back();
  if (!create_scratch_file(s.space, s.runs.back(), fd, s.error)) s.runs.pop_back();
  return fd;
}

// The records in memory, sorted, into a new run; memory is free again.
static bool write_run(sort_runs& s) {
  sort_entries(s);
  int fd = new_run(s);
  if (fd < 0) return false;
  std::string buffer;
  bool ok = true;
  for (const sorted_entry& e : s.entries) {
    append_record(s, e, buffer);
    if (buffer.size() >= run_buffer_size && !(ok = write_all(s, fd, buffer))) break;
  }
  ok = ok && write_all(s, fd, buffer);
  // close runs even after a failed write, but its own error is reported only when nothing failed
  // before, so the first message is kept.
  if (close(fd) != 0 && ok) ok = fail(s, s.dir + ": cannot write a sorted run: " + std::strerror(errno));
  s.entries = {};
  s.blocks.clear();
  s.used = 0;
  return ok;
}

bool add_sorted(sort_runs& s, double key, uint64_t position, std::string_view record) {
  size_t need = record.size() + 1;
  bool full_block = s.blocks.empty() || s.used + need > sort_block_size;
  // Counts the entry array by capacity, and as doubled when the next push_back must grow it, so
  // the growth is charged before it happens.
  size_t entry_bytes = (s.entries.size() == s.entries.capacity() ? 2 * s.entries.size() + 1 : s.entries.capacity()) *
                       sizeof(sorted_entry);
  uint64_t after = entry_bytes + (s.blocks.size() + (full_block ? 1 : 0)) * sort_block_size;
  // With no entries there is nothing to write out, so a single record is accepted even when it
  // alone passes the limit.
  if (after > s.memory && !s.entries.empty()) {
    if (!write_run(s)) return false;
    // write_run dropped every block, so the record needs a new one whatever was decided above.
    full_block = true;
  }
  if (need > sort_block_size) return fail(s, "a record longer than " + std::to_string(sort_block_size) + " bytes");
  if (full_block) {
    s.blocks.push_back(std::make_unique<char[]>(sort_block_size));
    s.used = 0;
  }
  char* to = s.blocks.back().get() + s.used;
  std::memcpy(to, record.data(), record.size());
  to[record.size()] = '\n';
  s.entries.push_back({key, position, (s.blocks.size() - 1) * sort_block_size + s.used});
  s.used += need;
  return true;
}

// A run being merged.
struct run_input {
  shard_reader reader;
  shard_record record;
  double key = 0;
};

// False both at the end of the run and on a failure; callers tell them apart by s.error, which is
// empty at the end. Overwrites in.record, so the previous record must have been taken already.
static bool next_record(sort_runs& s, run_input& in) {
  std::string_view line;
  shard_line_outcome got = read_shard_line(in.reader, shard_record_limit, line);
  if (got == shard_line_end) return false;
  if (got != shard_line_read || !parse_shard_record(line, in.record) ||
      (s.order.key != nullptr && !record_value(in.record.values, s.key_index, in.key)))
    return fail(s, s.dir + ": a sorted run cannot be read back" + (got == shard_line_failed ? std::string(": ") + std::strerror(errno) : ""));
  return true;
}

// Merges runs[first, last) (and, when `memory_too`, the sorted entries in
// memory) into take.
static bool merge_runs(sort_runs& s, size_t first, size_t last, bool memory_too,
                       const std::function<bool(const shard_record&)>& take) {
  std::vector<run_input> inputs(last - first);
  std::vector<size_t> heap;
  for (size_t i = 0; i < inputs.size(); ++i) {
    int fd = reopen_scratch_file(s.space, s.runs[first + i]);
    if (fd < 0) return fail(s, s.dir + ": cannot read a sorted run back: " + std::strerror(errno));
    open_shard_reader(inputs[i].reader, fd);
    if (next_record(s, inputs[i])) heap.push_back(i);
    else if (!s.error.empty()) return false;
  }
  // Starting at the end leaves the entries in memory out of the merge.
  size_t next_entry = memory_too ? 0 : s.entries.size();
  shard_record from_memory;
  // The standard heap keeps its greatest element in front, so the arguments are swapped to put the
  // record that ranks first there.
  auto after = [&](size_t a, size_t b) {
    return ranks_before_value(s.order, inputs[b].key, inputs[b].record.position, inputs[a].key, inputs[a].record.position);
  };
  std::make_heap(heap.begin(), heap.end(), after);
  bool ok = true;
  while (ok && (!heap.empty() || next_entry < s.entries.size())) {
    bool memory_first = next_entry < s.entries.size() &&
                        (heap.empty() || ranks_before_value(s.order, s.entries[next_entry].key, s.entries[next_entry].position,
                                                            inputs[heap.front()].key, inputs[heap.front()].record.position));
    if (memory_first) {
      ok = memory_record(s, s.entries[next_entry++], from_memory) && take(from_memory);
      continue;
    }
    // The input leaves the heap before its next record is read, because changing a key inside
    // would break the heap order. It then sits at the back, to be pushed again or dropped when its
    // run is done.
    std::pop_heap(heap.begin(), heap.end(), after);
    run_input& in = inputs[heap.back()];
    ok = take(in.record);
    if (ok && next_record(s, in)) std::push_heap(heap.begin(), heap.end(), after);
    else heap.pop_back();
    ok = ok && s.error.empty();
  }
  for (run_input& in : inputs) close_shard_reader(in.reader);
  return ok;
}

static size_t runs_at_once() {
  size_t limit = open_file_limit(0);
  // Also keeps the subtraction below from wrapping. Two is the least that makes progress, as
  // merging groups of one would never shorten the list.
  if (limit < descriptors_spared + 2) return 2;
  return std::min<size_t>(runs_at_once_limit, limit - descriptors_spared);
}

// Groups of runs merged into longer runs until the rest can be open at once.
static bool shorten_runs(sort_runs& s) {
  size_t fan_in = runs_at_once();
  // Each pass replaces `group` runs by one: with 300 runs and a fan-in of 256, 300 + 1 - 256 = 45
  // remain and the loop ends. The new run is appended at the back, so the group's indexes from 0
  // stay valid until the erase.
  while (s.runs.size() + 1 > fan_in) {
    size_t group = std::min(fan_in, s.runs.size());
    int fd = new_run(s);
    if (fd < 0) return false;
    std::string buffer;
    // Entries in memory stay out: with lines_only their `raw` is the bare line, without the
    // position and key that a run's record needs.
    bool ok = merge_runs(s, 0, group, false, [&](const shard_record& r) {
      buffer.append(r.raw).append("\n");
      return buffer.size() < run_buffer_size || write_all(s, fd, buffer);
    });
    ok = ok && write_all(s, fd, buffer);
    close(fd);
    if (!ok) return false;
    for (size_t i = 0; i < group; ++i) remove_scratch_file(s.space, s.runs[i]);
    s.runs.erase(s.runs.begin(), s.runs.begin() + std::ptrdiff_t(group));
  }
  return true;
}

bool finish_sorted(sort_runs& s, const std::function<bool(const shard_record&)>& take) {
  // Text left from an earlier failure would make the end of a run look like a read error in the
  // merge.
  s.error.clear();
  sort_entries(s);
  if (s.runs.empty()) {
    shard_record record;
    for (const sorted_entry& e : s.entries)
      if (!memory_record(s, e, record) || !take(record)) return false;
    return true;
  }
  return shorten_runs(s) && merge_runs(s, 0, s.runs.size(), true, take);
}

void drop_sorted(sort_runs& s) {
  s.entries = {};
  s.blocks.clear();
  // Removing a run needs the scratch space, so the space is closed last.
  for (scratch_file& run : s.runs) remove_scratch_file(s.space, run);
  s.runs.clear();
  close_scratch_space(s.space);
}

}  // namespace vxlforge
