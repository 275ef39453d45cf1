// The seeds of one survey: the SEEDS words of the command line (single seeds
// and ranges), optionally cut to one shard, as a sequence that any number of
// threads can index without walking it.
//
//   parse_seed_word(text, list, error)  adds "42", "1-1000" or "-5--1" to list
//   parse_seed_line(text, list, error)  one line of a --seeds-from file: "42",
//                                       "1-1000", "7,134.5,..." (a CSV row), "# note"
//   parse_shard(text, list, error)      "K/N": keep every N-th seed from the K-th
//   selected_count(list)                seeds in the (sharded) sequence
//   seed_at(list, i)                    the i-th of them, 0 <= i < selected_count
//   seed_pattern(value)                 value modulo 2^32, as vxlforge -s takes it
//   seed_number(value)                  the same as vxlforge prints it (signed)
//
// A range A-B is A, A + 1, ... B counted as plain integers (B below A is an
// error); each value is taken modulo 2^32 only when it is generated, so
// 0-4294967295 is the whole seed space and -1 and 4294967295 are the same
// seed. Words keep their order: the sequence is the first word's seeds, then
// the second's, and so on. A shard K/N is the seeds at sequence positions K,
// K + N, K + 2N, ...: the N shards of a sequence together hold every one of
// its seeds exactly once, so a survey split over N machines and joined again
// has the same lines.
//
// Lines (--seeds-from): each holds one word as the command line takes it,
// blanks around it allowed; what follows a ',' or a '#' is ignored, so a
// vxlseeds CSV whose first field is seed is read as it is, and its header
// line (first field "seed") is skipped, as are blank and comment lines.
// A line that continues the previous line's seeds (41 then 42, or 1-9 then
// 10-20) extends its record instead of adding one.
//
// Memory: one small record (24 bytes) per word, or per run of consecutive
// seeds in lines, and a running total, whatever the number of seeds;
// seed_at finds the word by binary search.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxlforge {

struct seed_span {
  int64_t first;   // first value of the word
  uint64_t count;  // values in it (1 for a single seed)
  uint64_t start;  // sequence position of `first` (seeds of the earlier words)
};

struct seed_list {
  std::vector<seed_span> spans;  // one per word, in command-line order
  uint64_t total = 0;            // seeds in all words together
  uint64_t shard_index = 0;      // K of --shard K/N (0 without a shard)
  uint64_t shard_count = 1;      // N of --shard K/N (1 without a shard)
};

// Returns false with `error` set (naming the word) for anything but an
// integer or two integers joined by '-', for B below A, and when the total
// would not fit 64 bits.
bool parse_seed_word(const char* text, seed_list& list, std::string& error);

// As parse_seed_word; true without adding anything for a line with no word.
bool parse_seed_line(const char* text, seed_list& list, std::string& error);

// Returns false with `error` set unless text is "K/N" with N >= 1 and K < N.
bool parse_shard(const char* text, seed_list& list, std::string& error);

uint64_t selected_count(const seed_list& list);
int64_t seed_at(const seed_list& list, uint64_t index);

inline uint32_t seed_pattern(int64_t value) { return uint32_t(uint64_t(value)); }
inline int32_t seed_number(int64_t value) { return int32_t(seed_pattern(value)); }

}  // namespace vxlforge
