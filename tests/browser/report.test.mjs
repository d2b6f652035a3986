// fwsim's reports in chromium: each page is opened from its file with every
// other request refused, and checked against the JSON document it carries.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';
import { launch, close } from './chromium.mjs';

const dir = process.env.FWSIM_REPORTS;
if (!dir) throw new Error('FWSIM_REPORTS names the directory fixtures.sh wrote');

let browser;
const opened = [];
before(async () => { browser = await launch(); });
after(async () => {
  for (const page of opened) await page.close();
  await close(browser);
});

// The page, what it asked for besides its own file, and what it logged.
async function open(name, { javaScript = true } = {}) {
  const page = await browser.newPage();
  opened.push(page);
  await page.setJavaScriptEnabled(javaScript);
  await page.setViewport({ width: 1280, height: 900 });
  const url = pathToFileURL(path.join(dir, name)).href;
  const requests = [];
  const errors = [];
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url() === url) return request.continue();
    requests.push(request.url());
    return request.abort();
  });
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url, { waitUntil: 'load' });
  const document = JSON.parse(readFileSync(path.join(dir, name.replace(/\.html$/, '.json')), 'utf8'));
  return { page, requests, errors, document };
}

function assertQuiet({ requests, errors }) {
  assert.deepEqual(requests, [], 'the page asked for nothing but itself');
  assert.deepEqual(errors, [], 'the console shows no error');
}

// The page's own copy of the document equals what --json printed.
async function assertCarries(page, document) {
  const embedded = await page.evaluate(() => JSON.parse(document.getElementById('fwsim-document').textContent));
  assert.deepEqual(embedded, document);
}

// A PNG's scanlines, unfiltered bytes aside: a blank page inflates to a
// handful of distinct byte values, a drawn one to many.
function distinctBytes(png) {
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  return new Set(inflateSync(Buffer.concat(chunks))).size;
}

async function assertNotBlank(page) {
  const png = Buffer.from(await page.screenshot({ type: 'png' }));
  assert.ok(distinctBytes(png) > 64, 'the screenshot shows more than a blank page');
}

const blockStates = (page) => page.$$eval('#flash-map path.block', (paths) =>
  paths.map((p) => ({ index: Number(p.dataset.block), state: p.dataset.state, offset: Number(p.dataset.offset),
                      size: Number(p.dataset.size), title: p.querySelector('title').textContent })));

test('update report: one block element per block, in the state the JSON gives', async () => {
  const report = await open('update.html');
  assertQuiet(report);
  await assertCarries(report.page, report.document);
  const drawn = await blockStates(report.page);
  assert.equal(drawn.length, report.document.blocks.length);
  report.document.blocks.forEach((block, i) => {
    assert.equal(drawn[i].index, block.index);
    assert.equal(drawn[i].state, block.state, `block ${block.index}`);
    assert.equal(drawn[i].offset, block.flash_offset);
    assert.equal(drawn[i].size, block.size);
    assert.match(drawn[i].title, new RegExp(`flash 0x${block.flash_offset.toString(16).toUpperCase()}\\b`));
  });
  const verdict = await report.page.$$eval('#verdict .result-line', (lines) =>
    lines.map((l) => l.textContent.replace(/^\s*not done\s*|^\s*done\s*/, '')));
  assert.deepEqual(verdict, report.document.result_lines);
  await assertNotBlank(report.page);
});

test('update report: the refused block is drawn, listed and explained as refused', async () => {
  const { page, document } = await open('update.html');
  const refused = document.blocks.filter((b) => b.state === 'refused');
  assert.equal(refused.length, 1, 'the fixture spoils one block');
  const block = refused[0];
  assert.equal(block.flash_offset, 0x50000);
  const drawn = await page.$eval(`#flash-map path.block[data-block="${block.index}"]`, (p) => ({
    state: p.dataset.state, fill: p.getAttribute('fill'), title: p.querySelector('title').textContent }));
  assert.equal(drawn.state, 'refused');
  assert.equal(drawn.fill, 'url(#p-cross)', 'refused blocks carry the cross-hatch pattern');
  assert.match(drawn.title, /refused by the flash service: block for flash offset 0x50000: bad signature/);
  const row = await page.$eval(`#block-${block.index}`, (r) => r.textContent);
  assert.match(row, /refused by the flash service/);
  assert.match(row, /bad signature/);
  const count = (state) => document.blocks.filter((b) => b.state === state).length;
  assert.equal(count('written'), document.blocks_expected_written, 'the map agrees with the verdict\'s counts');
  assert.equal(count('refused'), document.blocks_refused);
  const legend = await page.$eval('.flash-map .legend', (l) => l.textContent);
  assert.match(legend, /refused by the flash service \(1\)/);
});

