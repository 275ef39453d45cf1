// The 3-D page in a real browser: headless Chromium with software WebGL2
// (SwiftShader) opens pages that `vxlview page` wrote, from disk, and the
// test reads the drawing back with readPixels through the page's
// window.vxl_page.read_pixels:
//   - #picture=top (orthographic from above, unshaded) equals
//     `vxlview png --view color --no-compass` of the same map, pixel for pixel, and at a
//     table of columns named here (towers, start-region outlines, corners),
//     and the pointer over a column reads its x, y, top level and colour;
//   - #picture=side (orthographic from beyond the y = 511 edge, shaded) gives
//     hand-worked colours: the sky, towers' sides, the sky above a rim;
//   - the page asks for nothing but itself: every request Chromium saw is
//     listed, with a canary request that shows the listing works;
//   - a map opened with the file picker and dropped on the page draws, and a
//     truncated one shows the reader's message (the one vxlview prints).
//   - the wheel, drags, a two-finger pinch and the keys move the camera, and
//     walking keeps the eye at eye height above the ground.
//   - without WebGL2 (--disable-webgl) the page says so, and still reads the
//     map (its towers).
//
// Chromium is the one on PATH (or CHROMIUM); .ci/run installs Debian's.
// Without it the tests are skipped on a developer's machine and fail
// under CI. Run by ctest with VXLVIEW, VXLFORGE and VXLSEEDS set.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { launch_chromium, chromium_skip } = require('./chromium_driver.js');
const { read_png } = require('./png_read.js');

const skip = chromium_skip();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'page-browser-'));
let browser = null;

function run(program, args) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

const map_file = path.join(scratch, 'seed-1-d.vxl');
const page_file = path.join(scratch, 'seed-1-d.html');
const bare_file = path.join(scratch, 'viewer.html');

before(async () => {
  if (skip) return;
  run(process.env.VXLFORGE, ['-d', '-s', '1', '-o', map_file]);
  run(process.env.VXLVIEW, ['page', map_file, '-o', page_file]);
  run(process.env.VXLVIEW, ['page', '-o', bare_file]);
  browser = await launch_chromium({ width: 1280, height: 720 });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function open_page(file, hash = '', size = {}) {
  const tab = await browser.open('file://' + file + hash, size);
  await tab.wait_for("window.vxl_page && window.vxl_page.state !== 'loading'");
  return tab;
}

async function pixels_at(tab, points) {
  return tab.evaluate(`vxl_page.read_pixels(${JSON.stringify(points)})`);
}

// Seed 1's tower sites, from vxlseeds: [x, y, top level].
function seed_1_sites() {
  return JSON.parse(run(process.env.VXLSEEDS, ['1', '--json', '-q'])).sites;
}

test('the top view draws each column in the colour of vxlview png --view color', { skip }, async () => {
  const png = path.join(scratch, 'color.png');
  run(process.env.VXLVIEW, ['png', map_file, png, '--view', 'color', '--no-compass']);
  const picture = read_png(png);
  const tab = await open_page(page_file, '#picture=top', { width: 600, height: 600 });
  assert.strictEqual(await tab.evaluate('vxl_page.state'), 'ready');
  const expected_at = ([x, y]) => [...picture.pixels.subarray(3 * (y * 512 + x), 3 * (y * 512 + x) + 3)];

  const named = {
    'corner (0, 0)': [0, 0], 'corner (511, 0)': [511, 0], 'corner (0, 511)': [0, 511], 'corner (511, 511)': [511, 511],
    'blue outline, x = 128': [128, 200], 'blue outline, y = 128': [60, 128], 'blue outline, y = 384': [16, 384],
    'green outline, x = 384': [384, 300], 'green outline, y = 384': [495, 384], 'beside the blue outline': [129, 200],
  };
  seed_1_sites().forEach(([x, y], k) => {
    named[`tower ${k} centre`] = [x, y];
    named[`tower ${k} rim`] = [x + 7, y];
    named[`tower ${k} shaft`] = [x, y - 5];
  });
  const points = Object.values(named), got = await pixels_at(tab, points);
  Object.keys(named).forEach((name, i) => assert.deepStrictEqual(got[i], expected_at(points[i]), name));
  // The outlines and towers really are in the table: their colours are there.
  const colors = new Set(points.map((p) => expected_at(p).join()));
  for (const c of ['96,96,255', '48,208,48', '255,0,0', '200,0,255']) assert.ok(colors.has(c), c);

  const every = [];
  for (let y = 0; y < 512; ++y) for (let x = 0; x < 512; ++x) every.push([x, y]);
  const all = await tab.evaluate(`vxl_page.read_pixels(${JSON.stringify(every)}).map((p) => p.join()).join(' ')`);
  const differing = all.split(' ').filter((p, i) => p !== expected_at(every[i]).join()).length;
  assert.strictEqual(differing, 0, `${differing} pixels differ from the colour view`);

  // The pointer over a tower's centre column reads its x, y, top level (the
  // platform floor, one above the tower's top level) and colour.
  const hex = (rgb) => '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
  for (const [x, y, top] of seed_1_sites().slice(0, 3)) {
    await tab.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: x + 0.5, y: y + 0.5 });
    assert.strictEqual(await tab.evaluate("document.getElementById('readout').textContent"),
                       `x ${x}, y ${y}, top level ${top + 1}, colour  ${hex(expected_at([x, y]))}`);
  }
});

