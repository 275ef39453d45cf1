#include "facts/query.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vxlforge {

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
  std::string number = trimmed(whole.substr(at + op_size));
  char* end = nullptr;
  condition.value = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != 0 || !std::isfinite(condition.value)) {
    error = "'" + whole + "': '" + number + "' is not a number";
    return false;
  }
  return true;
}

static bool holds(const where_condition& c, double fact) {
  switch (c.op) {
    case op_equal: return fact == c.value;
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

bool passes_values(const std::vector<where_condition>& conditions, const double* values) {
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
    std::nth_element(s.kept.begin(), s.kept.begin() + std::ptrdiff_t(s.limit), s.kept.end(), before);
    s.kept.resize(s.limit);
  }
  std::sort(s.kept.begin(), s.kept.end(), before);
}

void offer(selection& s, const seed_facts& facts, uint64_t position) {
  s.kept.push_back({facts, position});
  if (s.limit != 0 && s.kept.size() >= 2 * s.limit) cut_kept(s);
}

std::vector<ranked_facts> finish_selection(selection& s) {
  cut_kept(s);
  return std::move(s.kept);
}

}  // namespace vxlforge
