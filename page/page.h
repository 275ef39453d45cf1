// The web app's page: one self-contained HTML file that draws a map in 3-D
// with WebGL2 in any browser, opened straight from disk (no server, nothing
// from the network), and where the programs carry the generator, makes,
// downloads and searches maps in the page (page/app.js; the modules are
// embedded as text, <script type="text/plain" id="module-simd"> and
// "module-scalar", with the search workers' script in "search-worker-source").
//
//   page_html(map)                          the page as text; map null: the bare viewer
//   write_page_file(path, map, error)       the same page, written safely
//   write_world_page(w, about, path, error) the page of a world, encoded as its map file;
//                                           about's name, facts, command and link (its
//                                           bytes are the world's)
//   html_escaped(text)                      text for an HTML element or a double-quoted
//                                           attribute: & < > " written as references
//   page_has_generator()                    whether the page carries the generator (the
//                                           programs were built with Emscripten)
//
// What the page holds: the page.html, page.css and .js files of this folder
// (embedded at build time) and, with a map, the map file's bytes deflated
// (zlib format) and in base64, in <script id="map-data" type=
// "application/octet-stream" data-name="NAME">. The page inflates them with
// the browser's DecompressionStream and decodes them with its own reader
// (vxl_decode.js: the rules and messages of vxl/vxl_reader.h), so an
// embedded map and a file opened in the page go the same way. It builds the
// faces-only mesh itself (vxl_mesh.js): the mesh of a generated map,
// deflated, would be larger than the deflated file, and the page needs its
// reader anyway.
// The bare viewer, and the page with a map too, open any .vxl file from a
// file picker or dropped on the page.
//
// With facts_csv, command or back_link the element also has data-facts,
// data-command and data-back: the panel shows the facts players ask about
// first, the command and a link back.
//
// The map's bytes are taken as they are: the caller has checked that they
// are a map (read_map_bytes and read_vxl, or a world's encoding). NAME is
// shown in the page and its title, escaped. A generated map (about 2.1 MB)
// makes a page of about 0.95 MB.
//
// Writing goes through safe output (files/safe_output.h): the page appears
// at `path` only when it is complete. On failure `error` is the reason
// (without the path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "world/world.h"

namespace vxlforge {

struct page_map {
  std::string name;               // shown on the page, e.g. the file's base name
  const uint8_t* bytes = nullptr;  // the map file's bytes, not owned
  size_t size = 0;
  // Where the map is known to be a seed's: its facts as `vxlseeds SEED
  // --csv` prints them (header line, value line), the vxlforge command that
  // writes the same file, and a link back to the page it came from (a
  // gallery's index.html); each "" where there is none.
  std::string facts_csv = {};
  std::string command = {};
  std::string back_link = {};
};

std::string page_html(const page_map* map);
bool write_page_file(const char* path, const page_map* map, std::string& error);
bool write_world_page(const world& w, const page_map& about, const char* path, std::string& error);
std::string html_escaped(std::string_view text);
bool page_has_generator();

}  // namespace vxlforge