test('update report: pointing at a block shows its offset', async () => {
  const { page } = await open('update.html');
  const before = await page.$eval('#flash-map-info', (p) => p.textContent);
  assert.doesNotMatch(before, /0x50000/);
  await page.hover('#flash-map path.block[data-block="5"]');
  const info = await page.$eval('#flash-map-info', (p) => p.textContent);
  assert.match(info, /^block 5: flash 0x50000\u20130x60000 \(64 KiB\)/);
});

test('update report: the ME, the BIOS tag and the progress are shown', async () => {
  const { page, document } = await open('update.html');
  const me = await page.$eval('.me-line', (p) => p.textContent);
  assert.equal(me, `ME update: ${document.me.line}`);
  const partitions = await page.$$eval('#me-table tbody tr th', (cells) => cells.map((c) => c.textContent));
  assert.deepEqual(partitions, Object.keys(document.me.versions_before));
  const tag = await page.$eval('main', (m) => m.textContent);
  assert.match(tag, new RegExp(`project \u201C${document.bios_tag.after.project_name}\u201D`));
  const steps = await page.$$eval('#progress-chart path.line', (p) => p.length);
  assert.equal(steps, 1);
  const samples = await page.$$eval('table.samples tbody tr', (rows) => rows.length);
  assert.equal(samples, document.progress.samples.length);
});

test('update report: without JavaScript the map and the table are all there', async () => {
  const { page, document, requests } = await open('update.html', { javaScript: false });
  assert.deepEqual(requests, []);
  assert.equal((await blockStates(page)).length, document.blocks.length);
  assert.equal(await page.$$eval('#block-table tbody tr', (r) => r.length), document.blocks.length);
  assert.equal(await page.$$eval('label.filter', (l) => l.length), 0, 'the filter is the script\'s');
});

test('boot report: the timeline lists the steps in order, End-of-DXE and ready-to-lock marked', async () => {
  const report = await open('boot.html');
  assertQuiet(report);
  await assertCarries(report.page, report.document);
  const steps = await report.page.$$eval('li.step', (items) =>
    items.map((li) => ({ index: Number(li.dataset.index), step: li.dataset.step, marker: li.classList.contains('marker') })));
  assert.deepEqual(steps.map((s) => s.index), report.document.steps.map((s) => s.index));
  assert.deepEqual(steps.map((s) => s.step), report.document.steps.map((s) => s.step));
  assert.deepEqual(steps.filter((s) => s.marker).map((s) => s.step), ['end-of-dxe', 'ready-to-lock']);
  const markers = await report.page.$$eval('#boot-strip g.marker text', (t) => t.map((x) => x.textContent));
  assert.deepEqual(markers, ['End-of-DXE', 'ready-to-lock']);
  await assertNotBlank(report.page);
});

