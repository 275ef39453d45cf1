// The facts as a person reads them on the gallery page: a name in plain
// words, a unit, how the number is shown and which way is usually better.
//
//   fact_label_of(key)           the label of a fact key (facts/facts.h); a key without
//                                one of its own is shown by its key name, three decimals
//   shown_fact(label, value)     the value in the label's unit, "7", "4.23 %", "101.8 columns"; "-" for NaN
//
// A label's `scale` turns the fact into the unit shown: shares (0 to 1) are
// shown as percentages (scale 100); heights stay in levels (0 at the
// bottom, 63 at the top) and distances in columns (the map is 512 x 512
// columns). The page's filters take their limits in the same unit.
#pragma once

#include <string>

#include "facts/facts.h"

namespace vxlforge {

enum better_way { better_neither, better_lower, better_higher };

struct fact_label {
  const char* key;      // the fact key, "blue.water"
  const char* name;     // "Water in the blue base"
  const char* unit;     // "%", "levels", "columns" or "" for a count
  double scale;         // shown value = fact * scale
  int decimals;         // digits after the point when shown
  better_way better;    // which way is usually better
  const char* meaning;  // one sentence for the legend
};

extern const fact_label fact_labels[];
extern const int fact_label_count;

fact_label fact_label_of(const fact_key& key);
std::string shown_fact(const fact_label& label, double value);

}  // namespace vxlforge
