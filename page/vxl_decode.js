// The map reader of the page: decodes the bytes of a .vxl file into column
// masks and colours with the rules of vxlview's reader (vxl/vxl_reader.h),
// in the same order, and with the same messages, so a malformed file gets
// here exactly the error `vxlview info` prints for it:
//   "offset N, column (x, y): reason" (with "not a VXL map: " in front when
//   the first column is already wrong, or instead "empty file", "not a VXL
//   map: it is a PNG picture" or "... it looks like a text file"),
//   "offset N, after column (511, 511):
//   K trailing bytes", or "file too large for a map".
//
//   decode_vxl(bytes)   bytes: Uint8Array of a whole file. Returns
//                       { map } when the file is a map, { error } when not.
//
// A decoded map holds, for the column (x, y) at index c = y * 512 + x (file
// order), world levels counted from the bottom (file level L is world
// level 63 - L), each 64-bit mask as two 32-bit halves, levels 0..31 at
// [2 * c] and levels 32..63 at [2 * c + 1]:
//   solid                  the solid levels
//   stored                 the levels that carry a colour word in the file
//   color_start            where the column's words begin in `colors`; its
//                          last entry is the number of words
//   colors                 every colour word 0x80RRGGBB, column by column,
//                          each column's from its highest level down (the
//                          order the file stores them in)
//   span_count, color_word_count   the counts of the whole file
'use strict';

const vxl_size = 512;                          // columns along x and along y
const vxl_depth = 64;                          // levels in a column
const vxl_columns = vxl_size * vxl_size;
const vxl_max_file_size = vxl_columns * (65 * 4 + 64 * 4);  // 65 span headers and 64 words in every column

// A fault found in a column: where, and what is wrong with it.
class vxl_fault {
  constructor(offset, reason) {
    this.offset = offset;
    this.reason = reason;
  }
}

function vxl_column_fault(offset, reason) { throw new vxl_fault(offset, reason); }

// The checks of one span header's own levels, as the C++ reader makes them.
function vxl_check_levels(at, top_start, top_end, air_start) {
  if (top_end > 63) vxl_column_fault(at + 2, `top_end ${top_end} is past level 63`);
  if (top_end < top_start - 1)
    vxl_column_fault(at + 2, `top_end ${top_end} is before top_start ${top_start} minus 1`);
  if (top_start < air_start) vxl_column_fault(at + 1, `top_start ${top_start} is before air_start ${air_start}`);
}

function vxl_check_header_fits(size, at) {
  if (size - at < 4) vxl_column_fault(at, `truncated span header: ${size - at} of 4 bytes`);
}

// The world-level mask of file levels first..last (both included) is added
// to the pair masks[2 * column], masks[2 * column + 1] (lo, hi).
function vxl_add_run(masks, column, first, last) {
  if (first > last) return;
  const low = 63 - last, high = 63 - first;  // world levels low..high
  for (let half = 0; half < 2; ++half) {
    const base = half * 32;
    const a = Math.max(low, base), b = Math.min(high, base + 31);
    if (a > b) continue;
    const width = b - a + 1;
    const bits = (width === 32 ? 0xffffffff : ((1 << width) - 1)) << (a - base);
    masks[2 * column + half] |= bits;
  }
}

