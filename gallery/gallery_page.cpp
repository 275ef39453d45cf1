#include "gallery/gallery_page.h"

namespace vxlforge {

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
.range{display:grid;grid-template-columns:1fr 70px 70px;gap:4px;align-items:center}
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
.card h2{font-size:16px;margin:6px 0 4px}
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
@media (max-width:600px){body{padding:8px}#cards{grid-template-columns:1fr}.legend dl{columns:1}}
)css";

const char gallery_script[] = R"js((function () {
  'use strict';
  var grid = document.getElementById('cards');
  var cards = Array.prototype.slice.call(grid.querySelectorAll('.card'));
  var key = document.getElementById('sort-key'), way = document.getElementById('sort-way');
  var inputs = Array.prototype.slice.call(document.querySelectorAll('#filters input'));
  var shown = document.getElementById('shown');
  function fact(card, name) {
    var text = card.getAttribute('data-' + name);
    return text === null || text === '' ? NaN : Number(text);
  }
  function position(card) { return Number(card.getAttribute('data-position')); }
  function inRanges(card) {
    return inputs.every(function (input) {
      if (input.value.trim() === '') return true;
      var limit = Number(input.value) / Number(input.getAttribute('data-scale'));
      if (isNaN(limit)) return true;
      var value = fact(card, input.getAttribute('data-key'));
      if (isNaN(value)) return false;
      return input.getAttribute('data-bound') === 'min' ? value >= limit : value <= limit;
    });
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
      card.querySelectorAll('.facts tr').forEach(function (row) {
        row.classList.toggle('sorted', row.getAttribute('data-key') === key.value);
      });
      if (keep) visible++;
    });
    shown.textContent = visible + ' of ' + cards.length + (cards.length === 1 ? ' card' : ' cards') + ' shown';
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
    if (button.classList.contains('copy')) {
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
  /* At phone width the legend starts folded, so the cards come first. */
  var legend = document.querySelector('.legend');
  if (legend && window.matchMedia('(max-width: 600px)').matches) legend.open = false;
  key.value = grid.getAttribute('data-sort-key');
  way.value = grid.getAttribute('data-sort-way');
  update();
})();
)js";

}  // namespace vxlforge
