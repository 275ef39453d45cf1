// The 3-D page's own map reader and mesh (page/vxl_decode.js,
// page/vxl_mesh.js) against the programs, in Node.js without a browser:
// the same verdict and message as `vxlview info` for every malformed file,
// the same counts for good ones, the towers vxlseeds reports, the top
// colours of `vxlview png --view color --no-compass`, and a mesh checked face by face
// against a voxel grid.
//
// Run by ctest: node --test page_reader_test.js, with VXLVIEW, VXLFORGE,
// VXLSEEDS (the programs), PAGE_DIR (page/) and FUZZ_CORPUS (fuzz/corpus).
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { read_png } = require('./png_read.js');

const { decode_vxl, vxl_max_file_size } = require(path.join(process.env.PAGE_DIR, 'vxl_decode.js'));
const mesh = require(path.join(process.env.PAGE_DIR, 'vxl_mesh.js'));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'page-reader-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

function run(program, args) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

function make_map(seed, start_regions) {
  const file = path.join(scratch, `seed-${seed}${start_regions ? '-d' : ''}.vxl`);
  if (!fs.existsSync(file)) {
    const r = run(process.env.VXLFORGE, [...(start_regions ? ['-d'] : []), '-s', String(seed), '-o', file]);
    assert.strictEqual(r.code, 0, r.err);
  }
  return file;
}

// What vxlview says of the file: { ok, message } (message without its
// "vxlview: bad map: PATH: " prefix) and, for a map, its counts.
function vxlview_verdict(file) {
  const r = run(process.env.VXLVIEW, ['info', file, '--json']);
  if (r.code === 0) {
    const facts = JSON.parse(r.out);
    return { ok: true, spans: facts.spans, color_words: facts.color_words };
  }
  const prefix = `vxlview: bad map: ${file}: `;
  assert.ok(r.err.startsWith(prefix), r.err);
  return { ok: false, message: r.err.slice(prefix.length).trimEnd() };
}

function page_verdict(bytes) {
  const result = decode_vxl(bytes);
  if (result.error) return { ok: false, message: result.error };
  return { ok: true, spans: result.map.span_count, color_words: result.map.color_word_count };
}

// Files cut, grown and broken from a generated map, each a fault of its own
// kind at a place of its own.
function broken_maps() {
  const good = fs.readFileSync(make_map(1, true));
  const column_1000 = offset_of_column(good, 1000);
  const edits = {
    empty: Buffer.alloc(0),
    text: Buffer.from('hello, this is text\n'),
    png_picture: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]),
    three_bytes: good.subarray(0, 3),
    cut_in_first_words: good.subarray(0, 6),
    cut_in_the_middle: good.subarray(0, good.length >> 1),
    last_byte_missing: good.subarray(0, good.length - 1),
    five_trailing_bytes: Buffer.concat([good, Buffer.from([1, 2, 3, 4, 5])]),
    top_end_past_63: with_byte(good, column_1000 + 2, 70),
    first_air_start_not_0: with_byte(good, column_1000 + 3, 5),
    top_start_after_top_end: with_byte(good, column_1000 + 1, 60),
    span_length_too_short: with_byte(good, column_1000, 1),
    bottom_run_overlaps_top_run: with_overlapping_runs(good),
  };
  return Object.entries(edits).map(([name, bytes]) => {
    const file = path.join(scratch, name + '.vxl');
    fs.writeFileSync(file, bytes);
    return file;
  });
}

function with_byte(bytes, at, value) {
  const copy = Buffer.from(bytes);
  copy[at] = value;
  return copy;
}

// The first span with a bottom colour run given the next air_start that
// makes that run end just where the top run ends: the two runs would colour
// one level twice.
function with_overlapping_runs(bytes) {
  for (let at = 0; at < bytes.length;) {
    const length = bytes[at], top_words = bytes[at + 2] - bytes[at + 1] + 1;
    if (length === 0) {
      at += 4 + 4 * top_words;
      continue;
    }
    const bottom_words = length - 1 - top_words, next_at = at + 4 * length;
    if (bottom_words >= 1) return with_byte(bytes, next_at + 3, bytes[at + 2] + bottom_words);
    at = next_at;
  }
  throw new Error('no span with a bottom colour run');
}

