// What the page makes from a decoded map (vxl_decode.js): the colours seen
// on columns and voxels, the faces-only mesh and the tower list.
//
//   vxl_column_top(map, c)        highest solid level of column c, -1 when empty
//   vxl_surface_color(map, c)     0xRRGGBB seen from straight above: the first
//                                 non-zero stored colour from the top down;
//                                 mid grey for a solid column without one,
//                                 black for an empty column (the colour view
//                                 of `vxlview png --view color`)
//   vxl_voxel_color(map, c, z)    0xRRGGBB a face of solid voxel z shows
//   vxl_is_solid(map, c, z)       whether level z of column c is solid
//   vxl_build_faces(map, kind)    the faces-only mesh: { faces, count }; kind
//                                 'full' (default), 'surface' (every column
//                                 filled from the floor to its top) or 'top'
//                                 (each column's top voxel alone)
//   vxl_count_faces(map, kind)    how many faces that mesh has, without building it
//   vxl_face_limit                the most faces the page draws (8 million)
//   vxl_find_towers(map)          the towers: [{ index, name, color, x, y, top_level }],
//                                 index 0..6 in placement order (shown as 1..7)
//
// Column c = y * 512 + x and levels from the bottom, as in the decoded map.
//
// The mesh has one face wherever a solid voxel meets air: the top of a
// column's highest voxel, the sides towards lower neighbours, the faces of
// overhangs, and the walls of the map's four edges (outside the grid is
// air). There is no face between two solid voxels and none against the
// floor below level 0. Each face is two 32-bit words in `faces`:
//   word 0: x | y << 9 | z << 18 | direction << 24
//   word 1: 0xRRGGBB, the voxel's colour
// with direction 0 up (+level), 1 down, 2 towards -x, 3 towards +x,
// 4 towards -y, 5 towards +y.
'use strict';

const vxl_grey = 0x808080;   // a solid voxel of a column that stores no colour

