/*
 * Turns the facts of one seed into a line of text, JSON or CSV. A static table of fields is the
 * shared vocabulary: parse_fields resolves the caller's names to pointers into it, and
 * make_report_layout pairs those, or a default selection, with their fact keys. The layout then
 * drives layout_stage, the header and the lines, so it has to be built first. Nothing is kept
 * between lines, and the results are returned as strings for the caller to print. JSON without
 * chosen fields takes a path of its own with a fixed, nested shape.
 */
#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vxlforge {

// Large values turn to exponent form, 1234567 into 1.23457e+06, which is why plain_number prints
// integer fields with std::to_string instead. The empty string for NaN is right for a CSV cell but
// not for JSON, which goes through json_number.
std::string format_number(double value) {
  if (std::isnan(value)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// JSON has no literal for NaN, and a key with nothing after it would break the object.
static std::string json_number(double value) {
  return std::isnan(value) ? "null" : format_number(value);
}

static std::string json_region(const region_facts& r) {
  std::string text = "{\"mean\":";
  text.append(json_number(r.mean)).append(",\"water\":").append(json_number(r.water));
  text.append(",\"nearest_tower\":").append(json_number(r.nearest_tower)).append(",\"sd\":").append(json_number(r.sd));
  return text.append(",\"towers\":").append(std::to_string(r.towers)).append("}");
}

// Every field, in the order of the default JSON object and CSV row
// (sites.xy, the placement form of sites, is printed only when chosen).
static const report_field all_fields[] = {
    {"seed", field_integer, 11, 0},        {"towers", field_integer, 6, 0},
    {"sites", field_sites, 76, 0},         {"sites.xy", field_sites_xy, 55, 0},
    {"attempts", field_integer, 8, 0},     {"spread", field_real, 7, 2},
    {"ground_max", field_integer, 10, 0},  {"ground_mean", field_real, 11, 3},
    {"water", field_real, 6, 4},           {"blue.mean", field_real, 9, 3},
    {"blue.water", field_real, 10, 4},     {"blue.nearest_tower", field_real, 18, 2},
    {"blue.sd", field_real, 7, 3},         {"blue.towers", field_integer, 11, 0},
    {"green.mean", field_real, 10, 3},     {"green.water", field_real, 11, 4},
    {"green.nearest_tower", field_real, 19, 2}, {"green.sd", field_real, 8, 3},
    {"green.towers", field_integer, 12, 0}, {"balance", field_real, 7, 3},
    {"fairness", field_real, 8, 3},
};

// The text table's default columns: at most 100 characters wide.
static const char* const default_text_fields[] = {"seed",  "towers",    "attempts",   "spread",
                                                  "ground_max", "ground_mean", "water", "blue.mean",
                                                  "green.mean", "balance"};

// The pointer leads into the static table, so it stays valid for the whole run, and the same name
// gives the same address each time; parse_fields finds repeated names by comparing these pointers.
static const report_field* find_field(const std::string& name) {
  for (const report_field& f : all_fields)
    if (name == f.name) return &f;
  return nullptr;
}

std::string field_names() {
  std::string names;
  for (const report_field& f : all_fields) names.append(names.empty() ? "" : ", ").append(f.name);
  return names;
}

// `error` must be empty on entry: it doubles as the loop's failure flag, so old text in it would
// end the parse after the first name. On failure `fields` keeps the names accepted before the
// faulty one.
bool parse_fields(const char* text, std::vector<const report_field*>& fields, std::string& error) {
  fields.clear();
  std::string rest = text;
  for (;;) {
    // Without a further comma, find gives npos and substr takes the whole rest as the last name.
    // "seed,water" gives seed, then water; "seed," leaves an empty rest, which is refused as an
    // empty name, and so is an empty text.
    size_t comma = rest.find(',');
    std::string name = rest.substr(0, comma);
    const report_field* field = find_field(name);
    if (name.empty()) error = std::string("'").append(text).append("' has an empty field name");
    else if (field == nullptr) error = "unknown field '" + name + "' (fields: " + field_names() + ")";
    else if (std::find(fields.begin(), fields.end(), field) != fields.end()) error = "field '" + name + "' is given twice";
    else fields.push_back(field);
    if (!error.empty()) return false;
    if (comma == std::string::npos) return true;
    rest = rest.substr(comma + 1);
  }
}

report_layout make_report_layout(report_format format, const std::vector<const report_field*>& fields) {
  report_layout layout;
  layout.format = format;
  // Taken from the caller's list before the defaults are filled in; report_line picks flat or
  // nested JSON by it.
  layout.chosen = !fields.empty();
  std::vector<const report_field*> used = fields;
  if (!layout.chosen && format == format_text)
    for (const char* name : default_text_fields) used.push_back(find_field(name));
  if (!layout.chosen && format != format_text)
    for (const report_field& f : all_fields)
      if (f.kind != field_sites_xy) used.push_back(&f);
  for (const report_field* f : used) {
    // The line functions take a null key to mean a sites column, so the name of a numeric field
    // has to be the name of a fact key.
    bool number = f->kind == field_integer || f->kind == field_real;
    layout.columns.push_back({f, number ? find_fact_key(f->name) : nullptr});
  }
  return layout;
}

// One column that needs terrain decides for the whole layout. sites.xy has a null key and its own
// kind, so it passes both tests, and a layout of sites.xy alone needs just stage_placement.
fact_stage layout_stage(const report_layout& layout) {
  for (const report_column& c : layout.columns) {
    if (c.field->kind == field_sites) return stage_terrain;
    if (c.key != nullptr && c.key->stage == stage_terrain) return stage_terrain;
  }
  return stage_placement;
}

// A number as JSON and CSV print it: integers whole, reals with six digits.
static std::string plain_number(const report_column& c, const seed_facts& f, bool json) {
  // Fact keys give doubles for integer facts too. Converting a NaN to int64_t is undefined, so a
  // fact that can be NaN has to be a field_real.
  double value = c.key->value(f);
  if (c.field->kind == field_integer) return std::to_string(int64_t(value));
  return json ? json_number(value) : format_number(value);
}

// The first f.towers entries of f.sites must be filled. Without towers the result is [], still a
// valid array.
static std::string json_sites(const report_field& field, const seed_facts& f) {
  std::string text = "[";
  for (int k = 0; k < f.towers; ++k) {
    const tower_site& s = f.sites[k];
    text.append(k == 0 ? "[" : ",[").append(std::to_string(s.x)).append(",").append(std::to_string(s.y));
    if (field.kind == field_sites) text.append(",").append(std::to_string(s.top_level));
    text.append("]");
  }
  return text + "]";
}

// Uses blanks and colons but no comma, so the list fits into one CSV cell without quotes. Without
// towers it is empty.
static std::string flat_sites(const report_field& field, const seed_facts& f) {
  std::string text;
  for (int k = 0; k < f.towers; ++k) {
    const tower_site& s = f.sites[k];
    text.append(k == 0 ? "" : " ").append(std::to_string(s.x)).append(":").append(std::to_string(s.y));
    if (field.kind == field_sites) text.append(":").append(std::to_string(s.top_level));
  }
  return text;
}

// The default object: every fact, the regions as nested objects.
static std::string json_line(const seed_facts& f) {
  std::string line = "{\"seed\":";
  line.append(std::to_string(f.seed)).append(",\"towers\":").append(std::to_string(f.towers));
  // The looked-up field carries the kind that makes json_sites add the top levels. The keys of
  // this object are written out by hand, so a new entry in all_fields does not appear here by
  // itself.
  line.append(",\"sites\":").append(json_sites(*find_field("sites"), f));
  line.append(",\"attempts\":").append(std::to_string(f.attempts)).append(",\"spread\":").append(json_number(f.spread));
  line.append(",\"ground_max\":").append(std::to_string(f.ground_max));
  line.append(",\"ground_mean\":").append(json_number(f.ground_mean)).append(",\"water\":").append(json_number(f.water));
  line.append(",\"blue\":").append(json_region(f.blue)).append(",\"green\":").append(json_region(f.green));
  line.append(",\"balance\":").append(json_number(f.balance));
  return line.append(",\"fairness\":").append(json_number(f.fairness)).append("}\n");
}

static std::string chosen_json_line(const report_layout& layout, const seed_facts& f) {
  std::string line = "{";
  for (const report_column& c : layout.columns) {
    // The line starts as "{", so a size above 1 means that a key is already there and a comma is
    // due.
    line.append(line.size() > 1 ? ",\"" : "\"").append(c.field->name).append("\":");
    line.append(c.key != nullptr ? plain_number(c, f, true) : json_sites(*c.field, f));
  }
  return line + "}\n";
}

static std::string csv_line(const report_layout& layout, const seed_facts& f) {
  std::string line;
  for (const report_column& c : layout.columns) {
    // The first column is known by its address, not by an empty line: a first cell can be empty
    // itself, for a NaN or no sites, and still needs the comma after it.
    if (&c != &layout.columns.front()) line += ",";
    line += c.key != nullptr ? plain_number(c, f, false) : flat_sites(*c.field, f);
  }
  return line + "\n";
}

// Each figure right-aligned in its column, "-" for NaN; sites left-aligned.
// Trailing blanks are dropped.
static std::string text_line(const report_layout& layout, const seed_facts* f) {
  std::string line;
  char cell[128];
  for (const report_column& c : layout.columns) {
    const report_field& field = *c.field;
    const char* gap = line.empty() ? "" : " ";
    bool sites = c.key == nullptr;
    // A null f asks for the header: the names go through the same widths, gaps and alignment as
    // the figures, so they stand above them.
    if (f == nullptr) {
      std::snprintf(cell, sizeof cell, sites ? "%s%-*s" : "%s%*s", gap, field.width, field.name);
    } else if (sites) {
      std::snprintf(cell, sizeof cell, "%s%-*s", gap, field.width, flat_sites(field, *f).c_str());
    } else {
      // Integer fields have 0 decimals, so one format serves both kinds. The spread column, width
      // 7 with 2 decimals, prints 101.833 as a blank and 101.83. The width is a minimum: a longer
      // figure pushes the rest of its line to the right.
      double value = c.key->value(*f);
      if (std::isnan(value)) std::snprintf(cell, sizeof cell, "%s%*s", gap, field.width, "-");
      else std::snprintf(cell, sizeof cell, "%s%*.*f", gap, field.width, field.decimals, value);
    }
    line += cell;
  }
  // In a line of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line + "\n";
}

std::string report_header(const report_layout& layout) {
  switch (layout.format) {
    case format_text: return text_line(layout, nullptr);
    case format_json: return "";
    case format_csv: break;
  }
  std::string line;
  // An empty line can mark the first column here, because field names, unlike cells, are not
  // empty.
  for (const report_column& c : layout.columns) line.append(line.empty() ? "" : ",").append(c.field->name);
  return line + "\n";
}

std::string report_line(const report_layout& layout, const seed_facts& facts) {
  switch (layout.format) {
    case format_text: return text_line(layout, &facts);
    case format_json: return layout.chosen ? chosen_json_line(layout, facts) : json_line(facts);
    case format_csv: return csv_line(layout, facts);
  }
  return "";
}

}  // namespace vxlforge
