// Renderers, the map summary and the PNG writer on small hand-built maps.
#include "render/inspect.h"
#include "render/png_writer.h"
#include "render/render.h"
#include "towers/detail/placement_parts.h"
#include "vxl/vxl_reader.h"
#include "vxl/vxl_writer.h"
#include "tests/png_read.h"
#include "tests/test_support.h"
#include "world/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>

using namespace vxlforge;

namespace {

constexpr packed_color green = 0x8000c000u;  // r 0, g 192, b 0
constexpr packed_color red = 0x80c00000u;    // r 192, g 0, b 0
constexpr packed_color blue = 0x800000c0u;   // r 0, g 0, b 192
constexpr packed_color mid = 0x80808080u;    // r g b 128: room to brighten and darken

// Column (x, y) solid from the bottom up to level h, coloured `color`
// throughout, as terrain is.
void set_column(world& w, int x, int y, int h, packed_color color) {
  w.solid[column_index(x, y)] = h < 0 ? 0 : h == 63 ? ~uint64_t(0) : (uint64_t(2) << h) - 1;
  set_column_color(w, x, y, color);
}

world flat_world(int h, packed_color color) {
  world w = make_world();
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) set_column(w, x, y, h, color);
  return w;
}

// A tower: columns [x0, x0 + 3) x [y0, y0 + 3) raised to level h and
// coloured from its top down to the ground it stands on.
void add_tower(world& w, int x0, int y0, int h, packed_color color) {
  for (int x = x0; x < x0 + 3; ++x)
    for (int y = y0; y < y0 + 3; ++y)
      for (int z = column_height(w, x, y); z <= h; ++z) set_voxel(w, x, y, z, color);
}

struct rgb {
  int r, g, b;
};

rgb pixel(const image_buffer& picture, int px, int py) {
  const uint8_t* p = &picture.pixels[(size_t(py) * size_t(picture.width) + size_t(px)) * 3];
  return {p[0], p[1], p[2]};
}

}  // namespace

TEST(render, column_height_and_surface_color) {
  world w = make_world();
  set_column(w, 1, 0, 10, red);
  set_column(w, 2, 0, 0, blue);   // only the bottom level
  set_column(w, 3, 0, 20, green);
  set_voxel_color(w, 3, 0, 20, 0);  // top voxel without a colour...
  set_voxel_color(w, 3, 0, 13, blue);
  set_voxel_color(w, 3, 0, 19, red);  // ...takes the first colour below it
  set_column(w, 4, 0, 30, 0);     // no colour anywhere
  set_column(w, 5, 0, 63, green);

  EXPECT_EQ(column_height(w, 0, 0), -1);
  EXPECT_EQ(column_height(w, 1, 0), 10);
  EXPECT_EQ(column_height(w, 2, 0), 0);
  EXPECT_EQ(column_height(w, 5, 0), 63);
  EXPECT_EQ(surface_color(w, 1, 0), red);
  EXPECT_EQ(surface_color(w, 2, 0), blue);
  EXPECT_EQ(surface_color(w, 3, 0), red);
  EXPECT_EQ(surface_color(w, 4, 0), 0x80808080u);
  EXPECT_EQ(surface_color(w, 0, 0), 0x80000000u);

  // The band shows on the surface of a world that carries it.
  world banded = flat_world(band_level, mid);
  banded.band = true;
  EXPECT_EQ(surface_color(banded, 226, 9), band_color_even);
  EXPECT_EQ(surface_color(banded, 225, 9), mid);
}

// The iso view draws the levels a map file stores: solid with an open side
// inside the grid, plus the top level; the world's edges open nothing.
TEST(render, iso_view_draws_the_stored_levels) {
  world w = flat_world(5, mid);
  set_column(w, 10, 10, 8, mid);          // three levels above its neighbours
  set_column(w, 20, 20, 63, mid);         // a full column among low ones
  set_column(w, 30, 30, 63, mid);
  for (auto [x, y] : {std::pair{29, 30}, {31, 30}, {30, 29}, {30, 31}}) set_column(w, x, y, 63, mid);
  EXPECT_EQ(stored_levels(w, 50, 50), uint64_t(1) << 5);
  EXPECT_EQ(stored_levels(w, 0, 0), uint64_t(1) << 5) << "the corner column, its edges closed";
  EXPECT_EQ(stored_levels(w, 10, 10), uint64_t(0x7) << 6);
  EXPECT_EQ(stored_levels(w, 20, 20), ~uint64_t(0) << 6);
  EXPECT_EQ(stored_levels(w, 30, 30), uint64_t(1) << 63) << "hidden but for the sky";
}

