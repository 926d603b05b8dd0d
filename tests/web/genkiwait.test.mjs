// genkiwait.html in Chromium: the ring animation over the text, and the text alone when
// the animation library is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, cpSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { launch, openPage, WEB_DIR, sleep } from './pagehelp.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const look = (page) => page.evaluate(() => {
  const anim = document.getElementById('anim');
  const text = document.getElementById('text');
  const a = anim.getBoundingClientRect();
  const t = text.getBoundingClientRect();
  const cs = getComputedStyle(text);
  return {
    text: text.innerText, colour: cs.color, size: cs.fontSize,
    background: getComputedStyle(document.body).backgroundColor,
    svg: !!anim.querySelector('svg #ring'), animShown: a.width > 0 && a.height > 0,
    animSize: [Math.round(a.width), Math.round(a.height)],
    textBelow: t.top >= a.bottom - 1,
    centred: Math.abs((t.left + t.right) / 2 - innerWidth / 2) < 2,
  };
});

test('the ring turns above "Connecting to Genki Wave…"', async () => {
  const page = await openPage(browser, 'genkiwait.html', { bridge: false });
  await page.waitForFunction(() => document.querySelector('#anim svg'));
  const got = await look(page);
  assert.deepEqual(got, {
    text: 'Connecting to Genki Wave…', colour: 'rgb(217, 138, 87)', size: '20px',
    background: 'rgb(30, 30, 30)', svg: true, animShown: true, animSize: [240, 240],
    textBelow: true, centred: true,
  });
  const frame = () => page.evaluate(() => document.querySelector('#anim svg').innerHTML);
  const a = await frame();
  await sleep(1300); // past the end of the first loop
  const b = await frame();
  await sleep(150);
  assert.notEqual(a, b);
  assert.notEqual(b, await frame(), 'still turning after one loop');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('without the animation library only the text shows', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'tsr-genki-'));
  try {
    cpSync(WEB_DIR, dir, { recursive: true });
    rmSync(join(dir, 'lottie.min.js'));
    const page = await openPage(browser, 'genkiwait.html', { bridge: false, dir });
    await sleep(300);
    const got = await look(page);
    assert.equal(got.text, 'Connecting to Genki Wave…');
    assert.equal(got.svg, false);
    assert.equal(got.animShown, false);
    assert.equal(got.centred, true);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
