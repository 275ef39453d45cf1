/*
 * Turns condition and sort texts into keys, operators and numbers, tests seeds against them and
 * keeps the best-ranked ones. Parsing must succeed first, since everything after it reads through
 * the key pointer it sets. Both forms of the condition test share one comparison, which the spread
 * bound uses too, so they agree on borderline values. Offered seeds gather in the selection and
 * are cut now and then; finishing it makes the last cut and hands the list over.
 */
#include "facts/query.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vxlforge {

// Strips spaces and tabs only; a text of nothing else gives "", which parse_where then rejects as
// an empty key or number.
static std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

static std::string unknown_key_message(const std::string& name) {
  return "unknown key '" + name + "' (keys: " + fact_key_names() + ")";
}

// The operator at the start of `text`, longest first; its length in `size`.
static bool read_operator(const char* text, compare_op& op, size_t& size) {
  // Two-sign operators must stand before their one-sign prefixes: with "<" tried first, "water<=1"
  // would read as "<" and leave "=1" as the number.
  static const struct {
    const char* symbol;
    compare_op op;
  } table[] = {{"!=", op_not_equal}, {"<=", op_less_equal}, {">=", op_greater_equal},
               {"=", op_equal},      {"<", op_less},        {">", op_greater}};
  for (const auto& entry : table) {
    size = std::strlen(entry.symbol);
    if (std::strncmp(text, entry.symbol, size) == 0) {
      op = entry.op;
      return true;
    }
  }
  return false;
}

// Splits at the first operator sign: "water <= 0.05" has it at index 6, giving key "water",
// operator size 2 and number "0.05". The condition is filled in as parsing goes, so after a false
// return it may be half set and must not be used.
bool parse_where(const char* text, where_condition& condition, std::string& error) {
  std::string whole = text;
  size_t at = whole.find_first_of("=!<>");
  size_t op_size = 0;
  std::string name = trimmed(whole.substr(0, at == std::string::npos ? whole.size() : at));
  if (at == std::string::npos || !read_operator(text + at, condition.op, op_size) || name.empty()) {
    error = "'" + whole + "' is not KEY OP NUMBER with OP one of = != < <= > >=";
    return false;
  }
  condition.key = find_fact_key(name.c_str());
  if (condition.key == nullptr) {
    error = unknown_key_message(name);
    return false;
  }
  // "==" or "=>": a second operator sign is a mistaken operator, not the
  // start of the number.
  size_t signs = whole.find_first_not_of("=!<>", at);
  if (signs == std::string::npos) signs = whole.size();
  // In "towers==7" the signs run from 6 to 8, two against the one that "=" takes, so it is
  // refused; in "water<=1" both counts are 2.
  if (signs - at > op_size) {
    error = "'" + whole + "': '" + whole.substr(at, signs - at) + "' is not an operator (OP is one of = != < <= > >=)";
    return false;
  }
  std::string number = trimmed(whole.substr(at + op_size));
  char* end = nullptr;
  condition.value = std::strtod(number.c_str(), &end);
  // An empty number needs its own test because strtod then stops on the terminator, as it does
  // after a good one. The end test refuses "5%", and isfinite refuses "inf", "nan" and overflow
  // such as "1e999", all of which strtod accepts.
  if (number.empty() || *end != 0 || !std::isfinite(condition.value)) {
    error = "'" + whole + "': '" + number + "' is not a number";
    return false;
  }
  return true;
}

// The facts whose values lie in a known range, for the warnings of
// where_range_warning; the others (seed, distances) have none worth giving.
struct fact_range {
  const char* key;
  double low, high;  // every value lies in [low, high]
  bool whole;        // and is a whole number
};

constexpr double highest_ground = 62;  // world.h: ground_height is 0..62

static const fact_range fact_ranges[] = {
    {"towers", 0, tower_limit, true},
    {"attempts", 0, 5000, true},
    {"ground_max", 0, highest_ground, true},
    {"ground_mean", 0, highest_ground, false},
    {"water", 0, 1, false},
    {"blue.mean", 0, highest_ground, false},
    {"blue.water", 0, 1, false},
    {"green.mean", 0, highest_ground, false},
    {"green.water", 0, 1, false},
    {"balance", 0, highest_ground, false},
};

// Whether the condition holds for no value of the range (`never`) or for
// every value of it (`always`); a bound given inclusively (water>=0) is
// taken as meant, not as a mistake.
static void decided_by_range(const where_condition& c, const fact_range& r, bool& never, bool& always) {
  const double v = c.value;
  // A fraction can't equal a whole-number fact, so "towers=6.5" is never true although 6.5 lies
  // within the range.
  const bool possible = v >= r.low && v <= r.high && (!r.whole || v == std::floor(v));
  switch (c.op) {
    case op_equal: never = !possible; always = false; break;
    case op_not_equal: never = false; always = !possible; break;
    case op_less: never = v <= r.low; always = v > r.high; break;
    case op_less_equal: never = v < r.low; always = v > r.high; break;  // water<=1 is no mistake
    case op_greater: never = v >= r.high; always = v < r.low; break;
    case op_greater_equal: never = v > r.high; always = v < r.low; break;
  }
}

// Seventeen significant digits tell any two doubles apart, at the price of 0.05 showing as
// 0.050000000000000003. The longest result, with sign and exponent, is 24 characters.
static std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string where_condition_text(const where_condition& c) {
  // Indexed by compare_op, so the order must match the enum's.
  static const char* const symbols[] = {"=", "!=", "<", "<=", ">", ">="};
  return std::string(c.key->name) + symbols[c.op] + number_text(c.value);
}

