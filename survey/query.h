// Choosing seeds by their facts: --where conditions, the --sort order and the
// --top cut.
//
//   parse_where(text, condition, error)  "towers=7", "water < 0.05", "blue.mean>=8"
//   passes(conditions, facts)            true when every condition holds
//   parse_sort(text, order, error)       "KEY" (ascending) or "-KEY" (descending)
//   offer(selection, facts, position)    consider one passing seed
//   finish_selection(selection)          the kept seeds, ordered and cut
//   ranks_before(order, a, b)            the order finish_selection sorts by
//
// A condition is KEY OP NUMBER, blanks allowed around each part, with KEY a
// name of fact_keys (survey/facts.h) and OP one of = != < <= > >=. The
// comparison is made on the fact's exact value, not on its printed digits.
// A NaN fact (spread of a world with one tower) passes no condition.
//
// Ordering: by the key, ties and NaN facts (always last) kept in survey
// order, so the result does not depend on the order in which threads
// finished. Memory: without a limit every passing seed is kept (one
// seed_facts, about 180 bytes, each); with --top N at most 2N are held at any
// time, whatever the number of seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "survey/facts.h"

namespace vxlforge {

enum compare_op { op_equal, op_not_equal, op_less, op_less_equal, op_greater, op_greater_equal };

struct where_condition {
  const fact_key* key;  // the fact compared
  compare_op op;        // how
  double value;         // against this number
};

struct sort_order {
  const fact_key* key = nullptr;  // nullptr: survey order
  bool descending = false;        // "-KEY"
};

struct ranked_facts {
  seed_facts facts;   // the seed's facts
  uint64_t position;  // its place in the survey sequence
};

struct selection {
  sort_order order;                // how to rank
  uint64_t limit = 0;              // --top N; 0 keeps every seed
  std::vector<ranked_facts> kept;  // candidates, unordered until finished
};

// Returns false with `error` naming the fault: no operator, an empty key, an
// unknown key (the message lists the known ones), or a value that is not a
// finite number.
bool parse_where(const char* text, where_condition& condition, std::string& error);
bool passes(const std::vector<where_condition>& conditions, const seed_facts& facts);

bool parse_sort(const char* text, sort_order& order, std::string& error);

// A strict total order (as std::sort and std::nth_element need): by the key,
// NaN after every number, then by survey position.
bool ranks_before(const sort_order& order, const ranked_facts& a, const ranked_facts& b);

void offer(selection& s, const seed_facts& facts, uint64_t position);
std::vector<ranked_facts> finish_selection(selection& s);

}  // namespace vxlforge
