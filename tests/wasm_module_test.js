// The generator's WebAssembly modules (wasm/module.cpp, through
// page/wasm_loader.js) in Node.js: each module, the SIMD one and the scalar
// one, makes the maps pinned by map_digest_test.cpp byte for byte (the
// same FNV-1a digests, read from that file), and gives the lines of the
// native vxlseeds for the same request: placement facts of a few thousand
// seeds, every fact of a few, and conditions.
//
// Run by ctest: node --test wasm_module_test.js, with WASM_MODULES (the
// module files, comma-separated), DIGEST_SOURCE (map_digest_test.cpp),
// PAGE_DIR (page/) and VXLSEEDS (the native program; empty: the comparison
// with it is skipped, as in a wasm build without a native one beside it).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { open_generator } = require(path.join(process.env.PAGE_DIR, 'wasm_loader.js'));

const module_files = process.env.WASM_MODULES.split(',').filter((f) => f !== '');
const vxlseeds = process.env.VXLSEEDS || '';
if (vxlseeds === '' && process.env.CI) throw new Error('no native vxlseeds: CI runs the wasm workflow after the test workflow');

// 64-bit FNV-1a, as tests/consumer/map_digest.h, in two 32-bit halves: the
// prime is 2^40 + 0x1b3.
function map_digest(bytes) {
  let hi = 0xcbf29ce4, lo = 0x84222325;
  for (let i = 0; i < bytes.length; ++i) {
    lo = (lo ^ bytes[i]) >>> 0;
    const low = lo * 0x1b3;
    const carry = Math.floor(low / 0x100000000);
    hi = (hi * 0x1b3 + carry + ((lo << 8) >>> 0)) % 0x100000000;
    lo = low >>> 0;
  }
  return hi.toString(16).padStart(8, '0') + lo.toString(16).padStart(8, '0');
}

function pinned_maps() {
  const text = fs.readFileSync(process.env.DIGEST_SOURCE, 'utf8');
  const maps = [...text.matchAll(/\{(-?\d+), (false|true), (\d+), 0x([0-9a-f]{16})\}/g)].map((m) => ({
    seed: Number(m[1]), start_regions: m[2] === 'true', size: Number(m[3]), digest: m[4],
  }));
  assert.strictEqual(maps.length, 18, 'the pinned maps of map_digest_test.cpp');
  return maps;
}

function factory_of(file) {
  return require(path.resolve(file));
}

// The lines the module prints for a request, as the page's search joins them.
function search_lines(g, range, where, fields) {
  assert.strictEqual(g.search_request(range, where.join('\n'), fields), '');
  let out = g.search_header();
  const count = g.search_count();
  for (let at = 0; at < count; at += 500) out += g.search_block(at, Math.min(500, count - at));
  return out;
}

function native_lines(range, where, fields, extra = []) {
  const args = [range, '-q', '--jobs', '4', ...extra];
  for (const w of where) args.push('--where', w);
  if (fields !== '') args.push('--fields', fields);
  const r = spawnSync(vxlseeds, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.strictEqual(r.status, 0, r.stderr);
  return r.stdout;
}

for (const file of module_files) {
  const name = path.basename(file);

  test(`${name}: the pinned maps, with and without start regions`, async () => {
    const g = await open_generator(factory_of(file));
    for (const m of pinned_maps()) {
      const bytes = g.make_map(m.seed, m.start_regions);
      assert.strictEqual(bytes.length, m.size, `seed ${m.seed} start regions ${m.start_regions}`);
      assert.strictEqual(map_digest(bytes), m.digest, `seed ${m.seed} start regions ${m.start_regions}`);
    }
  });

  const requests = [
    { range: '0-2999', where: [], fields: 'seed,towers,attempts,sites.xy,spread,blue.nearest_tower' },
    { range: '-40--1', where: [], fields: '' },
    { range: '4294967290-4294967299', where: [], fields: 'seed,sites,water,ground_max,balance' },
    { range: '100-1099', where: ['towers=6', 'attempts >= 5000'], fields: 'seed,towers,attempts' },
    { range: '1-12', where: ['water<0.05', 'towers!=6'], fields: 'seed,water,blue.water,green.mean' },
    // Lower bounds on the spread end a seed's placement early in the lanes.
    { range: '0-19999', where: ['spread>=120'], fields: 'seed,towers,attempts,sites.xy,spread' },
    { range: '0-9999', where: ['spread > 110', 'towers=7'], fields: 'seed,attempts,spread' },
  ];
  test(`${name}: the lines of vxlseeds for the same request`, { skip: vxlseeds === '' && 'no native vxlseeds' },
       async () => {
    const g = await open_generator(factory_of(file));
    for (const r of requests)
      assert.strictEqual(search_lines(g, r.range, r.where, r.fields), native_lines(r.range, r.where, r.fields),
                         JSON.stringify(r));
    for (const seed of [1, -817]) {
      g.make_map(seed, true);
      assert.strictEqual(g.map_facts(), native_lines(String(seed), [], '', ['--csv']));
    }
  });

  test(`${name}: bad requests get vxlseeds' message and keep the last request`, async () => {
    const g = await open_generator(factory_of(file));
    assert.strictEqual(g.search_request('1-10', '', 'seed'), '');
    const cases = [
      ['10-1', '', '', /^bad seeds: 10-1: range '10-1' ends below its start$/],
      ['0-4294967296', '', '', /more than 2\^32 seeds/],
      ['x', '', '', /^bad seeds: x: 'x' is not a seed/],
      ['1-10', 'colour=3', '', /^bad expression: --where: .*colour/],
      ['1-10', 'towers~7', '', /^bad expression: --where: /],
      ['1-10', '', 'seed,height', /^bad option: --fields: .*height/],
    ];
    for (const [range, where, fields, message] of cases) assert.match(g.search_request(range, where, fields), message);
    assert.strictEqual(g.search_count(), 10);
    assert.strictEqual(g.search_header().trim(), 'seed');
  });
}
