/*
 * Builds an HTML page for viewing a map, with style, scripts and optional map data put inline, and
 * writes it to disk. write_world_page encodes a world and hands the bytes to write_page_file,
 * which gets the full text from page_html before it opens the output. page_html fills the
 * template's markers in order; map bytes reach it deflated, then in base64. Failures to open,
 * write or finish come back as false with `error` set, while a failed compression throws
 * std::bad_alloc.
 */
#include "page/page.h"

#include <zlib.h>

#include <new>
#include <string_view>
#include <vector>

#include "files/safe_output.h"
#include "page/app_modules.h"
#include "page/page_sources.h"
#include "vxl/vxl_writer.h"

namespace vxlforge {

constexpr int deflate_level = 6;  // level 9 saves 1.3% more for 1.7 times the time

// Works in one pass, so the ampersand of an inserted entity is not escaped again. Single quotes
// pass through unchanged: attribute values built from this must stand in double quotes.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

static void append_base64(std::string& out, const uint8_t* data, size_t size) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each started group of three bytes takes four digits: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += digits[v >> shift & 63];
  }
  // One byte left fills two digits, its 8 bits padded with four zeros: 0xff becomes "/w==". Two
  // bytes left fill three digits and one "=".
  if (size - i == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    out += digits[v >> 18 & 63];
    out += digits[v >> 12 & 63];
    out += digits[v >> 6 & 63];
    out += '=';
  }
}

static std::vector<uint8_t> deflated(const uint8_t* data, size_t size) {
  uLongf packed_size = compressBound(uLong(size));
  std::vector<uint8_t> packed(packed_size);
  // compress2 fails only without memory, or with a buffer smaller than its bound.
  if (compress2(packed.data(), &packed_size, data, uLong(size), deflate_level) != Z_OK) throw std::bad_alloc();
  // compress2 has replaced packed_size, the buffer's capacity on entry, with the length of the
  // zlib stream.
  packed.resize(packed_size);
  return packed;
}

static std::string map_element(const page_map& map) {
  std::string out = "<script id=\"map-data\" type=\"application/octet-stream\" data-name=\"" + html_escaped(map.name) + "\"";
  // An empty value leaves its attribute out altogether, whereas data-name is written even for an
  // empty name.
  auto attribute = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string(" data-") + key + "=\"" + html_escaped(value) + "\"";
  };
  attribute("facts", map.facts_csv);
  attribute("command", map.command);
  attribute("back", map.back_link);
  out += ">";
  std::vector<uint8_t> packed = deflated(map.bytes, map.size);
  append_base64(out, packed.data(), packed.size());
  return out + "</script>";
}

// The generator's two modules and the search workers' script, as text
// that app.js runs (a worker from a Blob of it): none without the modules.
static std::string modules_elements() {
  namespace s = page_sources;
  if (!page_has_generator()) return {};
  // The text goes in unescaped, because a script element's content is not entity-decoded; a
  // closing script tag inside it would end the element early.
  auto text_element = [](const char* id, std::string_view text) {
    return "<script id=\"" + std::string(id) + "\" type=\"text/plain\">" + std::string(text) + "</script>\n";
  };
  return text_element("module-simd", s::vxlforge_simd_js) + text_element("module-scalar", s::vxlforge_scalar_js) +
         text_element("search-worker-source", std::string(s::wasm_loader_js) + s::search_worker_js);
}

// Replaces the first marker `name` at or after `from` with `value`, and
// moves `from` past what it put in, so inserted text is never searched.
static void fill(std::string& page, size_t& from, std::string_view name, std::string_view value) {
  // The search starts at `from`, so calls must follow the template's marker order; a marker that
  // is not found changes nothing. With a 9-character marker at 100 and a 20-character value,
  // `from` becomes 120.
  size_t at = page.find(name, from);
  if (at == std::string::npos) return;
  page.replace(at, name.size(), value);
  from = at + value.size();
}

std::string page_html(const page_map* map) {
  namespace s = page_sources;
  std::string page = s::page_html;
  std::string title = map != nullptr ? map->name + " \xe2\x80\x94 vxlview 3-D" : "vxlview 3-D viewer";
  std::string script = std::string(s::vxl_decode_js) + s::vxl_mesh_js + s::sha256_js + s::wasm_loader_js +
                       s::search_js + s::viewer_js + s::app_js;
  size_t from = 0;  // the markers, in the order they stand in the template
  fill(page, from, "@@TITLE@@", html_escaped(title));
  fill(page, from, "@@STYLE@@", s::page_css);
  // A null map still removes the marker, leaving a viewer page without a map element.
  fill(page, from, "@@MAP@@", map != nullptr ? map_element(*map) : std::string());
  fill(page, from, "@@MODULES@@", modules_elements());
  fill(page, from, "@@SCRIPT@@", script);
  return page;
}

bool page_has_generator() { return page_sources::vxlforge_simd_js[0] != '\0'; }

bool write_page_file(const char* path, const page_map* map, std::string& error) {
  std::string page = page_html(map);
  safe_output out;
  if (!open_safe_output(path, out)) {
    error = out.error;
    return false;
  }
  // A failed write still goes through finish_safe_output, which learns of it from `written`.
  bool written = write_safe_output(out, reinterpret_cast<const uint8_t*>(page.data()), page.size());
  if (!finish_safe_output(out, written)) {
    error = out.error;
    return false;
  }
  return true;
}

bool write_world_page(const world& w, const page_map& about, const char* path, std::string& error) {
  std::vector<uint8_t> bytes = encode_map(w);
  page_map map = about;
  // `map` only borrows the encoded bytes, so `bytes` must live until write_page_file returns.
  // Whatever bytes and size `about` carried are replaced; its other fields are kept.
  map.bytes = bytes.data();
  map.size = bytes.size();
  return write_page_file(path, &map, error);
}

}  // namespace vxlforge