// Offset of column k in a valid file, found by walking span lengths.
function offset_of_column(bytes, k) {
  let at = 0;
  for (let c = 0; c < k; ++c) {
    while (bytes[at] !== 0) at += 4 * bytes[at];
    at += 4 + 4 * (bytes[at + 2] - bytes[at + 1] + 1);
  }
  return at;
}

test('the page reads every file as vxlview does: the same message for a malformed one, the same counts for a map', () => {
  const corpus = fs.readdirSync(process.env.FUZZ_CORPUS).map((name) => path.join(process.env.FUZZ_CORPUS, name));
  const files = [...corpus, ...broken_maps(), make_map(1, true), make_map(2, false)];
  let malformed = 0;
  for (const file of files) {
    const expected = vxlview_verdict(file);
    assert.deepStrictEqual(page_verdict(new Uint8Array(fs.readFileSync(file))), expected, file);
    if (!expected.ok) malformed += 1;
  }
  assert.ok(malformed >= 20, `only ${malformed} malformed files were tried`);
});

test('a file larger than any map is refused by its size, as vxlview refuses it', () => {
  const file = path.join(scratch, 'too_large.vxl');
  fs.writeFileSync(file, '');
  fs.truncateSync(file, vxl_max_file_size + 1);  // sparse: takes no room
  const r = run(process.env.VXLVIEW, ['info', file]);
  assert.strictEqual(r.err.trimEnd(), `vxlview: cannot read map: ${file}: file too large for a map`);
  assert.deepStrictEqual(decode_vxl(new Uint8Array(vxl_max_file_size + 1)), { error: 'file too large for a map' });
  assert.strictEqual(page_verdict(new Uint8Array(fs.readFileSync(make_map(3, false)))).ok, true);
});

test('the towers found in a map are the sites vxlseeds places, with and without start regions', () => {
  const survey = run(process.env.VXLSEEDS, ['1-8', '--json', '-q']);
  assert.strictEqual(survey.code, 0, survey.err);
  for (const line of survey.out.trim().split('\n')) {
    const facts = JSON.parse(line);
    for (const start_regions of [false, true]) {
      const result = decode_vxl(new Uint8Array(fs.readFileSync(make_map(facts.seed, start_regions))));
      const towers = mesh.vxl_find_towers(result.map);
      assert.deepStrictEqual(towers.map((t) => [t.x, t.y, t.top_level]), facts.sites, `seed ${facts.seed}`);
      assert.deepStrictEqual(towers.map((t) => t.index), facts.sites.map((_, k) => k));
    }
  }
});

test('each column shows from above the colour of vxlview png --view color', () => {
  for (const file of [make_map(1, true), path.join(process.env.FUZZ_CORPUS, 'tricky_columns_map.vxl')]) {
    const png = path.join(scratch, 'color.png');
    const r = run(process.env.VXLVIEW, ['png', file, png, '--view', 'color', '--no-compass']);
    assert.strictEqual(r.code, 0, r.err);
    const picture = read_png(png), map = decode_vxl(new Uint8Array(fs.readFileSync(file))).map;
    let differing = 0, first = '';
    for (let c = 0; c < 512 * 512; ++c) {
      const p = picture.pixels.subarray(3 * c, 3 * c + 3), want = p[0] << 16 | p[1] << 8 | p[2];
      if (mesh.vxl_surface_color(map, c) === want) continue;
      if (differing++ === 0) first = `column (${c % 512}, ${c >> 9}): ${mesh.vxl_surface_color(map, c).toString(16)} != ${want.toString(16)}`;
    }
    assert.strictEqual(differing, 0, `${file}: ${differing} columns differ, first ${first}`);
  }
});

// The solid voxels as one byte each, [(y * 512 + x) * 64 + z].
function voxel_grid(map) {
  const grid = new Uint8Array(512 * 512 * 64);
  for (let c = 0; c < 512 * 512; ++c)
    for (let z = 0; z < 64; ++z) grid[c * 64 + z] = (z < 32 ? map.solid[2 * c] >>> z : map.solid[2 * c + 1] >>> (z - 32)) & 1;
  return grid;
}

const directions = [[0, 0, 1], [0, 0, -1], [-1, 0, 0], [1, 0, 0], [0, -1, 0], [0, 1, 0]];  // dx, dy, dz

