/*
 * Turns seed text into spans that each carry their start position in the sequence, so an index
 * maps back to its seed by one search and a subtraction. The word and line parsers append to the
 * list and keep its total equal to the sum of the span counts. The shard numbers only change how
 * selected_count and seed_at step through those positions, so words and shard may be parsed in
 * either order.
 */
#include "survey/seed_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vxlforge {

// One decimal integer with an optional leading '-', ending at a '-' or at the
// end of the text. Advances `text` past it.
static bool read_integer(const char*& text, int64_t& value) {
  const char* digits = *text == '-' ? text + 1 : text;
  // strtoll alone would also accept leading blanks and a '+', so a digit is required here first.
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text, &end, 10);
  if (errno == ERANGE || (*end != 0 && *end != '-')) return false;
  value = parsed;
  text = end;
  return true;
}

bool parse_seed_word(const char* text, seed_list& list, std::string& error) {
  const char* rest = text;
  int64_t first = 0, last = 0;
  bool ok = read_integer(rest, first);
  last = first;
  if (ok && *rest == '-') {
    // Only the separator is skipped, so a second '-' is the sign of the end value: "-5--1" reads
    // -5, then -1.
    ++rest;
    ok = read_integer(rest, last) && *rest == 0;
  }
  if (!ok) {
    error = std::string("'") + text + "' is not a seed or a range A-B of 64-bit integers";
    return false;
  }
  if (last < first) {
    error = std::string("range '") + text + "' ends below its start";
    return false;
  }
  // Unsigned, because the width of a range can exceed int64_t.
  uint64_t count = uint64_t(last) - uint64_t(first) + 1;  // 0 only for the whole 64-bit range
  if (count == 0 || list.total + count < list.total) {
    error = std::string("'") + text + "': too many seeds";
    return false;
  }
  list.spans.push_back({first, count, list.total});
  list.total += count;
  return true;
}

bool parse_seed_line(const char* text, seed_list& list, std::string& error) {
  std::string word = text;
  size_t cut = word.find_first_of(",#");
  if (cut != std::string::npos) word.erase(cut);
  const char* blanks = " \t\r\n";
  word.erase(0, word.find_first_not_of(blanks) == std::string::npos ? word.size() : word.find_first_not_of(blanks));
  word.erase(word.find_last_not_of(blanks) + 1);
  if (word.empty() || word == "seed") return true;
  // Parsed into a list of its own, so that the span can still be merged into the previous one, or
  // refused, before `list` changes.
  seed_list line;
  if (!parse_seed_word(word.c_str(), line, error)) return false;
  const seed_span& added = line.spans[0];
  if (!list.spans.empty()) {
    seed_span& last = list.spans.back();
    // After 1-9 the last span has first 1 and count 9, so 10 continues it. INT64_MIN is ruled out
    // because INT64_MAX + 1 wraps to the same bits.
    bool continues = added.first != INT64_MIN && uint64_t(last.first) + last.count == uint64_t(added.first);
    if (continues && list.total + added.count >= list.total) {
      last.count += added.count;
      list.total += added.count;
      return true;
    }
  }
  if (list.total + added.count < list.total) {
    error = "'" + word + "': too many seeds";
    return false;
  }
  list.spans.push_back({added.first, added.count, list.total});
  list.total += added.count;
  return true;
}

bool parse_shard(const char* text, seed_list& list, std::string& error) {
  // Set in advance for every failing return below, and cleared on success.
  error = std::string("'") + text + "' is not K/N with 0 <= K < N";
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* slash = nullptr;
  unsigned long long k = std::strtoull(text, &slash, 10);
  if (errno == ERANGE || *slash != '/' || slash[1] < '0' || slash[1] > '9') return false;
  char* end = nullptr;
  unsigned long long n = std::strtoull(slash + 1, &end, 10);
  if (errno == ERANGE || *end != 0 || n == 0 || k >= n) return false;
  list.shard_index = k;
  list.shard_count = n;
  error.clear();
  return true;
}

uint64_t selected_count(const seed_list& list) {
  if (list.total <= list.shard_index) return 0;
  // With total 10 and shard 1/3 this is (10 - 1 - 1) / 3 + 1 = 3: positions 1, 4 and 7.
  return (list.total - list.shard_index - 1) / list.shard_count + 1;
}

int64_t seed_at(const seed_list& list, uint64_t index) {
  uint64_t position = list.shard_index + index * list.shard_count;
  // The last span whose start is at or before the position.
  auto after = std::upper_bound(list.spans.begin(), list.spans.end(), position,
                                [](uint64_t p, const seed_span& s) { return p < s.start; });
  // The first span starts at 0, so there is always one before `after`. For "42" then "1-1000" the
  // starts are 0 and 1, and position 5 gives 1 + (5 - 1) = 5.
  const seed_span& span = *(after - 1);
  return int64_t(uint64_t(span.first) + (position - span.start));
}

}  // namespace vxlforge
