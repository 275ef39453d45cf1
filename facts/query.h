// Choosing seeds by their facts: --where conditions, the --sort order and the
// --top cut.
//
//   parse_where(text, condition, error)  "towers=7", "water < 0.05", "blue.mean>=8"
//   passes(conditions, facts)            true when every condition holds
//   passes_values(conditions, values)    the same on facts given as numbers
//                                        (values[i] is fact_keys[i]'s)
//   closest_passing_squared(conditions)  for lower bounds on the spread
//                                        (spread>=X, spread>X): the least
//                                        squared distance in whole columns
//                                        whose root passes them all; 0
//                                        without such a bound. The spread is
//                                        the root of the smallest squared
//                                        distance between two sites, so a
//                                        seed with one pair closer than this
//                                        fails, whatever its other sites
//   where_range_warning(condition)       "" or why the condition is decided by
//                                        its fact's range alone ("water is a
//                                        share from 0 to 1: every seed passes
//                                        water<5"), for a warning
//   where_condition_text(condition)      the condition as KEY OP NUMBER (%.17g)
//   parse_sort(text, order, error)       "KEY" (ascending) or "-KEY" (descending)
//   offer(selection, facts, position)    consider one passing seed
//   finish_selection(selection)          the kept seeds, ordered and cut
//   ranks_before_value(order, va, pa, vb, pb)
//                                        the ranking itself: the seed at survey
//                                        position pa with key value va comes first
//
// A condition is KEY OP NUMBER, blanks allowed around each part, with KEY a
// name of fact_keys (facts/facts.h) and OP one of = != < <= > >=. The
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

#include "facts/facts.h"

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

// Returns false with `error` naming the fault: no operator, an operator of
// more signs than one of OP ("==", "=>"), an empty key, an unknown key (the
// message lists the known ones), or a value that is not a finite number.
bool parse_where(const char* text, where_condition& condition, std::string& error);
bool passes(const std::vector<where_condition>& conditions, const seed_facts& facts);

// Facts with a known range: towers (a whole number from 0 to 7), attempts
// (0 to 5000), ground_max (0 to 62), the means and balance (0 to 62) and the
// water shares (0 to 1). A condition that holds for no value of its fact's
// range, or for every value, most likely is a mistake (water is a share,
// not a percentage).
std::string where_range_warning(const where_condition& condition);
std::string where_condition_text(const where_condition& condition);

bool passes_values(const std::vector<where_condition>& conditions, const double* values);
int32_t closest_passing_squared(const std::vector<where_condition>& conditions);

bool parse_sort(const char* text, sort_order& order, std::string& error);

// A strict total order: by the key (NaN last, ascending or descending), then
// by survey position; with no key, by position alone.
bool ranks_before_value(const sort_order& order, double va, uint64_t pa, double vb, uint64_t pb);

void offer(selection& s, const seed_facts& facts, uint64_t position);
std::vector<ranked_facts> finish_selection(selection& s);

}  // namespace vxlforge
