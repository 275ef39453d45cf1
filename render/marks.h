// Marks drawn over finished pictures: the compass that tells which way the
// map's x and y run, and the picture of where two maps differ.
//
//   draw_top_compass(picture)           x and y marks on a top-down RGB picture (the top view, diff's picture)
//   draw_iso_compass(picture, corner)   x and y marks on an iso picture seen from `corner`
//   render_difference(w, differs)       512 x 512 RGB: w's top view in grey, differing columns red
//
// A compass is two lines from one point, each ending at a 5 x 5 letter, "x"
// or "y", drawn white (255, 255, 255) with a one-pixel black (0, 0, 0) rim
// around every white pixel so that it reads on any ground. Mark pixels, with
// t counting from 0:
//   top view  origin (4, 4); x line (4 + t, 4) for t = 0..18, its letter's
//             top-left pixel at (25, 2); y line (4, 4 + t) for t = 0..18,
//             its letter at (2, 25). All inside the 32 x 32 corner.
//   iso view  origin (24, 16); a line along each axis's direction on the
//             screen (dx, dy), dx = +-2 and dy = +-1 (one column is 2 pixels
//             across and 1 down): pixels (24 + t * dx / 2, 16 + (t / 2) * dy)
//             for t = 0..16, t / 2 rounded down; its letter's top-left pixel
//             at (24 + 20 * dx / 2 - 2, 16 + 10 * dy - 2). All inside the
//             48 x 32 corner, which is sky from every corner. The
//             directions from the default corner (511, 511): x (2, 1), y
//             (-2, 1); from (0, 0): x (-2, -1), y (2, -1); from (511, 0):
//             x (-2, 1), y (-2, -1); from (0, 511): x (2, -1), y (2, 1).
// The marks are drawn at the picture's own pixels; the PNG writer's --scale
// magnifies them with the rest. Pictures smaller than the corner are left
// as they are.
//
// The difference picture: a column whose bytes differ in the two maps
// (differs[y * 512 + x] non-zero) is red (255, 0, 0); any other column is
// grey, g = (r + g + b) / 6 + 64 from its top view pixel (render_top), so
// the map still reads, between 64 and 191 and never red.
#pragma once

#include <cstdint>
#include <vector>

#include "render/render.h"

namespace vxlforge {

void draw_top_compass(image_buffer& picture);
void draw_iso_compass(image_buffer& picture, iso_corner corner);

image_buffer render_difference(const world& w, const std::vector<uint8_t>& differs);

}  // namespace vxlforge
