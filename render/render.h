// Map rendering: turns a world (world/world.h; levels count from the bottom)
// into pictures for people. A world straight from generation and the same
// world read back from its map file give the same pictures. Every function
// takes the world by reference and returns a new image_buffer that the
// caller owns.
//
//   column_height(w, x, y)   highest solid level of the column; -1 for an empty column
//   surface_color(w, x, y)   the colour seen from straight above (see below)
//   render_top(w)            512 x 512 RGB: surface colours with a hillshade
//   render_color(w)          512 x 512 RGB: surface colours as they are, unshaded; empty columns black
//   render_iso(w)            iso_width x iso_height RGB: isometric view from above the (511, 511) corner
//   render_iso(w, corner)    the same from above another corner (iso_corner below)
//   render_height(w)         512 x 512 8-bit grey: the terrain's range of heights, lowest 0, highest 255
//   render_height(w, scale, depth)
//                            512 x 512 grey of 8 or 16 bits, any scale (height_scale below)
//   shrink_picture(p, width, height)
//                            an 8-bit picture scaled down to width x height, each
//                            pixel the mean of the pixels it covers
//
// The height view and the colour view are the pair of pictures that map
// editors exchange: the height of each column and the colour on top of it.
// Grey values, with white = 255 (8 bit) or 65535 (16 bit) and h a column's
// height in levels above the bottom:
//   terrain    min(white, round((h - min) * white / (top - min))), with min the
//              lowest non-empty column and top the height that 99 % of the
//              non-empty columns do not exceed (sorted ascending, the height
//              at place ceil(n * 99 / 100), counting from 1). Towers and their
//              mounds (about 1.2 % of a generated map's columns) and the very
//              highest ground are clipped to white, so the relief of the
//              terrain spreads over the whole grey range. top = min is flat:
//              0 up to min, white above it
//   map_range  round((h - min) * white / (max - min)) over the non-empty
//              columns' min and max height; a flat map (max = min) is 0
//              everywhere, the value of its lowest column
//   absolute   round(h * white / 63), the same fixed scale for every map:
//              level 0 is 0, level 63 white (8 bit: 32 -> 130; 16 bit: 1 -> 1040)
// Rounding is half up, in integers. An empty column is 0 in both scales.
//
// Pixel (x, y) of the top, colour and height views is column (x, y): x to the right,
// y downwards. The iso view is the top view turned 45 degrees clockwise and
// seen from above at the column (511, 511) corner, so column (0, 0) is at the
// top of the picture; each voxel is a 4 x 4 pixel hexagon with its top face,
// its +y face (left) and its +x face (right) at three brightnesses. From
// another corner the world is first turned in quarter turns (never
// mirrored) so that the chosen corner is nearest: from (0, 0) the picture is
// the default one turned half a turn, column (511, 511) at the top; from
// (511, 0) column (0, 511) is at the top, from (0, 511) column (511, 0). It draws
// the voxels a map file stores (stored_levels, world/surface.h).
// Magnification happens when the picture is written (png_writer.h).
//
// Colour 0 means "no colour" (world.h). A read world gives voxels without a
// stored colour their column's colour (vxl_reader.h), a generated world gives
// every solid voxel its own; both agree on every voxel the file stores.
#pragma once

#include <cstdint>
#include <vector>

#include "world/world.h"

namespace vxlforge {

struct image_buffer {
  int width = 0;                // pixels per row
  int height = 0;               // rows
  int channels = 0;             // 1 = grey, 3 = RGB
  std::vector<uint8_t> pixels;  // width * height * channels samples, top row first
  int depth = 8;                // bits per sample: 8 (one byte) or 16 (two bytes, high byte first, as in PNG)
};

enum class height_scale {
  terrain,    // the map's lowest column 0, the top of its terrain (99 % of the columns) white
  map_range,  // the map's lowest column 0, its highest white
  absolute,   // level h -> round(h * white / 63) for every map
};

// The corner of the map that the iso view is seen from, in column
// coordinates: each of x and y is 0 or world_size - 1.
struct iso_corner {
  int x = world_size - 1;
  int y = world_size - 1;
};

constexpr int iso_width = 2048;   // 4 pixels per step of x - y, for -511..511, plus the sprite
constexpr int iso_height = 1152;  // 1 pixel per step of x + y, 2 per level, plus the sprite

int column_height(const world& w, int x, int y);

// The first non-zero colour from the column's highest solid voxel down (for
// a read world: the top voxel's stored colour, else the first stored colour
// below it); a solid column with no colour at all is mid grey, an empty
// column black.
packed_color surface_color(const world& w, int x, int y);

image_buffer render_top(const world& w);
image_buffer render_color(const world& w);
image_buffer render_iso(const world& w);
image_buffer render_iso(const world& w, iso_corner corner);
image_buffer render_height(const world& w);
// depth is 8 or 16.
image_buffer render_height(const world& w, height_scale scale, int depth);
// 8-bit pictures only; width and height at most the picture's own.
image_buffer shrink_picture(const image_buffer& picture, int width, int height);

}  // namespace vxlforge
