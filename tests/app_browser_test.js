// The web app (`vxlview app`) in headless Chromium, opened from disk:
//   - a seed typed in the seed box, and a seed in the address, make the map
//     whose SHA-256 (element map-sha256) is that of vxlforge's file for the
//     same seed and -d, and the address then holds the seed;
//   - "Download .vxl" saves exactly vxlforge's bytes;
//   - a search gives vxlseeds' lines for the same request, and a click on a
//     result makes that seed's map;
//   - nothing leaves the page (only the file itself, data: and blob: URLs);
//   - a page of `vxlview page MAP` shows MAP's digest and makes maps too;
//   - with WebAssembly SIMD switched off (the page's test hook, set before
//     it loads) the scalar module makes the same bytes;
//   - without WebGL2 the map is still made and can be downloaded, with a
//     message about the 3-D view;
//   - bad input (an unknown field or operator, a range that runs backwards
//     or holds more than 2^32 seeds, a file that is not a map) gets a clear
//     message and changes nothing shown.
// Run by ctest where the programs carry the generator, with VXLVIEW,
// VXLFORGE and VXLSEEDS set; skipped without Chromium outside CI.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { launch_chromium, chromium_skip } = require('./chromium_driver.js');

const skip = chromium_skip();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'app-browser-'));
const app_file = path.join(scratch, 'app.html');
let browser = null;

