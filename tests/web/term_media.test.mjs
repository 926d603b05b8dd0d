// The terminal page's surroundings in Chromium: background video and its end message, the
// volume ramp, image and Lottie watermarks, right click and drops.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, cpSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { deflateSync, crc32 } from 'node:zlib';
import { pathToFileURL } from 'node:url';
import { launch, openPage, messages, WEB_DIR, b64, sleep } from './pagehelp.mjs';

let browser;
let page;
let scratch;

// A plain RGBA PNG of the given size.
function png(w, h) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc(h * (1 + 4 * w), 0xff);
  for (let y = 0; y < h; y++) raw[y * (1 + 4 * w)] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The Lottie JSON of one of our own animations, as a watermark file would hold it.
function lottieJson(file) {
  const js = readFileSync(join(WEB_DIR, file), 'utf8');
  return js.slice(js.indexOf('=') + 1).trim().replace(/;$/, '');
}

const wmState = () => page.evaluate(() => {
  const wm = document.getElementById('watermark');
  const r = wm.getBoundingClientRect();
  return {
    shown: getComputedStyle(wm).display !== 'none', children: wm.children.length,
    width: Math.round(r.width), height: Math.round(r.height), svg: !!wm.querySelector('svg'),
  };
});
const svgText = () => page.evaluate(() => document.querySelector('#watermark svg')?.innerHTML ?? '');
async function svgChanges(ms = 250) {
  const a = await svgText();
  await sleep(ms);
  return a !== (await svgText());
}

