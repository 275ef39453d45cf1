// Printing facts: one line per seed, in one of three formats, of the fields
// the caller chose.
//
//   parse_fields(text, fields, error)  "seed,spread,sites.xy" (--fields)
//   make_report_layout(format, fields) the output's shape; no fields: the default
//   report_header(layout)        the line before the first seed ("" for JSON)
//   report_line(layout, facts)   one seed's line, with its newline
//   layout_stage(layout)         the stage the printed fields need
//   field_names()                every field name, comma-separated (for messages)
//   format_number(value)         a real fact as JSON and CSV print it
//
// Fields are the fact keys (facts/facts.h) and two forms of the sites:
// `sites` (x, y and top level of each, a terrain field) and `sites.xy` (x and
// y only, a placement field). Without --fields, JSON and CSV print every
// fact (sites with their top levels) and the text table the ten columns that
// fit 100 characters: seed, towers, attempts, spread, ground_max,
// ground_mean, water, blue.mean, green.mean, balance.
//
// text  an aligned table for people: fixed column widths, so that lines can
//       be printed as they come; figures rounded. Sites are "x:y:top ..."
//       (or "x:y ...") in a left-aligned column.
// json  JSON Lines, one object per seed. Without --fields the keys are
//       always in this order:
//       {"seed":1,"towers":7,"sites":[[165,270,44],...],"attempts":456,
//        "spread":101.833,"ground_max":18,"ground_mean":7.12091,
//        "water":0.0422592,"blue":{"mean":9.35,"water":0,"nearest_tower":94.05,
//        "sd":2.41,"towers":3},"green":{...},"balance":0.806,"fairness":1.9}
//       With --fields the keys are the field names as given, in their order,
//       flat: {"seed":1,"blue.mean":9.35,"sites.xy":[[165,270],...]}.
//       Real numbers have six significant digits (%.6g); a NaN is null.
// csv   a header row of the field names, then one row per seed; sites is one
//       field "x:y:top x:y:top ..." (sites.xy "x:y x:y ..."). A NaN is an
//       empty field.
#pragma once

#include <string>
#include <vector>

#include "facts/facts.h"

namespace vxlforge {

enum report_format { format_text, format_json, format_csv };

enum field_kind { field_integer, field_real, field_sites, field_sites_xy };

// One output field.
struct report_field {
  const char* name;  // as --fields names it
  field_kind kind;   // how it prints
  int width;         // text table column width, at least the name's
  int decimals;      // text table decimals of a real
};

// A field as printed: the field and, for a number, its fact key.
struct report_column {
  const report_field* field;
  const fact_key* key;  // nullptr for the sites
};

struct report_layout {
  report_format format = format_text;
  std::vector<report_column> columns;  // in output order
  bool chosen = false;                 // --fields given: JSON keys flat, in this order
};

// Returns false with `error` naming the fault: an empty name, an unknown
// field (the message lists the known ones) or a field given twice.
bool parse_fields(const char* text, std::vector<const report_field*>& fields, std::string& error);
report_layout make_report_layout(report_format format, const std::vector<const report_field*>& fields);
fact_stage layout_stage(const report_layout& layout);
std::string field_names();

std::string report_header(const report_layout& layout);
std::string report_line(const report_layout& layout, const seed_facts& facts);
std::string format_number(double value);

}  // namespace vxlforge
