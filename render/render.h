// Map rendering: turns a world (world/world.h; levels count from the bottom)
// into pictures for people. A world straight from generation and the same
// world read back from its map file give the same pictures. Every function
// takes the world by reference and returns a new image_buffer that the
// caller owns.
//
//   column_height(w, x, y)   highest solid level of the column; -1 for an empty column
//   surface_color(w, x, y)   the colour seen from straight above (see below)
//   drawn_levels(w, x, y)    the levels the iso view draws in their own colour
//   render_top(w)            512 x 512 RGB: surface colours with a hillshade
//   render_iso(w)            iso_width x iso_height RGB: isometric view from above the (511, 511) corner
//   render_height(w)         512 x 512 grey: height * 255 / 63, rounded; empty columns 0
//
// Pixel (x, y) of the top and height views is column (x, y): x to the right,
// y downwards. The iso view is the top view turned 45 degrees clockwise and
// seen from above at the column (511, 511) corner, so column (0, 0) is at the
// top of the picture; each voxel is a 4 x 4 pixel hexagon with its top face,
// its +y face (left) and its +x face (right) at three brightnesses.
// Magnification happens when the picture is written (png_writer.h).
//
// Colour 0 means "no colour" (world.h). A read world gives voxels without a
// stored colour their column's colour (vxl_reader.h), a generated world gives
// every solid voxel its own; both agree on every voxel the file stores.
#pragma once

#include <cstdint>
#include <vector>

#include "world/world.h"

struct image_buffer {
  int width = 0;                // pixels per row
  int height = 0;               // rows
  int channels = 0;             // 1 = grey, 3 = RGB
  std::vector<uint8_t> pixels;  // width * height * channels bytes, top row first
};

constexpr int iso_width = 2048;   // 4 pixels per step of x - y, for -511..511, plus the sprite
constexpr int iso_height = 1152;  // 1 pixel per step of x + y, 2 per level, plus the sprite

int column_height(const world& w, int x, int y);

// The first non-zero colour from the column's highest solid voxel down (for
// a read world: the top voxel's stored colour, else the first stored colour
// below it); a solid column with no colour at all is mid grey, an empty
// column black.
packed_color surface_color(const world& w, int x, int y);

// The voxels a map file stores a colour for: solid with an empty neighbour
// inside the grid (is_surface_voxel, vxl_writer.h), and a solid top level,
// which is open to the sky. Bit z = level z.
uint64_t drawn_levels(const world& w, int x, int y);

image_buffer render_top(const world& w);
image_buffer render_iso(const world& w);
image_buffer render_height(const world& w);
