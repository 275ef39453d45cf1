// The gallery: one static page, DIR/index.html, with a card for every seed
// that passed, and the pictures (and maps) it links to.
//
//   card_file_name(seed, kind)            "seed-42-top.png", "seed-42-iso.png", "seed-42.vxl"
//   open_gallery(g, dir, title, maps)     make DIR, start index.html, write the page head
//   add_gallery_card(g, facts)            append one seed's card
//   close_gallery(g, ok)                  write the page end and put index.html in place
//   gallery_card_html(facts, maps)        one card's markup (what add_gallery_card writes)
//   write_card_files(w, facts, dir, maps, error)
//                                         the card's pictures (and map) from a generated world
//   write_card_page(w, facts, dir, error) the card's 3-D page, seed-N-3d.html (page/page.h),
//                                         from the same world
//
// The page is self-contained: inline style and script, pictures by relative
// file name, no fonts, scripts or anything else from the network, so it opens
// straight from the file system. Each card shows the top view (512 x 512,
// shown at half size) linking to the full-size isometric picture, the facts,
// and with maps a link to the .vxl file. A few lines of inline script sort
// the cards by any fact: every card carries its facts as data-KEY
// attributes (dots in KEY become '-': data-blue-mean) and data-order, its
// place on the page as written.
//
// index.html is written as cards come, through safe_output (files/
// safe_output.h): the page's memory is one card, however many there are,
// and the file appears at DIR/index.html only when close_gallery succeeds
// with ok; an earlier page stays in place until then. The pictures are
// written with write_png_file and the maps with write_map_file, each safely
// replaced too. All functions return false with `error` (in the gallery
// record or the argument) set to "<path>: <reason>" on failure.
#pragma once

#include <cstdint>
#include <string>

#include "files/safe_output.h"
#include "survey/facts.h"
#include "world/world.h"

namespace vxlforge {

struct gallery_page {
  std::string dir;      // the gallery directory, as given
  bool maps = false;    // cards link to .vxl files
  bool pages = false;   // cards link to 3-D pages
  safe_output out;      // index.html while it is written
  uint64_t cards = 0;   // cards written
  std::string error;    // why the last call failed
};

std::string card_file_name(int32_t seed, const char* kind);
std::string gallery_file_path(const std::string& dir, const std::string& name);

bool open_gallery(gallery_page& g, const std::string& dir, const std::string& title, bool maps, bool pages = false);
bool add_gallery_card(gallery_page& g, const seed_facts& facts);
bool close_gallery(gallery_page& g, bool ok);

std::string gallery_card_html(const seed_facts& facts, bool maps, uint64_t order, bool pages = false);

bool write_card_files(const world& w, const seed_facts& facts, const std::string& dir, bool maps, std::string& error);
bool write_card_page(const world& w, const seed_facts& facts, const std::string& dir, std::string& error);

}  // namespace vxlforge
