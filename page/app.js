// The generator in the page: the panel's seed box and start-regions switch
// make a map with the WebAssembly module (wasm_loader.js) and show it in the
// 3-D viewer (viewer.js); the panel shows its SHA-256 (as sha256sum prints
// it, sha256.js), its facts (as `vxlseeds SEED --csv` prints them) and the
// vxlforge command that writes the same file, and "Download .vxl" saves its
// bytes. The search panel runs vxlseeds' requests in workers (search.js).
// The address holds the state: #seed=N, &d=1 (start regions), and the
// search's &range=, &where= and &fields=, so a view can be shared and
// reloaded.
//
// A page written without the modules (programs built without Emscripten)
// hides the generator and stays a viewer.
//
// window.vxl_app reports to scripts (the tests read it): state ('off',
// 'loading', 'ready', 'making', 'made', 'error'), kind ('simd' or
// 'scalar'), seed, sha256, message, make_ms (the module's time for the
// map), shown_ms (from the request to the first 3-D frame), and search
// { state ('idle', 'running', 'done', 'stopped', 'error'), text (the
// header and every line), message, workers, elapsed_ms (from the request
// to the last line) }.
'use strict';

const app = {
  generator: null,
  bytes: null,          // the shown map's file
  name: '',             // its download name
  made: null,           // { seed, start_regions } of the shown map if made here; null for an opened file
  making: null,         // the same of the map being made, until it is shown
  search: null,         // the running search's handle
  search_request: null, // { range, where, fields } of the shown results
  passed: 0,            // lines of the shown results (seeds that passed)
};

// Lines the result list shows; the rest stay in vxl_app.search.text.
const result_list_limit = 2000;

window.vxl_app = {
  state: 'loading', kind: '', seed: null, sha256: '', message: '', make_ms: null, shown_ms: null,
  search: { state: 'idle', text: '', message: '', workers: 0 },
};

// The seed text as `vxlforge -s` reads it: leading blanks, a sign, then
// decimal digits up to the first other character, modulo 2^32 (no digits:
// 0), as a signed 32-bit number.
function parse_seed_text(text) {
  let i = 0;
  while (i < text.length && ' \t\n\v\f\r'.includes(text[i])) ++i;
  const negative = text[i] === '-';
  if (text[i] === '-' || text[i] === '+') ++i;
  let value = 0;
  for (; i < text.length && text[i] >= '0' && text[i] <= '9'; ++i)
    value = (Math.imul(value, 10) + text.charCodeAt(i) - 48) >>> 0;
  if (negative) value = (0 - value) >>> 0;
  return value | 0;
}

function module_text(kind) {
  const e = document.getElementById(`module-${kind}`);
  return e ? e.textContent : '';
}

function set_text(id, text) { element(id).textContent = text; }

function app_error(text) {
  window.vxl_app.message = text;
  set_text('app-message', text);
  element('app-message').hidden = text === '';
}

// ---- the map ------------------------------------------------------------------

function map_name(seed, start_regions) { return `seed-${seed}${start_regions ? '-d' : ''}.vxl`; }

function show_map_facts(csv) {
  const [keys, values] = csv.trim().split('\n').map((line) => line.split(','));
  const table = element('map-facts-table');
  table.replaceChildren();
  keys.forEach((key, i) => {
    const row = table.insertRow();
    row.insertCell().textContent = key;
    row.insertCell().textContent = values[i] === '' ? 'none' : values[i];
  });
  element('facts-box').hidden = false;
}

// The embedded map's seed, where the page was written for one (a gallery's
// 3-D page): its facts as `vxlseeds SEED --csv` prints them, the vxlforge
// command and the link back; null for a map of no known seed.
function embedded_about() {
  const data = element('map-data');
  if (!data || !data.dataset.facts) return null;
  const [keys, values] = data.dataset.facts.trim().split('\n').map((line) => line.split(','));
  const facts = {};
  keys.forEach((key, i) => { facts[key] = values[i]; });
  return { csv: data.dataset.facts, facts, command: data.dataset.command || '', back: data.dataset.back || '' };
}

// The facts players ask about first, then each team's side by side.
const key_fact_rows = [
  ['Towers', (f) => f.towers],
  ['Fairness gap', (f) => fixed(f.fairness, 2)],
  ['Water', (f) => `${fixed(100 * f.water, 1)} %`],
  ['Closest towers', (f) => `${fixed(f.spread, 0)} columns`],
  ['Highest ground', (f) => `level ${f.ground_max}`],
];
const team_fact_rows = [
  ['Towers nearer', 'towers', (v) => v],
  ['Nearest tower', 'nearest_tower', (v) => fixed(v, 0)],
  ['Base height', 'mean', (v) => fixed(v, 1)],
  ['Roughness', 'sd', (v) => fixed(v, 2)],
  ['Water in base', 'water', (v) => `${fixed(100 * v, 1)} %`],
];