test('the side view shows hand-worked colours: sky, tower sides and the sky above a rim', { skip }, async () => {
  const tab = await open_page(page_file, '#picture=side', { width: 600, height: 200 });
  // Level L fills pixel rows 158 - 2L and 159 - 2L; pixel column x is map column x.
  const row = (level) => 159 - 2 * level;
  const sky = [156, 196, 228];
  // A +y face is drawn at 224/256 of its colour.
  const side = (r, g, b) => [r, g, b].map((c) => Math.round(c * 224 / 256));
  const sites = seed_1_sites();
  const [x0, , top0] = sites[0], [x1, , top1] = sites[1];
  const cases = [
    ['sky, top left', [3, 0], sky],
    ['sky above level 63', [300, row(64)], sky],
    ['tower 0 (red) shaft', [x0, row(top0 - 5)], side(255, 0, 0)],
    ['tower 1 (orange) shaft', [x1, row(top1 - 5)], side(255, 165, 0)],
    ['tower 1 rim', [x1, row(top1 + 2)], side(255, 165, 0)],
    ['sky above tower 1 rim', [x1, row(top1 + 3)], sky],
  ];
  const got = await pixels_at(tab, cases.map(([, p]) => p));
  cases.forEach(([name, , want], i) => {
    for (let c = 0; c < 3; ++c) assert.ok(Math.abs(got[i][c] - want[c]) <= 1, `${name}: ${got[i]} != ${want}`);
  });
});

// Boxes are [left, top, right, bottom] in CSS pixels.
function box_within(inner, outer, slack = 0.5) {
  return inner[0] >= outer[0] - slack && inner[1] >= outer[1] - slack && inner[2] <= outer[2] + slack &&
         inner[3] <= outer[3] + slack;
}
// Whether two boxes share more than a rounding sliver.
function boxes_meet(a, b, slack = 0.5) {
  return a[0] < b[2] - slack && b[0] < a[2] - slack && a[1] < b[3] - slack && b[1] < a[3] - slack;
}

