// The web app's budgets in headless Chromium with SwiftShader, each page
// figure taken alternately with its native counterpart in one session:
//   size      the standalone page (vxlview app), against 1.5 MB
//   shown     a seed entered to its first 3-D frame (vxl_app.shown_ms,
//             generation, decoding, mesh, upload and a drawn frame), 1.5 s
//   make      seed 1's map bytes in the page (the module's call) against
//             map_bench's bench_map_bytes_one_core (native, one core), at
//             most 8 times
//   search    seeds a second per worker of a placement search in the page
//             (fields seed,towers,attempts) against vxlseeds --jobs 1 with
//             the same request, at least a third
// Prints each round and the medians with the ratios.
//
//   node bench/app_browser.js APP.html BUILD_DIR [ROUNDS] [SEEDS] [WORKERS]
//
// WORKERS (default: what the browser reports) sets the page's
// navigator.hardwareConcurrency, so the search runs that many workers.
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { launch_chromium } = require(path.join(__dirname, '..', 'tests', 'chromium_driver.js'));

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

function native_make_ms(build) {
  const r = spawnSync(path.join(build, 'map_bench'), ['--benchmark_filter=bench_map_bytes_one_core',
                                                     '--benchmark_format=json'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`map_bench: ${r.stderr}`);
  return JSON.parse(r.stdout).benchmarks[0].real_time;
}

function native_search_rate(build, range, count) {
  const start = process.hrtime.bigint();
  const r = spawnSync(path.join(build, 'vxlseeds'), [range, '--jobs', '1', '-q', '--fields', 'seed,towers,attempts'],
                      { encoding: 'utf8', maxBuffer: 1 << 28 });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`vxlseeds: ${r.stderr}`);
  return count / seconds;
}

(async () => {
  const [app, build, rounds_text = '5', seeds_text = '2000000', workers_text = ''] = process.argv.slice(2);
  const rounds = +rounds_text, seeds = +seeds_text, range = `0-${seeds - 1}`;
  const size = fs.statSync(app).size;
  console.log(`page size: ${size} bytes (budget 1500000)`);
  const browser = await launch_chromium({ width: 1280, height: 720 });
  const rows = { shown: [], make: [], native_make: [], rate: [], native_rate: [] };
  try {
    const tab = await browser.open('about:blank');
    if (workers_text !== '')
      await tab.send('Page.addScriptToEvaluateOnNewDocument', {
        source: `Object.defineProperty(navigator, 'hardwareConcurrency', { value: ${+workers_text} })` });
    await tab.send('Page.navigate', { url: 'file://' + path.resolve(app) });
    await tab.wait_for("window.vxl_app && vxl_app.state === 'ready'", 60000);
    const kind = await tab.evaluate('vxl_app.kind');
    for (let round = 0; round < rounds; ++round) {
      // A seed entered to its first frame, a new seed each round.
      await tab.evaluate(`(() => { document.getElementById('seed').value = '${round + 2}';
        vxl_app.state = 'asked'; document.getElementById('make-form').requestSubmit(); return true; })()`);
      await tab.wait_for("vxl_app.state === 'made'", 60000);
      rows.shown.push(await tab.evaluate('vxl_app.shown_ms'));
      rows.native_make.push(native_make_ms(build));
      rows.make.push(await tab.evaluate(`(() => { const t = [];
        for (let i = 0; i < 7; ++i) { const s = performance.now(); app.generator.make_map(1, false); t.push(performance.now() - s); }
        t.sort((a, b) => a - b); return t[3]; })()`));
      rows.native_rate.push(native_search_rate(build, range, seeds));
      await tab.evaluate(`(() => { document.getElementById('search-range').value = '${range}';
        document.getElementById('search-where').value = ''; document.getElementById('search-fields').value = 'seed,towers,attempts';
        document.getElementById('search-form').requestSubmit(); return true; })()`);
      await tab.wait_for("vxl_app.search.state !== 'running'", 600000);
      const [state, ms, workers] = await tab.evaluate('[vxl_app.search.state, vxl_app.search.elapsed_ms, vxl_app.search.workers]');
      if (state !== 'done') throw new Error(`the search ended ${state}`);
      rows.rate.push(seeds / (ms / 1000) / workers);
      rows.workers = workers;
      console.log(`round ${round + 1}: shown ${rows.shown.at(-1).toFixed(0)} ms, make ${rows.make.at(-1).toFixed(1)} ms` +
                  ` (native ${rows.native_make.at(-1).toFixed(1)} ms), search ${rows.rate.at(-1).toFixed(0)} seeds/s` +
                  ` a worker x ${workers} (native --jobs 1 ${rows.native_rate.at(-1).toFixed(0)} seeds/s)`);
    }
    const m = Object.fromEntries(Object.entries(rows).filter(([k]) => k !== 'workers').map(([k, v]) => [k, median(v)]));
    console.log(`module: ${kind}; medians of ${rounds} rounds:`);
    console.log(`  seed entered to first 3-D frame: ${m.shown.toFixed(0)} ms (budget 1500 ms)`);
    console.log(`  map bytes in the page: ${m.make.toFixed(1)} ms, native one core ${m.native_make.toFixed(1)} ms,` +
                ` ratio ${(m.make / m.native_make).toFixed(2)} (budget 8)`);
    console.log(`  search: ${m.rate.toFixed(0)} seeds/s a worker (${rows.workers} workers), native --jobs 1` +
                ` ${m.native_rate.toFixed(0)} seeds/s, ratio ${(m.rate / m.native_rate).toFixed(2)} (budget 0.33)`);
  } finally {
    await browser.close();
  }
})().catch((error) => { console.error(error.message); process.exit(1); });
