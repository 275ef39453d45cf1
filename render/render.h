// Map rendering: turns a decoded map (vxl_map, file levels: z = 0 is the top
// of a column, 63 the bottom) into pictures for people. Every function takes
// the map by reference and returns a new image_buffer that the caller owns.
//
//   column_top_level(map, x, y)  file level of the highest solid voxel, 64 if none
//   column_height(map, x, y)     levels above the bottom: 63 - top level; -1 for an empty column
//   surface_color(map, x, y)     the colour seen from straight above (see below)
//   render_top(map)              512 x 512 RGB: surface colours with a hillshade
//   render_iso(map)              iso_width x iso_height RGB: isometric view from above the (511, 511) corner
//   render_height(map)           512 x 512 grey: height * 255 / 63, rounded; empty columns 0
//
// Pixel (x, y) of the top and height views is column (x, y): x to the right,
// y downwards. The iso view is the top view turned 45 degrees clockwise and
// seen from above at the column (511, 511) corner, so column (0, 0) is at the
// top of the picture; each voxel is a 4 x 4 pixel hexagon with its top face,
// its +y face (left) and its +x face (right) at three brightnesses.
// Magnification happens when the picture is written (png_writer.h).
#pragma once

#include <cstdint>
#include <vector>

#include "mapfile/vxl_reader.h"

struct image_buffer {
  int width = 0;                // pixels per row
  int height = 0;               // rows
  int channels = 0;             // 1 = grey, 3 = RGB
  std::vector<uint8_t> pixels;  // width * height * channels bytes, top row first
};

constexpr int iso_width = 2048;   // 4 pixels per step of x - y, for -511..511, plus the sprite
constexpr int iso_height = 1152;  // 1 pixel per step of x + y, 2 per level, plus the sprite

int column_top_level(const vxl_map& map, int x, int y);
int column_height(const vxl_map& map, int x, int y);

// Colour of the column's highest solid voxel. A voxel with no stored colour
// (a hidden one) takes the first stored colour below it in the column; a
// column with no stored colour at all is mid grey, an empty column black.
packed_color surface_color(const vxl_map& map, int x, int y);

image_buffer render_top(const vxl_map& map);
image_buffer render_iso(const vxl_map& map);
image_buffer render_height(const vxl_map& map);