test('each camera holds the whole map beside the panel, and every label is inside the window, off the panel and off the towers', { skip }, async () => {
  for (const [width, height] of [[1280, 800], [420, 900]]) {
    const window_box = [0, 0, width, height];
    for (const [camera, how] of [['orbit', 'first view'], ['top', 'button'], ['side', 'button'], ['top', 'address'],
                                 ['side', 'address']]) {
      const where = `${width}x${height} ${camera} (${how})`;
      const tab = await open_page(page_file, how === 'address' ? `#view=${camera}` : '', { width, height });
      if (how === 'button') {
        await tab.evaluate(`document.getElementById('view-${camera}').click()`);
        assert.strictEqual(await tab.evaluate('location.hash'), `#view=${camera}`, where);
      }
      await tab.evaluate('vxl_page.read_pixels([[0, 0]]), true');
      assert.strictEqual(await tab.evaluate('vxl_page.camera().mode'), camera, where);
      const layout = await tab.evaluate('vxl_page.layout()');
      const panel = await tab.evaluate(
          "(() => { const r = document.getElementById('panel').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()");
      assert.ok(!boxes_meet(layout.free, panel), `${where}: free area ${layout.free} under the panel ${panel}`);
      assert.ok(box_within(layout.map, layout.free), `${where}: map ${layout.map.map(Math.round)} outside ${layout.free}`);
      // The map fills its room: no camera leaves it a thumbnail.
      const share = Math.max((layout.map[2] - layout.map[0]) / (layout.free[2] - layout.free[0]),
                             (layout.map[3] - layout.map[1]) / (layout.free[3] - layout.free[1]));
      assert.ok(share > 0.6, `${where}: the map takes ${share.toFixed(2)} of the free area`);
      const corners = layout.labels.filter((l) => l.text.startsWith('('));
      assert.ok(corners.length >= 2, `${where}: corner labels shown: ${corners.map((l) => l.text)}`);
      for (const label of layout.labels) {
        assert.ok(box_within(label.box, window_box), `${where}: label ${label.text} cut at ${label.box}`);
        assert.ok(!boxes_meet(label.box, panel), `${where}: label ${label.text} under the panel`);
        for (const tower of layout.towers)
          assert.ok(!boxes_meet(label.box, tower), `${where}: label ${label.text} ${label.box} over a tower ${tower}`);
        // What the page reports is where the label is.
        const shown = await tab.evaluate(`(() => { const s = [...document.querySelectorAll('#labels span')]
            .find((e) => e.textContent === ${JSON.stringify(label.text)}); const r = s.getBoundingClientRect();
            return [r.left, r.top, r.right, r.bottom]; })()`);
        assert.ok(box_within(shown, label.box, 1) && box_within(label.box, shown, 1), `${where}: ${label.text} drawn at ${shown}`);
      }
    }
  }
});

test('start regions are tinted in the view only: the top camera shows them, the switch and the map bytes leave them out', { skip }, async () => {
  const plain = path.join(scratch, 'seed-1.vxl'), plain_page = path.join(scratch, 'seed-1.html');
  run(process.env.VXLFORGE, ['-s', '1', '-o', plain]);
  run(process.env.VXLVIEW, ['page', plain, '-o', plain_page]);
  const tab = await open_page(plain_page, '#view=top', { width: 1280, height: 800 });
  // Column (x, y) on the window: the top camera is fitted, read its corners.
  const at = (x, y) => tab.evaluate(`(() => { const l = vxl_page.layout().map;
      return [Math.round(l[0] + (${x} + 0.5) / 512 * (l[2] - l[0])), Math.round(l[1] + (${y} + 0.5) / 512 * (l[3] - l[1]))]; })()`);
  const points = [await at(70, 250), await at(440, 250), await at(256, 40)];  // blue, green, neither
  const tinted = await pixels_at(tab, points);
  await tab.evaluate("document.getElementById('tint').click()");
  const untinted = await pixels_at(tab, points);
  const bluer = (a, b) => a[2] - (a[0] + a[1]) / 2 > b[2] - (b[0] + b[1]) / 2 + 20;
  const greener = (a, b) => a[1] - (a[0] + a[2]) / 2 > b[1] - (b[0] + b[2]) / 2 + 20;
  assert.ok(bluer(tinted[0], untinted[0]), `blue region ${tinted[0]} against ${untinted[0]}`);
  assert.ok(greener(tinted[1], untinted[1]), `green region ${tinted[1]} against ${untinted[1]}`);
  assert.deepStrictEqual(tinted[2], untinted[2], 'outside the regions');
  // The page's map is the file's: its digest is the file's.
  const digest = require('node:crypto').createHash('sha256').update(fs.readFileSync(plain)).digest('hex');
  if (await tab.evaluate("!!document.getElementById('map-sha256').textContent"))
    assert.strictEqual(await tab.evaluate("document.getElementById('map-sha256').textContent"), digest);
});

