/*
 * Turns a fact's key and raw value into the wording, unit and rounding a reader sees. The table is
 * constant data, and a label is looked up in it by the key's exact spelling. The label then goes
 * to the formatter together with the unscaled fact, because scaling happens there and a value
 * scaled beforehand would be multiplied twice.
 */
#include "facts/fact_labels.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vxlforge {

// Each key has to match a name in fact_keys (facts/facts.cpp) character for character. A mismatch
// raises no error: the fact just gets the plain fallback label. Limits quoted in the meanings,
// such as 5000 tries, are plain text and do not follow the code.
const fact_label fact_labels[] = {
    {"seed", "Seed", "", 1, 0, better_neither, "the number given to vxlforge -s"},
    {"towers", "Towers", "", 1, 0, better_higher, "towers placed; 7 is the full set, 6 when no room was found"},
    {"attempts", "Placement tries", "", 1, 0, better_neither,
     "tries the tower placement needed (at most 5000): a site closer than 100 columns to a placed tower is tried "
     "again; it does not change how the map plays"},
    {"spread", "Closest towers", "columns", 1, 1, better_higher,
     "distance between the two closest towers; higher spreads the fight over the map"},
    {"ground_max", "Highest ground", "levels", 1, 0, better_neither, "the highest column of terrain, towers left out"},
    {"ground_mean", "Mean ground", "levels", 1, 1, better_neither, "the mean height of the terrain; higher is hillier"},
    {"water", "Water", "%", 100, 2, better_neither, "share of the map at the bottom level (water)"},
    {"blue.mean", "Blue base height", "levels", 1, 1, better_neither, "mean ground height of the blue start region"},
    {"blue.water", "Water in blue base", "%", 100, 2, better_lower,
     "share of the blue start region under water; lower leaves more room to build"},
    {"blue.nearest_tower", "Blue to nearest tower", "columns", 1, 1, better_lower,
     "from the blue region's centre to the closest tower; lower means a tower to take early"},
    {"blue.sd", "Blue base roughness", "levels", 1, 2, better_lower,
     "standard deviation of the blue start region's ground height; lower is flatter ground to build on"},
    {"blue.towers", "Towers nearer blue", "", 1, 0, better_neither,
     "towers nearer the blue region's centre than the green one's"},
    {"green.mean", "Green base height", "levels", 1, 1, better_neither, "mean ground height of the green start region"},
    {"green.water", "Water in green base", "%", 100, 2, better_lower,
     "share of the green start region under water; lower leaves more room to build"},
    {"green.nearest_tower", "Green to nearest tower", "columns", 1, 1, better_lower,
     "from the green region's centre to the closest tower; lower means a tower to take early"},
    {"green.sd", "Green base roughness", "levels", 1, 2, better_lower,
     "standard deviation of the green start region's ground height; lower is flatter ground to build on"},
    {"green.towers", "Towers nearer green", "", 1, 0, better_neither,
     "towers nearer the green region's centre than the blue one's"},
    {"balance", "Base height difference", "levels", 1, 2, better_lower,
     "difference of the two bases' mean heights; lower is fairer to both teams"},
    {"fairness", "Fairness gap", "", 1, 2, better_lower,
     "how far the two teams' towers, nearest tower, base height, roughness and water differ; 0 is equal"},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const int fact_label_count = int(sizeof fact_labels / sizeof fact_labels[0]);

fact_label fact_label_of(const fact_key& key) {
  for (const fact_label& label : fact_labels)
    if (std::strcmp(label.key, key.name) == 0) return label;
  // The label borrows the key's name pointer, so that string must outlive the label. With scale 1
  // and three decimals, 0.12345 is shown as "0.123".
  return {key.name, key.name, "", 1, 3, better_neither, ""};
}

std::string shown_fact(const fact_label& label, double value) {
  // NaN marks a fact that is unknown or undefined, such as the spread of fewer than two towers;
  // the dash carries no unit.
  if (std::isnan(value)) return "-";
  char text[48];
  // Scaling comes before rounding: a water share of 0.04226 becomes 4.226 and prints as "4.23".
  // Text beyond 47 characters would be cut, not overflow the buffer.
  std::snprintf(text, sizeof text, "%.*f", label.decimals, value * label.scale);
  std::string shown = text;
  // Counts return here, so "7" has no trailing space.
  if (label.unit[0] == '\0') return shown;
  return shown + (std::strcmp(label.unit, "%") == 0 ? " %" : std::string(" ") + label.unit);
}

}  // namespace vxlforge