// The colour word of every stored voxel, read from the file's spans level by
// level ([(y * 512 + x) * 64 + z], z the world level, 0 where nothing is
// stored): the mesh's colours are checked against this, not against the
// page's own masks and word counts.
function stored_words(bytes) {
  const words = new Uint32Array(512 * 512 * 64), view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  const put = (c, file_level, word_at) => { words[c * 64 + 63 - file_level] = view.getUint32(word_at, true); };
  let at = 0;
  for (let c = 0; c < 512 * 512; ++c) {
    for (;;) {
      const length = bytes[at], top_start = bytes[at + 1], top_words = bytes[at + 2] - top_start + 1;
      for (let i = 0; i < top_words; ++i) put(c, top_start + i, at + 4 + 4 * i);
      if (length === 0) {
        at += 4 + 4 * top_words;
        break;
      }
      const next_at = at + 4 * length, bottom_words = length - 1 - top_words, bottom_first = bytes[next_at + 3] - bottom_words;
      for (let i = 0; i < bottom_words; ++i) put(c, bottom_first + i, at + 4 + 4 * (top_words + i));
      at = next_at;
    }
  }
  return words;
}

// A voxel's colour in the mesh: its own word; where it has none (or a word
// of 0), the nearest above it, else the nearest below; grey where the column
// has none at all.
function expected_color(words, c, z) {
  const word = (u) => words[c * 64 + u];
  if (word(z) !== 0) return word(z) & 0xffffff;
  for (let u = z + 1; u < 64; ++u) if (word(u) !== 0) return word(u) & 0xffffff;
  for (let u = z - 1; u >= 0; --u) if (word(u) !== 0) return word(u) & 0xffffff;
  return 0x808080;
}

// The meshes of each kind, counted and built, have exactly the faces where a
// solid voxel meets air: of the map's own voxels ('full'), of every column
// filled from the floor to its top ('surface'), of each column's top voxel
// alone ('top'). Every face's colour is checked against the file's own
// colour words (stored_words), whatever the kind.
test('the mesh has exactly the faces where a solid voxel meets air, none between solids and none on the floor', () => {
  const kinds = ['full', 'surface', 'top'];
  for (const [file, kind] of [make_map(1, true), path.join(process.env.FUZZ_CORPUS, 'tricky_columns_map.vxl')]
    .flatMap((f) => kinds.map((k) => [f, k]))) {
    const bytes = new Uint8Array(fs.readFileSync(file)), map = decode_vxl(bytes).map, words = stored_words(bytes);
    const grid = voxel_grid(map), inside = (x, y, z) => x >= 0 && x < 512 && y >= 0 && y < 512 && z < 64;
    const top = (x, y) => mesh.vxl_column_top(map, y * 512 + x);
    const solid = kind === 'full' ? (x, y, z) => inside(x, y, z) && grid[(y * 512 + x) * 64 + z] === 1
      : kind === 'surface' ? (x, y, z) => inside(x, y, z) && z <= top(x, y)
        : (x, y, z) => inside(x, y, z) && z === top(x, y);
    let expected = 0;
    for (let c = 0; c < 512 * 512; ++c) {
      const x = c % 512, y = c >> 9;
      for (let z = 0; z < 64; ++z) {
        if (!solid(x, y, z)) continue;
        for (const [dx, dy, dz] of directions) if (z + dz >= 0 && !solid(x + dx, y + dy, z + dz)) expected += 1;
      }
    }
    const { faces, count } = mesh.vxl_build_faces(map, kind);
    assert.strictEqual(count, expected, `${file}, ${kind}`);
    assert.strictEqual(mesh.vxl_count_faces(map, kind), expected, `${file}, ${kind}: counted`);
    const seen = new Set();
    for (let i = 0; i < count; ++i) {
      const w = faces[2 * i], x = w & 511, y = w >>> 9 & 511, z = w >>> 18 & 63, d = w >>> 24 & 7;
      const [dx, dy, dz] = directions[d];
      assert.ok(solid(x, y, z) && z + dz >= 0 && !solid(x + dx, y + dy, z + dz), `${file}: face ${x} ${y} ${z} ${d}`);
      assert.ok(!seen.has(w), `${file}: face ${x} ${y} ${z} ${d} twice`);
      seen.add(w);
      assert.strictEqual(faces[2 * i + 1], expected_color(words, y * 512 + x, z), `${file}: colour of ${x} ${y} ${z}`);
    }
  }
});

