#include "survey/report.h"

#include <cmath>
#include <cstdio>

std::string format_number(double value) {
  if (std::isnan(value)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

static std::string json_number(double value) {
  return std::isnan(value) ? "null" : format_number(value);
}

static std::string json_region(const region_facts& r) {
  return "{\"mean\":" + json_number(r.mean) + ",\"water\":" + json_number(r.water) +
         ",\"nearest_tower\":" + json_number(r.nearest_tower) + "}";
}

static std::string json_line(const seed_facts& f) {
  std::string line = "{\"seed\":" + std::to_string(f.seed) + ",\"towers\":" + std::to_string(f.towers) + ",\"sites\":[";
  for (int k = 0; k < f.towers; ++k) {
    const tower_site& s = f.sites[k];
    line += (k == 0 ? "[" : ",[") + std::to_string(s.x) + "," + std::to_string(s.y) + "," +
            std::to_string(s.top_level) + "]";
  }
  line += "],\"attempts\":" + std::to_string(f.attempts) + ",\"spread\":" + json_number(f.spread) +
          ",\"ground_max\":" + std::to_string(f.ground_max) + ",\"ground_mean\":" + json_number(f.ground_mean) +
          ",\"water\":" + json_number(f.water) + ",\"blue\":" + json_region(f.blue) +
          ",\"green\":" + json_region(f.green) + ",\"balance\":" + json_number(f.balance) + "}\n";
  return line;
}

static std::string csv_region(const region_facts& r) {
  return format_number(r.mean) + "," + format_number(r.water) + "," + format_number(r.nearest_tower);
}

static std::string csv_line(const seed_facts& f) {
  std::string line = std::to_string(f.seed) + "," + std::to_string(f.towers) + ",";
  for (int k = 0; k < f.towers; ++k) {
    const tower_site& s = f.sites[k];
    line += (k == 0 ? "" : " ") + std::to_string(s.x) + ":" + std::to_string(s.y) + ":" + std::to_string(s.top_level);
  }
  line += "," + std::to_string(f.attempts) + "," + format_number(f.spread) + "," + std::to_string(f.ground_max) +
          "," + format_number(f.ground_mean) + "," + format_number(f.water) + "," + csv_region(f.blue) + "," +
          csv_region(f.green) + "," + format_number(f.balance) + "\n";
  return line;
}

// The text table's columns: a fact key, its width (at least the name's) and
// its decimal places.
static const struct {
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