function fixed(text, decimals) { return text === '' || text === undefined ? 'none' : Number(text).toFixed(decimals); }

function show_about(about) {
  element('seed-box').hidden = about === null;
  element('back').hidden = about === null || about.back === '';
  if (about === null) return;
  if (about.back !== '') element('back-link').href = about.back;
  // A player's page: the seed first, the generator after the map's own panel.
  element('panel').insertBefore(element('generator'), element('search-box'));
  element('generator').classList.add('after-map');
  const f = about.facts;
  const keys = element('key-facts');
  keys.replaceChildren();
  for (const [label, value] of key_fact_rows) {
    const row = keys.insertRow();
    row.append(Object.assign(document.createElement('th'), { textContent: label }));
    row.insertCell().textContent = String(value(f));
  }
  const teams = element('team-facts');
  teams.replaceChildren();
  const head = teams.createTHead().insertRow();
  for (const text of ['', 'blue', 'green']) head.append(Object.assign(document.createElement('th'), { textContent: text }));
  const body = teams.createTBody();
  for (const [label, key, value] of team_fact_rows) {
    const row = body.insertRow();
    row.append(Object.assign(document.createElement('th'), { textContent: label }));
    row.insertCell().textContent = String(value(f[`blue.${key}`]));
    row.insertCell().textContent = String(value(f[`green.${key}`]));
  }
  set_text('seed-command', about.command);
  show_map_facts(about.csv);
}

let about_pending = true;  // the first map shown is the embedded one, where there is one

// Every map shown (made here, opened or embedded): its digest and download.
function map_shown(name, bytes) {
  show_about(about_pending ? embedded_about() : null);
  about_pending = false;
  app.made = app.making;
  app.making = null;
  app.bytes = bytes;
  app.name = name;
  window.vxl_app.sha256 = sha256_hex(bytes);
  set_text('map-sha256', window.vxl_app.sha256);
  element('download').disabled = false;
  element('digest-box').hidden = false;
  if (!app.made && element('seed-box').hidden) {
    element('facts-box').hidden = true;
    set_text('forge-command', '');
  }
}

function make_map(seed, start_regions) {
  if (!app.generator) return;
  const start = performance.now();
  Object.assign(window.vxl_app, { state: 'making', seed, make_ms: null, shown_ms: null });
  let bytes = null;
  try {
    bytes = app.generator.make_map(seed, start_regions);
  } catch (error) {  // the module aborted: memory ran out
    window.vxl_app.state = 'error';
    app_error(`The map of seed ${seed} could not be made: ${error.message}`);
    return;
  }
  app_error('');
  window.vxl_app.make_ms = performance.now() - start;
  app.making = { seed, start_regions };
  const name = map_name(seed, start_regions);
  if (!open_map(name, bytes)) {  // the module's own map: the reader always takes it
    app.making = null;
    window.vxl_app.state = 'error';
    return;
  }
  show_map_facts(app.generator.map_facts());
  set_text('forge-command', `vxlforge -s ${seed}${start_regions ? ' -d' : ''} -o ${name}`);
  if (draw_map_now()) window.vxl_app.shown_ms = performance.now() - start;
  window.vxl_app.state = 'made';
  write_address();
}

function seed_entered() {
  const text = element('seed').value;
  const seed = parse_seed_text(text);
  set_text('seed-note', text.trim() === String(seed) ? '' : `read as seed ${seed}, as vxlforge -s reads it`);
  make_map(seed, element('start-regions').checked);
}

function download_map() {
  if (!app.bytes) return;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([app.bytes], { type: 'application/octet-stream' }));
  link.download = app.name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// ---- the address ----------------------------------------------------------------

function write_address() {
  const p = new URLSearchParams(location.hash.slice(1));
  for (const key of ['seed', 'd', 'range', 'where', 'fields']) p.delete(key);
  if (app.made) p.set('seed', String(app.made.seed));
  if (app.made && app.made.start_regions) p.set('d', '1');
  if (app.search_request) {
    p.set('range', app.search_request.range);
    if (app.search_request.where !== '') p.set('where', app.search_request.where);
    if (app.search_request.fields !== '') p.set('fields', app.search_request.fields);
  }
  history.replaceState(null, '', `#${p.toString()}`);
}

function read_address() {
  const p = new URLSearchParams(location.hash.slice(1));
  if (p.has('range')) {
    element('search-range').value = p.get('range');
    element('search-where').value = p.get('where') || '';
    element('search-fields').value = p.get('fields') || '';
    start_search_request();
  }
  if (p.has('seed')) {
    element('seed').value = p.get('seed');
    element('start-regions').checked = p.get('d') === '1';
    seed_entered();
  }
}

// ---- the search ------------------------------------------------------------------