// Walks the column that starts at `at`; returns the offset after it.
// `out` receives its masks and colour words.
function vxl_walk_column(bytes, view, at, column, out) {
  const size = bytes.length;
  vxl_check_header_fits(size, at);
  if (bytes[at + 3] !== 0) vxl_column_fault(at + 3, `first span's air_start is ${bytes[at + 3]}, not 0`);
  for (;;) {
    const length = bytes[at], top_start = bytes[at + 1], top_end = bytes[at + 2];
    vxl_check_levels(at, top_start, top_end, bytes[at + 3]);
    const top_words = top_end - top_start + 1;
    if (length !== 0 && length - 1 < top_words)
      vxl_column_fault(at, `span_length ${length} leaves room for ${length - 1} colour words, the top run needs ${top_words}`);
    const span_bytes = length === 0 ? 4 + 4 * top_words : 4 * length;
    if (size - at < span_bytes) vxl_column_fault(at, `truncated span: needs ${span_bytes} bytes, ${size - at} remain`);
    out.span_count += 1;
    out.color_word_count += span_bytes / 4 - 1;
    vxl_add_run(out.solid, column, top_start, top_end);
    vxl_add_run(out.stored, column, top_start, top_end);
    for (let i = 0; i < top_words; ++i) out.push_color(view.getUint32(at + 4 + 4 * i, true));
    if (length === 0) {
      vxl_add_run(out.solid, column, top_end + 1, 63);
      return at + span_bytes;
    }
    const next_at = at + span_bytes;
    vxl_check_header_fits(size, next_at);
    const next_air = bytes[next_at + 3];
    vxl_check_levels(next_at, bytes[next_at + 1], bytes[next_at + 2], next_air);
    const bottom_words = length - 1 - top_words;
    if (next_air <= top_start)
      vxl_column_fault(next_at + 3, `air_start ${next_air} does not come after the previous top_start ${top_start}`);
    if (next_air - bottom_words <= top_end)
      vxl_column_fault(next_at + 3,
          `bottom run of ${bottom_words} words ending above air_start ${next_air} overlaps the top run ending at ${top_end}`);
    const bottom_first = next_air - bottom_words;
    vxl_add_run(out.solid, column, top_end + 1, bottom_first - 1);
    vxl_add_run(out.solid, column, bottom_first, next_air - 1);
    vxl_add_run(out.stored, column, bottom_first, next_air - 1);
    for (let i = 0; i < bottom_words; ++i) out.push_color(view.getUint32(at + 4 + 4 * (top_words + i), true));
    at = next_at;
  }
}

// A growing array of colour words.
function vxl_color_store(initial) {
  const store = { words: new Uint32Array(initial), count: 0 };
  store.push = (word) => {
    if (store.count === store.words.length) {
      const bigger = new Uint32Array(store.words.length * 2);
      bigger.set(store.words);
      store.words = bigger;
    }
    store.words[store.count++] = word;
  };
  return store;
}

// Bytes that fail in the very first column were never a map: what they look
// like (judged by the bytes up to the fault only, as the reader does) says
// more than the fault.
function vxl_first_column_fault(bytes, fault_offset, where) {
  if (bytes.length === 0) return 'empty file';
  const seen = bytes.subarray(0, Math.min(fault_offset + 1, bytes.length));
  const png = [0x89, 0x50, 0x4e, 0x47];
  if (seen.length >= 4 && png.every((b, i) => seen[i] === b)) return 'not a VXL map: it is a PNG picture';
  const is_text = (c) => (c >= 0x20 && c < 0x7f) || c === 9 || c === 10 || c === 13;
  if (seen.length >= 4 && seen.every(is_text)) return 'not a VXL map: it looks like a text file';
  return 'not a VXL map: ' + where;
}

function decode_vxl(bytes) {
  if (bytes.length > vxl_max_file_size) return { error: 'file too large for a map' };
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const solid = new Uint32Array(2 * vxl_columns), stored = new Uint32Array(2 * vxl_columns);
  const color_start = new Uint32Array(vxl_columns + 1);
  const colors = vxl_color_store(Math.max(1024, bytes.length >> 2));
  const out = { solid, stored, span_count: 0, color_word_count: 0, push_color: colors.push };
  let offset = 0, column = 0;
  try {
    for (; column < vxl_columns; ++column) {
      color_start[column] = colors.count;
      offset = vxl_walk_column(bytes, view, offset, column, out);
    }
  } catch (fault) {
    if (!(fault instanceof vxl_fault)) throw fault;
    const where = `offset ${fault.offset}, column (${column % vxl_size}, ${Math.floor(column / vxl_size)}): ${fault.reason}`;
    return { error: column === 0 ? vxl_first_column_fault(bytes, fault.offset, where) : where };
  }
  if (offset !== bytes.length)
    return { error: `offset ${offset}, after column (511, 511): ${bytes.length - offset} trailing bytes` };
  color_start[vxl_columns] = colors.count;
  return {
    map: {
      solid, stored, color_start, colors: colors.words.subarray(0, colors.count),
      span_count: out.span_count, color_word_count: out.color_word_count,
    },
  };
}

if (typeof module !== 'undefined') module.exports = { decode_vxl, vxl_max_file_size };
