#include "render/render.h"

#include <algorithm>
#include <bit>

#include "world/surface.h"

namespace vxlforge {

constexpr packed_color grey_color = 0x80808080u;        // solid column with no colour
constexpr packed_color background_color = 0x8020242cu;  // iso view: sky around the map

int column_height(const world& w, int x, int y) {
  return highest_level(w.solid[column_index(x, y)]);
}

packed_color surface_color(const world& w, int x, int y) {
  int top = column_height(w, x, y);
  if (top < 0) return 0x80000000u;
  uint64_t solid = w.solid[column_index(x, y)];
  for (int z = top; z >= 0; --z) {
    if ((solid >> z & 1u) == 0) continue;
    packed_color color = voxel_color(w, x, y, z);
    if (color != 0) return color;
  }
  return grey_color;
}

// Multiplies each channel by shade / 256, saturating at 255.
static void put_shaded(uint8_t* pixel, packed_color color, int shade) {
  const int channels[3] = {int(color >> 16 & 0xff), int(color >> 8 & 0xff), int(color & 0xff)};
  for (int i = 0; i < 3; ++i) pixel[i] = uint8_t(std::min(255, channels[i] * shade / 256));
}

// A black picture; depth 16 takes two bytes per sample.
static image_buffer make_image(int width, int height, int channels, int depth = 8) {
  image_buffer picture;
  picture.width = width;
  picture.height = height;
  picture.channels = channels;
  picture.depth = depth;
  picture.pixels.assign(size_t(width) * size_t(height) * size_t(channels) * size_t(depth / 8), 0);
  return picture;
}

// Heights of every column, indexed [y * 512 + x] like the pixels.
static std::vector<int> column_heights(const world& w) {
  std::vector<int> heights(column_count);
  for (int y = 0; y < world_size; ++y)
    for (int x = 0; x < world_size; ++x) heights[y * world_size + x] = column_height(w, x, y);
  return heights;
}

// Brightness of a top-view pixel in 1/256 steps, with the light coming from
// up-left (the -x, -y corner). A column higher than its up-left neighbour
// faces the light and is brighter, a lower one faces away and is darker; the
// step is capped so cliffs and tower walls give an edge, not a glare. A
// column lying in the shadow of a taller one up-left of it (the sun two
// levels above the horizon per diagonal step) is darker again, which makes
// towers stand out against the terrain.
static int top_shade(const std::vector<int>& heights, int x, int y) {
  int h = heights[y * world_size + x];
  int shade = 256;
  if (x > 0 && y > 0) shade += 20 * std::clamp(h - heights[(y - 1) * world_size + x - 1], -4, 4);
  for (int k = 1; k <= 32 && x - k >= 0 && y - k >= 0; ++k) {
    if (heights[(y - k) * world_size + x - k] > h + 2 * k) {
      shade = shade * 3 / 4;
      break;
    }
  }
  return shade;
}

// Surface colours, hillshaded with the columns' heights when they are
// given, as they are (shade 256) when `heights` is null.
static image_buffer surface_picture(const world& w, const std::vector<int>* heights) {
  image_buffer picture = make_image(world_size, world_size, 3);
  for (int y = 0; y < world_size; ++y)
    for (int x = 0; x < world_size; ++x)
      put_shaded(&picture.pixels[size_t(y * world_size + x) * 3], surface_color(w, x, y),
                 heights != nullptr ? top_shade(*heights, x, y) : 256);
  return picture;
}

image_buffer render_top(const world& w) {
  std::vector<int> heights = column_heights(w);
  return surface_picture(w, &heights);
}

image_buffer render_color(const world& w) { return surface_picture(w, nullptr); }

// Lowest and highest height of the non-empty columns; both -1 when every
// column is empty.
static void height_range(const std::vector<int>& heights, int& lowest, int& highest) {
  lowest = highest = -1;
  for (int h : heights) {
    if (h < 0) continue;
    lowest = lowest < 0 ? h : std::min(lowest, h);
    highest = std::max(highest, h);
  }
}

// value * white / range rounded half up, in integers: at most
// 63 * 65535 * 2 + 63, well inside an int.
static int scaled_grey(int value, int white, int range) {
  return (2 * value * white + range) / (2 * range);
}

static void put_grey(image_buffer& picture, size_t index, int grey) {
  if (picture.depth == 8) {
    picture.pixels[index] = uint8_t(grey);
  } else {
    picture.pixels[2 * index] = uint8_t(grey >> 8);
    picture.pixels[2 * index + 1] = uint8_t(grey & 0xff);
  }
}

// The height that 99 % of the non-empty columns do not exceed: the one at
// place ceil(n * 99 / 100) of their heights sorted ascending, counting from
// 1; -1 when every column is empty.
static int terrain_top(const std::vector<int>& heights) {
  int64_t count[world_depth] = {}, columns = 0;
  for (int h : heights)
    if (h >= 0) ++count[h], ++columns;
  int64_t place = (columns * 99 + 99) / 100, seen = 0;
  for (int h = 0; h < world_depth; ++h)
    if ((seen += count[h]) >= place && columns > 0) return h;
  return -1;
}

image_buffer render_height(const world& w, height_scale scale, int depth) {
  image_buffer picture = make_image(world_size, world_size, 1, depth);
  const int white = depth == 16 ? 65535 : 255;
  std::vector<int> heights = column_heights(w);
  int lowest = 0, highest = world_depth - 1;
  if (scale != height_scale::absolute) height_range(heights, lowest, highest);
  if (scale == height_scale::terrain) highest = terrain_top(heights);
  // A flat map has no range to spread; every column is its lowest, 0 (and
  // on the terrain scale, everything above it white).
  const int range = std::max(1, highest - lowest);
  for (size_t i = 0; i < heights.size(); ++i)
    if (heights[i] >= 0) put_grey(picture, i, std::min(white, scaled_grey(heights[i] - lowest, white, range)));
  return picture;
}

image_buffer render_height(const world& w) { return render_height(w, height_scale::terrain, 8); }

image_buffer shrink_picture(const image_buffer& picture, int width, int height) {
  image_buffer small = make_image(width, height, picture.channels);
  const int channels = picture.channels;
  for (int y = 0; y < height; ++y) {
    int y_first = y * picture.height / height, y_end = (y + 1) * picture.height / height;
    for (int x = 0; x < width; ++x) {
      int x_first = x * picture.width / width, x_end = (x + 1) * picture.width / width;
      int covered = (y_end - y_first) * (x_end - x_first);
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        for (int sy = y_first; sy < y_end; ++sy)
          for (int sx = x_first; sx < x_end; ++sx) sum += picture.pixels[(size_t(sy) * picture.width + sx) * channels + c];
        small.pixels[(size_t(y) * width + x) * channels + c] = uint8_t((sum + covered / 2) / covered);
      }
    }
  }
  return small;
}