test('boot report: every image with its Secure Boot verdict, signer, deciding entry and measurement', async () => {
  const { page, document } = await open('boot.html');
  const text = (index) => page.$eval(`#step-${index}`, (li) => li.textContent);
  const images = document.steps.filter((s) => s.step === 'request-image');
  assert.equal(images.length, 3);
  for (const step of images) {
    const shown = await text(step.index);
    assert.ok(shown.includes(step.path), `step ${step.index} shows its path`);
    assert.ok(shown.includes(step.secure_boot.reason), `step ${step.index} shows why`);
    for (const record of step.execution_records)
      assert.ok(shown.includes(document.execution_info[record].action), `step ${step.index} shows its execution record`);
    for (const m of step.measurements) {
      assert.ok(shown.includes(`PCR ${document.measurements[m].pcr} ${document.measurements[m].event_type}`));
      assert.ok(shown.includes(document.measurements[m].sha256));
    }
  }
  assert.match(await text(images[0].index), /signer \u201C\/CN=fwsim browser test trusted signer\u201D; decided by .* in db list 0 entry 0/);
  assert.match(await text(images[1].index), /revoked by dbx; signer \u201C\/CN=fwsim browser test revoked signer\u201D; decided by .* in dbx list 0 entry 0/);
  assert.match(await text(images[2].index), /refused: unsigned/);
  const replay = await page.$eval('#replay', (p) => p.textContent);
  assert.match(replay, /replays to these values/);
  const pcrs = await page.$$eval('#pcr-table tbody tr', (rows) => rows.map((r) => r.cells[0].textContent));
  assert.deepEqual(pcrs, Object.keys(document.pcrs.sha256));
});

test('verify report: the files dbx stops are at the top, the table sorts and filters', async () => {
  const report = await open('verify.html');
  assertQuiet(report);
  await assertCarries(report.page, report.document);
  const { page, document } = report;
  const stopped = document.images.filter((i) => !i.allowed && i.revoked).map((i) => i.file);
  assert.deepEqual(stopped, ['esp/revoked.efi']);
  const first = await page.$eval('main section:nth-of-type(2)', (s) => ({ id: s.id, files: [...s.querySelectorAll('li code')].map((c) => c.textContent) }));
  assert.equal(first.id, 'dbx-stops', 'right after the result');
  assert.deepEqual(first.files, stopped);
  const column = (i) => page.$$eval(`#verify-table tbody tr:not([hidden]) td:nth-child(${i})`, (c) => c.map((x) => x.textContent));
  assert.deepEqual(await column(1), document.images.map((i) => i.file));
  await page.click('#verify-table thead th:nth-child(1) button');
  await page.click('#verify-table thead th:nth-child(1) button');
  assert.deepEqual(await column(1), document.images.map((i) => i.file).sort().reverse(), 'sorted descending');
  await page.select('#verify-table-filter', 'refused');
  assert.deepEqual(await column(1), document.images.filter((i) => !i.allowed && !i.revoked).map((i) => i.file));
  await page.select('#verify-table-filter', 'allowed');
  assert.deepEqual(await column(1), document.images.filter((i) => i.allowed).map((i) => i.file));
  await assertNotBlank(page);
});

test('verify report: without JavaScript the whole table is there', async () => {
  const { page, document } = await open('verify.html', { javaScript: false });
  const verdicts = await page.$$eval('#verify-table tbody tr', (rows) => rows.map((r) => r.dataset.verdict));
  assert.deepEqual(verdicts, document.images.map((i) => (i.allowed ? 'allowed' : i.revoked ? 'refused by dbx' : 'refused')));
});

test('image show report: every block drawn with its signature state', async () => {
  const report = await open('image.html');
  assertQuiet(report);
  await assertCarries(report.page, report.document);
  const drawn = await blockStates(report.page);
  assert.deepEqual(drawn.map((b) => b.state), report.document.blocks.map((b) => b.signature));
  assert.equal(drawn.filter((b) => b.state === 'invalid').length, 1);
  await assertNotBlank(report.page);
});

test('a 30,000-step boot report paints within 2 s', async (t) => {
  const report = await open('long.html');
  assertQuiet(report);
  assert.equal(report.document.steps.length, 30000);
  const paint = await report.page.evaluate(() => {
    const entry = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByType('paint')[0];
    return entry ? entry.startTime : null;
  });
  assert.ok(paint !== null, 'the page painted');
  assert.ok(paint < 2000, `first paint after ${paint} ms`);
  t.diagnostic(`first paint after ${Math.round(paint)} ms`);
  const order = await report.page.evaluate(() => {
    const items = document.querySelectorAll('li.step');
    let inOrder = true;
    items.forEach((li, i) => { inOrder = inOrder && li.dataset.index === String(i + 1); });
    return { count: items.length, inOrder };
  });
  assert.deepEqual(order, { count: 30000, inOrder: true });
});