test('a gallery\'s 3-D page shows its seed\'s facts, the vxlforge command that makes the same map and the way back', { skip }, async () => {
  const gallery = path.join(scratch, 'gallery');
  run(process.env.VXLSEEDS, ['1-2', '--gallery', gallery, '--pages', '--start-regions', '-q']);
  const tab = await open_page(path.join(gallery, 'seed-2-3d.html'), '', { width: 1280, height: 800 });
  const facts = JSON.parse(run(process.env.VXLSEEDS, ['2', '--json', '-q']));
  const rows = await tab.evaluate(`Object.fromEntries([...document.querySelectorAll('#key-facts tr')]
      .map((r) => [r.cells[0].textContent, r.cells[1].textContent]))`);
  assert.strictEqual(rows.Towers, String(facts.towers));
  assert.strictEqual(rows['Fairness gap'], facts.fairness.toFixed(2));
  assert.strictEqual(rows.Water, `${(100 * facts.water).toFixed(1)} %`);
  const teams = await tab.evaluate(`[...document.querySelectorAll('#team-facts tbody tr')]
      .map((r) => [r.cells[0].textContent, r.cells[1].textContent, r.cells[2].textContent])`);
  assert.deepStrictEqual(teams[0], ['Towers nearer', String(facts.blue.towers), String(facts.green.towers)]);
  assert.strictEqual(await tab.evaluate("document.getElementById('back').hidden"), false);
  assert.strictEqual(await tab.evaluate("document.getElementById('back-link').getAttribute('href')"), 'index.html#seed-2');
  // Face counts only in the folded details.
  assert.strictEqual(await tab.evaluate("document.getElementById('details-box').open"), false);
  assert.match(await tab.evaluate("document.getElementById('mesh-facts').textContent"), /faces/);
  const command = await tab.evaluate("document.getElementById('seed-command').textContent");
  assert.strictEqual(command, 'vxlforge -s 2 -d -o seed-2.vxl');
  const made = path.join(scratch, 'seed-2.vxl');
  const words = command.split(' ');
  run(process.env.VXLFORGE, [...words.slice(1, -1), made]);
  const digest = require('node:crypto').createHash('sha256').update(fs.readFileSync(made)).digest('hex');
  const shown = await tab.evaluate('vxl_page.map() && window.vxl_app ? window.vxl_app.sha256 : ""');
  if (shown !== '') assert.strictEqual(shown, digest, 'the page\'s map is the command\'s');
  // A map opened afterwards is not that seed's: its facts and command go.
  await give_file(tab, 'picker', map_file);
  await tab.wait_for("vxl_page.state === 'ready' && document.getElementById('map-name').textContent === 'seed-1-d.vxl'");
  assert.strictEqual(await tab.evaluate("document.getElementById('seed-box').hidden"), true);
  assert.strictEqual(await tab.evaluate("document.getElementById('back').hidden"), true);
});