function vxl_popcount(v) {
  v = v - ((v >>> 1) & 0x55555555);
  v = (v & 0x33333333) + ((v >>> 2) & 0x33333333);
  return Math.imul((v + (v >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24;
}

// Bits of the 32-bit half `half` above bit b (0..31).
function vxl_bits_above(half, b) { return b === 31 ? 0 : half >>> (b + 1); }

function vxl_highest_bit(v) { return 31 - Math.clz32(v); }

function vxl_column_top(map, c) {
  const hi = map.solid[2 * c + 1], lo = map.solid[2 * c];
  if (hi !== 0) return 32 + vxl_highest_bit(hi);
  if (lo !== 0) return vxl_highest_bit(lo);
  return -1;
}

// How many stored levels of column c lie above level z: the index, among
// the column's words, of the word of level z (or of the first word below it).
function vxl_words_above(map, c, z) {
  const lo = map.stored[2 * c], hi = map.stored[2 * c + 1];
  if (z >= 32) return vxl_popcount(vxl_bits_above(hi, z - 32));
  return vxl_popcount(hi) + vxl_popcount(vxl_bits_above(lo, z));
}

// Bit z of the 64-bit mask at masks[2 * c], masks[2 * c + 1].
function vxl_mask_bit(masks, c, z) {
  return ((z >= 32 ? masks[2 * c + 1] >>> (z - 32) : masks[2 * c] >>> z) & 1) !== 0;
}

function vxl_is_stored(map, c, z) { return vxl_mask_bit(map.stored, c, z); }
function vxl_is_solid(map, c, z) { return vxl_mask_bit(map.solid, c, z); }

// The first non-zero word of column c from index `first` down; -1 if none.
function vxl_first_color_from(map, c, first) {
  for (let i = map.color_start[c] + first; i < map.color_start[c + 1]; ++i)
    if (map.colors[i] !== 0) return map.colors[i] & 0xffffff;
  return -1;
}

function vxl_surface_color(map, c) {
  if (vxl_column_top(map, c) < 0) return 0;
  const color = vxl_first_color_from(map, c, 0);
  return color < 0 ? vxl_grey : color;
}

// A voxel's stored colour when it has a non-zero one; otherwise the nearest
// non-zero stored colour above it (a voxel the file stores no colour for is
// covered, or shows only at the map's edge, where it reads as the ground
// above it), else the first one below it, else grey.
function vxl_voxel_color(map, c, z) {
  const above = vxl_words_above(map, c, z), start = map.color_start[c];
  if (vxl_is_stored(map, c, z) && map.colors[start + above] !== 0) return map.colors[start + above] & 0xffffff;
  for (let i = start + above - 1; i >= start; --i)
    if (map.colors[i] !== 0) return map.colors[i] & 0xffffff;
  const below = vxl_first_color_from(map, c, above);
  return below < 0 ? vxl_grey : below;
}

// A growing array of 32-bit words.
function vxl_word_array(initial) {
  return { words: new Uint32Array(initial), count: 0 };
}

function vxl_push2(array, a, b) {
  if (array.count + 2 > array.words.length) {
    const bigger = new Uint32Array(array.words.length * 2);
    bigger.set(array.words);
    array.words = bigger;
  }
  array.words[array.count++] = a;
  array.words[array.count++] = b;
}

// Faces of column (x, y) at the levels of the mask `lo`/`hi` in `direction`.
function vxl_push_faces(map, out, x, y, direction, lo, hi) {
  const c = y * 512 + x, base = x | y << 9 | direction << 24;
  for (let half = 0; half < 2; ++half) {
    for (let m = half === 0 ? lo : hi; m !== 0; m &= m - 1) {
      const z = half * 32 + (31 - Math.clz32(m & -m));
      vxl_push2(out, (base | z << 18) >>> 0, vxl_voxel_color(map, c, z));
    }
  }
}

// Calls visit(x, y, direction, lo, hi) with the levels of each column that
// have a face in each direction, for the solid masks `s` (two words a column).
function vxl_visit_faces(s, visit) {
  for (let y = 0; y < 512; ++y) {
    for (let x = 0; x < 512; ++x) {
      const c = y * 512 + x, lo = s[2 * c], hi = s[2 * c + 1];
      if ((lo | hi) === 0) continue;
      // Up: level z + 1 is air (the top level is always open). Down: level
      // z - 1 is air, but never at level 0, which stands on the floor.
      visit(x, y, 0, lo & ~(lo >>> 1 | hi << 31), hi & ~(hi >>> 1));
      visit(x, y, 1, lo & ~(lo << 1) & ~1, hi & ~(hi << 1 | lo >>> 31));
      const neighbours = [[x - 1, y, 2], [x + 1, y, 3], [x, y - 1, 4], [x, y + 1, 5]];
      for (const [nx, ny, direction] of neighbours) {
        const inside = nx >= 0 && nx < 512 && ny >= 0 && ny < 512, n = ny * 512 + nx;
        const n_lo = inside ? s[2 * n] : 0, n_hi = inside ? s[2 * n + 1] : 0;
        visit(x, y, direction, lo & ~n_lo, hi & ~n_hi);
      }
    }
  }
}

// The solid masks a mesh is made of: the map's own ('full'), every column
// filled from the floor to its top ('surface': no caves, no overhangs), or
// each column's top voxel alone ('top': what is seen from straight above).
function vxl_mesh_solid(map, kind) {
  if (kind === 'full') return map.solid;
  const s = new Uint32Array(map.solid.length);
  for (let c = 0; c < 262144; ++c) {
    const top = vxl_column_top(map, c);
    if (top >= 0) [s[2 * c], s[2 * c + 1]] = vxl_level_range(kind === 'surface' ? 0 : top, top);
  }
  return s;
}

// Levels from..top (0 <= from <= top <= 63) as a mask's two halves.
function vxl_level_range(from, top) {
  const ones = (n) => 2 ** n - 1;  // the n lowest bits, n from 0 to 32, exact in a double
  const lo = from > 31 ? 0 : ones(Math.min(top, 31) + 1) - ones(from);
  const hi = top < 32 ? 0 : ones(top - 31) - ones(Math.max(from, 32) - 32);
  return [lo >>> 0, hi >>> 0];
}

// How many faces the mesh of `kind` has, without building it.
function vxl_count_faces(map, kind = 'full') {
  let count = 0;
  vxl_visit_faces(vxl_mesh_solid(map, kind), (x, y, direction, lo, hi) => { count += vxl_popcount(lo) + vxl_popcount(hi); });
  return count;
}

function vxl_build_faces(map, kind = 'full') {
  const out = vxl_word_array(1 << 21);
  vxl_visit_faces(vxl_mesh_solid(map, kind), (x, y, direction, lo, hi) => vxl_push_faces(map, out, x, y, direction, lo, hi));
  return { faces: out.words.subarray(0, out.count), count: out.count / 2 };
}

// The most faces the page draws. Each face takes 56 bytes of the page's
// buffers (four vertices of 8 bytes, six indices of 4) and as much again of
// the graphics memory, so the limit keeps both near 450 MB; a valid map
// whose solid voxels never touch has about 50 million faces.
const vxl_face_limit = 8000000;

// ---- towers ---------------------------------------------------------------

// The tower colours in palette order: tower k has colour k.
const vxl_tower_palette = [0xff0000, 0xffa500, 0xffff00, 0x00c000, 0x4040ff, 0x7828ff, 0xc800ff];
const vxl_tower_names = ['red', 'orange', 'yellow', 'green', 'blue', 'violet', 'magenta'];

// A tower's rim is a ring of its colour two levels above its top level,
// reaching 7 columns out from its centre in x and y. The highest level that
// holds the colour is the rim's, and the middle of the rim's extent is the
// centre. A start-region outline repaints whole columns and may take one
// outer column of the ring: then the extent is one column short, on the
// side where the column beside it is still solid at the rim's level.
function vxl_find_towers(map) {
  const found = vxl_tower_palette.map(() => ({ level: -1, x0: 512, x1: -1, y0: 512, y1: -1 }));
  for (let c = 0; c < 262144; ++c) {
    const start = map.color_start[c], end = map.color_start[c + 1];
    if (start === end) continue;
    for (let i = start; i < end; ++i) {
      const k = vxl_tower_palette.indexOf(map.colors[i] & 0xffffff);
      if (k < 0 || (map.colors[i] & 0xff000000) === 0) continue;
      const z = vxl_level_of_word(map, c, i - start), t = found[k], x = c % 512, y = (c - x) / 512;
      if (z < t.level) continue;
      if (z > t.level) Object.assign(t, { level: z, x0: 512, x1: -1, y0: 512, y1: -1 });
      t.x0 = Math.min(t.x0, x); t.x1 = Math.max(t.x1, x);
      t.y0 = Math.min(t.y0, y); t.y1 = Math.max(t.y1, y);
    }
  }
  const towers = [];
  found.forEach((t, k) => {
    if (t.level < 2) return;
    const solid_at = (x, y) => x >= 0 && x < 512 && y >= 0 && y < 512 && vxl_is_solid(map, y * 512 + x, t.level);
    const x = vxl_ring_middle(t.x0, t.x1, (side) => solid_at(side, (t.y0 + t.y1) >> 1));
    const y = vxl_ring_middle(t.y0, t.y1, (side) => solid_at((t.x0 + t.x1) >> 1, side));
    towers.push({ index: k, name: vxl_tower_names[k], color: vxl_tower_palette[k], x, y, top_level: t.level - 2 });
  });
  return towers;
}

// The middle of a ring's extent first..last; an extent one short (even
// width) is completed on the side whose next column `solid_beside` says is
// still part of the ring.
function vxl_ring_middle(first, last, solid_beside) {
  if ((last - first) % 2 === 1) {
    if (solid_beside(last + 1)) last += 1;
    else first -= 1;
  }
  return (first + last) / 2;
}

// The level of the column's k-th stored word (counted from the top).
function vxl_level_of_word(map, c, k) {
  for (let half = 1; half >= 0; --half) {
    let m = map.stored[2 * c + half];
    const n = vxl_popcount(m);
    if (k >= n) { k -= n; continue; }
    for (let z = 31; z >= 0; --z) {
      if ((m >>> z & 1) === 0) continue;
      if (k === 0) return half * 32 + z;
      k -= 1;
    }
  }
  return -1;
}

if (typeof module !== 'undefined')
  module.exports = { vxl_column_top, vxl_surface_color, vxl_voxel_color, vxl_is_solid, vxl_build_faces, vxl_count_faces,
                     vxl_face_limit, vxl_find_towers };