std::string where_range_warning(const where_condition& c) {
  for (const fact_range& r : fact_ranges) {
    if (std::strcmp(r.key, c.key->name) != 0) continue;
    bool never = false, always = false;
    decided_by_range(c, r, never, always);
    if (!never && !always) return "";
    std::string range = r.whole ? " is a whole number from " : " is a share from ";
    if (!r.whole && r.high != 1) range = " is a number from ";
    return std::string(r.key) + range + number_text(r.low) + " to " + number_text(r.high) + ": " +
           (never ? "no seed passes " : "every seed passes ") + where_condition_text(c);
  }
  return "";
}

static bool holds(const where_condition& c, double fact) {
  switch (c.op) {
    case op_equal: return fact == c.value;
    // NaN differs from every number, so it has to be excluded here by hand; the other comparisons
    // are already false for it.
    case op_not_equal: return fact != c.value && !std::isnan(fact);
    case op_less: return fact < c.value;
    case op_less_equal: return fact <= c.value;
    case op_greater: return fact > c.value;
    case op_greater_equal: return fact >= c.value;
  }
  return false;
}

bool passes(const std::vector<where_condition>& conditions, const seed_facts& facts) {
  for (const where_condition& c : conditions)
    if (!holds(c, c.key->value(facts))) return false;
  return true;
}

// For a lower bound on the spread (spread >= X or spread > X), the least
// squared distance in whole columns whose root passes it; 0 for any other
// condition.
static int32_t closest_passing_squared(const where_condition& c) {
  if (std::strcmp(c.key->name, "spread") != 0 || (c.op != op_greater_equal && c.op != op_greater)) return 0;
  if (std::isnan(c.value)) return 0;
  auto passes_at = [&](int64_t d) { return holds(c, std::sqrt(double(d))); };
  const int64_t most = std::numeric_limits<int32_t>::max();
  if (!passes_at(most)) return int32_t(most);  // beyond any two columns: no seed passes
  // Squaring and the root both round, so the square is only a starting guess, which the loops move
  // to the exact edge by the same test as passes. Both spread>=10 and spread>10 start at 100; the
  // first stays there, the second steps up to 101.
  int64_t d = c.value <= 0 ? 0 : int64_t(std::ceil(c.value * c.value));
  while (d > 0 && passes_at(d - 1)) --d;
  while (!passes_at(d)) ++d;
  return int32_t(d);
}

int32_t closest_passing_squared(const std::vector<where_condition>& conditions) {
  int32_t closest = 0;
  // All conditions must hold, so the strictest bound wins: spread>=10 with spread>20 gives 401.
  for (const where_condition& c : conditions) closest = std::max(closest, closest_passing_squared(c));
  return closest;
}

bool passes_values(const std::vector<where_condition>& conditions, const double* values) {
  // The key's offset in fact_keys is the index into values, so the key must point into that array.
  for (const where_condition& c : conditions)
    if (!holds(c, values[c.key - fact_keys])) return false;
  return true;
}

bool parse_sort(const char* text, sort_order& order, std::string& error) {
  order.descending = text[0] == '-';
  const char* name = text + (order.descending ? 1 : 0);
  order.key = find_fact_key(name);
  if (order.key == nullptr) error = unknown_key_message(name);
  return order.key != nullptr;
}

bool ranks_before_value(const sort_order& order, double va, uint64_t pa, double vb, uint64_t pb) {
  if (order.key != nullptr) {
    // Decided before the direction is looked at, so NaN comes last either way: 3, NaN, 5
    // descending becomes 5, 3, NaN. Two NaNs fall through to the position.
    if (std::isnan(va) != std::isnan(vb)) return std::isnan(vb);
    if (va != vb && !std::isnan(va)) return order.descending ? va > vb : va < vb;
  }
  return pa < pb;
}

static bool ranks_before(const sort_order& order, const ranked_facts& a, const ranked_facts& b) {
  if (order.key == nullptr) return a.position < b.position;
  return ranks_before_value(order, order.key->value(a.facts), a.position, order.key->value(b.facts), b.position);
}

// Orders the kept seeds and drops those past the limit.
static void cut_kept(selection& s) {
  auto before = [&s](const ranked_facts& a, const ranked_facts& b) { return ranks_before(s.order, a, b); };
  if (s.limit != 0 && s.kept.size() > s.limit) {
    // Partitioning first means only the survivors need a full sort.
    std::nth_element(s.kept.begin(), s.kept.begin() + std::ptrdiff_t(s.limit), s.kept.end(), before);
    s.kept.resize(s.limit);
  }
  std::sort(s.kept.begin(), s.kept.end(), before);
}

void offer(selection& s, const seed_facts& facts, uint64_t position) {
  s.kept.push_back({facts, position});
  // With a limit of 3 the list grows to 6 and is cut back to 3. A dropped seed can't be missed
  // later, since that many better ones were already held.
  if (s.limit != 0 && s.kept.size() >= 2 * s.limit) cut_kept(s);
}

// The closing cut is needed even after earlier ones, as seeds offered since then are unsorted and
// may exceed the limit. The list is moved out, so the selection's own must not be relied on
// afterwards.
std::vector<ranked_facts> finish_selection(selection& s) {
  cut_kept(s);
  return std::move(s.kept);
}

}  // namespace vxlforge
