/*
 * Holds the gallery page's style sheet and script as two raw strings; the logic runs in the
 * browser. The script takes its data from the attributes on the cards, and its state is the sort
 * controls, the range boxes and the list of pinned seeds. A change to any of these goes through
 * update(), which sorts, hides and marks the cards, then refreshes the command, the comparison
 * table and the address. At load the buttons are added first, since update() looks up each card's
 * pin button, and the address is read after the default sort so it can override it.
 */
#include "gallery/gallery_page.h"

namespace vxlforge {

// The body is a flex column, so the negative order values lift .top and .summary above the rest
// wherever the markup puts them. Overlay strokes keep their pixel width at any picture size
// (non-scaling-stroke), but marker text scales with the drawing, so the iso view sets its own font
// size. The overlay ignores the pointer, so clicks pass through it. The max-width block must stay
// after the base rules: .more there has the same specificity as the earlier .more{display:none}
// and wins by coming later. In it, .card.open outranks .card, so the script's open class brings
// back facts and towers.
const char gallery_style[] = R"css(*{box-sizing:border-box}
body{font:14px/1.45 system-ui,sans-serif;margin:0 auto;padding:12px;max-width:1600px;background:#f3f3ee;color:#1d1d1b;
display:flex;flex-direction:column;gap:12px;overflow-wrap:anywhere}
body>*{margin:0}
.top{order:-2}
.summary{order:-1;background:#fff;border:1px solid #cfcfc6;border-radius:6px;padding:8px 12px}
.summary p{margin:2px 0}
.partial{color:#8a1c00}
h1{font-size:20px;margin:0}
.top p{margin:2px 0 0}
code{font:12px/1.4 ui-monospace,monospace;background:#ecece4;padding:1px 4px;border-radius:3px}
details{background:#fff;border:1px solid #cfcfc6;border-radius:6px;padding:6px 12px}
summary{cursor:pointer;font-weight:600}
.legend dl{margin:6px 0;columns:3 300px;column-gap:24px}
.legend dl div{break-inside:avoid;margin:0 0 6px}
.legend dt{font-weight:600}
.legend dd{margin:0;color:#444}
.better{color:#1b5e20}
.key{margin:6px 0}
.swatch{display:inline-block;min-width:18px;height:18px;border-radius:9px;text-align:center;font:bold 12px/18px sans-serif;
margin-right:4px;vertical-align:middle;border:1px solid #fff;box-shadow:0 0 0 1px #888}
.region-key{padding:0 4px;border:2px solid}
.region-key.blue{border-color:#3d5afe}
.region-key.green{border-color:#00a050}
.controls{display:flex;flex-wrap:wrap;gap:8px 16px;align-items:center}
.controls p{margin:0}
.controls select,.controls input,.controls button{font:inherit;max-width:100%}
.filters{flex:1 1 100%}
#filters{display:grid;grid-template-columns:repeat(auto-fill,minmax(250px,1fr));gap:4px 16px;margin:6px 0}
.range{display:grid;grid-template-columns:1fr 76px 76px;gap:4px;align-items:center}
.range input{width:100%}
.shown{color:#555}
#cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(272px,1fr));gap:12px}
.card{background:#fff;border:1px solid #cfcfc6;border-radius:6px;padding:8px;min-width:0}
.card[hidden]{display:none}
.picture{width:256px;max-width:100%;margin:0 auto}
.view{position:relative;line-height:0}
.view[hidden]{display:none}
.view img{display:block;width:256px;max-width:100%;height:auto;background:#d8d8cf}
.overlay{position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none}
.region{stroke-width:2.5px;vector-effect:non-scaling-stroke}
.region.blue{fill:rgba(61,90,254,.16);stroke:#3d5afe}
.region.green{fill:rgba(0,200,90,.16);stroke:#00c060}
.tower circle{stroke:#fff;stroke-width:1.5px;vector-effect:non-scaling-stroke}
.tower text{font:bold 20px sans-serif;text-anchor:middle;dominant-baseline:central}
.view[data-view=iso] .tower text{font-size:72px}
.missing{height:120px;display:flex;align-items:center;padding:8px;background:#eee;color:#555;line-height:1.3}
.switch{margin:6px 0 0;text-align:center}
.switch button{font:inherit;font-size:12px;padding:2px 10px;border:1px solid #999;background:#f6f6f2;cursor:pointer}
.switch button[aria-pressed=true]{background:#333;color:#fff;border-color:#333}
.card h2{font-size:16px;margin:6px 0 4px;height:24px;display:flex;align-items:center;gap:4px;white-space:nowrap}
.card h2 .mark{min-width:0;overflow:hidden;text-overflow:ellipsis}
.pin{font:inherit;font-size:12px;padding:0 8px;cursor:pointer;margin-left:auto;order:3;flex:none}
.pin[aria-pressed=true]{background:#333;color:#fff}
#compare{background:#fff;border:1px solid #cfcfc6;border-radius:6px;padding:8px 12px;overflow-x:auto}
#compare[hidden],#alike[hidden]{display:none}
#alike{background:#fff;border:1px solid #cfcfc6;border-radius:6px;padding:8px 12px}
#alike h2{font-size:16px;margin:0 0 4px}
#alike ol{margin:4px 0;padding-left:20px}
.like{font:inherit;font-size:12px;padding:2px 10px;cursor:pointer}
#compare h2{font-size:16px;margin:0 0 6px}
#compare table{border-collapse:collapse;font-size:13px}
#compare th,#compare td{padding:2px 10px 2px 0;text-align:right;white-space:nowrap}
#compare th:first-child{text-align:left;font-weight:normal;color:#555}
#compare td.best{background:#dff3df;font-weight:700}
.where{flex:1 1 100%;margin:0}
.empty{background:#fff6d5;border:1px solid #e0c96a;border-radius:6px;padding:8px 12px}
.empty[hidden]{display:none}
.mark{font-size:12px;font-weight:600;background:#ffd54f;color:#000;border-radius:10px;padding:1px 8px;margin-left:4px}
.command{display:flex;gap:6px;align-items:flex-start;margin:0 0 6px}
.command code{flex:1;min-width:0}
.copy{font:inherit;font-size:12px;padding:0 8px;cursor:pointer}
.facts{border-collapse:collapse;font-size:12.5px;width:100%}
.facts th{text-align:left;font-weight:normal;color:#555;padding:1px 8px 1px 0}
.facts td{text-align:right;white-space:nowrap}
.facts tr.sorted{background:#fff6d5}
.towers{list-style:none;padding:0;margin:6px 0 0;font-size:12px;color:#444}
.towers li{margin:2px 0}
.links{margin:8px 0 0;display:flex;flex-wrap:wrap;gap:8px;align-items:center}
.links a[href$="-3d.html"]{display:inline-block;padding:3px 12px;border-radius:4px;background:#2e4a7d;color:#fff;
text-decoration:none;font-weight:600}
.links a[href$="-3d.html"]:hover,.links a[href$="-3d.html"]:focus{background:#1d3560}
.more{display:none}
@media (max-width:600px){body{padding:8px}#cards{grid-template-columns:1fr}.legend dl{columns:1}
.card .facts,.card .towers{display:none}.card.open .facts{display:table}.card.open .towers{display:block}
.more{display:inline-block;font:inherit;font-size:12px;padding:2px 10px;margin-left:6px;border:1px solid #999;background:#f6f6f2}
.card.open .more{background:#333;color:#fff}.card h2{margin:4px 0 2px}.command{margin:0}.links{margin:4px 0 0}}
)css";

// A blank or non-numeric box gives no condition; a card whose fact is missing (NaN) fails any
// range on it and sorts last both ways, since compare() returns before using sign. toPrecision(15)
// drops binary noise when limits are scaled: with a scale of 100, 0.07 from the address gives
// 7.000000000000001 and shows as 7, and 7 typed becomes 0.07 again. writeAddress() uses
// replaceState, which fires no hashchange, so update() does not retrigger. In showAlike() two
// infinite distances subtract to NaN, which is falsy, so survey position decides. In distance(),
// differences of 1 and 2 deviations give sqrt(5/2), about 1.58.
const char gallery_script[] = R"js((function () {
  'use strict';
  var grid = document.getElementById('cards');
  var cards = Array.prototype.slice.call(grid.querySelectorAll('.card'));
  var key = document.getElementById('sort-key'), way = document.getElementById('sort-way');
  var inputs = Array.prototype.slice.call(document.querySelectorAll('#filters input'));
  var shown = document.getElementById('shown');
  var where = document.getElementById('where-command'), empty = document.getElementById('empty');
  var compareBox = document.getElementById('compare'), pinned = [];
  var pinLimit = 4;
  function fact(card, name) {
    var text = card.getAttribute('data-' + name);
    return text === null || text === '' ? NaN : Number(text);
  }
  function position(card) { return Number(card.getAttribute('data-position')); }
  /* Each range box as the --where condition it equals, in the survey's
     units (a share, not a percentage): the limit is the number the
     condition's text reads back as, so the page keeps what vxlseeds keeps. */
  function factKey(input) { return input.getAttribute('data-key').replace(/-/g, '.'); }
  function limitText(input) {
    var text = input.value.trim(), scale = Number(input.getAttribute('data-scale'));
    if (text === '' || isNaN(Number(text))) return '';
    return String(Number((Number(text) / scale).toPrecision(15)));
  }
  function conditions() {
    return inputs.filter(function (input) { return limitText(input) !== ''; }).map(function (input) {
      return { input: input, text: factKey(input) + (input.getAttribute('data-bound') === 'min' ? '>=' : '<=') +
               limitText(input) };
    });
  }
  function passes(card, input) {
    var limit = Number(limitText(input)), value = fact(card, input.getAttribute('data-key'));
    if (isNaN(value)) return false;
    return input.getAttribute('data-bound') === 'min' ? value >= limit : value <= limit;
  }
  function inRanges(card) {
    return conditions().every(function (c) { return passes(card, c.input); });
  }
  function shellWord(text) { return /^[A-Za-z0-9_.,:\/=+-]+$/.test(text) ? text : "'" + text + "'"; }
  function command() {
    var text = 'vxlseeds ' + grid.getAttribute('data-request');
    conditions().forEach(function (c) { text += ' --where ' + shellWord(c.text); });
    if (key.value !== 'order') text += ' --sort ' + (way.value === 'down' ? '-' : '') + key.value.replace(/-/g, '.');
    return text;
  }
  /* The address holds the sort and the ranges: #sort=-water&where=towers>=7,water<=0.04 */
  function writeAddress() {
    var parts = [];
    if (key.value !== 'order') parts.push('sort=' + (way.value === 'down' ? '-' : '') + key.value.replace(/-/g, '.'));
    var list = conditions().map(function (c) { return c.text; });
    if (list.length) parts.push('where=' + encodeURIComponent(list.join(',')));
    if (pinned.length) parts.push('pin=' + pinned.join(','));
    var hash = parts.join('&');
    if (hash === '' && /^#seed-/.test(location.hash)) return;  /* a link to a card stays */
    if (hash !== location.hash.slice(1)) history.replaceState(null, '', hash ? '#' + hash : location.pathname);
  }
  function readAddress() {
    var hash = location.hash.slice(1);
    if (hash === '' || /^seed-/.test(hash)) return false;
    var p = {};
    hash.split('&').forEach(function (part) {
      var at = part.indexOf('=');
      if (at > 0) p[part.slice(0, at)] = decodeURIComponent(part.slice(at + 1));
    });
    if (p.sort) {
      var name = p.sort.replace(/^-/, '').replace(/\./g, '-');
      if (key.querySelector('option[value="' + name + '"]')) {
        key.value = name;
        way.value = p.sort.charAt(0) === '-' ? 'down' : 'up';
      }
    }
    inputs.forEach(function (input) { input.value = ''; });
    (p.where || '').split(',').forEach(function (text) {
      var m = /^([a-z_.]+)(>=|<=)(.+)$/.exec(text);
      if (!m) return;
      var input = document.querySelector('#filters input[data-key="' + m[1].replace(/\./g, '-') + '"][data-bound="' +
                                         (m[2] === '>=' ? 'min' : 'max') + '"]');
      if (input) input.value = String(Number((Number(m[3]) * Number(input.getAttribute('data-scale'))).toPrecision(15)));
    });
    pinned = (p.pin || '').split(',').filter(function (seed) {
      return seed !== '' && document.getElementById('seed-' + seed);
    }).slice(0, pinLimit);
    return true;
  }
  /* Nothing passes: the condition that alone removes the most cards. */
  function explainEmpty(visible) {
    empty.hidden = visible > 0 || cards.length === 0;
    if (!empty.hidden) {
      var worst = null, most = -1;
      conditions().forEach(function (c) {
        var removed = cards.filter(function (card) { return !passes(card, c.input); }).length;
        if (removed > most) { most = removed; worst = c; }
      });
      empty.textContent = worst === null ? 'No card on this page.' :
          'No card passes every range. ' + worst.text + ' alone removes ' + most + ' of ' + cards.length +
          ' cards: widen it, or clear the ranges.';
    }
  }
  /* The pinned cards side by side, one row per fact, the better value of
     each row marked where the fact has a better way. */
  function showCompare() {
    compareBox.hidden = pinned.length === 0;
    cards.forEach(function (card) {
      var pin = card.querySelector('.pin');
      var on = pinned.indexOf(card.getAttribute('data-seed')) >= 0;
      pin.setAttribute('aria-pressed', String(on));
      pin.textContent = on ? 'Pinned' : 'Pin';
      pin.disabled = !on && pinned.length >= pinLimit;
    });
    if (pinned.length === 0) return;
    var chosen = pinned.map(function (seed) { return document.getElementById('seed-' + seed); });
    var table = document.createElement('table');
    var head = table.insertRow();
    head.appendChild(document.createElement('th')).textContent = 'Seed';
    chosen.forEach(function (card) { head.appendChild(document.createElement('th')).textContent = card.getAttribute('data-seed'); });
    Array.prototype.forEach.call(chosen[0].querySelectorAll('.facts tr'), function (row) {
      var name = row.getAttribute('data-key'), option = key.querySelector('option[value="' + name + '"]');
      var better = option ? option.getAttribute('data-better') : '';
      var line = table.insertRow();
      line.setAttribute('data-key', name);
      line.appendChild(document.createElement('th')).textContent = row.cells[0].textContent;
      var values = chosen.map(function (card) { return fact(card, name); });
      var best = values.filter(function (v) { return !isNaN(v); });
      var target = best.length < 2 ? NaN : better === 'higher' ? Math.max.apply(null, best) :
                   better === 'lower' ? Math.min.apply(null, best) : NaN;
      var alike = best.every(function (v) { return v === best[0]; });
      chosen.forEach(function (card, i) {
        var cell = line.insertCell();
        cell.textContent = card.querySelector('.facts tr[data-key="' + name + '"] td').textContent;
        if (!alike && values[i] === target) { cell.className = 'best'; cell.title = 'the better value'; }
      });
    });
    var old = compareBox.querySelector('table');
    if (old) compareBox.replaceChild(table, old); else compareBox.appendChild(table);
  }
  function compare(a, b) {
    if (key.value === 'order') return Number(a.getAttribute('data-order')) - Number(b.getAttribute('data-order'));
    var x = fact(a, key.value), y = fact(b, key.value), sign = way.value === 'down' ? -1 : 1;
    if (isNaN(x) !== isNaN(y)) return isNaN(x) ? 1 : -1;
    if (x !== y && !isNaN(x)) return x < y ? -sign : sign;
    return position(a) - position(b);
  }
  function markText(rank, option) {
    var better = option.getAttribute('data-better'), name = option.getAttribute('data-name');
    var bestWay = better === 'lower' ? 'up' : better === 'higher' ? 'down' : '';
    if (bestWay === way.value) return (rank === 0 ? 'Best' : rank === 1 ? '2nd best' : '3rd best') + ' by ' + name;
    return ['1st', '2nd', '3rd'][rank] + ' by ' + name + (way.value === 'up' ? ', lowest first' : ', highest first');
  }
  function update() {
    var option = key.options[key.selectedIndex], visible = 0;
    cards.slice().sort(compare).forEach(function (card) {
      grid.appendChild(card);
      var keep = inRanges(card), mark = card.querySelector('.mark');
      card.hidden = !keep;
      var marked = keep && key.value !== 'order' && visible < 3 && !isNaN(fact(card, key.value));
      mark.hidden = !marked;
      mark.textContent = marked ? markText(visible, option) : '';
      mark.title = mark.textContent;
      card.querySelectorAll('.facts tr').forEach(function (row) {
        row.classList.toggle('sorted', row.getAttribute('data-key') === key.value);
      });
      if (keep) visible++;
    });
    shown.textContent = visible + ' of ' + cards.length + (cards.length === 1 ? ' card' : ' cards') + ' shown';
    where.textContent = command();
    explainEmpty(visible);
    showCompare();
    writeAddress();
  }
  key.addEventListener('change', function () {
    var better = key.options[key.selectedIndex].getAttribute('data-better');
    if (better === 'higher') way.value = 'down';
    if (better === 'lower') way.value = 'up';
    update();
  });
  way.addEventListener('change', update);
  inputs.forEach(function (input) { input.addEventListener('input', update); });
  document.getElementById('clear-filters').addEventListener('click', function () {
    inputs.forEach(function (input) { input.value = ''; });
    update();
  });
  function fallbackCopy(text) {
    var area = document.createElement('textarea'), copied = false;
    area.value = text;
    document.body.appendChild(area);
    area.select();
    try { copied = document.execCommand('copy'); } catch (e) { copied = false; }
    document.body.removeChild(area);
    return copied;
  }
  function copied(button, ok) {
    button.textContent = ok ? 'Copied' : 'Select it';
    setTimeout(function () { button.textContent = 'Copy'; }, 1500);
  }
  grid.addEventListener('click', function (event) {
    var button = event.target.closest('button');
    if (!button) return;
    var card = button.closest('.card');
    if (button.classList.contains('like')) {
      showAlike(card);
    } else if (button.classList.contains('more')) {
      var open = card.classList.toggle('open');
      button.setAttribute('aria-expanded', String(open));
    } else if (button.classList.contains('pin')) {
      var seed = card.getAttribute('data-seed'), at = pinned.indexOf(seed);
      if (at >= 0) pinned.splice(at, 1);
      else if (pinned.length < pinLimit) pinned.push(seed);
      update();
    } else if (button.classList.contains('copy')) {
      var text = button.getAttribute('data-copy');
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(text).then(function () { copied(button, true); },
                                                 function () { copied(button, fallbackCopy(text)); });
      } else {
        copied(button, fallbackCopy(text));
      }
    } else if (button.hasAttribute('data-show')) {
      var view = button.getAttribute('data-show');
      card.querySelectorAll('.view').forEach(function (v) { v.hidden = v.getAttribute('data-view') !== view; });
      card.querySelectorAll('.switch button').forEach(function (b) {
        b.setAttribute('aria-pressed', String(b === button));
      });
    }
  });
  /* Maps like this one: the cards nearest by their facts, each fact's
     difference divided by that fact's standard deviation over the page's
     cards, the distance the root of the mean of their squares (facts that
     are missing, or alike on every card, left out). The placement tries are
     left out: they change nothing in play. */
  var alikeKeys = ['towers', 'fairness', 'balance', 'water', 'spread', 'blue-towers', 'green-towers',
                   'blue-nearest_tower', 'green-nearest_tower', 'blue-sd', 'green-sd', 'blue-water', 'green-water',
                   'blue-mean', 'green-mean', 'ground_max', 'ground_mean'];
  var alikeCount = 5;
  function spreads() {
    var out = {};
    alikeKeys.forEach(function (name) {
      var values = cards.map(function (c) { return fact(c, name); }).filter(function (v) { return !isNaN(v); });
      var mean = values.reduce(function (a, v) { return a + v; }, 0) / Math.max(1, values.length);
      var sd = Math.sqrt(values.reduce(function (a, v) { return a + (v - mean) * (v - mean); }, 0) / Math.max(1, values.length));
      out[name] = sd;
    });
    return out;
  }
  function distance(a, b, sd) {
    var sum = 0, n = 0;
    alikeKeys.forEach(function (name) {
      var x = fact(a, name), y = fact(b, name);
      if (isNaN(x) || isNaN(y) || !(sd[name] > 0)) return;
      sum += Math.pow((x - y) / sd[name], 2);
      n++;
    });
    return n === 0 ? Infinity : Math.sqrt(sum / n);
  }
  function showAlike(card) {
    var sd = spreads(), box = document.getElementById('alike');
    var near = cards.filter(function (c) { return c !== card; }).map(function (c) {
      return { card: c, d: distance(card, c, sd) };
    }).sort(function (x, y) { return x.d - y.d || position(x.card) - position(y.card); }).slice(0, alikeCount);
    var list = document.getElementById('alike-list');
    list.textContent = '';
    document.getElementById('alike-seed').textContent = card.getAttribute('data-seed');
    near.forEach(function (n) {
      var item = document.createElement('li'), link = document.createElement('a');
      link.href = '#' + n.card.id;
      link.textContent = 'Seed ' + n.card.getAttribute('data-seed');
      item.setAttribute('data-seed', n.card.getAttribute('data-seed'));
      item.setAttribute('data-distance', String(n.d));
      item.append(link, ' (distance ' + n.d.toFixed(2) + ')');
      list.appendChild(item);
    });
    box.hidden = false;
    box.scrollIntoView();
  }
  document.getElementById('alike-close').addEventListener('click', function () {
    document.getElementById('alike').hidden = true;
  });
  cards.forEach(function (card) {
    var like = document.createElement('button');
    like.type = 'button';
    like.className = 'like';
    like.textContent = 'Maps like this';
    like.title = 'The ' + alikeCount + ' cards nearest this one by their facts';
    var links = card.querySelector('.links');
    if (!links) { links = document.createElement('p'); links.className = 'links'; card.appendChild(links); }
    links.appendChild(like);
  });
  /* On a phone a card shows its picture and heading; its facts are a tap away. */
  cards.forEach(function (card) {
    var more = document.createElement('button');
    more.type = 'button';
    more.className = 'more';
    more.textContent = 'Facts';
    more.setAttribute('aria-expanded', 'false');
    var row = card.querySelector('.switch') || card.querySelector('h2');
    row.appendChild(more);
  });
  cards.forEach(function (card) {
    var pin = document.createElement('button');
    pin.type = 'button';
    pin.className = 'pin';
    pin.title = 'Compare this card with the other pinned ones (up to ' + pinLimit + ')';
    card.querySelector('h2').prepend(pin);
  });
  /* Each range box shows, greyed, the lowest (highest) value on the page, in its unit. */
  inputs.forEach(function (input) {
    var values = cards.map(function (c) { return fact(c, input.getAttribute('data-key')); })
                      .filter(function (v) { return !isNaN(v); });
    if (values.length === 0) return;
    var scale = Number(input.getAttribute('data-scale'));
    var low = input.getAttribute('data-bound') === 'min';
    var value = (low ? Math.min : Math.max).apply(null, values) * scale;
    input.placeholder = String(Number(value.toPrecision(3)));
  });
  document.getElementById('clear-pins').addEventListener('click', function () { pinned = []; update(); });
  key.value = grid.getAttribute('data-sort-key');
  way.value = grid.getAttribute('data-sort-way');
  readAddress();
  update();
  var target = /^#seed-/.test(location.hash) && document.getElementById(location.hash.slice(1));
  if (target) target.scrollIntoView();
  window.addEventListener('hashchange', function () { if (readAddress()) update(); });
})();
)js";

}  // namespace vxlforge
