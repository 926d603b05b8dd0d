// usage.html in Chromium with figures shaped as the program hands them over: one bar per day
// that has replies, the tables sorted by tokens and re-sorted by a click, the block's pace and
// projection, and a redraw when new figures arrive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './pagehelp.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const tokens = (input, output, cacheWrite, cacheRead) =>
  ({ input, output, cacheWrite, cacheRead, total: input + output + cacheWrite + cacheRead });

function figures() {
  const days = [];
  for (let i = 0; i < 30; i++) {
    const d = new Date(Date.UTC(2026, 10, 3 + i));
    days.push({ date: d.toISOString().slice(0, 10), models: [] });
  }
  days[28].models = [{ model: 'claude-sonnet-4-20250514', tokens: tokens(10, 20, 30, 40) }];
  days[29].models = [
    { model: 'claude-sonnet-4-20250514', tokens: tokens(1005, 505, 5, 2005) },
    { model: 'claude-unknown-9', tokens: tokens(100, 200, 0, 0) }];
  days[3].models = [{ model: 'claude-opus-4-20250514', tokens: tokens(1, 2, 3, 4) }];
  const row = (name, project, t, cost, last) =>
    ({ name, project, tokens: t, replies: 1, last, cost, costComplete: cost !== null });
  return {
    now: '2026-12-02T05:30:00+01:00',
    days,
    projects: [
      row('-home-u-small', '-home-u-small', tokens(5, 5, 5, 5), 0.0001, '2026-12-02T05:20:00+01:00'),
      row('-home-u-alpha', '-home-u-alpha', tokens(1111, 722, 33, 2044), 0.0117, '2026-12-02T05:10:00+01:00'),
      row('-home-u-mid', '-home-u-mid', tokens(100, 100, 100, 100), null, '2026-12-01T05:10:00+01:00')],
    sessions: [
      row('b1', '-home-u-small', tokens(5, 5, 5, 5), 0.0001, '2026-12-02T05:20:00+01:00'),
      row('a1', '-home-u-alpha', tokens(1111, 722, 33, 2044), 0.0117, '2026-12-02T05:10:00+01:00')],
    totals: { tokens: tokens(1121, 732, 43, 2054), cost: 0.0118 },
    unpricedModels: ['claude-unknown-9'],
    warnings: [],
    block: {
      active: true, start: '2026-12-02T05:00:00+01:00', end: '2026-12-02T10:00:00+01:00',
      tokens: 3520, prompts: 30, plan: 'Pro', promptLimit: 45, tokensPerMinute: 117.3,
      promptsPerHour: 60, limitAt: '2026-12-02T05:45:00+01:00', limitReached: false },
  };
}

async function show(page, data) {
  await page.evaluate((d) => window.tsrUsage.show(d), data);
}

async function firstColumn(page, table) {
  return page.$$eval(`#${table} tr td:first-child`, (cells) => cells.map((c) => c.textContent));
}

test('draws a bar per day with replies and the tables sorted by tokens', async () => {
  const page = await openPage(browser, 'usage.html', { bridge: false, viewport: { width: 1000, height: 900 } });
  await show(page, figures());
  assert.equal(await page.locator('#chart').getAttribute('data-bars'), '3');
  // One series per model and kind, each with a value on the last day only where it has tokens.
  const series = await page.$$eval('.u-legend .u-series', (s) => s.length);
  assert.equal(series, 1 + 3 * 4);
  assert.deepEqual(await firstColumn(page, 'projects'), ['-home-u-alpha', '-home-u-mid', '-home-u-small']);
  // A click on Tokens turns the order round, on the name sorts by name.
  await page.click('#projects th:nth-child(6) button');
  assert.deepEqual(await firstColumn(page, 'projects'), ['-home-u-small', '-home-u-mid', '-home-u-alpha']);
  assert.equal(await page.locator('#projects th:nth-child(6)').getAttribute('aria-sort'), 'ascending');
  // Unpriced rows show no cost.
  const costs = await page.$$eval('#projects tr td:nth-child(7)', (c) => c.map((e) => e.textContent));
  assert.ok(costs.includes('-'));
  const block = await page.locator('#block').textContent();
  assert.match(block, /30 of 45 \(Pro\)/);
  assert.match(block, /117 tokens\/min/);
  assert.match(block, /Plan limit\s*at /);
  await page.close();
});

test('new figures redraw the page without a reload', async () => {
  const page = await openPage(browser, 'usage.html', { bridge: false, viewport: { width: 1000, height: 900 } });
  const data = figures();
  await show(page, data);
  data.days[10].models = [{ model: 'claude-opus-4-20250514', tokens: tokens(1, 1, 1, 1) }];
  data.block = { ...data.block, limitAt: null, limitReached: true };
  data.warnings = ['settings.ini [Usage] ModelPrices: "x": expected four prices'];
  await show(page, data);
  assert.equal(await page.locator('#warnings').textContent(), data.warnings[0]);
  assert.equal(await page.locator('#chart').getAttribute('data-bars'), '4');
  assert.equal(await page.locator('#chart canvas').count(), 1);
  assert.match(await page.locator('#block').textContent(), /Plan limit\s*reached/);
  await page.close();
});
