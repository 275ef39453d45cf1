/*
 * Builds the gallery's index.html as text and streams it through one open safe_output.
 * open_gallery makes the directory and writes the head, add_gallery_card appends one figure at a
 * time, and close_gallery writes the tail and finishes the output, so they must run in that order
 * on the same gallery_page. The head leaves the main element open for the cards and the tail
 * closes it. The inline script pairs the head's sort options with the cards' data attributes, so
 * both take their names from attribute_name.
 */
#include "survey/gallery.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <filesystem>

#include "page/page.h"
#include "survey/report.h"

namespace vxlforge {

// kind brings its own separator and extension, and a negative seed keeps its sign: -5 with
// "-top.png" gives "seed--5-top.png".
std::string card_file_name(int32_t seed, const char* kind) {
  return "seed-" + std::to_string(seed) + kind;
}

// The path library adds a separator only where dir lacks one; an empty dir gives name alone.
std::string gallery_file_path(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// "blue.mean" -> "blue-mean": the data attribute of a key.
static std::string attribute_name(const char* key) {
  std::string name = key;
  for (char& c : name)
    if (c == '.') c = '-';
  return name;
}

// A figure for people: four significant digits, "-" for NaN.
static std::string shown_number(double value) {
  if (std::isnan(value)) return "-";
  char text[32];
  // 1234567 becomes "1.235e+06" and 0.123456 becomes "0.1235"; the longest such figure fits easily
  // in 32 bytes.
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// The .card img rule overrides the 512 x 512 attributes in the markup, which is what halves the
// picture on screen.
static const char page_style[] =
    "body{font:14px/1.4 sans-serif;margin:16px;background:#f4f4f0;color:#222}\n"
    "h1{font-size:20px;margin:0 0 4px}\n"
    ".controls{margin:8px 0 16px}\n"
    "#cards{display:flex;flex-wrap:wrap;gap:16px}\n"
    ".card{margin:0;padding:8px;background:#fff;border:1px solid #ccc;border-radius:4px;width:256px}\n"
    ".card img{display:block;width:256px;height:256px}\n"
    ".card h2{font-size:16px;margin:6px 0 2px}\n"
    ".card table{border-collapse:collapse;font-size:12px;width:100%}\n"
    ".card th{text-align:left;font-weight:normal;color:#555;padding-right:8px}\n"
    ".card td{text-align:right}\n"
    ".sites{font-size:11px;color:#555}\n";

// Sorts the cards by the chosen fact (page order when "order"); NaN facts
// last, ties in page order.
static const char page_script[] =
    "<script>\n"
    "(function () {\n"
    "  var key = document.getElementById('sort-key'), down = document.getElementById('sort-down');\n"
    "  var grid = document.getElementById('cards');\n"
    "  function fact(card) { return parseFloat(card.getAttribute('data-' + key.value)); }\n"
    "  function compare(a, b) {\n"
    "    var x = fact(a), y = fact(b), sign = down.checked ? -1 : 1;\n"
    "    if (isNaN(x) !== isNaN(y)) return isNaN(x) ? 1 : -1;\n"
    "    if (x !== y && !isNaN(x)) return x < y ? -sign : sign;\n"
    "    return a.getAttribute('data-order') - b.getAttribute('data-order');\n"
    "  }\n"
    "  function sort() {\n"
    "    Array.prototype.slice.call(grid.children).sort(compare).forEach(function (c) { grid.appendChild(c); });\n"
    "  }\n"
    "  key.onchange = sort;\n"
    "  down.onchange = sort;\n"
    "})();\n"
    "</script>\n";

// The title holds text from the command line, where a condition may contain < or >, so it is
// escaped in both places. Fact names go in as they are and must stay free of markup characters.
static std::string page_head(const std::string& title) {
  std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                     html_escaped(title) + "</title>\n<style>\n" + page_style + "</style>\n</head>\n<body>\n<h1>" +
                     html_escaped(title) + "</h1>\n<p class=\"controls\"><label>Sort by <select id=\"sort-key\">\n"
                     "<option value=\"order\">page order</option>\n";
  for (int k = 0; k < fact_key_count; ++k)
    head += "<option value=\"" + attribute_name(fact_keys[k].name) + "\">" + fact_keys[k].name + "</option>\n";
  return head + "</select></label> <label><input type=\"checkbox\" id=\"sort-down\"> descending</label></p>\n"
                "<main id=\"cards\">\n";
}

static std::string fact_rows(const seed_facts& facts) {
  std::string rows;
  for (int k = 0; k < fact_key_count; ++k) {
    if (std::strcmp(fact_keys[k].name, "seed") == 0) continue;  // the card's heading
    rows += std::string("<tr><th>") + fact_keys[k].name + "</th><td>" + shown_number(fact_keys[k].value(facts)) +
            "</td></tr>\n";
  }
  return rows;
}

static std::string site_list(const seed_facts& facts) {
  std::string list = "<p class=\"sites\">sites";
  for (int k = 0; k < facts.towers; ++k) {
    const tower_site& s = facts.sites[k];
    list += " (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ", " + std::to_string(s.top_level) + ")";
  }
  return list + "</p>\n";
}

// Only names the picture, map and 3-D files; whoever writes them must use the same card_file_name
// kinds or the links break.
std::string gallery_card_html(const seed_facts& facts, bool maps, uint64_t order, bool pages) {
  std::string seed = std::to_string(facts.seed);
  std::string top = card_file_name(facts.seed, "-top.png"), iso = card_file_name(facts.seed, "-iso.png");
  std::string card = "<figure class=\"card\" data-order=\"" + std::to_string(order) + "\"";
  // Every fact goes in, the seed too, and through format_number, so sorting does not depend on the
  // four-digit figures in the table.
  for (int k = 0; k < fact_key_count; ++k)
    card += " data-" + attribute_name(fact_keys[k].name) + "=\"" + format_number(fact_keys[k].value(facts)) + "\"";
  card += ">\n<a href=\"" + iso + "\"><img src=\"" + top + "\" width=\"512\" height=\"512\" alt=\"seed " + seed +
          ", top view\"></a>\n<figcaption>\n<h2>seed " + seed + "</h2>\n<table>\n" + fact_rows(facts) +
          "</table>\n" + site_list(facts) + "<p><a href=\"" + iso + "\">isometric view</a>";
  // The separator dot is not ASCII; it reads properly because the head declares utf-8.
  if (maps) card += " · <a href=\"" + card_file_name(facts.seed, ".vxl") + "\">map</a>";
  if (pages) card += " · <a href=\"" + card_file_name(facts.seed, "-3d.html") + "\">3-D view</a>";
  return card + "</p>\n</figcaption>\n</figure>\n";
}

static bool put_text(gallery_page& g, const std::string& text) {
  if (write_safe_output(g.out, reinterpret_cast<const uint8_t*>(text.data()), text.size())) return true;
  g.error = gallery_file_path(g.dir, "index.html") + ": " + std::strerror(errno);
  return false;
}

bool open_gallery(gallery_page& g, const std::string& dir, const std::string& title, bool maps, bool pages) {
  g.dir = dir;
  g.maps = maps;
  g.pages = pages;
  g.cards = 0;
  std::error_code failure;
  std::filesystem::create_directories(dir, failure);
  // Tests the error code, not the return value, which is also false when the directory already
  // exists.
  if (failure) {
    g.error = dir + ": " + failure.message();
    return false;
  }
  std::string index = gallery_file_path(dir, "index.html");
  if (!open_safe_output(index.c_str(), g.out)) {
    g.error = index + ": " + std::strerror(errno);
    return false;
  }
  if (put_text(g, page_head(title))) return true;
  // The output is already open here, so a failed head must end it before returning.
  finish_safe_output(g.out, false);
  return false;
}

// Orders count from 0: after three cards they are 0, 1 and 2, and g.cards is 3, the total in the
// tail.
bool add_gallery_card(gallery_page& g, const seed_facts& facts) {
  return put_text(g, gallery_card_html(facts, g.maps, g.cards++, g.pages));
}

// Must be called with ok false too: the tail is then skipped, but the output is still finished.
bool close_gallery(gallery_page& g, bool ok) {
  std::string count = std::to_string(g.cards) + (g.cards == 1 ? " seed" : " seeds");
  ok = ok && put_text(g, "</main>\n<p>" + count + "</p>\n" + page_script + "</body>\n</html>\n");
  // Finishing may change errno, so the value from before it is put back on failure.
  int saved = errno;
  if (finish_safe_output(g.out, ok)) return true;
  // Only when the tail was written; otherwise the earlier message in g.error stands.
  if (ok) g.error = gallery_file_path(g.dir, "index.html") + ": " + std::strerror(errno);
  errno = saved;
  return false;
}

}  // namespace vxlforge
