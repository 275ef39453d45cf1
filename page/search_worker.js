// One search worker: a Web Worker made from a Blob of the chosen module's
// text, wasm_loader.js and this file (search.js puts them together), so
// that it starts from a page opened from disk. Messages in:
//   { kind, range, where, fields }   open the module ('simd' or 'scalar') and
//                                    take the request
//   { position, count }              search those seeds
// and out: { ready: true, error } once the request is taken, then
// { position, count, lines, seeds } for each block, in the order asked, or
// { failed } when the module failed.
'use strict';

let worker_generator = null;

self.onmessage = async (event) => {
  const m = event.data;
  try {
    if (m.kind !== undefined) {
      worker_generator = await open_generator(self[`vxlforge_${m.kind}_module`]);
      self.postMessage({ ready: true, error: worker_generator.search_request(m.range, m.where, m.fields) });
      return;
    }
    const lines = worker_generator.search_block(m.position, m.count);
    self.postMessage({ position: m.position, count: m.count, lines, seeds: worker_generator.search_block_seeds() });
  } catch (error) {  // the module aborted (memory ran out) or did not start
    self.postMessage({ failed: String(error && error.message ? error.message : error) });
  }
};
