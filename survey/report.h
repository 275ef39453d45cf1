// Printing facts: one line per seed, in one of three formats.
//
//   report_header(format)        the line before the first seed ("" for JSON)
//   report_line(format, facts)   one seed's line, with its newline
//   format_number(value)         a real fact as JSON and CSV print it
//
// text  an aligned table for people: fixed column widths, so that lines can
//       be printed as they come; sites are left out, figures rounded.
// json  JSON Lines, one object per seed, keys always in this order:
//       {"seed":1,"towers":7,"sites":[[165,270,44],...],"attempts":456,
//        "spread":101.833,"ground_max":18,"ground_mean":7.12091,
//        "water":0.0422592,"blue":{"mean":9.35,"water":0,"nearest_tower":94.05},
//        "green":{...},"balance":0.806}
//       Real numbers have six significant digits (%.6g); a NaN is null.
// csv   a header row, then one row per seed, the columns of the JSON object
//       flattened (blue.mean, ...); sites is one field "x:y:top x:y:top ...".
//       A NaN is an empty field.
#pragma once

#include <string>

#include "survey/facts.h"

namespace vxlforge {

enum report_format { format_text, format_json, format_csv };

std::string report_header(report_format format);
std::string report_line(report_format format, const seed_facts& facts);
std::string format_number(double value);

}  // namespace vxlforge