TEST(render, top_view_colours_and_hillshade) {
  world w = flat_world(10, mid);
  add_tower(w, 200, 300, 40, red);
  image_buffer top = render_top(w);
  ASSERT_EQ(top.width, 512);
  ASSERT_EQ(top.height, 512);
  ASSERT_EQ(top.channels, 3);

  // Flat ground far from the tower: exactly its colour.
  rgb flat = pixel(top, 50, 60);
  EXPECT_EQ(flat.r, 128);
  EXPECT_EQ(flat.g, 128);
  EXPECT_EQ(flat.b, 128);
  // Pixel (x, y) is column (x, y): the tower's corner facing the light is its
  // colour brightened, its middle exactly its colour.
  rgb lit = pixel(top, 200, 300);
  EXPECT_GT(lit.r, 192);
  EXPECT_EQ(lit.g, 0);
  rgb middle = pixel(top, 201, 301);
  EXPECT_EQ(middle.r, 192);
  EXPECT_EQ(middle.g, 0);
  // Just past the tower, away from the light, the ground is darker, and a few
  // columns further on it still lies in the tower's shadow.
  rgb past = pixel(top, 203, 303);
  EXPECT_LT(past.r, 128);
  EXPECT_EQ(past.r, past.b);
  rgb shadow = pixel(top, 208, 308);
  EXPECT_LT(shadow.r, 128);
  // The transposed column is flat ground: x and y are not swapped.
  EXPECT_EQ(pixel(top, 300, 200).r, 128);
}

// Grey sample (x, 7) of a height picture of either depth.
int grey_at(const image_buffer& picture, int x) {
  size_t i = size_t(7 * 512 + x);
  return picture.depth == 16 ? picture.pixels[2 * i] << 8 | picture.pixels[2 * i + 1] : picture.pixels[i];
}