function run(program, args) {
  const r = spawnSync(program, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.strictEqual(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// vxlforge's file for a seed: its bytes and their SHA-256.
function native_map(seed, start_regions) {
  const file = path.join(scratch, `native-${seed}${start_regions ? '-d' : ''}.vxl`);
  run(process.env.VXLFORGE, [...(start_regions ? ['-d'] : []), '-s', String(seed), '-o', file]);
  const bytes = fs.readFileSync(file);
  return { bytes, sha256: crypto.createHash('sha256').update(bytes).digest('hex') };
}

before(async () => {
  if (skip) return;
  run(process.env.VXLVIEW, ['app', '-o', app_file]);
  browser = await launch_chromium({ width: 1280, height: 720 });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function open_app(on = browser, hash = '', { before_load = '' } = {}) {
  const tab = await on.open('about:blank');
  if (before_load !== '') await tab.send('Page.addScriptToEvaluateOnNewDocument', { source: before_load });
  await tab.send('Page.navigate', { url: 'file://' + app_file + hash });
  await tab.wait_for("window.vxl_app && vxl_app.state !== 'loading'", 30000);
  return tab;
}

async function make_from_box(tab, text, start_regions) {
  await tab.evaluate(`(() => {
    document.getElementById('seed').value = ${JSON.stringify(text)};
    document.getElementById('start-regions').checked = ${start_regions};
    vxl_app.state = 'asked';
    document.getElementById('make-form').requestSubmit();
    return true; })()`);
  await tab.wait_for("vxl_app.state === 'made'");
}

async function submit_search(tab, range, where, fields) {
  await tab.evaluate(`(() => {
    document.getElementById('search-range').value = ${JSON.stringify(range)};
    document.getElementById('search-where').value = ${JSON.stringify(where)};
    document.getElementById('search-fields').value = ${JSON.stringify(fields)};
    document.getElementById('search-form').requestSubmit();
    return true; })()`);
}

const text_of = (tab, id) => tab.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);

test('the seed box and the address make vxlforge\'s map, and the address holds the seed', { skip }, async () => {
  const tab = await open_app();
  assert.strictEqual(await tab.evaluate('vxl_app.kind'), 'simd');
  await make_from_box(tab, ' 4294967338 apples', false);  // vxlforge -s reads 42 modulo 2^32
  assert.strictEqual(await tab.evaluate('vxl_app.seed'), 42);
  assert.strictEqual(await text_of(tab, 'map-sha256'), native_map(42, false).sha256);
  assert.strictEqual(await text_of(tab, 'seed-note'), 'read as seed 42, as vxlforge -s reads it');
  assert.strictEqual(await text_of(tab, 'forge-command'), 'vxlforge -s 42 -o seed-42.vxl');
  assert.strictEqual(await tab.evaluate('location.hash'), '#seed=42');
  // The facts are those vxlseeds prints.
  const facts = await tab.evaluate("[...document.querySelectorAll('#map-facts-table tr')].map((r) => r.cells[1].textContent)");
  const csv = run(process.env.VXLSEEDS, ['42', '--csv', '-q']).trim().split('\n')[1].split(',');
  assert.deepStrictEqual(facts, csv.map((v) => (v === '' ? 'none' : v)));

  const shared = await open_app(browser, '#seed=-817&d=1');
  await shared.wait_for("vxl_app.state === 'made'");
  assert.strictEqual(await text_of(shared, 'map-sha256'), native_map(-817, true).sha256);
  assert.strictEqual(await shared.evaluate("document.getElementById('start-regions').checked"), true);
});

test('vxlview page MAP carries the same panel: the map\'s digest, and the generator', { skip }, async () => {
  const map = native_map(5, true);
  const page = path.join(scratch, 'seed-5.html');
  fs.writeFileSync(path.join(scratch, 'seed-5.vxl'), map.bytes);
  run(process.env.VXLVIEW, ['page', path.join(scratch, 'seed-5.vxl'), '-o', page]);
  const tab = await browser.open('file://' + page);
  await tab.wait_for("window.vxl_app && vxl_app.state === 'ready' && vxl_app.sha256 !== ''");
  assert.strictEqual(await text_of(tab, 'map-sha256'), map.sha256);
  await make_from_box(tab, '6', false);
  assert.strictEqual(await text_of(tab, 'map-sha256'), native_map(6, false).sha256);
});

test('Download .vxl saves exactly the bytes of vxlforge', { skip }, async () => {
  const folder = fs.mkdtempSync(path.join(scratch, 'downloads-'));
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  const tab = await open_app(browser, '#seed=7&d=1');
  await tab.wait_for("vxl_app.state === 'made'");
  await tab.evaluate("document.getElementById('download').click(), true");
  const file = path.join(folder, 'seed-7-d.vxl'), expected = native_map(7, true).bytes;
  for (let i = 0; i < 600 && !(fs.existsSync(file) && fs.statSync(file).size === expected.length); ++i)
    await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(fs.readFileSync(file).equals(expected));
});

test('a search gives vxlseeds\' lines, and a result makes its map; nothing leaves the page', { skip }, async () => {
  const tab = await open_app();
  const requests = [
    ['0-4999', 'towers=6, attempts>=5000', 'seed,towers,attempts,sites.xy'],
    ['-30--1', 'spread > 100', ''],
    ['10-13', 'water<0.05', 'seed,water,sites,balance'],
  ];
  for (const [range, where, fields] of requests) {
    await submit_search(tab, range, where, fields);
    await tab.wait_for("vxl_app.search.state !== 'running'", 60000);
    assert.strictEqual(await tab.evaluate('vxl_app.search.state'), 'done');
    const args = [range, '-q'];
    for (const c of where.split(',')) args.push('--where', c.trim());
    if (fields !== '') args.push('--fields', fields);
    assert.strictEqual(await tab.evaluate('vxl_app.search.text'), run(process.env.VXLSEEDS, args), range);
  }
  assert.strictEqual(await text_of(tab, 'search-command'), "vxlseeds 10-13 --where 'water<0.05' --fields seed,water,sites,balance");
  assert.match(await tab.evaluate('location.hash'), /range=10-13&where=water%3C0\.05&fields=seed%2Cwater%2Csites%2Cbalance/);
  const seed = await tab.evaluate("document.querySelector('#search-results li').dataset.seed");
  await tab.evaluate("document.querySelector('#search-results li').click(), true");
  await tab.wait_for(`vxl_app.state === 'made' && vxl_app.seed === ${seed}`);
  assert.strictEqual(await text_of(tab, 'map-sha256'), native_map(Number(seed), false).sha256);
  // Stop ends a long search at once, its lines so far a start of vxlseeds'.
  await submit_search(tab, '0-4294967295', '', 'seed,towers');
  await tab.wait_for("vxl_app.search.text.split('\\n').length > 3");
  await tab.evaluate("document.getElementById('search-stop').click(), true");
  assert.strictEqual(await tab.evaluate('vxl_app.search.state'), 'stopped');
  const partial = await tab.evaluate('vxl_app.search.text');
  const lines = partial.split('\n').length - 2;
  assert.strictEqual(partial, run(process.env.VXLSEEDS, [`0-${lines - 1}`, '-q', '--fields', 'seed,towers']));
  const outside = tab.requests.filter((url) => !url.startsWith('data:') && !url.startsWith('blob:'));
  assert.deepStrictEqual(outside, ['file://' + app_file]);
});

test('without WebAssembly SIMD the scalar module makes the same bytes', { skip }, async () => {
  const tab = await open_app(browser, '#seed=151', { before_load: 'globalThis.vxlforge_force_scalar = true' });
  await tab.wait_for("vxl_app.state === 'made'");
  assert.strictEqual(await tab.evaluate('vxl_app.kind'), 'scalar');
  assert.strictEqual(await text_of(tab, 'map-sha256'), native_map(151, false).sha256);
  await make_from_box(tab, '-1', true);
  assert.strictEqual(await text_of(tab, 'map-sha256'), native_map(-1, true).sha256);
});

test('without WebGL2 the map is still made and downloadable, with a message about the 3-D view', { skip }, async () => {
  const plain = await launch_chromium({ width: 800, height: 600, args: ['--disable-webgl'] });
  try {
    const tab = await open_app(plain, '#seed=2');
    await tab.wait_for("vxl_app.state === 'made'");
    assert.strictEqual(await text_of(tab, 'map-sha256'), native_map(2, false).sha256);
    assert.strictEqual(await tab.evaluate("document.getElementById('download').disabled"), false);
    assert.strictEqual(await text_of(tab, 'message'), 'The 3-D view needs a browser with WebGL2, and it is not available here.');
  } finally {
    await plain.close();
  }
});

test('bad input gets a clear message and changes nothing shown', { skip }, async () => {
  const tab = await open_app(browser, '#seed=1&range=1-20&fields=seed,towers');
  await tab.wait_for("vxl_app.state === 'made' && vxl_app.search.state === 'done'");
  const shown = async () => tab.evaluate(`JSON.stringify([vxl_app.search.text, location.hash,
      document.getElementById('map-sha256').textContent, document.getElementById('search-results').textContent])`);
  const before = await shown();
  const cases = [
    ['1-20', '', 'seed,height', /^bad option: --fields: .*height/],
    ['1-20', 'towers~7', '', /^bad expression: --where: /],
    ['1-20', 'colour=3', '', /^bad expression: --where: .*colour/],
    ['20-1', '', '', /^bad seeds: 20-1: range '20-1' ends below its start$/],
    ['-1-4294967295', '', '', /^bad seeds: -1-4294967295: more than 2\^32 seeds/],
  ];
  for (const [range, where, fields, message] of cases) {
    await submit_search(tab, range, where, fields);
    assert.match(await text_of(tab, 'search-message'), message);
    assert.strictEqual(await tab.evaluate('vxl_app.search.state'), 'done');
    assert.strictEqual(await shown(), before);
  }
  const not_a_map = path.join(scratch, 'notes.vxl');
  fs.writeFileSync(not_a_map, 'not a map\n');
  const info = spawnSync(process.env.VXLVIEW, ['info', not_a_map], { encoding: 'utf8' });
  const reader_message = info.stderr.trimEnd().replace(`vxlview: bad map: ${not_a_map}: `, '');
  const { result } = await tab.send('Runtime.evaluate', { expression: "document.getElementById('file')" });
  await tab.send('DOM.setFileInputFiles', { files: [not_a_map], objectId: result.objectId });
  // "Reading notes.vxl…" stands there while the file is read.
  await tab.wait_for("!/^(Reading |$)/.test(document.getElementById('message').textContent)");
  assert.strictEqual(await text_of(tab, 'message'), `notes.vxl: ${reader_message}`);
  assert.strictEqual(await shown(), before);
});