function shell_word(text) { return /^[A-Za-z0-9_.,:\/=+-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`; }

function conditions_of(where) { return where.split(',').map((c) => c.trim()).filter((c) => c !== ''); }

function search_command(request) {
  let command = `vxlseeds ${shell_word(request.range)}`;
  for (const c of conditions_of(request.where)) command += ` --where ${shell_word(c)}`;
  if (request.fields !== '') command += ` --fields ${shell_word(request.fields)}`;
  return command;
}

function search_finished(error) {
  app.search = null;
  element('search-stop').disabled = true;
  element('search-start').disabled = false;
  const s = window.vxl_app.search;
  s.state = error === '' ? 'done' : error === 'stopped' ? 'stopped' : 'error';
  s.elapsed_ms = performance.now() - s.started;
  s.message = error;
  if (s.state === 'error') set_text('search-message', error);
  const passed = app.passed;
  set_text('search-status', `${s.state === 'done' ? 'done' : s.state}: ${passed.toLocaleString('en')} passed`);
}

// `lines` ends with a newline, one line per seed of `seeds`; only the first
// lines of a search become list items.
function add_results(lines, seeds) {
  window.vxl_app.search.text += lines;
  const shown = app.passed;
  app.passed += seeds.length;
  if (shown < result_list_limit) {
    const list = element('search-results');
    lines.split('\n').slice(0, Math.min(seeds.length, result_list_limit - shown)).forEach((line, i) => {
      const item = document.createElement('li');
      item.textContent = line;
      item.dataset.seed = String(seeds[i]);
      item.tabIndex = 0;
      list.append(item);
    });
  }
  const more = app.passed - result_list_limit;
  set_text('search-more', more > 0 ? `and ${more.toLocaleString('en')} more (vxlseeds prints them all)` : '');
}

// Checks the request in the page's own module, and only when it is good
// replaces the shown results and starts the workers.
function start_search_request() {
  if (!app.generator || app.search) return;
  const request = {
    range: element('search-range').value.trim(),
    where: element('search-where').value.trim(),
    fields: element('search-fields').value.replace(/\s+/g, ''),
  };
  const error = app.generator.search_request(request.range, conditions_of(request.where).join('\n'), request.fields);
  if (error !== '') {
    window.vxl_app.search.message = error;
    set_text('search-message', error);
    return;
  }
  set_text('search-message', '');
  const count = app.generator.search_count();
  app.search_request = request;
  const header_line = app.generator.search_header();
  app.passed = 0;
  element('search-header').textContent = header_line.replace(/\n$/, '');
  element('search-results').replaceChildren();
  set_text('search-more', '');
  set_text('search-command', search_command(request));
  element('results-box').hidden = false;
  const progress = element('search-progress');
  progress.value = 0;
  Object.assign(window.vxl_app.search, { state: 'running', text: header_line, message: '',
                                         workers: search_worker_count(), started: performance.now(),
                                         elapsed_ms: null });
  element('search-stop').disabled = false;
  element('search-start').disabled = true;
  write_address();
  const worker_source = [module_text(window.vxl_app.kind), element('search-worker-source').textContent].join('\n');
  app.search = start_search({
    worker_source, kind: window.vxl_app.kind, count, terrain: app.generator.search_terrain(),
    request: { range: request.range, where: conditions_of(request.where).join('\n'), fields: request.fields },
    on_lines: add_results,
    on_progress: (done, total) => {
      progress.value = total === 0 ? 1 : done / total;
      set_text('search-status', `${done.toLocaleString('en')} of ${total.toLocaleString('en')} seeds`);
    },
    on_done: search_finished,
  });
}

// ---- start ------------------------------------------------------------------------

function attach_app_controls() {
  element('make-form').addEventListener('submit', (e) => { e.preventDefault(); seed_entered(); });
  element('start-regions').addEventListener('change', () => { if (app.made) seed_entered(); });
  element('download').addEventListener('click', download_map);
  element('search-form').addEventListener('submit', (e) => { e.preventDefault(); start_search_request(); });
  element('search-stop').addEventListener('click', () => { if (app.search) app.search.stop(); });
  element('search-results').addEventListener('click', (e) => {
    const item = e.target.closest('li');
    if (item) make_map(Number(item.dataset.seed), element('start-regions').checked);
  });
  window.addEventListener('hashchange', read_address);
}

page.map_listeners.push(map_shown);

async function start_app() {
  if (module_text('simd') === '' || module_text('scalar') === '') {
    window.vxl_app.state = 'off';
    return;
  }
  element('generator').hidden = false;
  document.body.classList.add('with-generator');
  const kind = module_kind();
  window.vxl_app.kind = kind;
  try {
    const factory = new Function(`${module_text(kind)}\nreturn vxlforge_${kind}_module;`)();
    app.generator = await open_generator(factory);
  } catch (error) {
    window.vxl_app.state = 'error';
    app_error(`The generator did not start: ${error.message}`);
    return;
  }
  set_text('module-kind', kind === 'simd' ? 'WebAssembly SIMD' : 'WebAssembly');
  attach_app_controls();
  window.vxl_app.state = 'ready';
  read_address();
}
