// The gallery page's controls in a real browser (headless Chromium, from
// disk), on a gallery vxlseeds wrote:
//   - the sort and the ranges are kept in the address and read back from it,
//     and the page shows them as the vxlseeds command they equal: run, that
//     command prints the seeds the page shows, in the page's order;
//   - pinned cards are compared in one table, the better value of a row
//     marked, at most four pinned;
//   - when no card passes, the page names the range that removes the most.
//
// Chromium is the one on PATH (or CHROMIUM); .ci/run installs Debian's.
// Run by ctest with VXLSEEDS set.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { launch_chromium, chromium_skip } = require('./chromium_driver.js');

const skip = chromium_skip();

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'gallery-page-'));
const gallery = path.join(scratch, 'gallery');
const index = path.join(gallery, 'index.html');
let browser = null;

function run(program, args) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

before(async () => {
  if (skip) return;
  run(process.env.VXLSEEDS, ['1-40', '--where', 'towers>=6', '--gallery', gallery, '-q']);
  browser = await launch_chromium({ width: 1280, height: 900 });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function open_gallery(hash = '') {
  const tab = await browser.open('file://' + index + hash);
  await tab.wait_for("document.getElementById('where-command').textContent !== ''");
  return tab;
}

const shown_seeds = `[...document.querySelectorAll('article.card')].filter((c) => !c.hidden).map((c) => c.dataset.seed)`;

function set_range(key, bound, value) {
  return `(() => { const i = document.querySelector('#filters input[data-key="${key}"][data-bound="${bound}"]');
    i.value = '${value}'; i.dispatchEvent(new Event('input')); return true; })()`;
}

// The words of a command as a POSIX shell splits it (plain words and
// single-quoted ones, all the page writes).
function shell_words(text) {
  return [...text.matchAll(/'([^']*)'|(\S+)/g)].map((m) => m[1] ?? m[2]);
}

test('the sort and ranges go into the address and come back from it, and the command shown prints the seeds shown', { skip }, async () => {
  const tab = await open_gallery();
  await tab.evaluate(set_range('water', 'max', '1.2'));
  await tab.evaluate(set_range('spread', 'min', '101.6'));
  await tab.evaluate(`(() => { const k = document.getElementById('sort-key'); k.value = 'fairness';
    k.dispatchEvent(new Event('change')); return true; })()`);
  const hash = await tab.evaluate('location.hash');
  assert.strictEqual(decodeURIComponent(hash), '#sort=fairness&where=spread>=101.6,water<=0.012');
  const seeds = await tab.evaluate(shown_seeds);
  const command = await tab.evaluate("document.getElementById('where-command').textContent");
  assert.strictEqual(command, "vxlseeds 1-40 --where 'towers>=6' --where 'spread>=101.6' --where 'water<=0.012' --sort fairness");
  assert.ok(seeds.length > 2 && seeds.length < 30, `seeds shown: ${seeds}`);

  // The command, run: the same seeds, in the same order.
  const words = shell_words(command);
  assert.strictEqual(words[0], 'vxlseeds');
  const printed = run(process.env.VXLSEEDS, [...words.slice(1), '--csv', '--fields', 'seed', '-q']).trim().split('\n').slice(1);
  assert.deepStrictEqual(seeds, printed);

  // The address alone brings it all back: the boxes in the page's units (%),
  // the order, the cards.
  const again = await open_gallery(hash);
  assert.deepStrictEqual(await again.evaluate(shown_seeds), seeds);
  assert.strictEqual(await again.evaluate("document.querySelector('#filters input[data-key=water][data-bound=max]').value"), '1.2');
  assert.strictEqual(await again.evaluate("document.getElementById('sort-key').value"), 'fairness');
  assert.strictEqual(await again.evaluate("document.getElementById('where-command').textContent"), command);
  // A descending sort is the key with a minus, as --sort takes it.
  const down = await open_gallery('#sort=-spread');
  const spreads = await down.evaluate(`[...document.querySelectorAll('article.card')].map((c) => Number(c.dataset.spread))`);
  assert.deepStrictEqual(spreads, [...spreads].sort((a, b) => b - a));
  assert.match(await down.evaluate("document.getElementById('where-command').textContent"), / --sort -spread$/);
});

test('pinned cards are compared in one table with the better value of each row marked, four at most', { skip }, async () => {
  const tab = await open_gallery();
  const seeds = (await tab.evaluate(shown_seeds)).slice(0, 5);
  for (const seed of seeds.slice(0, 4)) await tab.evaluate(`document.querySelector('#seed-${seed} .pin').click()`);
  assert.strictEqual(await tab.evaluate(`document.querySelector('#seed-${seeds[4]} .pin').disabled`), true);
  const table = await tab.evaluate(`[...document.querySelectorAll('#compare tr')].map((r) => ({ key: r.dataset.key || '',
      cells: [...r.cells].slice(1).map((c) => ({ text: c.textContent, best: c.classList.contains('best') })) }))`);
  assert.deepStrictEqual(table[0].cells.map((c) => c.text), seeds.slice(0, 4));
  const value = (seed, key) => Number(fs.readFileSync(index, 'utf8').match(new RegExp(`id="seed-${seed}"[^>]*data-${key}="([^"]*)"`))[1]);
  const row = (key) => table.find((r) => r.key === key);
  // Lower is better for the fairness gap, higher for the closest towers;
  // the placement tries have no better way and are never marked.
  for (const [key, pick] of [['fairness', Math.min], ['spread', Math.max]]) {
    const values = seeds.slice(0, 4).map((s) => value(s, key));
    const marked = row(key).cells.map((c) => c.best);
    assert.deepStrictEqual(marked, values.map((v) => v === pick(...values)), key);
  }
  assert.ok(row('attempts').cells.every((c) => !c.best));
  assert.match(decodeURIComponent(await tab.evaluate('location.hash')), new RegExp(`pin=${seeds.slice(0, 4).join(',')}$`));
  await tab.evaluate(`document.querySelector('#seed-${seeds[0]} .pin').click()`);
  assert.strictEqual(await tab.evaluate('document.querySelectorAll("#compare tr")[0].cells.length'), 4);
  assert.strictEqual(await tab.evaluate(`document.querySelector('#seed-${seeds[4]} .pin').disabled`), false);
});

test('when no card passes, the page names the range that removes the most cards', { skip }, async () => {
  const tab = await open_gallery();
  assert.strictEqual(await tab.evaluate("document.getElementById('empty').hidden"), true);
  await tab.evaluate(set_range('spread', 'min', '90'));
  await tab.evaluate(set_range('towers', 'min', '8'));
  assert.deepStrictEqual(await tab.evaluate(shown_seeds), []);
  const total = await tab.evaluate("document.querySelectorAll('article.card').length");
  assert.strictEqual(await tab.evaluate("document.getElementById('empty').textContent"),
                     `No card passes every range. towers>=8 alone removes ${total} of ${total} cards: widen it, or clear the ranges.`);
  assert.strictEqual(await tab.evaluate("document.getElementById('empty').hidden"), false);
});

test('on a phone every card is at most 400 pixels tall, its facts a tap away; a link to a card opens at it', { skip }, async () => {
  const tab = await browser.open('file://' + index, { width: 420, height: 900, mobile: true });
  await tab.wait_for("document.getElementById('where-command').textContent !== ''");
  const heights = await tab.evaluate("[...document.querySelectorAll('article.card')].map((c) => c.getBoundingClientRect().height)");
  assert.ok(heights.length > 10 && heights.every((h) => h > 200 && h <= 400), `card heights ${heights}`);
  assert.strictEqual(await tab.evaluate("document.querySelector('article.card .facts').getBoundingClientRect().height"), 0);
  await tab.evaluate("document.querySelector('article.card .more').click()");
  assert.ok(await tab.evaluate("document.querySelector('article.card .facts').getBoundingClientRect().height") > 200);
  assert.ok(await tab.evaluate("document.querySelector('article.card .facts tr[data-key=towers]').getBoundingClientRect().height") > 0);

  const seed = await tab.evaluate("document.querySelectorAll('article.card')[12].dataset.seed");
  const linked = await browser.open(`file://${index}#seed-${seed}`, { width: 1280, height: 900 });
  await linked.wait_for("document.getElementById('where-command').textContent !== ''");
  assert.strictEqual(await linked.evaluate('location.hash'), `#seed-${seed}`);
  const top = await linked.evaluate(`document.getElementById('seed-${seed}').getBoundingClientRect().top`);
  assert.ok(Math.abs(top) < 2, `the card is at ${top}`);
});

test('"maps like this one" lists the cards nearest by their facts, each difference over the fact\'s spread on the page', { skip }, async () => {
  const tab = await open_gallery();
  const seed = await tab.evaluate("document.querySelectorAll('article.card')[3].dataset.seed");
  await tab.evaluate(`document.querySelector('#seed-${seed} .like').click()`);
  const listed = await tab.evaluate(`[...document.querySelectorAll('#alike-list li')]
      .map((l) => [Number(l.dataset.seed), Number(l.dataset.distance)])`);
  // The same from vxlseeds' own figures, computed here.
  const rows = run(process.env.VXLSEEDS, ['1-40', '--where', 'towers>=6', '--json', '-q']).trim().split('\n').map((l) => JSON.parse(l));
  const keys = ['towers', 'fairness', 'balance', 'water', 'spread', 'blue.towers', 'green.towers', 'blue.nearest_tower',
                'green.nearest_tower', 'blue.sd', 'green.sd', 'blue.water', 'green.water', 'blue.mean', 'green.mean',
                'ground_max', 'ground_mean'];
  const get = (row, key) => key.split('.').reduce((o, k) => o[k], row);
  const sd = {};
  for (const key of keys) {
    const values = rows.map((r) => get(r, key)), mean = values.reduce((a, v) => a + v, 0) / values.length;
    sd[key] = Math.sqrt(values.reduce((a, v) => a + (v - mean) ** 2, 0) / values.length);
  }
  const me = rows.find((r) => r.seed === Number(seed));
  const expected = rows.filter((r) => r !== me).map((r) => {
    const used = keys.filter((k) => sd[k] > 0);
    return [r.seed, Math.sqrt(used.reduce((a, k) => a + ((get(r, k) - get(me, k)) / sd[k]) ** 2, 0) / used.length)];
  }).sort((a, b) => a[1] - b[1]).slice(0, 5);
  assert.deepStrictEqual(listed.map((l) => l[0]), expected.map((e) => e[0]));
  listed.forEach((l, i) => assert.ok(Math.abs(l[1] - expected[i][1]) < 1e-4, `${l} against ${expected[i]}`));
  assert.ok(listed[0][1] < listed[4][1]);
});

test('the marks of the first three cards never change a card\'s height', { skip }, async () => {
  const tab = await open_gallery();
  const heights = `Object.fromEntries([...document.querySelectorAll('article.card')]
      .map((c) => [c.dataset.seed, c.getBoundingClientRect().height]))`;
  const before = await tab.evaluate(heights);
  await tab.evaluate(`(() => { const k = document.getElementById('sort-key'); k.value = 'blue-nearest_tower';
    k.dispatchEvent(new Event('change')); return true; })()`);
  const marks = await tab.evaluate("[...document.querySelectorAll('.mark')].filter((m) => !m.hidden).map((m) => m.textContent)");
  assert.strictEqual(marks.length, 3);
  assert.match(marks[0], /^Best by Blue to nearest tower$/);
  assert.deepStrictEqual(await tab.evaluate(heights), before);
});