// The 12 pixels of one voxel's hexagon, relative to the point where its top
// face meets its two side faces, with the brightness of the face each one
// belongs to. Neighbours at the same depth share only hexagon edges, so no
// pixel belongs to two of them and the drawing order below is exact.
struct sprite_pixel {
  int dx, dy, shade;
};
static const sprite_pixel voxel_sprite[12] = {
    {-1, -2, 256}, {0, -2, 256}, {-1, -1, 256}, {0, -1, 256},  // top face
    {-2, -1, 224}, {-2, 0, 224}, {-1, 0, 224},  {-1, 1, 224},  // +y face (left)
    {1, -1, 192},  {1, 0, 192},  {0, 0, 192},   {0, 1, 192},   // +x face (right)
};

// (u, v) = the column's place in the turned world (see render_iso), up =
// the voxel's level, counted from the bottom.
static void draw_voxel(image_buffer& picture, int u, int v, int up, packed_color color) {
  int cx = 2 * (u - v) + iso_width / 2;
  int cy = (u + v) - 2 * up + 128;
  for (const sprite_pixel& p : voxel_sprite)
    put_shaded(&picture.pixels[(size_t(cy + p.dy) * iso_width + size_t(cx + p.dx)) * 3], color, p.shade);
}

// The near edges of the map (u = 511 or v = 511) show their side faces, but
// the file stores no colour for voxels whose only open side is the world's
// edge. They are drawn in the nearest drawn colour above them in the
// column, darkened, so the map's cut edge reads as solid ground.
static void column_edge_fill(const world& w, int x, int y, uint64_t drawn, packed_color fill[world_depth]) {
  packed_color current = grey_color;
  for (int z = world_depth - 1; z >= 0; --z) {
    packed_color color = (drawn >> z & 1u) != 0 ? voxel_color(w, x, y, z) : 0;
    if (color != 0) current = color;
    uint32_t r = (current >> 16 & 0xff) * 3 / 4, g = (current >> 8 & 0xff) * 3 / 4, b = (current & 0xff) * 3 / 4;
    fill[z] = make_color(r, g, b);
  }
}