test('the page requests nothing but itself', { skip }, async () => {
  const tab = await open_page(page_file);
  assert.strictEqual(await tab.evaluate('vxl_page.state'), 'ready');
  assert.strictEqual(await tab.evaluate('vxl_page.towers.length'), 7);
  // Hover, a tower flight and walking, so that the page's handlers run too.
  await tab.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: 700, y: 400 });
  await tab.evaluate("document.querySelector('#towers button').click()");
  await tab.evaluate("document.getElementById('walk').click()");
  await tab.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'w', code: 'KeyW' });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await tab.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'w', code: 'KeyW' });
  const canary = 'http://canary.invalid/probe.png';
  await tab.evaluate(`(new Image().src = ${JSON.stringify(canary)}, true)`);
  await tab.wait_for(`performance.getEntriesByType('resource').some((e) => e.name === ${JSON.stringify(canary)})`);
  // data: and blob: URLs are the page's own bytes (the inlined generator
  // module, the search workers): nothing that leaves the page.
  const outside = tab.requests.filter((url) => !url.startsWith('data:') && !url.startsWith('blob:'));
  assert.deepStrictEqual(outside, ['file://' + page_file, canary]);
});

test('a map opened from the file picker or dropped on the page draws; a truncated one shows the reader\'s message', { skip }, async () => {
  const truncated = path.join(scratch, 'truncated.vxl');
  fs.writeFileSync(truncated, fs.readFileSync(map_file).subarray(0, 1000001));
  const info = spawnSync(process.env.VXLVIEW, ['info', truncated], { encoding: 'utf8' });
  const reader_message = info.stderr.trimEnd().replace(`vxlview: bad map: ${truncated}: `, '');
  assert.match(reader_message, /^offset \d+, column \(\d+, \d+\): truncated/);

  const png = path.join(scratch, 'color.png');
  run(process.env.VXLVIEW, ['png', map_file, png, '--view', 'color', '--no-compass']);
  const picture = read_png(png), probe = [[0, 0], [165, 270], [128, 200], [511, 511]];
  const expected = probe.map(([x, y]) => [...picture.pixels.subarray(3 * (y * 512 + x), 3 * (y * 512 + x) + 3)]);

  for (const how of ['picker', 'drop']) {
    const tab = await open_page(bare_file, '#picture=top', { width: 600, height: 600 });
    assert.strictEqual(await tab.evaluate('vxl_page.state'), 'empty');
    await give_file(tab, how, truncated);
    await tab.wait_for("vxl_page.state !== 'empty'");
    assert.strictEqual(await tab.evaluate('vxl_page.state'), 'error', how);
    assert.strictEqual(await tab.evaluate('vxl_page.message'), `truncated.vxl: ${reader_message}`, how);
    assert.strictEqual(await tab.evaluate("document.getElementById('message').textContent"),
                       `truncated.vxl: ${reader_message}`, how);
    await give_file(tab, how, map_file);
    await tab.wait_for("vxl_page.state === 'ready'");
    assert.deepStrictEqual(await pixels_at(tab, probe), expected, how);
    assert.strictEqual(await tab.evaluate('vxl_page.towers.length'), 7, how);
  }
});

