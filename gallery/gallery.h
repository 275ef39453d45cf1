// The gallery: one static page, DIR/index.html, with a card for every seed
// that passed, and the pictures (and maps) it shows, in a folder that is the
// gallery's own (gallery/gallery_files.h).
//
//   card_file_name(seed, kind)          "seed-42-top.png", "seed-42-iso.png", "seed-42.vxl"
//   open_gallery(g, setup)              make DIR, read its manifest, start index.html, write the page head
//   add_gallery_card(g, facts, position, pictures)
//                                       append one seed's card (pictures: its picture files were written)
//   close_gallery(g, ok, summary)       write the summary and the page end; with ok put index.html in
//                                       place, then bring the folder's files in line with the page
//   gallery_card_html(facts, setup, order, position, pictures)
//                                       one card's markup (what add_gallery_card writes)
//   write_card_files(w, facts, folder, maps, error)
//                                       the card's pictures (and map) from a generated world
//   write_card_page(w, facts, start_regions, folder, error)
//                                       the card's 3-D page, seed-N-3d.html (page/page.h), from the same world
//
// The page is self-contained: inline style and script, pictures by relative
// file name, no fonts, scripts or anything else from the network, so it opens
// straight from the file system. It has a viewport and a single column of
// cards at phone width. From the top:
// - the title and the command line that made the page;
// - a summary: seeds asked for, surveyed and passed, and a note when the
//   survey was stopped early (the page is then partial). It is written
//   last, when the counts are known, and shown at the top by the style;
// - a legend: every fact in plain words with its unit, what it means and
//   which way is usually better, and the towers' colours by number;
// - sorting by any fact, either way, and a range (lowest, highest, in the
//   unit shown) for every fact; the first three cards in a chosen order are
//   marked (best, 2nd, 3rd when the order is the better way);
// - the cards. Each card shows the top view with the start regions and the
//   numbered tower markers drawn over it (an SVG overlay), a switch to the
//   isometric view (its overlay too), the command that makes the map
//   ("vxlforge -s SEED -o seed-SEED.vxl", with -d for --start-regions) with
//   a copy button, the facts with their units, the tower sites by number
//   and colour, with maps a link to the .vxl file, and with 3-D pages
//   (setup.pages) a link to the card's own page, seed-N-3d.html.
// Every card carries its facts as data-KEY attributes at full precision
// (dots in KEY become '-': data-blue-mean; empty for a fact that is not a
// number), data-order (its place on the page as written) and data-position
// (its place in the survey, which breaks ties as --sort does), so that the
// page's ranges and order match --where and --sort exactly. Pictures are
// thumbnails at the size they are shown (thumbnail_size and the iso
// thumbnail size below) and load lazily.
//
// index.html is written as cards come, through safe_output (files/
// safe_output.h): the page's memory is one card, however many there are,
// and the file appears at DIR/index.html only when close_gallery succeeds
// with ok; an earlier page stays in place until then. The pictures are
// written with write_png_file and the maps with write_map_file, each safely
// replaced too, and each claimed in the folder first. All functions return
// false with `error` (in the gallery record or the argument) set to
// "<path>: <reason>" on failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/safe_output.h"
#include "facts/facts.h"
#include "gallery/gallery_files.h"
#include "world/world.h"

namespace vxlforge {

constexpr int thumbnail_size = 256;        // the top view, shown at 256 x 256
constexpr int iso_thumbnail_width = 256;   // the isometric view, shown at 256 x 144
constexpr int iso_thumbnail_height = 144;

struct gallery_setup {
  std::string dir;                  // the gallery directory, as given
  std::string title;                // the command line that makes the page
  std::string request;              // the survey's seeds and --where conditions, as vxlseeds reads them
  bool maps = false;                // cards link to .vxl files
  bool pages = false;               // cards link to their 3-D pages, seed-N-3d.html
  bool start_regions = false;       // maps and pictures as vxlforge -d
  const char* sort_key = nullptr;   // --sort's key, the page's first order; nullptr: survey order
  bool descending = false;          // --sort -KEY
};

struct gallery_summary {
  uint64_t asked = 0;      // seeds in the request
  uint64_t surveyed = 0;   // seeds surveyed
  uint64_t passed = 0;     // seeds that passed --where
  bool partial = false;    // stopped early (a signal): the page shows what was printed
  uint64_t without_pictures = 0;  // cards whose pictures were not made before the stop
};

struct gallery_page {
  gallery_setup setup;
  gallery_files folder;           // the folder's files
  safe_output out;                 // index.html while it is written
  uint64_t cards = 0;              // cards written
  std::vector<std::string> used;   // the files the page uses
  std::string error;               // why the last call failed
};

std::string card_file_name(int32_t seed, const char* kind);

bool open_gallery(gallery_page& g, const gallery_setup& setup);
bool add_gallery_card(gallery_page& g, const seed_facts& facts, uint64_t position, bool pictures);
bool close_gallery(gallery_page& g, bool ok, const gallery_summary& summary);

std::string gallery_card_html(const seed_facts& facts, const gallery_setup& setup, uint64_t order, uint64_t position,
                              bool pictures);

bool write_card_files(const world& w, const seed_facts& facts, gallery_files& folder, bool maps, std::string& error);
bool write_card_page(const world& w, const seed_facts& facts, bool start_regions, gallery_files& folder,
                     std::string& error);

}  // namespace vxlforge
