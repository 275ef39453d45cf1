// The generator's WebAssembly module (wasm/module.cpp) for the app: which of
// its two builds this browser runs, and the module's entry points as plain
// JavaScript calls. Used by the page, by each search worker and by the
// Node tests.
//
//   simd_supported()              WebAssembly.validate of a SIMD probe
//   module_kind()                 'simd' where the probe passes, else 'scalar'
//   open_generator(factory)       the module made by its factory function
//                                 (vxlforge_simd_module or
//                                 vxlforge_scalar_module): a promise of
//   generator.make_map(seed, d)   the map file's bytes (a copy) of
//                                 `vxlforge -s seed [-d]`
//   generator.map_facts()         the last map's `vxlseeds SEED --csv` text
//   generator.search_request(range, where, fields)
//                                 '' or the message for a bad request
//   generator.search_count()      seeds in the request
//   generator.search_terrain()    whether it needs the terrain (slow seeds)
//   generator.search_header()     the request's header line
//   generator.search_block(position, count)
//                                 the passing seeds' lines among `count` seeds
//                                 from sequence position `position`
//   generator.search_block_seeds()  those seeds, as numbers
//
// A test may set globalThis.vxlforge_force_scalar before the page loads to
// pick the scalar module as a browser without SIMD would.
'use strict';

// (func (result v128) i32.const 0 i8x16.splat i8x16.popcnt): valid only
// where the engine has WebAssembly SIMD.
const simd_probe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0,
                                   65, 0, 253, 15, 253, 98, 11]);

function simd_supported() {
  return typeof WebAssembly === 'object' && WebAssembly.validate(simd_probe);
}

function module_kind() {
  return !globalThis.vxlforge_force_scalar && simd_supported() ? 'simd' : 'scalar';
}

async function open_generator(factory) {
  const m = await factory();
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  // Strings go in as NUL-terminated UTF-8 in memory the call frees after.
  function with_strings(texts, call) {
    const pointers = texts.map((text) => {
      const bytes = encoder.encode(text);
      const at = m._malloc(bytes.length + 1);
      m.HEAPU8.set(bytes, at);
      m.HEAPU8[at + bytes.length] = 0;
      return at;
    });
    try {
      return call(...pointers);
    } finally {
      pointers.forEach((at) => m._free(at));
    }
  }
  function read_string(at) {
    const heap = m.HEAPU8;
    let end = at;
    while (heap[end] !== 0) ++end;
    return decoder.decode(heap.subarray(at, end));
  }
  return {
    make_map(seed, start_regions) {
      const at = m._web_make_map(seed >>> 0, start_regions ? 1 : 0);
      return m.HEAPU8.slice(at, at + m._web_map_size());
    },
    map_facts: () => read_string(m._web_map_facts()),
    search_request: (range, where, fields) =>
      with_strings([range, where, fields], (r, w, f) => read_string(m._web_search_request(r, w, f))),
    search_count: () => m._web_search_count(),
    search_terrain: () => m._web_search_terrain() !== 0,
    search_header: () => read_string(m._web_search_header()),
    search_block: (position, count) => read_string(m._web_search_block(position, count)),
    search_block_seeds: () => read_string(m._web_search_block_seeds()).split('\n').filter((s) => s !== '').map(Number),
  };
}

if (typeof module !== 'undefined') module.exports = { simd_supported, module_kind, open_generator };
