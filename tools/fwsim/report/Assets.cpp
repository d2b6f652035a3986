// The style sheet and the script every report page carries inline. The
// palette is Okabe and Ito's, which colour-blind readers tell apart; every
// state also has a pattern and a label, so none rests on colour alone.
#include "report/Html.h"

namespace fwsim::report {

const char kStyle[] = R"css(
:root { color-scheme: light; --ink: #1a1a1a; --muted: #555; --rule: #ccc; --ok: #009E73; --fail: #D55E00; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 72rem; padding: 1rem 1.5rem 3rem; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink); background: #fff; }
h1 { font-size: 1.5rem; margin: .5rem 0 1rem; }
h2 { font-size: 1.15rem; margin: 1.6rem 0 .6rem; border-bottom: 1px solid var(--rule); padding-bottom: .2rem; }
h3 { font-size: 1rem; margin: 0 0 .25rem; font-weight: 600; }
code { font: .9em/1.3 ui-monospace, "DejaVu Sans Mono", monospace; overflow-wrap: anywhere; }
code.digest { font-size: .8em; }
td code { white-space: nowrap; }
td code.digest { white-space: normal; }
.verdict { border: 2px solid var(--rule); border-left-width: .6rem; padding: .2rem 1rem .4rem; border-radius: 4px; }
.verdict h2 { border: 0; margin: .3rem 0; }
.verdict.ok { border-color: var(--ok); }
.verdict.fail { border-color: var(--fail); }
.result-line { font-weight: 600; margin: .3rem 0; }
.badge { display: inline-block; font-size: .75em; padding: 0 .4em; border-radius: 3px; border: 1px solid currentColor; text-transform: uppercase; letter-spacing: .04em; }
.error { border: 1px solid var(--fail); padding: .4rem .8rem; background: #fff4ee; }
dl.facts { display: grid; grid-template-columns: max-content 1fr; gap: .15rem 1rem; margin: .3rem 0; }
dl.facts dt { color: var(--muted); }
dl.facts dd { margin: 0; overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; margin: .6rem 0 1rem; font-size: .92em; }
caption { text-align: left; font-weight: 600; padding: .2rem 0; }
th, td { border-bottom: 1px solid #e3e3e3; padding: .2rem .45rem; text-align: left; vertical-align: top; }
thead th { border-bottom: 2px solid #999; white-space: nowrap; }
th[aria-sort="ascending"] .sort::after { content: " \25B2"; }
th[aria-sort="descending"] .sort::after { content: " \25BC"; }
button.sort { font: inherit; font-weight: 600; background: none; border: 0; padding: 0; cursor: pointer; color: inherit; text-align: left; }
label.filter { display: block; margin: .3rem 0; }
.swatch { vertical-align: -1px; }
figure { margin: .5rem 0 1rem; }
figcaption { color: var(--muted); font-size: .9em; }
svg.map, svg#boot-strip, svg#progress-chart { width: 100%; height: auto; display: block; }
svg#progress-chart { max-width: 44rem; }
svg text { font: 8px ui-monospace, "DejaVu Sans Mono", monospace; fill: #333; }
svg#progress-chart text { font-size: 10px; }
svg .block:hover, svg .block:focus, svg .block.lit { stroke: #000; stroke-width: 2; }
svg a:focus { outline: none; }
svg a:focus .block, svg a:focus .tick { stroke: #000; stroke-width: 2; }
.map-info { min-height: 1.45em; font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: .9em; margin: .2rem 0; }
ul.legend { list-style: none; padding: 0; margin: .4rem 0; display: flex; flex-wrap: wrap; gap: .3rem 1.2rem; font-size: .9em; }
ol.steps { padding-left: 0; list-style: none; content-visibility: auto; contain-intrinsic-size: auto 24000px; }
li.step { border-left: 4px solid var(--rule); padding: .25rem .6rem; margin: 0 0 .35rem; }
li.step.c-allowed { border-left-color: #0072B2; }
li.step.c-refused, li.step.c-failed { border-left-color: #D55E00; border-left-style: double; border-left-width: 6px; }
li.step.c-deferred { border-left-color: #E69F00; border-left-style: dashed; }
li.step.marker { border-left-color: #000; background: #f2f2f2; }
li.step .n { display: inline-block; min-width: 2.5em; color: var(--muted); }
li.step .status { font: .85em ui-monospace, monospace; color: var(--muted); }
li.step dl.facts { font-size: .92em; }
.replay.ok::before { content: "\2713  "; color: var(--ok); }
.replay.fail::before { content: "\2717  "; color: var(--fail); }
.verdict-cell.v-refused { font-weight: 600; }
section.dbx { border: 2px solid var(--fail); padding: 0 1rem .5rem; border-radius: 4px; margin-top: 1rem; }
footer { margin-top: 2rem; color: var(--muted); font-size: .85em; border-top: 1px solid var(--rule); }
svg.defs { position: absolute; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  ol.steps { content-visibility: visible; contain-intrinsic-size: none; }
  label.filter, .map-info { display: none; }
  tr, li.step, figure { break-inside: avoid; }
  h2 { break-after: avoid; }
  a { color: inherit; text-decoration: none; }
  details > * { display: block; }
  tr[hidden] { display: table-row; }
}
)css";

const char kScript[] = R"js(
(function () {
  'use strict';
  var each = function (list, fn) { Array.prototype.forEach.call(list, fn); };

  // Pointing at (or tabbing to) a block or step shows its <title> in the
  // line under its drawing.
  var lit = null;
  function show(event) {
    var el = event.target && event.target.closest ? event.target.closest('.block, .tick, .marker') : null;
    if (!el) return;
    var svg = el.closest('svg[data-info-box]');
    var title = el.querySelector('title');
    var box = svg && document.getElementById(svg.getAttribute('data-info-box'));
    if (!box || !title) return;
    box.textContent = title.textContent;
    if (lit) lit.classList.remove('lit');
    lit = el;
    el.classList.add('lit');
  }
  document.addEventListener('mouseover', show);
  document.addEventListener('focusin', show);

  function key(row, i) {
    var cell = row.cells[i];
    if (!cell) return '';
    var sort = cell.getAttribute('data-sort');
    return sort !== null ? sort : cell.textContent.trim();
  }
  function compare(a, b) {
    var x = Number(a), y = Number(b);
    if (a !== '' && b !== '' && !isNaN(x) && !isNaN(y)) return x - y;
    return a.localeCompare(b, undefined, { numeric: true });
  }
  each(document.querySelectorAll('table.sortable'), function (table) {
    if (!table.tHead || !table.tBodies.length) return;
    var heads = table.tHead.rows[0].cells;
    each(heads, function (th, i) {
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'sort';
      while (th.firstChild) button.appendChild(th.firstChild);
      th.appendChild(button);
      button.addEventListener('click', function () {
        var ascending = th.getAttribute('aria-sort') !== 'ascending';
        each(heads, function (other) { other.removeAttribute('aria-sort'); });
        th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) { var r = compare(key(a, i), key(b, i)); return ascending ? r : -r; });
        var fragment = document.createDocumentFragment();
        rows.forEach(function (r) { fragment.appendChild(r); });
        body.appendChild(fragment);
      });
    });
  });

  each(document.querySelectorAll('table[data-filter]'), function (table) {
    var name = table.getAttribute('data-filter');
    var rows = table.tBodies.length ? table.tBodies[0].rows : [];
    var values = [];
    each(rows, function (row) {
      var v = row.getAttribute('data-' + name);
      if (values.indexOf(v) < 0) values.push(v);
    });
    if (values.length < 2) return;
    var label = document.createElement('label');
    label.className = 'filter';
    label.appendChild(document.createTextNode('Show ' + name + ': '));
    var select = document.createElement('select');
    select.id = table.id + '-filter';
    [''].concat(values).forEach(function (v) {
      var option = document.createElement('option');
      option.value = v;
      option.textContent = v === '' ? 'all' : v;
      select.appendChild(option);
    });
    var count = document.createElement('span');
    count.className = 'filter-count';
    select.addEventListener('change', function () {
      var shown = 0;
      each(rows, function (row) {
        var on = select.value === '' || row.getAttribute('data-' + name) === select.value;
        row.hidden = !on;
        if (on) shown++;
      });
      count.textContent = ' ' + shown + ' of ' + rows.length + ' shown';
    });
    label.appendChild(select);
    label.appendChild(count);
    table.parentNode.insertBefore(label, table);
  });

  // The JSON document this page shows, parsed when asked for.
  window.fwsimDocument = function () {
    return JSON.parse(document.getElementById('fwsim-document').textContent);
  };
})();
)js";

}  // namespace fwsim::report