before(async () => {
  browser = await launch();
  scratch = mkdtempSync(join(tmpdir(), 'tsr-web-'));
  writeFileSync(join(scratch, 'mark.png'), png(37, 23));
  writeFileSync(join(scratch, 'mark.svg'),
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect width="20" height="10" fill="#fff"/></svg>');
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});
beforeEach(async () => {
  if (page) await page.context().close();
  page = await openPage(browser, 'term.html');
  await page.waitForFunction(() => window.__sent.length > 0);
});

test('background video: shown for an address, hidden for an empty one; its end carries the token', async () => {
  const video = () => page.evaluate(() => {
    const v = document.getElementById('bgvideo');
    return { shown: getComputedStyle(v).display !== 'none', src: v.getAttribute('src'), loop: v.loop, muted: v.muted };
  });
  const ended = () => page.evaluate(() => document.getElementById('bgvideo').dispatchEvent(new Event('ended')));
  assert.deepEqual(await video(), { shown: false, src: null, loop: false, muted: false });

  const url = pathToFileURL(join(scratch, 'clip 1.mp4')).href;
  await page.evaluate((u) => window.__setBgVideo(u, 93, 7), url);
  assert.deepEqual(await video(), { shown: true, src: url, loop: false, muted: false });
  await ended();

  await page.evaluate((u) => window.__setBgVideo(u, 0, 'x'), url);
  await ended();

  await page.evaluate(() => window.__setBgVideo('', 0, -1));
  assert.deepEqual(await video(), { shown: false, src: null, loop: false, muted: false });
  // Without a source, playing and pausing do nothing.
  await page.evaluate(() => { window.__setPlaying(1, '12.500'); window.__setPlaying(0, 0); });

  assert.deepEqual(await messages(page, 'videoend'), [{ t: 'videoend', tok: 7 }, { t: 'videoend', tok: -1 }]);
  assert.deepEqual(page.errors, []);
});

test('a video the browser cannot play is reported once with its token; clearing reports nothing', async () => {
  writeFileSync(join(scratch, 'broken.webm'), 'this is no video');
  const url = pathToFileURL(join(scratch, 'broken.webm')).href;
  await page.evaluate((u) => window.__setBgVideo(u, 0, 4), url);
  await page.waitForFunction(() => window.__sent.some((m) => m.includes('"videoerror"')), null, { timeout: 5000 });
  await page.evaluate(() => window.__setBgVideo('', 0, -1));
  await sleep(300);
  const got = await messages(page, 'videoerror');
  assert.equal(got.length, 1, JSON.stringify(got));
  assert.equal(got[0].tok, 4);
  assert.ok(got[0].code >= 1 && got[0].code <= 4, JSON.stringify(got[0]));
  assert.deepEqual(await messages(page, 'videoend'), [], 'a failure is no end');
});

test('volume ramps in steps of 0.05 every 12 ms, never through the muted flag', async () => {
  await page.evaluate(() => {
    const v = document.getElementById('bgvideo');
    window.__vol = [];
    v.addEventListener('volumechange', () => window.__vol.push([performance.now(), v.volume, v.muted]));
  });
  // The level starts at 0: a video set now starts silent.
  assert.equal(await page.evaluate(() => document.getElementById('bgvideo').volume), 0);
  await page.evaluate(() => window.__setBgVideo('file:///nowhere/v.mp4', 0, 1));
  assert.equal(await page.evaluate(() => document.getElementById('bgvideo').volume), 0);

  const ramp = async (pct, want) => {
    await page.evaluate(() => { window.__vol = []; });
    await page.evaluate((p) => window.__setVolume(p), pct);
    await page.waitForFunction((w) => Math.abs(document.getElementById('bgvideo').volume - w) < 1e-9
      && window.__vol.length > 0, want, { timeout: 3000 });
    await sleep(60);
    return page.evaluate(() => window.__vol);
  };

  const up = await ramp(100, 1);
  const values = up.map(([, v]) => v);
  assert.equal(values.length, 20, JSON.stringify(values));
  values.forEach((v, n) => assert.ok(Math.abs(v - 0.05 * (n + 1)) < 1e-6, `step ${n}: ${v}`));
  assert.ok(up.every(([, , muted]) => muted === false));
  const took = up.at(-1)[0] - up[0][0];
  assert.ok(took >= 19 * 10, `0 to full took ${took.toFixed(0)} ms, expected about 240`);

  const down = (await ramp(30, 0.3)).map(([, v]) => v);
  assert.equal(down.length, 14, JSON.stringify(down));
  assert.equal(down.at(-1), 0.3);

  // Out-of-range levels are clamped; a new video takes the level at once.
  assert.equal((await ramp(250, 1)).at(-1)[1], 1);
  assert.equal((await ramp(-20, 0)).at(-1)[1], 0);
  await page.evaluate(() => window.__setVolume(45));
  await page.evaluate(() => window.__setBgVideo('file:///nowhere/w.mp4', 0, 2));
  assert.equal(await page.evaluate(() => document.getElementById('bgvideo').volume), 0.45);
});

test('image watermarks: SVG scaled into 40vmin, other images at their natural size', async () => {
  assert.equal((await wmState()).shown, false);
  await page.evaluate((u) => window.__setWatermarkImage(u), pathToFileURL(join(scratch, 'mark.svg')).href + '?v=2');
  await page.waitForFunction(() => document.querySelector('#watermark img')?.complete);
  // 40vmin of an 800 x 600 window
  assert.deepEqual(await wmState(), { shown: true, children: 1, width: 240, height: 240, svg: false });

  await page.evaluate((u) => window.__setWatermarkImage(u), pathToFileURL(join(scratch, 'mark.png')).href);
  await page.waitForFunction(() => document.querySelector('#watermark img')?.complete);
  assert.deepEqual(await wmState(), { shown: true, children: 1, width: 37, height: 23, svg: false });

  await page.evaluate(() => window.__setWatermarkImage(''));
  assert.deepEqual(await wmState(), { shown: false, children: 0, width: 0, height: 0, svg: false });
});

const svgShown = () => page.waitForFunction(() => document.querySelector('#watermark svg'));

test('Lottie watermark: the library loads with the first one; an image set meanwhile wins', async () => {
  assert.equal(await page.evaluate(() => typeof window.lottie), 'undefined', 'not loaded with the page');
  await page.evaluate((d) => window.__setWatermarkLottie(d), b64(lottieJson('clip-anim.js')));
  await page.evaluate((u) => window.__setWatermarkImage(u), pathToFileURL(join(scratch, 'mark.png')).href);
  await page.waitForFunction(() => typeof window.lottie === 'object');
  await sleep(100);
  assert.equal((await wmState()).svg, false, 'the animation that was waiting for the library is not shown');
  assert.equal(await page.evaluate(() => document.querySelectorAll('script[src="lottie.min.js"]').length), 1);
  await page.evaluate(() => window.__clearWatermark());
});

test('Lottie watermark: plays in SVG, pauses while the tab is inactive, clears', async () => {
  const data = b64(lottieJson('clip-anim.js'));
  await page.evaluate((d) => window.__setWatermarkLottie(d), data);
  await svgShown();
  assert.deepEqual(await wmState(), { shown: true, children: 1, width: 240, height: 240, svg: true });
  assert.ok(await svgChanges(), 'the animation runs');

  await page.evaluate(() => window.__setWmActive(0));
  assert.equal(await svgChanges(), false, 'paused while inactive');
  // A new watermark set while inactive stays paused.
  await page.evaluate((d) => window.__setWatermarkLottie(d), data);
  assert.equal((await wmState()).svg, true);
  assert.equal(await svgChanges(), false);
  await page.evaluate(() => window.__setWmActive(1));
  assert.ok(await svgChanges(), 'runs again once active');

  // An empty argument leaves the current watermark alone.
  await page.evaluate(() => window.__setWatermarkLottie(''));
  assert.equal((await wmState()).svg, true);

  await page.evaluate(() => window.__clearWatermark());
  assert.deepEqual(await wmState(), { shown: false, children: 0, width: 0, height: 0, svg: false });
  assert.deepEqual(page.consoleLines.filter((l) => l.startsWith('[wm]')), []);
});

test('Lottie watermark with broken data: "[wm] lottie error: ..." and nothing shown', async () => {
  for (const bad of [b64('{"v":"5.7.4", not json'), b64('\xff\xfe{}', 'latin1'), '!!notbase64!!']) {
    await page.evaluate((d) => window.__setWatermarkLottie(d), b64(lottieJson('plus-anim.js')));
    await svgShown();
    page.consoleLines.length = 0;
    await page.evaluate((d) => window.__setWatermarkLottie(d), bad);
    assert.equal(page.consoleLines.length, 1, JSON.stringify(page.consoleLines));
    assert.match(page.consoleLines[0], /^\[wm\] lottie error: \S/);
    assert.deepEqual(await wmState(), { shown: false, children: 0, width: 0, height: 0, svg: false });
  }
  assert.deepEqual(page.errors, []);
});

test('without the Lottie library the page says so and carries on', async () => {
  const dir = join(scratch, 'nolottie');
  cpSync(WEB_DIR, dir, { recursive: true });
  rmSync(join(dir, 'lottie.min.js'));
  const bare = await openPage(browser, 'term.html', { dir });
  await bare.waitForFunction(() => window.__sent.length > 0);
  await bare.evaluate((d) => window.__setWatermarkLottie(d), b64(lottieJson('plus-anim.js')));
  for (let i = 0; i < 100 && !bare.consoleLines.includes('[wm] lottie library not loaded'); i++) await sleep(20);
  assert.ok(bare.consoleLines.includes('[wm] lottie library not loaded'), JSON.stringify(bare.consoleLines));
  assert.equal(await bare.evaluate(() => getComputedStyle(document.getElementById('watermark')).display), 'none');
  await bare.context().close();
});

test('right click asks for a paste instead of a menu; drops are left to the host', async () => {
  await page.mouse.click(200, 200, { button: 'right' });
  await page.waitForFunction(() => window.__sent.some((s) => JSON.parse(s).t === 'paste'));
  const prevented = await page.evaluate(() => ['dragover', 'drop'].map((type) => {
    const e = new DragEvent(type, { bubbles: true, cancelable: true });
    document.getElementById('term').dispatchEvent(e);
    return e.defaultPrevented;
  }));
  assert.deepEqual(prevented, [true, true]);
  const ctx = await page.evaluate(() => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(ctx, true);
  assert.equal((await messages(page, 'paste')).length, 2);
});
