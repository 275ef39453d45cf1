/*
 * Turns the facts of one seed into one line of text: an aligned table row, a JSON object or a CSV
 * row. report_header and report_line pick the format's builder, and the builders share helpers for
 * numbers, regions and sites. Lines are returned as strings with their newline, so printing is
 * left to the caller. Nothing is kept between calls, so column widths are fixed beforehand and
 * never fitted to the data.
 */
#include "survey/report.h"

#include <cmath>
#include <cstdio>

namespace vxlforge {

// "%.6g" drops trailing zeros: 9.350 gives "9.35" and 0.04225921 gives "0.0422592". The empty
// string for NaN is what leaves a CSV field empty.
std::string format_number(double value) {
  if (std::isnan(value)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// JSON has no NaN literal, so the empty string of format_number must not reach an object.
static std::string json_number(double value) {
  return std::isnan(value) ? "null" : format_number(value);
}

static std::string json_region(const region_facts& r) {
  std::string text = "{\"mean\":";
  text.append(json_number(r.mean)).append(",\"water\":").append(json_number(r.water));
  return text.append(",\"nearest_tower\":").append(json_number(r.nearest_tower)).append("}");
}

// The sites as "x<inner>y<inner>top", each after `before` (`first` for the first one) and before `after`.
static std::string site_list(const seed_facts& f, const char* first, const char* before, const char* inner,
                             const char* after) {
  // With two sites, JSON's separators give "[165,270,44],[10,20,5]" and CSV's give "165:270:44
  // 10:20:5". Without towers the result is empty.
  std::string text;
  for (int k = 0; k < f.towers; ++k) {
    const tower_site& s = f.sites[k];
    text.append(k == 0 ? first : before).append(std::to_string(s.x)).append(inner).append(std::to_string(s.y));
    text.append(inner).append(std::to_string(s.top_level)).append(after);
  }
  return text;
}

static std::string json_line(const seed_facts& f) {
  std::string line = "{\"seed\":";
  line.append(std::to_string(f.seed)).append(",\"towers\":").append(std::to_string(f.towers));
  // The outer brackets are written here, not by site_list, so a seed without towers still gets a
  // valid "[]".
  line.append(",\"sites\":[").append(site_list(f, "[", ",[", ",", "]"));
  line.append("],\"attempts\":").append(std::to_string(f.attempts)).append(",\"spread\":").append(json_number(f.spread));
  line.append(",\"ground_max\":").append(std::to_string(f.ground_max));
  line.append(",\"ground_mean\":").append(json_number(f.ground_mean)).append(",\"water\":").append(json_number(f.water));
  line.append(",\"blue\":").append(json_region(f.blue)).append(",\"green\":").append(json_region(f.green));
  return line.append(",\"balance\":").append(json_number(f.balance)).append("}\n");
}

// Both commas are written even when figures are NaN, so a region always fills three fields and
// later columns stay under their names.
static std::string csv_region(const region_facts& r) {
  std::string text = format_number(r.mean);
  return text.append(",").append(format_number(r.water)).append(",").append(format_number(r.nearest_tower));
}

// The order of fields must match the header row in report_header; change both together.
static std::string csv_line(const seed_facts& f) {
  std::string line = std::to_string(f.seed);
  line.append(",").append(std::to_string(f.towers)).append(",").append(site_list(f, "", " ", ":", ""));
  line.append(",").append(std::to_string(f.attempts)).append(",").append(format_number(f.spread));
  line.append(",").append(std::to_string(f.ground_max)).append(",").append(format_number(f.ground_mean));
  line.append(",").append(format_number(f.water)).append(",").append(csv_region(f.blue));
  line.append(",").append(csv_region(f.green)).append(",").append(format_number(f.balance));
  return line.append("\n");
}

// The text table's columns: a fact key, its width (at least the name's) and
// its decimal places.
static const struct {
  // Must be a name find_fact_key knows, since text_line uses the result unchecked.
  const char* key;
  int width;
  int decimals;
} text_columns[] = {
    {"seed", 11, 0},      {"towers", 6, 0},      {"attempts", 8, 0},   {"spread", 7, 2},
    {"ground_max", 10, 0}, {"ground_mean", 11, 3}, {"water", 6, 4},      {"blue.mean", 9, 3},
    {"blue.water", 10, 4}, {"blue.nearest_tower", 18, 2}, {"green.mean", 10, 3}, {"green.water", 11, 4},
    {"green.nearest_tower", 19, 2}, {"balance", 7, 3},
};

static std::string text_header() {
  std::string line;
  char cell[48];
  for (const auto& column : text_columns) {
    // An empty line marks the first column, the only one without a gap before it. text_line does
    // the same, which keeps names above figures.
    std::snprintf(cell, sizeof cell, "%s%*s", line.empty() ? "" : " ", column.width, column.key);
    line += cell;
  }
  return line + "\n";
}

// Each figure right-aligned in its column; "-" for NaN.
static std::string text_line(const seed_facts& f) {
  std::string line;
  char cell[48];
  for (const auto& column : text_columns) {
    double value = find_fact_key(column.key)->value(f);
    const char* gap = line.empty() ? "" : " ";
    // printf would write NaN as a word, so it is caught first. The width is a minimum: 101.8333 in
    // spread (7, 2) becomes " 101.83", while a longer figure pushes the rest of its line right.
    if (std::isnan(value)) std::snprintf(cell, sizeof cell, "%s%*s", gap, column.width, "-");
    else std::snprintf(cell, sizeof cell, "%s%*.*f", gap, column.width, column.decimals, value);
    line += cell;
  }
  return line + "\n";
}

std::string report_header(report_format format) {
  switch (format) {
    case format_text: return text_header();
    case format_json: return "";
    case format_csv:
      return "seed,towers,sites,attempts,spread,ground_max,ground_mean,water,blue.mean,blue.water,"
             "blue.nearest_tower,green.mean,green.water,green.nearest_tower,balance\n";
  }
  // Reached only by a value outside the enum, as each named format returns above.
  return "";
}

std::string report_line(report_format format, const seed_facts& facts) {
  switch (format) {
    case format_text: return text_line(facts);
    case format_json: return json_line(facts);
    case format_csv: return csv_line(facts);
  }
  return "";
}

}  // namespace vxlforge