test('vxlview page --seed N: the page of seed N\'s map carries its facts and command; another map, or a bad value, is refused', () => {
  const map = path.join(scratch, 'seed-3-d.vxl'), page_file = path.join(scratch, 'seed-3.html');
  assert.strictEqual(run(process.env.VXLFORGE, ['-d', '-s', '3', '-o', map]).code, 0);
  const made = run(process.env.VXLVIEW, ['page', map, '--seed', '3', '-o', page_file]);
  assert.strictEqual(made.code, 0, made.err);
  const element = fs.readFileSync(page_file, 'utf8').match(/<script id="map-data"[^>]*>/)[0];
  const attribute = (name) => (element.match(new RegExp(` data-${name}="([^"]*)"`)) || [])[1];
  const csv = run(process.env.VXLSEEDS, ['3', '--csv', '-q']).out;
  assert.strictEqual(attribute('facts').replace(/&quot;/g, '"'), csv);
  assert.strictEqual(attribute('command'), 'vxlforge -s 3 -d -o seed-3-d.vxl');
  assert.strictEqual(attribute('back'), undefined);
  const cases = [
    [['--seed', '4'], 1, `vxlview: not the seed's map: ${map}: vxlforge -s 4 writes another map, with or without -d\n`],
    [['--seed', '3x'], 2, 'vxlview: bad value: 3x: --seed takes a seed, a whole number from -2147483648 to 2147483647\n'],
    [['--seed', '2147483648'], 2, 'vxlview: bad value: 2147483648: --seed takes a seed, a whole number from -2147483648 to 2147483647\n'],
  ];
  for (const [words, code, message] of cases) {
    const r = run(process.env.VXLVIEW, ['page', map, ...words, '-o', path.join(scratch, 'refused.html')]);
    assert.strictEqual(r.code, code, words.join(' '));
    assert.strictEqual(r.err, message);
    assert.ok(!fs.existsSync(path.join(scratch, 'refused.html')));
  }
  const without_map = run(process.env.VXLVIEW, ['page', '--seed=3', '-o', path.join(scratch, 'refused.html')]);
  assert.strictEqual(without_map.code, 2);
});

test('a gallery made with --pages links every card to its 3-D page, which carries the seed\'s own map', () => {
  const dir = path.join(scratch, 'gallery');
  const survey = run(process.env.VXLSEEDS, ['1-6', '--where', 'towers=7', '--gallery', dir, '--pages', '--maps',
    '--start-regions', '--json', '-q']);
  assert.strictEqual(survey.code, 0, survey.err);
  const seeds = survey.out.trim().split('\n').map((line) => JSON.parse(line).seed);
  assert.ok(seeds.length > 1);
  const index = fs.readFileSync(path.join(dir, 'index.html'), 'utf8');
  const cards = index.split('<article class="card"').slice(1);
  assert.strictEqual(cards.length, seeds.length);
  cards.forEach((card, i) => {
    const page_name = `seed-${seeds[i]}-3d.html`;
    assert.ok(card.includes(`<a href="${page_name}">`), `card ${i} links to ${page_name}`);
    const page = fs.readFileSync(path.join(dir, page_name), 'utf8');
    const element = page.match(/<script id="map-data" type="application\/octet-stream" data-name="([^"]*)"([^>]*)>([^<]*)<\/script>/);
    assert.ok(element, page_name);
    assert.strictEqual(element[1], `seed ${seeds[i]}`);
    assert.ok(element[2].includes(` data-command="vxlforge -s ${seeds[i]} -d -o seed-${seeds[i]}.vxl"`), element[2]);
    assert.ok(element[2].includes(` data-back="index.html#seed-${seeds[i]}"`), element[2]);
    const carried = require('node:zlib').inflateSync(Buffer.from(element[3], 'base64'));
    assert.ok(carried.equals(fs.readFileSync(path.join(dir, `seed-${seeds[i]}.vxl`))), `${page_name} carries the map`);
  });
});
