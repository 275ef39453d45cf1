/*
 * Builds the gallery's index.html as pieces of HTML text and writes them in order through one
 * output. open_gallery claims the page's name in the folder and writes the head, the legend, the
 * controls and an open main element; add_gallery_card then appends one article for each call, and
 * close_gallery closes the element, adds the summary and the script, and finishes both the output
 * and the folder. The gallery_page carries the state between these calls: the card count, the
 * names of the files in use and the error text. The facts also go into data attributes, whose
 * names must agree between the cards, the sort options and the filters.
 */
#include "gallery/gallery.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "page/page.h"  // html_escaped
#include "render/render.h"
#include "facts/fact_labels.h"
#include "gallery/gallery_page.h"
#include "report/report.h"
#include "towers/placement.h"

namespace vxlforge {

// The towers' colours in words, by index, as tower_palette (towers/placement.h) holds them.
static const char* const tower_color_names[tower_limit] = {"red", "orange", "yellow", "green",
                                                           "blue", "violet", "magenta"};

// The kind carries everything after the number, extension included: seed 7 with "-top.png" gives
// "seed-7-top.png". The code that writes the files and the links on the page both build their
// names here, so a change reaches both.
std::string card_file_name(int32_t seed, const char* kind) {
  return "seed-" + std::to_string(seed) + kind;
}

static std::string escaped(const std::string& text) { return html_escaped(text); }

// "blue.mean" -> "blue-mean": the data attribute of a key.
static std::string attribute_name(const char* key) {
  // The sort options, the range inputs, the table rows and the cards' attributes all pass their
  // keys through here, which is what keeps them matching.
  std::string name = key;
  for (char& c : name)
    if (c == '.') c = '-';
  return name;
}

// A fact at full precision, so that the page compares what --where compares; "" for NaN.
static std::string exact_number(double value) {
  // An empty attribute stands for a fact without a value, so the text "nan" never reaches the
  // page.
  if (std::isnan(value)) return "";
  char text[40];
  // Seventeen significant digits are enough to read back the same double. The longest result, such
  // as -1.7976931348623157e+308, has 24 characters and fits the buffer.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

static std::string hex_color(const tower_rgb& c) {
  // Room for the hash sign, six digits and the ending NUL; each channel must be within 0 to 255 to
  // keep to two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

// Dark numbers on the light tower colours, white ones on the dark.
static const char* marker_text_color(const tower_rgb& c) {
  // The weights add up to 1000, so the limit is a brightness of 140 on the scale of 0 to 255. Pure
  // red gives 299 * 255 = 76245 and gets white numbers; white gives 255000 and gets black ones.
  return 299 * c.red + 587 * c.green + 114 * c.blue > 140000 ? "#000" : "#fff";
}

// The output name is the one that the card's map file has, so running the command gives a file of
// the same name.
static std::string vxlforge_command(int32_t seed, bool start_regions) {
  return std::string("vxlforge ") + (start_regions ? "-d " : "") + "-s " + std::to_string(seed) + " -o " +
         card_file_name(seed, ".vxl");
}

static std::string label_with_unit(const fact_label& label) {
  return std::string(label.name) + (label.unit[0] != '\0' ? std::string(" (") + label.unit + ")" : "");
}

// A fact with no better direction gives an empty word, which leaves its data-better attribute
// empty.
static const char* better_word(better_way way) {
  return way == better_lower ? "lower" : way == better_higher ? "higher" : "";
}

static std::string legend() {
  std::string text = "<details class=\"legend\"><summary>What the facts mean</summary>\n<dl>\n";
  for (int k = 0; k < fact_key_count; ++k) {
    fact_label label = fact_label_of(fact_keys[k]);
    // The seed names the map and measures nothing, so it gets no entry here.
    if (std::strcmp(label.key, "seed") == 0) continue;
    text += "<div><dt>" + escaped(label_with_unit(label)) + "</dt><dd>" + escaped(label.meaning) + ".";
    if (label.better != better_neither)
      text += std::string(" <span class=\"better\">Usually better: ") + better_word(label.better) + ".</span>";
    text += "</dd></div>\n";
  }
  text += "</dl>\n<p class=\"key\">Towers by number: ";
  // Indexes run from 0 but the numbers shown run from 1, here as on the markers and in each card's
  // tower list.
  for (int k = 0; k < tower_limit; ++k)
    text += "<span class=\"swatch\" style=\"background:" + hex_color(tower_palette[k]) + ";color:" +
            marker_text_color(tower_palette[k]) + "\">" + std::to_string(k + 1) + "</span> " + tower_color_names[k] +
            (k + 1 < tower_limit ? " " : "");
  // Both ends of a region are inclusive, so they are printed as they stand.
  auto span = [](const region_rect& r) {
    return "x " + std::to_string(r.x_first) + "–" + std::to_string(r.x_last) + ", y " + std::to_string(r.y_first) +
           "–" + std::to_string(r.y_last);
  };
  return text + ". Start regions: <span class=\"region-key blue\">blue</span> (" + span(blue_region) +
         ") and <span class=\"region-key green\">green</span> (" + span(green_region) +
         "); heights are levels above the bottom (0–" + std::to_string(world_depth - 1) +
         "), distances are in columns (the map is " + std::to_string(world_size) + " × " +
         std::to_string(world_size) + ").</p>\n</details>\n";
}

static std::string sort_and_filters() {
  std::string text =
      "<section class=\"controls\" aria-label=\"Sort and filter\">\n<p class=\"sort\"><label>Sort by "
      "<select id=\"sort-key\">\n<option value=\"order\">page order</option>\n";
  // One pass over the keys fills two strings, because the options belong inside the select element
  // while the range inputs come after it is closed.
  std::string filters;
  for (int k = 0; k < fact_key_count; ++k) {
    fact_label label = fact_label_of(fact_keys[k]);
    std::string key = attribute_name(fact_keys[k].name), name = escaped(label_with_unit(label));
    text += "<option value=\"" + key + "\" data-better=\"" + better_word(label.better) + "\" data-name=\"" +
            escaped(label.name) + "\">" + name + "</option>\n";
    char scale[32];
    // The cards' attributes hold the facts unscaled, so each input carries its label's scale
    // beside the key.
    std::snprintf(scale, sizeof scale, "%g", label.scale);
    filters += "<div class=\"range\"><span>" + name + "</span><input type=\"number\" step=\"any\" data-key=\"" + key +
               "\" data-bound=\"min\" data-scale=\"" + scale + "\" placeholder=\"min\" aria-label=\"" + name +
               ", lowest\"><input type=\"number\" step=\"any\" data-key=\"" + key +
               "\" data-bound=\"max\" data-scale=\"" + scale + "\" placeholder=\"max\" aria-label=\"" + name +
               ", highest\"></div>\n";
  }
  text += "</select></label> <select id=\"sort-way\" aria-label=\"Direction\"><option value=\"up\">lowest "
          "first</option><option value=\"down\">highest first</option></select></p>\n";
  // The empty elements with an id, and the sections that start hidden, are places for the page's
  // script to fill; renaming an id here means changing the script too.
  return text + "<details class=\"filters\"><summary>Filter by ranges</summary>\n<div id=\"filters\">\n" + filters +
         "</div>\n<p><button type=\"button\" id=\"clear-filters\">Clear the ranges</button></p>\n</details>\n"
         "<p id=\"shown\" class=\"shown\"></p>\n<p class=\"where\">The same seeds on the command line: <code "
         "id=\"where-command\"></code></p>\n</section>\n<p id=\"empty\" class=\"empty\" role=\"status\" hidden></p>\n"
         "<section id=\"alike\" aria-label=\"Maps like this one\" hidden><h2>Maps like seed <span id=\"alike-seed\"></span> "
         "<button type=\"button\" id=\"alike-close\">Close</button></h2><p class=\"shown\">The nearest cards by their "
         "facts: each fact's difference over its spread on this page.</p><ol id=\"alike-list\"></ol></section>\n"
         "<section id=\"compare\" aria-label=\"Pinned cards compared\" hidden><h2>Pinned cards compared <button "
         "type=\"button\" id=\"clear-pins\">Unpin all</button></h2></section>\n";
}

// Leaves the main element open on purpose: the cards are written straight after this text, and
// close_gallery writes the closing tag.
static std::string page_head(const gallery_setup& setup) {
  // Without a sort key the page starts in "order", the value of the "page order" option and the
  // name of each card's data-order attribute.
  std::string first_key = setup.sort_key != nullptr ? attribute_name(setup.sort_key) : "order";
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Seeds: " +
         escaped(setup.title) + "</title>\n<style>\n" + gallery_style + "</style>\n</head>\n<body>\n"
         "<header class=\"top\"><h1>vxlforge seeds</h1><p>Made by <code>" + escaped(setup.title) +
         "</code></p></header>\n" + legend() + sort_and_filters() + "<main id=\"cards\" data-request=\"" + escaped(setup.request) + "\" data-sort-key=\"" +
         first_key + "\" data-sort-way=\"" + (setup.descending ? "down" : "up") + "\">\n";
}

// Tower k's marker: a circle of radius r in its colour at (x, y), its number on it.
static std::string tower_marker(int k, const std::string& x, const std::string& y, int r) {
  // The position comes as text because the two overlays make it differently: whole columns in the
  // top view, a formatted point in the isometric one.
  const tower_rgb& c = tower_palette[k];
  return "<g class=\"tower\"><circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"" + std::to_string(r) + "\" fill=\"" +
         hex_color(c) + "\"/><text x=\"" + x + "\" y=\"" + y + "\" fill=\"" + marker_text_color(c) + "\">" +
         std::to_string(k + 1) + "</text></g>";
}

// The top view's overlay, in the picture's columns (viewBox 0 0 512 512).
static std::string top_overlay(const seed_facts& facts) {
  // The viewBox spans the whole world whatever size the picture is shown at, so column numbers
  // serve as coordinates and the browser does the scaling.
  std::string svg = "<svg class=\"overlay\" viewBox=\"0 0 " + std::to_string(world_size) + " " +
                    std::to_string(world_size) + "\" aria-hidden=\"true\">";
  // The last column belongs to the region, hence the 1 added to each side: columns 10 to 19 make a
  // width of 10.
  for (const auto& [rect, name] : {std::pair{blue_region, "blue"}, {green_region, "green"}})
    svg += "<rect class=\"region " + std::string(name) + "\" x=\"" + std::to_string(rect.x_first) + "\" y=\"" +
           std::to_string(rect.y_first) + "\" width=\"" + std::to_string(rect.x_last - rect.x_first + 1) +
           "\" height=\"" + std::to_string(rect.y_last - rect.y_first + 1) + "\"/>";
  // The count indexes both the sites and the palette, so it must not exceed tower_limit.
  for (int k = 0; k < facts.towers; ++k)
    svg += tower_marker(k, std::to_string(facts.sites[k].x), std::to_string(facts.sites[k].y), 15);
  return svg + "</svg>";
}

// Where column (x, y) at `level` lands in the isometric picture (the
// default corner, render/render.h): 2 (x - y) + 1024 across, x + y - 2 level
// + 128 down.
static std::string iso_point(double x, double y, double level) {
  char text[48];
  // Column (256, 256) at level 20 lands at 1024,600: nothing to the side of the middle, and 512 -
  // 40 + 128 down. The comma is relied on by iso_overlay, which splits the text there.
  std::snprintf(text, sizeof text, "%g,%g", 2 * (x - y) + iso_width / 2, x + y - 2 * level + 128);
  return text;
}

// The isometric view's overlay (viewBox 0 0 2048 1152): each start region
// at its mean ground height, each tower marker above its platform.
static std::string iso_overlay(const seed_facts& facts) {
  std::string svg = "<svg class=\"overlay\" viewBox=\"0 0 " + std::to_string(iso_width) + " " +
                    std::to_string(iso_height) + "\" aria-hidden=\"true\">";
  for (const auto& [rect, name, level] :
       {std::tuple{blue_region, "blue", facts.blue.mean}, {green_region, "green", facts.green.mean}}) {
    // One past the last column, so that the outline runs along the far edge of the region and not
    // through its last row of columns.
    double x0 = rect.x_first, x1 = rect.x_last + 1, y0 = rect.y_first, y1 = rect.y_last + 1;
    svg += "<polygon class=\"region " + std::string(name) + "\" points=\"" + iso_point(x0, y0, level) + " " +
           iso_point(x1, y0, level) + " " + iso_point(x1, y1, level) + " " + iso_point(x0, y1, level) + "\"/>";
  }
  for (int k = 0; k < facts.towers; ++k) {
    // Twelve levels above the platform is 24 units up in the picture, since a level counts twice
    // in iso_point.
    std::string at = iso_point(facts.sites[k].x, facts.sites[k].y, facts.sites[k].top_level + 12);
    // The radius is larger than the top view's 15 because this viewBox is four times as wide, 2048
    // against 512, and is shown as a thumbnail too.
    svg += tower_marker(k, at.substr(0, at.find(',')), at.substr(at.find(',') + 1), 52);
  }
  return svg + "</svg>";
}

static std::string card_pictures(const seed_facts& facts, bool pictures) {
  std::string seed = std::to_string(facts.seed);
  // A card without pictures refers to no image file at all, so the page has no broken images; the
  // visitor gets a way to make the map instead.
  if (!pictures)
    return "<div class=\"picture missing\"><p>Pictures not made: the survey was stopped first. Make the map with "
           "the command below and look at it with vxlview png.</p></div>\n";
  // The view from above starts visible and the isometric one hidden, and the buttons' aria-pressed
  // values say the same; the two must be changed together. The image names have to be those that
  // write_card_files uses.
  return "<div class=\"picture\">\n<div class=\"view\" data-view=\"top\"><img src=\"" +
         card_file_name(facts.seed, "-top.png") + "\" width=\"" + std::to_string(thumbnail_size) + "\" height=\"" +
         std::to_string(thumbnail_size) + "\" loading=\"lazy\" decoding=\"async\" alt=\"Seed " + seed +
         " from above, start regions and towers marked\">" + top_overlay(facts) +
         "</div>\n<div class=\"view\" data-view=\"iso\" hidden><img src=\"" + card_file_name(facts.seed, "-iso.png") +
         "\" width=\"" + std::to_string(iso_thumbnail_width) + "\" height=\"" + std::to_string(iso_thumbnail_height) +
         "\" loading=\"lazy\" decoding=\"async\" alt=\"Seed " + seed + ", isometric view from the (511, 511) corner\">" +
         iso_overlay(facts) + "</div>\n</div>\n<p class=\"switch\"><button type=\"button\" data-show=\"top\" "
         "aria-pressed=\"true\">From above</button><button type=\"button\" data-show=\"iso\" "
         "aria-pressed=\"false\">Isometric</button></p>\n";
}

// The facts in the order that matters for play: the towers, how fair the
// two bases are, water and spread, then each team's figures; the
// placement tries, which change nothing in play, last.
static const char* const card_fact_order[] = {
    "towers", "fairness", "balance", "water", "spread", "blue.towers", "green.towers", "blue.nearest_tower",
    "green.nearest_tower", "blue.sd", "green.sd", "blue.water", "green.water", "blue.mean", "green.mean",
    "ground_max", "ground_mean", "attempts"};

// The row shows the fact as shown_fact words it for reading, while the full-precision value sits
// in the card's own attribute.
static std::string fact_row(const fact_key& key, const seed_facts& facts) {
  fact_label label = fact_label_of(key);
  return "<tr data-key=\"" + attribute_name(key.name) + "\"><th>" + escaped(label.name) + "</th><td>" +
         escaped(shown_fact(label, key.value(facts))) + "</td></tr>\n";
}

// Two passes: first the keys of card_fact_order in that order, then whatever keys it leaves out,
// so a new fact appears on the cards without a change here.
static std::string fact_rows(const seed_facts& facts) {
  std::string rows;
  for (const char* name : card_fact_order) {
    const fact_key* key = find_fact_key(name);
    // A name in the order that matches no key is passed over, not treated as an error.
    if (key == nullptr) continue;
    rows += fact_row(*key, facts);
  }
  for (int k = 0; k < fact_key_count; ++k) {  // a fact the order does not name yet still shows
    // The seed counts as named from the start, because the card's heading already shows it.
    bool named = std::strcmp(fact_keys[k].name, "seed") == 0;
    for (const char* name : card_fact_order) named = named || std::strcmp(fact_keys[k].name, name) == 0;
    if (!named) rows += fact_row(fact_keys[k], facts);
  }
  return rows;
}

// Repeats the numbers and colours of the overlay markers, so a marker in either picture can be
// looked up here by its number.
static std::string site_list(const seed_facts& facts) {
  std::string list = "<ol class=\"towers\">";
  for (int k = 0; k < facts.towers; ++k) {
    const tower_site& s = facts.sites[k];
    list += "<li><span class=\"swatch\" style=\"background:" + hex_color(tower_palette[k]) + ";color:" +
            marker_text_color(tower_palette[k]) + "\">" + std::to_string(k + 1) + "</span>" + tower_color_names[k] +
            " at (" + std::to_string(s.x) + ", " + std::to_string(s.y) + "), top level " +
            std::to_string(s.top_level) + "</li>";
  }
  return list + "</ol>\n";
}

std::string gallery_card_html(const seed_facts& facts, const gallery_setup& setup, uint64_t order, uint64_t position,
                              bool pictures) {
  std::string seed = std::to_string(facts.seed), command = vxlforge_command(facts.seed, setup.start_regions);
  std::string card = "<article class=\"card\" id=\"seed-" + seed + "\" data-order=\"" + std::to_string(order) +
                     "\" data-position=\"" + std::to_string(position) + "\"";
  // Every key becomes an attribute, the seed included, at full precision; "blue.mean" becomes
  // data-blue-mean.
  for (int k = 0; k < fact_key_count; ++k)
    card += " data-" + attribute_name(fact_keys[k].name) + "=\"" + exact_number(fact_keys[k].value(facts)) + "\"";
  card += ">\n" + card_pictures(facts, pictures) + "<h2>Seed " + seed +
          " <span class=\"mark\" hidden></span></h2>\n<p class=\"command\"><code>" + escaped(command) +
          "</code><button type=\"button\" class=\"copy\" data-copy=\"" + escaped(command) +
          "\">Copy</button></p>\n<table class=\"facts\">\n" + fact_rows(facts) + "</table>\n" + site_list(facts);
  std::string links;
  // The 3-D page is linked only for a card with pictures, the same condition under which
  // add_gallery_card lists its file as used.
  if (setup.pages && pictures)
    links += "<a href=\"" + card_file_name(facts.seed, "-3d.html") + "\">Open in 3-D</a>";
  if (setup.maps) links += "<a href=\"" + card_file_name(facts.seed, ".vxl") + "\">map file</a>";
  // With nothing to link to, the paragraph is left out and not written empty.
  if (!links.empty()) card += "<p class=\"links\">" + links + "</p>\n";
  return card + "</article>\n";
}

// All of the page's text passes through here, so a failed write always leaves an error that names
// index.html.
static bool put_text(gallery_page& g, const std::string& text) {
  if (write_safe_output(g.out, reinterpret_cast<const uint8_t*>(text.data()), text.size())) return true;
  g.error = gallery_file_path(g.setup.dir, "index.html") + ": " + g.out.error;
  return false;
}

bool open_gallery(gallery_page& g, const gallery_setup& setup) {
  g.setup = setup;
  g.cards = 0;
  // The list starts with the page itself and grows with each card; close_gallery hands it to
  // finish_gallery_folder as the names this page uses.
  g.used = {"index.html"};
  // The folder is opened and the name claimed before the output is, so a failure here has no
  // output to finish.
  if (!open_gallery_folder(g.folder, setup.dir, g.error) || !claim_gallery_file(g.folder, "index.html", g.error))
    return false;
  std::string index = gallery_file_path(setup.dir, "index.html");
  if (!open_safe_output(index.c_str(), g.out)) {
    g.error = index + ": " + g.out.error;
    return false;
  }
  if (put_text(g, page_head(setup))) return true;
  // The output is already open at this point, so it must be finished as failed; put_text has set
  // the error.
  finish_safe_output(g.out, false);
  return false;
}

bool add_gallery_card(gallery_page& g, const seed_facts& facts, uint64_t position, bool pictures) {
  // Without pictures no file names are recorded, as the card has none of its own to keep. The
  // names must match those the card's writers claim.
  if (pictures) {
    g.used.push_back(card_file_name(facts.seed, "-top.png"));
    g.used.push_back(card_file_name(facts.seed, "-iso.png"));
    if (g.setup.maps) g.used.push_back(card_file_name(facts.seed, ".vxl"));
    if (g.setup.pages) g.used.push_back(card_file_name(facts.seed, "-3d.html"));
  }
  // The count before the step is the card's order, so the first card gets 0; after the last card
  // the same counter is the number of cards in the summary.
  return put_text(g, gallery_card_html(facts, g.setup, g.cards++, position, pictures));
}

// One takes the singular and every other count the plural, zero too: "1 seed", "0 seeds".
static std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

static std::string summary_html(const gallery_page& g, const gallery_summary& s) {
  std::string text = "<section class=\"summary\" id=\"summary\"><p>" + plural(s.surveyed, "seed", "seeds") +
                     " surveyed of " + std::to_string(s.asked) + " asked for, " + std::to_string(s.passed) +
                     " passed, " + plural(g.cards, "card", "cards") + " on this page.</p>";
  if (s.partial) {
    text += "<p class=\"partial\"><strong>Partial page:</strong> the survey was stopped before it was done. The page "
            "shows every seed that was printed";
    // Said only on a partial page, and only when at least one card lacks pictures.
    if (s.without_pictures > 0) text += "; " + plural(s.without_pictures, "card has", "cards have") + " no pictures";
    text += ".</p>";
  }
  return text + "</section>\n";
}

// Must be called even when the survey failed: with ok false it writes no more text but still
// finishes the output and the folder, and returns false.
bool close_gallery(gallery_page& g, bool ok, const gallery_summary& summary) {
  ok = ok && put_text(g, "</main>\n" + summary_html(g, summary) + "<script>\n" + gallery_script + "</script>\n"
                             "</body>\n</html>\n");
  // Finishing the output and the folder may change errno, so the value left by the work before is
  // kept and put back at the end for the caller.
  int saved = errno;
  // The finishing call stands first so that it runs even when ok is false; the other way round, a
  // failed page would leave its output open.
  bool published = finish_safe_output(g.out, ok) && ok;
  // When ok was already false an earlier error stands, and it must not be replaced.
  if (ok && !published) g.error = gallery_file_path(g.setup.dir, "index.html") + ": " + g.out.error;
  std::string error;
  // Comes after the page's own outcome is known, because the folder is finished differently for a
  // page that was published and one that was not.
  bool folder_ok = finish_gallery_folder(g.folder, g.used, published, error);
  // A folder error is reported only when the page itself succeeded; otherwise the first cause
  // stays in g.error.
  if (published && !folder_ok) g.error = error;
  errno = saved;
  return published && folder_ok;
}

}  // namespace vxlforge