// Draws the column's drawn levels in their colours (a voxel of colour 0 is
// not drawn) and, on the near edges, every other solid level in its fill.
// Column (x, y) of the world stands at (u, v) of the turned one.
static void draw_column(image_buffer& picture, const world& w, int x, int y, int u, int v) {
  bool near_edge = u == world_size - 1 || v == world_size - 1;
  uint64_t solid = w.solid[column_index(x, y)];
  uint64_t drawn = stored_levels(w, x, y);
  packed_color fill[world_depth] = {};
  if (near_edge) column_edge_fill(w, x, y, drawn, fill);
  // Bottom up (lowest bit first): higher voxels cover lower ones.
  for (uint64_t m = near_edge ? solid : solid & drawn; m != 0; m &= m - 1) {
    int z = std::countr_zero(m);
    packed_color color = (drawn >> z & 1u) != 0 ? voxel_color(w, x, y, z) : 0;
    if (color == 0) color = fill[z];
    if (color != 0) draw_voxel(picture, u, v, z, color);
  }
}

// The world column at (u, v) of the world turned so that `corner` is at
// (511, 511): a quarter turn for each step around the corners, never a
// mirror image.
static void turned_column(iso_corner corner, int u, int v, int& x, int& y) {
  const int last = world_size - 1;
  bool far_x = corner.x == 0, far_y = corner.y == 0;
  if (!far_x && !far_y) x = u, y = v;                  // (511, 511)
  else if (far_x && far_y) x = last - u, y = last - v;  // (0, 0): half a turn
  else if (far_y) x = v, y = last - u;                  // (511, 0)
  else x = last - v, y = u;                             // (0, 511)
}

// Painter's order: columns by increasing u + v (away from the viewer first),
// each from the bottom up. A voxel can only cover one that is drawn earlier:
// a voxel drawn later in a further diagonal but lower down is at least five
// rows below, past the 4-row sprite.
image_buffer render_iso(const world& w, iso_corner corner) {
  image_buffer picture = make_image(iso_width, iso_height, 3);
  for (size_t i = 0; i < picture.pixels.size(); i += 3) put_shaded(&picture.pixels[i], background_color, 256);
  for (int s = 0; s <= 2 * (world_size - 1); ++s) {
    int u_first = std::max(0, s - (world_size - 1)), u_last = std::min(world_size - 1, s);
    for (int u = u_first; u <= u_last; ++u) {
      int x = 0, y = 0;
      turned_column(corner, u, s - u, x, y);
      draw_column(picture, w, x, y, u, s - u);
    }
  }
  return picture;
}

image_buffer render_iso(const world& w) { return render_iso(w, iso_corner{}); }

}  // namespace vxlforge
