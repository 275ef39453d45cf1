// The card files of one seed, drawn straight from its generated world with
// the renderers vxlview uses (render/): the top view and the isometric view
// shrunk to the size the page shows them, each with its compass, and on
// request the map. Each file is claimed in the gallery folder first.
#include "files/map_file.h"
#include "page/page.h"
#include "render/marks.h"
#include "render/png_writer.h"
#include "render/render.h"
#include "report/report.h"
#include "gallery/gallery.h"

namespace vxlforge {

static bool write_picture(gallery_files& folder, const std::string& name, const image_buffer& picture,
                          std::string& error) {
  if (!claim_gallery_file(folder, name, error)) return false;
  std::string path = gallery_file_path(folder.dir, name);
  if (write_png_file(path.c_str(), picture, 1, error)) return true;
  error = path + ": " + error;
  return false;
}

bool write_card_files(const world& w, const seed_facts& facts, gallery_files& folder, bool maps, std::string& error) {
  image_buffer top = shrink_picture(render_top(w), thumbnail_size, thumbnail_size);
  draw_top_compass(top);
  if (!write_picture(folder, card_file_name(facts.seed, "-top.png"), top, error)) return false;
  image_buffer iso = shrink_picture(render_iso(w), iso_thumbnail_width, iso_thumbnail_height);
  draw_iso_compass(iso, iso_corner{});
  if (!write_picture(folder, card_file_name(facts.seed, "-iso.png"), iso, error)) return false;
  if (!maps) return true;
  std::string name = card_file_name(facts.seed, ".vxl");
  return claim_gallery_file(folder, name, error) &&
         write_map_file(w, gallery_file_path(folder.dir, name).c_str(), error);
}

// The 3-D page knows its seed: it shows the seed's facts, the vxlforge
// command of the same map and a link back to the gallery.
bool write_card_page(const world& w, const seed_facts& facts, bool start_regions, gallery_files& folder,
                     std::string& error) {
  std::string name = card_file_name(facts.seed, "-3d.html"), path = gallery_file_path(folder.dir, name);
  if (!claim_gallery_file(folder, name, error)) return false;
  const report_layout csv = make_report_layout(format_csv, {});
  std::string seed = std::to_string(facts.seed);
  page_map about{.name = "seed " + seed,
                 .facts_csv = report_header(csv) + report_line(csv, facts),
                 .command = "vxlforge -s " + seed + (start_regions ? " -d" : "") + " -o seed-" + seed + ".vxl",
                 .back_link = "index.html#seed-" + seed};
  if (write_world_page(w, about, path.c_str(), error)) return true;
  error = path + ": " + error;
  return false;
}

}  // namespace vxlforge
