// The card files of one seed, drawn straight from its generated world: the
// same pictures that vxlview draws from the written map.
#include "files/map_file.h"
#include "page/page.h"
#include "vxl/vxl_writer.h"
#include "render/png_writer.h"
#include "render/render.h"
#include "survey/gallery.h"

namespace vxlforge {

// Puts the path in front of the writer's reason, so the callers below can hand `error` on
// unchanged.
static bool write_picture(const std::string& path, const image_buffer& picture, std::string& error) {
  if (write_png_file(path.c_str(), picture, 1, error)) return true;
  error = path + ": " + error;
  return false;
}

// Writes in a fixed order, top view, isometric view, then the map, and stops at the first failure.
// Pictures already written stay on disk, so false can leave part of a card behind.
bool write_card_files(const world& w, const seed_facts& facts, const std::string& dir, bool maps, std::string& error) {
  if (!write_picture(gallery_file_path(dir, card_file_name(facts.seed, "-top.png")), render_top(w), error)) return false;
  if (!write_picture(gallery_file_path(dir, card_file_name(facts.seed, "-iso.png")), render_iso(w), error)) return false;
  // Without `maps` the card is complete with its two pictures, and true is returned here.
  if (!maps) return true;
  return write_map_file(w, gallery_file_path(dir, card_file_name(facts.seed, ".vxl")).c_str(), error);
}

bool write_card_page(const world& w, const seed_facts& facts, const std::string& dir, std::string& error) {
  std::string path = gallery_file_path(dir, card_file_name(facts.seed, "-3d.html"));
  if (write_world_page(w, "seed " + std::to_string(facts.seed), path.c_str(), error)) return true;
  error = path + ": " + error;
  return false;
}

}  // namespace vxlforge
