// The search panel's engine: a request's seeds split into blocks and
// searched by a pool of Web Workers (search_worker.js), one per core the
// browser reports, each made from a Blob URL so that it starts from a page
// opened from disk; the lines come back in seed order, as vxlseeds prints
// them.
//
//   start_search(job)   starts a search and returns { stop() }; job holds
//     worker_source   the workers' script (module text, wasm_loader.js,
//                     search_worker.js)
//     kind            'simd' or 'scalar': the module the workers open
//     request         { range, where, fields } (checked by the page first)
//     count, terrain  the request's seeds and whether it needs the terrain
//     on_lines(lines, seeds)   each run of lines in order, with their seeds
//     on_progress(done, count) seeds searched so far
//     on_done(error)  the end: '' when complete, else why it stopped
'use strict';

// Seeds a worker takes at a time: about 10 ms of work in either stage.
const search_block_placement = 2000;
const search_block_terrain = 1;

function search_worker_count() {
  const cores = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : 0;
  return Math.max(1, Math.min(64, cores || 1));
}

function start_search(job) {
  const url = URL.createObjectURL(new Blob([job.worker_source], { type: 'text/javascript' }));
  const wanted = job.terrain ? search_block_terrain : search_block_placement;
  const workers = [];
  const results = new Map();  // block position -> { count, lines, seeds }, until shown
  let next = 0, shown = 0, finished = false;
  const n = Math.max(1, Math.min(search_worker_count(), Math.ceil(job.count / wanted)));
  const block = Math.max(1, Math.min(wanted, Math.ceil(job.count / n)));

  function finish(error) {
    if (finished) return;
    finished = true;
    for (const w of workers) w.terminate();
    URL.revokeObjectURL(url);
    job.on_done(error);
  }
  function hand_out(w) {
    if (next >= job.count) return;
    const count = Math.min(block, job.count - next);
    w.postMessage({ position: next, count });
    next += count;
  }
  function show_ready() {
    while (results.has(shown)) {
      const r = results.get(shown);
      results.delete(shown);
      shown += r.count;
      if (r.lines !== '') job.on_lines(r.lines, r.seeds);
    }
    job.on_progress(shown, job.count);
    if (shown >= job.count) finish('');
  }
  for (let i = 0; i < n; ++i) {
    const w = new Worker(url);
    w.onerror = (e) => finish(`a search worker failed: ${e.message || 'no reason given'}`);
    w.onmessage = (e) => {
      if (finished) return;
      const m = e.data;
      if (m.failed !== undefined) {
        finish(`a search worker failed: ${m.failed}`);
        return;
      }
      if (m.ready) {
        if (m.error !== '') finish(m.error);
        else hand_out(w);
        return;
      }
      results.set(m.position, m);
      hand_out(w);
      show_ready();
    };
    w.postMessage({ kind: job.kind, ...job.request });
    workers.push(w);
  }
  if (job.count === 0) finish('');
  return { stop: () => finish('stopped') };
}

if (typeof module !== 'undefined') module.exports = { start_search, search_worker_count };
