/*
 * Builds a compass as a list of pixel positions, then paints it into a corner of an existing
 * picture. The axis lines and letters are gathered into one vector before anything is drawn,
 * because the rim pass has to finish for every mark before the white pass starts. A separate
 * function repaints a top view to show which columns differ.
 */
#include "render/marks.h"

namespace vxlforge {

namespace {

struct point {
  int x, y;
};

// The letters, 5 x 5, one row per string, '#' marked.
const char letter_x[5][6] = {"#...#", ".#.#.", "..#..", ".#.#.", "#...#"};
const char letter_y[5][6] = {"#...#", ".#.#.", "..#..", "..#..", "..#.."};

void add_letter(std::vector<point>& marks, const char (&letter)[5][6], point top_left) {
  for (int row = 0; row < 5; ++row)
    for (int column = 0; column < 5; ++column)
      if (letter[row][column] == '#') marks.push_back({top_left.x + column, top_left.y + row});
}

void put_rgb(image_buffer& picture, point p, uint8_t value) {
  if (p.x < 0 || p.y < 0 || p.x >= picture.width || p.y >= picture.height) return;
  // The bounds test has to come first: a negative coordinate cast to size_t would become a huge
  // index.
  uint8_t* pixel = &picture.pixels[(size_t(p.y) * size_t(picture.width) + size_t(p.x)) * 3];
  pixel[0] = pixel[1] = pixel[2] = value;
}

// The rim first, then the marks over it, so a rim never covers a mark.
void draw_marks(image_buffer& picture, const std::vector<point>& marks) {
  for (point p : marks)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) put_rgb(picture, {p.x + dx, p.y + dy}, 0);
  for (point p : marks) put_rgb(picture, p, 255);
}

bool holds_corner(const image_buffer& picture, int width, int height) {
  // put_rgb steps three one-byte samples per pixel, so grey and 16-bit pictures are refused along
  // with small ones.
  return picture.channels == 3 && picture.depth == 8 && picture.width >= width && picture.height >= height;
}

// Screen direction of the world's x and y axes in the iso view from `corner`.
void iso_directions(iso_corner corner, point& x_axis, point& y_axis) {
  // Must agree with turned_column and draw_voxel in render.cpp, where a step in u moves (+2, +1)
  // on screen and a step in v (-2, +1). From (511, 0), x = v and y = 511 - u, giving x (-2, 1) and
  // y (-2, -1).
  bool far_x = corner.x == 0, far_y = corner.y == 0;
  if (!far_x && !far_y) x_axis = {2, 1}, y_axis = {-2, 1};
  else if (far_x && far_y) x_axis = {-2, -1}, y_axis = {2, -1};
  else if (far_y) x_axis = {-2, 1}, y_axis = {-2, -1};
  else x_axis = {2, -1}, y_axis = {2, 1};
}

void add_iso_axis(std::vector<point>& marks, point direction, const char (&letter)[5][6]) {
  const point origin = {24, 16};
  for (int t = 0; t <= 16; ++t) marks.push_back({origin.x + t * direction.x / 2, origin.y + (t / 2) * direction.y});
  // Centres the letter four pixels across past the line's end: for direction (2, 1) the line stops
  // at (40, 24) and the letter's centre is (44, 26).
  add_letter(marks, letter, {origin.x + 20 * direction.x / 2 - 2, origin.y + 10 * direction.y - 2});
}

}  // namespace

void draw_top_compass(image_buffer& picture) {
  if (!holds_corner(picture, 32, 32)) return;
  std::vector<point> marks;
  for (int t = 0; t <= 18; ++t) marks.push_back({4 + t, 4}), marks.push_back({4, 4 + t});
  add_letter(marks, letter_x, {25, 2});
  add_letter(marks, letter_y, {2, 25});
  draw_marks(picture, marks);
}

void draw_iso_compass(image_buffer& picture, iso_corner corner) {
  if (!holds_corner(picture, 48, 32)) return;
  point x_axis{}, y_axis{};
  iso_directions(corner, x_axis, y_axis);
  std::vector<point> marks;
  add_iso_axis(marks, x_axis, letter_x);
  add_iso_axis(marks, y_axis, letter_y);
  draw_marks(picture, marks);
}

image_buffer render_difference(const world& w, const std::vector<uint8_t>& differs) {
  image_buffer picture = render_top(w);
  for (size_t i = 0; i < size_t(column_count); ++i) {
    uint8_t* pixel = &picture.pixels[i * 3];
    // Columns past the end of a short `differs` count as equal.
    if (i < differs.size() && differs[i] != 0) {
      pixel[0] = 255, pixel[1] = 0, pixel[2] = 0;
      continue;
    }
    // Half the mean plus 64: (200, 100, 60) gives 360 / 6 + 64 = 124.
    uint8_t grey = uint8_t((pixel[0] + pixel[1] + pixel[2]) / 6 + 64);
    pixel[0] = pixel[1] = pixel[2] = grey;
  }
  return picture;
}

}  // namespace vxlforge
