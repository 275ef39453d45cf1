// --sort without --top in bounded memory: the passing seeds' records are
// kept in memory up to a limit, sorted and written out as a run when it is
// reached, and the runs are merged at the end.
//
//   add_sorted(sorter, key, position, record)   one passing seed; false on a failed write
//   finish_sorted(sorter, take)                 every record in order, to take(record)
//   drop_sorted(sorter)                         memory freed, the runs removed
//
// A record is one line in the shard file's record form (shards/shard_file.h):
// "position\tvalues\tline\n", the values being every fact's exact value
// when the records go into a shard file, else only the sort key's. In
// memory each seed costs its record's text (in 64 KiB blocks) and an entry
// of 24 bytes (key, position, where its text is); with lines_only the text
// in memory is the line alone (the entry has the rest), and take() gets
// records with the line and the position only. When the entries and the
// blocks together would pass `memory`, the entries are sorted (by the key,
// then by position: ranks_before_value, facts/query.h, a total order, so any
// split into runs gives the same bytes) and their records written to a
// scratch file in `dir` (files/scratch_file.h); memory starts again from
// nothing. finish_sorted sorts what is left and, when runs were written,
// merges them with it (in passes when there are more runs than files may be
// open at once). Without runs nothing touches the disk.
//
// The scratch files are removed by drop_sorted, which every caller runs on
// every path (success, failure, interrupt), and by the signal cleanup when a
// signal ends the program. Failures return false with `error` set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "facts/query.h"
#include "files/scratch_file.h"
#include "shards/shard_file.h"

namespace vxlforge {

constexpr uint64_t default_sort_memory = uint64_t(1) << 30;  // --memory's default: 1 GiB
constexpr size_t sort_block_size = 64 * 1024;                 // the records' text is kept in blocks of this size
constexpr uint64_t least_sort_memory = uint64_t(1) << 20;     // --memory's least: 1 MiB

struct sorted_entry {
  double key;         // the sort key's exact value
  uint64_t position;  // the seed's place in the request
  uint64_t at;        // block * sort_block_size + offset of its record
};

struct sort_runs {
  sort_order order;                              // how to rank
  int key_index = 0;                             // the key's place among a record's values
  bool lines_only = false;                       // records in memory are the printed lines alone
  uint64_t memory = default_sort_memory;         // bytes of entries and blocks before a run is written
  std::string dir;                               // where runs go
  std::vector<sorted_entry> entries{};           // the records in memory
  std::vector<std::unique_ptr<char[]>> blocks{}; // their text
  size_t used = 0;                               // bytes used in the last block
  scratch_space space{};                         // dir, once the first run is written
  std::vector<scratch_file> runs{};              // the runs written
  std::string error{};                           // why the last call failed
};

bool add_sorted(sort_runs& sorter, double key, uint64_t position, std::string_view record);
bool finish_sorted(sort_runs& sorter, const std::function<bool(const shard_record&)>& take);
void drop_sorted(sort_runs& sorter);

}  // namespace vxlforge