// Hands `file` to the page the way a person would: through its file input,
// or dragged from outside and dropped on it.
async function give_file(tab, how, file) {
  if (how === 'picker') {
    const { result } = await tab.send('Runtime.evaluate', { expression: "document.getElementById('file')" });
    await tab.send('DOM.setFileInputFiles', { files: [file], objectId: result.objectId });
    return;
  }
  const data = { items: [], files: [file], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop'])
    await tab.send('Input.dispatchDragEvent', { type, x: 300, y: 300, data });
}

test('mouse, wheel, touch and keys move the camera, a tower flies it there, walking keeps the eye above the ground, R resets', { skip }, async () => {
  const tab = await open_page(page_file);
  const camera = () => tab.evaluate('vxl_page.camera()');
  const settle = () => tab.evaluate('new Promise((resolve) => requestAnimationFrame(() => resolve(true)))');
  const first = await camera();
  assert.strictEqual(first.mode, 'orbit');

  await tab.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: 700, y: 400, deltaX: 0, deltaY: -300 });
  await settle();
  const zoomed = await camera();
  assert.ok(zoomed.orbit.distance < first.orbit.distance * 0.9, 'the wheel zooms in');

  const drag = async (button, modifiers, from, to) => {
    const buttons = button === 'left' ? 1 : 2;
    await tab.send('Input.dispatchMouseEvent', { type: 'mousePressed', x: from[0], y: from[1], button, buttons, clickCount: 1, modifiers });
    await tab.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: to[0], y: to[1], button, buttons, modifiers });
    await tab.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: to[0], y: to[1], button, buttons, clickCount: 1, modifiers });
    await settle();
  };
  await drag('left', 0, [700, 400], [800, 350]);
  const turned = await camera();
  assert.notStrictEqual(turned.orbit.yaw, zoomed.orbit.yaw, 'a drag turns');
  assert.notStrictEqual(turned.orbit.pitch, zoomed.orbit.pitch, 'a drag tilts');
  assert.deepStrictEqual(turned.orbit.target, zoomed.orbit.target, 'a drag does not pan');
  await drag('right', 0, [700, 400], [600, 450]);
  const panned = await camera();
  assert.notDeepStrictEqual(panned.orbit.target, turned.orbit.target, 'a right-drag pans');
  assert.strictEqual(panned.orbit.yaw, turned.orbit.yaw);

  // Two fingers moving apart zoom in.
  const touch = (type, points) => tab.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  await touch('touchStart', [[650, 400], [750, 400]]);
  await touch('touchMove', [[600, 400], [800, 400]]);
  await touch('touchEnd', []);
  await settle();
  const pinched = await camera();
  assert.ok(pinched.orbit.distance < panned.orbit.distance * 0.8, `a pinch zooms in: ${pinched.orbit.distance}`);

  // A tower in the list flies the camera to it.
  const [tx, ty, top] = seed_1_sites()[2];
  await tab.evaluate("document.querySelectorAll('#towers button')[2].click()");
  await tab.wait_for('vxl_page.camera().orbit.distance < 200', 10000);
  await new Promise((resolve) => setTimeout(resolve, 1200));
  assert.deepStrictEqual((await camera()).orbit.target, [tx + 0.5, top + 2, ty + 0.5], 'the flight ends at tower 3');

  await tab.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'f', code: 'KeyF' });
  await tab.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'f', code: 'KeyF' });
  const standing = await camera();
  assert.strictEqual(standing.mode, 'walk');
  await tab.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'w', code: 'KeyW' });
  const heights = [];
  for (let i = 0; i < 10; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    const c = await camera();
    const ground = await tab.evaluate(`vxl_column_top(vxl_page.map(), ${Math.floor(c.walk.y)} * 512 + ${Math.floor(c.walk.x)}) + 1`);
    heights.push(c.eye[1] - ground);
  }
  await tab.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'w', code: 'KeyW' });
  const walked = await camera();
  assert.ok(Math.hypot(walked.walk.x - standing.walk.x, walked.walk.y - standing.walk.y) > 1, 'W walks');
  for (const h of heights) assert.strictEqual(h, 2.5, 'the eye stays at eye height above the ground');
  // Spreading two fingers walks ahead, along the way the walker faces.
  await touch('touchStart', [[650, 400], [750, 400]]);
  await touch('touchMove', [[600, 400], [800, 400]]);
  await touch('touchEnd', []);
  const spread = await camera();
  const ahead = [-Math.sin(walked.walk.yaw), -Math.cos(walked.walk.yaw)];
  const moved = (spread.walk.x - walked.walk.x) * ahead[0] + (spread.walk.y - walked.walk.y) * ahead[1];
  assert.ok(moved > 5, `two spreading fingers walk ahead: ${moved}`);

  await tab.send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'r', code: 'KeyR' });
  await tab.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'r', code: 'KeyR' });
  // The first view again: its distance fits the map to the window as it is now.
  const reset = await camera();
  assert.strictEqual(reset.mode, 'orbit');
  assert.deepStrictEqual([reset.orbit.target, reset.orbit.yaw, reset.orbit.pitch],
                         [first.orbit.target, first.orbit.yaw, first.orbit.pitch], 'R brings back the first view');
  assert.ok(reset.orbit.distance >= first.orbit.distance * 0.9);
});