// Expected grey values are worked out by hand: round half up of the exact
// quotient.
TEST(render, height_view_scales) {
  struct column {
    int h;                  // -1: empty
    int range8, range16;    // map_range at 8 and 16 bits
    int absolute8, absolute16;
  };
  // Heights 10 to 40: the map's own range spreads 30 levels over 0..white.
  const column ranged[] = {
      {10, 0, 0, 40, 10402},          // 2550 / 63 = 40.48; 655350 / 63 = 10402.4
      {25, 128, 32768, 101, 26006},   // 15 * 255 / 30 = 127.5 and 32767.5 round up
      {26, 136, 34952, 105, 27046},   // 16 * 255 / 30 = 136; 16 * 65535 / 30 = 34952
      {40, 255, 65535, 162, 41610},   // 10200 / 63 = 161.9; 2621400 / 63 = 41609.5
      {-1, 0, 0, 0, 0},
  };
  // Heights 0 to 63: both scales are the same.
  const column full[] = {
      {0, 0, 0, 0, 0}, {1, 4, 1040, 4, 1040}, {32, 130, 33288, 130, 33288},
      {62, 251, 64495, 251, 64495}, {63, 255, 65535, 255, 65535}, {-1, 0, 0, 0, 0},
  };
  for (const auto& cases : {std::vector<column>(std::begin(ranged), std::end(ranged)),
                            std::vector<column>(std::begin(full), std::end(full))}) {
    world w = make_world();
    for (size_t x = 0; x < cases.size(); ++x) set_column(w, int(x), 7, cases[x].h, mid);
    image_buffer range8 = render_height(w), range16 = render_height(w, height_scale::map_range, 16);
    image_buffer absolute8 = render_height(w, height_scale::absolute, 8);
    image_buffer absolute16 = render_height(w, height_scale::absolute, 16);
    for (const image_buffer* picture : {&range8, &range16, &absolute8, &absolute16}) {
      ASSERT_EQ(picture->width, 512);
      ASSERT_EQ(picture->height, 512);
      ASSERT_EQ(picture->channels, 1);
      ASSERT_EQ(picture->pixels.size(), size_t(512 * 512 * picture->depth / 8));
    }
    EXPECT_EQ(range16.depth, 16);
    EXPECT_EQ(absolute8.depth, 8);
    for (size_t x = 0; x < cases.size(); ++x) {
      SCOPED_TRACE("height " + std::to_string(cases[x].h));
      EXPECT_EQ(grey_at(range8, int(x)), cases[x].range8);
      EXPECT_EQ(grey_at(range16, int(x)), cases[x].range16);
      EXPECT_EQ(grey_at(absolute8, int(x)), cases[x].absolute8);
      EXPECT_EQ(grey_at(absolute16, int(x)), cases[x].absolute16);
    }
    EXPECT_EQ(range8.pixels[7 + 2 * 512], 0) << "pixel (7, 2) is a different, empty column";
  }

  // A flat map has no range: every column is 0 in the map's own scale, and
  // at its level in the absolute one.
  world flat = flat_world(7, mid);
  image_buffer flat_range = render_height(flat), flat_absolute = render_height(flat, height_scale::absolute, 8);
  EXPECT_TRUE(std::all_of(flat_range.pixels.begin(), flat_range.pixels.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(flat_absolute.pixels.begin(), flat_absolute.pixels.end(), [](uint8_t v) { return v == 28; }));
  // An empty world is black.
  image_buffer none = render_height(make_world(), height_scale::map_range, 16);
  EXPECT_TRUE(std::all_of(none.pixels.begin(), none.pixels.end(), [](uint8_t v) { return v == 0; }));
}

// Each pixel of a shrunk picture is the mean of the pixels it covers,
// rounded half up: whole blocks when the sizes divide, the rows and columns
// from x * width / new_width up to (x + 1) * width / new_width when they do
// not.
TEST(render, shrink_picture_averages_the_pixels_it_covers) {
  image_buffer picture;
  picture.width = 3;
  picture.height = 2;
  picture.channels = 3;
  // Red channel by pixel: row 0 = 10 20 31, row 1 = 40 50 60; green 0, blue 255.
  const uint8_t red[6] = {10, 20, 31, 40, 50, 60};
  for (int i = 0; i < 6; ++i) picture.pixels.insert(picture.pixels.end(), {red[i], 0, 255});
  image_buffer half = shrink_picture(picture, 2, 1);
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  ASSERT_EQ(half.pixels.size(), 6u);
  EXPECT_EQ(half.pixels[0], 25);  // (10 + 40) / 2
  EXPECT_EQ(half.pixels[3], 40);  // (20 + 31 + 50 + 60) / 4 = 40.25
  EXPECT_EQ(half.pixels[1], 0);
  EXPECT_EQ(half.pixels[5], 255);
  image_buffer one = shrink_picture(picture, 1, 1);
  EXPECT_EQ(one.pixels[0], 35);  // 211 / 6 = 35.2
  image_buffer same = shrink_picture(picture, 3, 2);
  EXPECT_TRUE(same.pixels == picture.pixels);
}

// Each pixel of the colour view is the column's top voxel colour exactly,
// however the ground around it lies; empty columns are black.
TEST(render, color_view_is_the_top_voxel_colours) {
  world w = make_world();
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y)
      if ((x + y) % 97 != 0) set_column(w, x, y, (x * 5 + y * 11) % 40, make_color(x / 2, y / 2, (x ^ y) & 255));
  add_tower(w, 200, 300, 50, red);
  set_voxel_color(w, 10, 20, column_height(w, 10, 20), blue);  // a top colour of its own
  image_buffer color = render_color(w);
  ASSERT_EQ(color.width, 512);
  ASSERT_EQ(color.height, 512);
  ASSERT_EQ(color.channels, 3);
  for (int y = 0; y < world_size; ++y) {
    for (int x = 0; x < world_size; ++x) {
      int top = column_height(w, x, y);
      packed_color expected = top < 0 ? 0 : voxel_color(w, x, y, top);
      rgb got = pixel(color, x, y);
      ASSERT_EQ(got.r, int(expected >> 16 & 0xff)) << "column (" << x << ", " << y << ")";
      ASSERT_EQ(got.g, int(expected >> 8 & 0xff)) << "column (" << x << ", " << y << ")";
      ASSERT_EQ(got.b, int(expected & 0xff)) << "column (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(pixel(color, 10, 20).b, 192);
  EXPECT_EQ(pixel(color, 201, 301).r, 192) << "the tower top, unshaded";
  EXPECT_EQ(pixel(color, 0, 0).r + pixel(color, 0, 0).g + pixel(color, 0, 0).b, 0) << "empty column (0, 0)";
}

TEST(render, iso_view_draws_towers_over_the_ground_behind_them) {
  world w = flat_world(5, green);
  image_buffer ground = render_iso(w);
  ASSERT_EQ(ground.width, iso_width);
  ASSERT_EQ(ground.height, iso_height);
  ASSERT_EQ(ground.channels, 3);

  // The far corner of the map, column (0, 0), is at the top middle; the
  // pixels above it and the picture's corners are background.
  rgb far_corner = pixel(ground, 1024, 128 - 10 - 1);
  EXPECT_EQ(far_corner.g, 192);
  EXPECT_EQ(far_corner.r, 0);
  rgb sky = pixel(ground, 1024, 20);
  EXPECT_NE(sky.g, 192);
  EXPECT_NE(pixel(ground, 0, 0).g, 192);

  // Pixel (1024, 668): ground seen far behind the tower's upper part.
  rgb behind = pixel(ground, 1024, 668);
  EXPECT_EQ(behind.g, 192);
  EXPECT_EQ(behind.r, 0);

  add_tower(w, 299, 299, 40, red);  // columns 299..301, the middle one at (300, 300)
  add_tower(w, 309, 309, 30, blue);
  image_buffer towers = render_iso(w);
  rgb tower = pixel(towers, 1024, 668);
  EXPECT_GT(tower.r, 0) << "the tall tower covers the ground behind it";
  EXPECT_EQ(tower.g, 0);
  // The nearer, lower tower hides the tall one where they overlap.
  rgb nearer = pixel(towers, 1024, 708);
  EXPECT_GT(nearer.b, 0);
  EXPECT_EQ(nearer.r, 0);
  // Side faces are darker than top faces.
  rgb top_face = pixel(towers, 1024, 600 - 80 + 128 - 1);
  rgb side_face = pixel(towers, 1024, 668);
  EXPECT_EQ(top_face.r, 192);
  EXPECT_LT(side_face.r, top_face.r);
}

TEST(render, iso_view_shows_the_cut_edge_of_the_near_sides) {
  world w = flat_world(20, green);
  image_buffer picture = render_iso(w);
  // Below the near corner (511, 511) the file stores no colours, but the
  // map's cut edge is drawn solid down to the bottom level.
  int cx = 2 * (511 - 511) + 1024, cy_bottom = 1022 - 0 + 128;
  rgb edge = pixel(picture, cx, cy_bottom);
  EXPECT_GT(edge.g, 0);
  EXPECT_EQ(edge.r, 0);
  EXPECT_LT(edge.g, 192);
}

// The cut edge runs the whole length of both near sides, not only at the
// corner: the bottom voxel of an edge column far from (511, 511) shows its
// outward face in the darkened fill, on the x = 511 side (its +x face, to the
// right of its point) and on the y = 511 side (its +y face, to the left).
TEST(render, iso_view_shows_the_cut_edge_along_both_near_sides) {
  world w = flat_world(20, green);
  image_buffer picture = render_iso(w);
  struct edge_pixel {
    int x, y;  // the edge column
    int dx;    // the face's pixel beside the voxel's point
  };
  for (edge_pixel e : {edge_pixel{511, 200, 0}, edge_pixel{200, 511, -1}}) {
    int cx = 2 * (e.x - e.y) + iso_width / 2, cy = (e.x + e.y) - 0 + 128;
    rgb edge = pixel(picture, cx + e.dx, cy);
    EXPECT_GT(edge.g, 0) << "column (" << e.x << ", " << e.y << ")";
    EXPECT_LT(edge.g, 192) << "column (" << e.x << ", " << e.y << ")";
    EXPECT_EQ(edge.r, 0) << "column (" << e.x << ", " << e.y << ")";
  }
}

// A bright column that faces the light saturates at 255 rather than
// wrapping round to a dark value: 240 brightened by 336/256 is 315.
TEST(render, hillshade_saturates_at_white) {
  constexpr packed_color bright = 0x80f0f0f0u;  // r g b 240
  world w = flat_world(10, bright);
  set_column(w, 100, 100, 14, bright);  // four levels above its up-left neighbour
  rgb lit = pixel(render_top(w), 100, 100);
  EXPECT_EQ(lit.r, 255);
  EXPECT_EQ(lit.g, 255);
  EXPECT_EQ(lit.b, 255);
}

// A world drawn directly and the same world read back from its map file give
// the same pictures: the renderers use only what the file keeps. The world
// has what generation makes: terrain coloured on every level, towers with
// their own colours (overrides), a hollow, a near-edge cliff and the band.
TEST(render, a_world_and_its_map_file_give_the_same_pictures) {
  world w = make_world();
  for (int x = 0; x < world_size; ++x)
    for (int y = 0; y < world_size; ++y) set_column(w, x, y, 3 + (x * 7 + y * 3) % 11, make_color(x / 2, y / 2, 90));
  add_tower(w, 240, 100, 62, red);        // reaches the band level
  add_tower(w, 509, 300, 40, blue);       // on the near edge
  add_tower(w, 100, 509, 63, green);      // up to the top level
  for (int z = 20; z < 30; ++z) set_voxel(w, 510, 301, z, 0);  // a cave in the edge tower
  set_voxel_color(w, 50, 60, 2, mid);     // a hidden voxel's own colour
  w.band = true;
  std::vector<uint8_t> file = encode_map(w);
  vxl_map map;
  std::string error;
  ASSERT_TRUE(read_vxl(file.data(), file.size(), map, error)) << error;
  using renderer = image_buffer (*)(const world&);
  const renderer renderers[] = {render_top, render_color, render_iso, render_height};  // render_height: its default
  for (renderer render : renderers) {
    image_buffer direct = render(w), read = render(map.voxels);
    ASSERT_EQ(direct.pixels.size(), read.pixels.size());
    size_t first = std::mismatch(direct.pixels.begin(), direct.pixels.end(), read.pixels.begin()).first -
                   direct.pixels.begin();
    EXPECT_EQ(first, direct.pixels.size()) << "first differing byte of a " << direct.width << " x " << direct.height
                                            << " picture";
  }
  EXPECT_EQ(surface_color(map.voxels, 241, 101), band_color_odd) << "the band on the tower top";
}

TEST(render, summary_counts_heights_and_colours) {
  world w = make_world();
  set_column(w, 0, 0, 10, red);
  set_column(w, 5, 9, 20, blue);
  set_column(w, 511, 511, 3, red);
  map_summary summary = summarize_map(w, vxl_stats{7, 9});
  EXPECT_EQ(summary.span_count, 7u);
  EXPECT_EQ(summary.color_word_count, 9u);
  EXPECT_EQ(summary.solid_voxel_count, 11u + 21u + 4u);
  EXPECT_EQ(summary.empty_column_count, column_count - 3);
  EXPECT_EQ(summary.min_height, 3);
  EXPECT_EQ(summary.max_height, 20);
  EXPECT_DOUBLE_EQ(summary.mean_height, 11.0);
  EXPECT_EQ(summary.distinct_surface_colors, 2);
  std::string text = format_summary(summary);
  EXPECT_NE(text.find("surface height:  3 to 20, mean 11.00"), std::string::npos) << text;
  EXPECT_NE(text.find("(262141 empty)"), std::string::npos) << text;
  EXPECT_EQ(format_summary_json(summary),
            "{\"columns\":262144,\"empty_columns\":262141,\"spans\":7,\"color_words\":9,\"solid_voxels\":36,"
            "\"height_min\":3,\"height_max\":20,\"height_mean\":11.00,\"surface_colors\":2}\n");

  map_summary none = summarize_map(make_world(), vxl_stats{});
  EXPECT_EQ(none.min_height, -1);
  EXPECT_EQ(none.distinct_surface_colors, 0);
  EXPECT_NE(format_summary(none).find("every column is empty"), std::string::npos);
  EXPECT_EQ(format_summary_json(none),
            "{\"columns\":262144,\"empty_columns\":262144,\"spans\":0,\"color_words\":0,\"solid_voxels\":0,"
            "\"height_min\":null,\"height_max\":null,\"height_mean\":null,\"surface_colors\":0}\n");
}

TEST(png_writer, round_trip_with_magnification) {
  test_support::scratch_dir scratch("png_writer");
  std::filesystem::path dir = scratch.path();
  image_buffer rgb_picture{3, 2, 3, {}};
  for (int i = 0; i < 18; ++i) rgb_picture.pixels.push_back(uint8_t(i * 13));
  image_buffer grey_picture{2, 2, 1, {0, 85, 170, 255}};
  // 16-bit samples 0x0102, 0xfffe, 0x8000, 0x00ff: high byte first, so a
  // swapped pair reads back as another value.
  image_buffer deep_picture{2, 2, 1, {0x01, 0x02, 0xff, 0xfe, 0x80, 0x00, 0x00, 0xff}, 16};
  for (int scale : {1, 3}) {
    for (const image_buffer* source : {&rgb_picture, &grey_picture, &deep_picture}) {
      std::filesystem::path out = dir / "out.png";
      std::string error;
      ASSERT_TRUE(write_png_file(out.c_str(), *source, scale, error)) << error;
      image_buffer back;
      ASSERT_TRUE(test_support::read_png_samples(out.c_str(), back));
      ASSERT_EQ(back.width, source->width * scale);
      ASSERT_EQ(back.height, source->height * scale);
      ASSERT_EQ(back.channels, source->channels);
      ASSERT_EQ(back.depth, source->depth);
      const size_t size = size_t(back.channels * back.depth / 8);  // bytes per pixel
      for (int y = 0; y < back.height; ++y)
        for (int x = 0; x < back.width; ++x)
          for (size_t c = 0; c < size; ++c)
            ASSERT_EQ(back.pixels[(size_t(y) * back.width + x) * size + c],
                      source->pixels[(size_t(y / scale) * source->width + x / scale) * size + c])
                << "pixel (" << x << ", " << y << ") byte " << c << " scale " << scale << " depth " << source->depth;
    }
  }
  // Nothing but the picture is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(png_writer, failures_leave_nothing_behind) {
  test_support::scratch_dir scratch("png_writer");
  std::filesystem::path dir = scratch.path();
  image_buffer picture{1, 1, 3, {1, 2, 3}};
  std::string error;
  std::filesystem::path missing = dir / "no_such_dir" / "out.png";
  EXPECT_FALSE(write_png_file(missing.c_str(), picture, 1, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  // A directory standing at the path cannot be replaced: the rename fails and
  // the temporary file is removed again.
  std::filesystem::create_directory(dir / "taken.png");
  EXPECT_FALSE(write_png_file((dir / "taken.png").c_str(), picture, 1, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.png"));

  for (int scale : {0, max_png_scale + 1}) {
    EXPECT_FALSE(write_png_file((dir / "scale.png").c_str(), picture, scale, error)) << scale;
    EXPECT_EQ(error, "scale out of range");
  }
  image_buffer broken{2, 2, 3, {1, 2, 3}};
  EXPECT_FALSE(write_png_file((dir / "broken.png").c_str(), broken, 1, error));
  image_buffer short_deep{1, 1, 1, {7}, 16};  // a 16-bit sample needs two bytes
  EXPECT_FALSE(write_png_file((dir / "broken.png").c_str(), short_deep, 1, error));
  image_buffer odd_depth{1, 1, 1, {7}, 4};
  EXPECT_FALSE(write_png_file((dir / "broken.png").c_str(), odd_depth, 1, error));
  EXPECT_EQ(error, "picture has no pixels or an unknown layout");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
      << "only the directory taken.png remains";
}
