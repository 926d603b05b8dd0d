// The idle page in Chromium, at the widget's real size: plus, folder, chats, done and drag,
// with the messages the window reacts to.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, sent, sleep } from './pagehelp.mjs';

let browser;
let page;

// Which of our animations is on screen (each names its layers), and its current drawing.
const shown = () => page.evaluate(() => {
  const svg = document.querySelector('#anim svg');
  if (!svg) return document.getElementById('anim').children.length ? 'other' : 'nothing';
  for (const id of ['plus', 'folder', 'chats', 'clip']) if (svg.querySelector('#' + id)) return id;
  return 'unknown';
});
const drawing = () => page.evaluate(() => document.querySelector('#anim svg')?.innerHTML ?? '');
async function moving(ms = 200) {
  const a = await drawing();
  await sleep(ms);
  return a !== (await drawing());
}
const waitSent = (text, count = 1) => page.waitForFunction(
  ([t, n]) => window.__sent.filter((s) => s === t).length >= n, [text, count], { timeout: 4000 });

before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });
beforeEach(async () => {
  if (page) await page.context().close();
  page = await openPage(browser, 'idle.html', { viewport: { width: 96, height: 96 } });
  await waitSent('ready');
});

test('the plus: "ready" once, still at frame 0, plays on hover, back to frame 0 on leave', async () => {
  assert.deepEqual(await sent(page), ['ready']);
  assert.equal(await shown(), 'plus');
  const still = await drawing();
  assert.equal(await moving(), false, 'stopped at frame 0');

  await page.mouse.move(48, 48);
  assert.ok(await moving(100), 'plays while hovered');
  await page.evaluate(() => document.getElementById('anim').dispatchEvent(new MouseEvent('mouseleave')));
  assert.equal(await drawing(), still, 'back at frame 0');
  assert.equal(await moving(), false);
  assert.deepEqual(await sent(page), ['ready']);
  assert.deepEqual(page.errors, []);
});

test('click: one folder animation and one "pick", however often it is clicked', async () => {
  await page.mouse.click(48, 48);
  assert.equal(await shown(), 'folder');
  const start = await drawing();
  await sleep(250);
  await page.mouse.click(48, 48); // a second click during the folder animation
  assert.equal(await shown(), 'folder');
  assert.notEqual(await drawing(), start, 'the running animation was not started again');
  await waitSent('pick');
  await page.mouse.click(48, 48); // and one after it, while the host's dialog is open
  await sleep(1300);
  assert.deepEqual(await sent(page), ['ready', 'pick']);
});

test('a folder was chosen: chats play, then nothing is shown and "chatsdone" goes out', async () => {
  await page.mouse.click(48, 48);
  await waitSent('pick');
  await page.evaluate(() => window.__playChats());
  assert.equal(await shown(), 'chats');
  assert.ok(await moving(100));
  await waitSent('chatsdone');
  assert.equal(await shown(), 'nothing');
  await page.mouse.click(48, 48); // done: clicks are ignored until the host resets
  await sleep(300);
  assert.equal(await shown(), 'nothing');

  await page.evaluate(() => window.__reset());
  await page.waitForFunction(() => document.querySelector('#anim svg #plus'));
  assert.deepEqual(await sent(page), ['ready', 'pick', 'chatsdone'], 'no second "ready"');
});

test('the dialog was cancelled: back to the plus, and a new click picks again', async () => {
  await page.mouse.click(48, 48);
  await waitSent('pick');
  await page.evaluate(() => window.__reset());
  await page.waitForFunction(() => document.querySelector('#anim svg #plus'));
  await page.mouse.move(0, 0);
  await page.evaluate(() => document.getElementById('anim').dispatchEvent(new MouseEvent('mouseleave')));
  assert.equal(await moving(), false);
  await page.mouse.click(48, 48);
  assert.equal(await shown(), 'folder');
  await waitSent('pick', 2);
  assert.deepEqual(await sent(page), ['ready', 'pick', 'pick']);
});

test('drag: the paper clip loops, clicks do nothing, the end brings the plus back', async () => {
  await page.evaluate(() => window.__dragStart());
  assert.equal(await shown(), 'clip');
  await sleep(1300); // past the end of one loop
  assert.ok(await moving(100), 'still moving after a whole loop');
  await page.mouse.click(48, 48);
  assert.equal(await shown(), 'clip');
  await page.evaluate(() => window.__dragEnd());
  await page.waitForFunction(() => document.querySelector('#anim svg #plus'));
  assert.equal(await moving(), false);

  // A drag that starts while the folder animation runs takes over; no "pick" follows.
  await page.mouse.click(48, 48);
  await page.evaluate(() => window.__dragStart());
  await sleep(1300);
  assert.equal(await shown(), 'clip');
  assert.deepEqual(await sent(page), ['ready']);
});

test('without a host object the page still animates', async () => {
  const bare = await openPage(browser, 'idle.html', { bridge: false, viewport: { width: 96, height: 96 } });
  await bare.waitForFunction(() => document.querySelector('#anim svg #plus'));
  await bare.mouse.click(48, 48);
  await sleep(1200);
  assert.deepEqual(bare.errors, []);
  await bare.context().close();
});