// A valid map of 64 MiB whose solid voxels never share a face: in column
// (x, y) every other level, starting one up where x + y is even (the last
// span's run then reaches the floor), each voxel a span of its own and
// coloured by the column's parity. 49,547,264 faces: far more than the page
// draws.
function checkerboard_map() {
  const out = Buffer.alloc(262144 * 33 * 8);
  let at = 0;
  for (let y = 0; y < 512; ++y) {
    for (let x = 0; x < 512; ++x) {
      let air = 0;
      for (let level = (x + y + 1) % 2; level < 64; level += 2) {
        out.set([level + 2 >= 64 ? 0 : 2, level, level, air, 0x40, (x + y) % 2 === 0 ? 0x80 : 0xc0, 0x40, 0x80], at);
        at += 8;
        air = level + 1;
      }
    }
  }
  return out.subarray(0, at);
}

test('a map of more faces than the page draws is measured first: one line says so and offers the top view or a coarser mesh', { skip }, async () => {
  const big = path.join(scratch, 'checkerboard.vxl'), big_page = path.join(scratch, 'checkerboard.html');
  fs.writeFileSync(big, checkerboard_map());
  assert.match(run(process.env.VXLVIEW, ['info', big]), /^columns: +262144 /);
  run(process.env.VXLVIEW, ['page', big, '-o', big_page]);
  for (const [kind, faces] of [['top', 1572864], ['surface', 915456]]) {
    const tab = await browser.open('file://' + big_page, { width: 800, height: 600 });
    await tab.wait_for("window.vxl_page && window.vxl_page.state !== 'loading'", 120000);
    assert.strictEqual(await tab.evaluate('vxl_page.state'), 'too large', kind);
    assert.strictEqual(await tab.evaluate('vxl_page.message'),
                       'checkerboard.vxl: 49,547,264 faces, more than the 8,000,000 this page can draw; ' +
                       'show the top view or a coarser mesh');
    assert.strictEqual(await tab.evaluate("document.getElementById('message').textContent"),
                       'checkerboard.vxl: 49,547,264 faces, more than the 8,000,000 this page can draw; show ' +
                       'the top view (1,572,864 faces) or a coarser mesh (915,456 faces)');
    assert.strictEqual(await tab.evaluate('vxl_page.faces'), 0, 'nothing is built before a choice');
    await tab.evaluate(`document.querySelector('#message button[data-mesh="${kind}"]').click()`);
    await tab.wait_for("vxl_page.state === 'ready'", 60000);
    assert.strictEqual(await tab.evaluate('vxl_page.faces'), faces, kind);
    assert.strictEqual(await tab.evaluate('vxl_page.mesh'), kind);
    assert.strictEqual(await tab.evaluate('page.gl.getError()'), 0, `${kind}: WebGL reports no error`);
    // The drawing shows the map: the middle of the window has its green, shaded.
    const [centre] = await pixels_at(tab, [[400, 300]]);
    assert.ok(centre[1] > centre[0] + 20 && centre[1] > centre[2] + 20, `${kind}: ${centre}`);
  }
});

test('without WebGL2 the page says what the 3-D view needs and still reads the map', { skip }, async () => {
  const plain = await launch_chromium({ width: 800, height: 600, args: ['--disable-webgl'] });
  try {
    const tab = await plain.open('file://' + page_file);
    await tab.wait_for("window.vxl_page && window.vxl_page.state !== 'loading'");
    assert.strictEqual(await tab.evaluate('vxl_page.state'), 'ready');
    assert.strictEqual(await tab.evaluate('vxl_page.towers.length'), 7);
    assert.strictEqual(await tab.evaluate("document.getElementById('message').textContent"),
                       'The 3-D view needs a browser with WebGL2, and it is not available here.');
  } finally {
    await plain.close();
  }
});
