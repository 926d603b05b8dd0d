// Our own Lottie animations: the deployed scripts are what the generator draws, each one
// sets its global with the agreed size and timing, and each plays in lottie-web's SVG
// renderer (the drawing changes from frame to frame and stays inside the 240 x 240 box).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, WEB_DIR, WEB_SRC } from './pagehelp.mjs';

const { ANIMATIONS, scriptText } = await import(pathToFileURL(join(WEB_SRC, 'anim', 'make-anims.mjs')).href);

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test('the committed and deployed animation scripts are what the generator draws', () => {
  assert.deepEqual(ANIMATIONS.map((a) => [a.file, a.global]), [
    ['plus-anim.js', 'PLUS_ANIM'], ['folder-anim.js', 'FOLDER_ANIM'], ['chats-anim.js', 'CHATS_ANIM'],
    ['clip-anim.js', 'CLIP_ANIM'], ['genki-anim.js', 'GENKI_ANIM'],
  ]);
  for (const a of ANIMATIONS) {
    const want = scriptText(a);
    assert.equal(readFileSync(join(WEB_SRC, 'anim', a.file), 'utf8'), want,
      `web/anim/${a.file} is stale: run node anim/make-anims.mjs in web/`);
    assert.equal(readFileSync(join(WEB_DIR, a.file), 'utf8'), want, `deployed ${a.file}`);
  }
});

test('each animation plays in the SVG renderer', async () => {
  const page = await browser.newPage({ viewport: { width: 300, height: 300 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(pathToFileURL(join(WEB_DIR, 'genkiwait.html')).href); // any page of the folder
  await page.evaluate(() => { document.body.innerHTML = '<div id="box" style="width:240px;height:240px"></div>'; });
  for (const a of ANIMATIONS) {
    await page.addScriptTag({ path: join(WEB_DIR, a.file) });
    const got = await page.evaluate((g) => {
      const data = window[g];
      const box = document.getElementById('box');
      box.innerHTML = '';
      const anim = lottie.loadAnimation({
        container: box, renderer: 'svg', loop: false, autoplay: false,
        animationData: JSON.parse(JSON.stringify(data)),
      });
      const frames = [];
      const boxes = [];
      for (const f of [0, 10, 20, 30, 40, 50, 59]) {
        anim.goToAndStop(f, true);
        const svg = box.querySelector('svg');
        frames.push(svg.innerHTML);
        const r = svg.querySelector('g').getBBox();
        boxes.push([r.x, r.y, r.x + r.width, r.y + r.height]);
      }
      const meta = { w: data.w, h: data.h, fr: data.fr, ip: data.ip, op: data.op, frames: anim.totalFrames };
      anim.destroy();
      return { meta, distinct: new Set(frames).size, first: frames[0], last: frames.at(-1), boxes };
    }, a.global);
    assert.deepEqual(got.meta, { w: 240, h: 240, fr: 60, ip: 0, op: 60, frames: 60 }, a.file);
    assert.ok(got.distinct >= 5, `${a.file}: only ${got.distinct} distinct frames of 7`);
    for (const [x0, y0, x1, y1] of got.boxes) {
      assert.ok(x1 - x0 > 30 && y1 - y0 > 30, `${a.file}: something visible`);
      assert.ok(x0 >= -1 && y0 >= -1 && x1 <= 241 && y1 <= 241, `${a.file}: inside the box ${[x0, y0, x1, y1]}`);
    }
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the looping animations end where they begin', async () => {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(join(WEB_DIR, 'genkiwait.html')).href);
  for (const file of ['clip-anim.js', 'genki-anim.js']) {
    const data = JSON.parse(readFileSync(join(WEB_DIR, file), 'utf8').replace(/^window\.\w+ = /, '').replace(/;\s*$/, ''));
    const [first, end] = await page.evaluate((d) => {
      document.body.innerHTML = '<div id="box" style="width:240px;height:240px"></div>';
      const anim = lottie.loadAnimation({ container: document.getElementById('box'), renderer: 'svg', loop: true, autoplay: false, animationData: d });
      anim.goToAndStop(0, true);
      const a = document.querySelector('#box svg').innerHTML;
      anim.goToAndStop(59.999, true);
      const b = document.querySelector('#box svg').innerHTML;
      anim.destroy();
      return [a, b];
    }, data);
    // frame 60 is frame 0 again; rounding aside the drawing matches
    const nums = (s) => (s.match(/-?\d+(\.\d+)?/g) || []).map(Number);
    const a = nums(first);
    const b = nums(end);
    assert.equal(a.length, b.length, file);
    a.forEach((v, n) => assert.ok(Math.abs(v - b[n]) < 0.5, `${file}: ${v} vs ${b[n]}`));
  }
  await page.close();
});
