// The terminal page while nothing happens, on a clock the test steps: the cursor blinks by
// a timer (no animation that keeps the compositor drawing), only while the page is shown,
// has the keyboard and has seen keys or output lately; the screen's state is read when
// output arrives, and an idle page runs no timer at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, messages, ESC, hostWrite, sleep } from './pagehelp.mjs';

const BLINK_MS = 600;
const BLINK_IDLE_MS = 30000;

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// Counts every timer, interval and frame callback the page runs (on the test's clock).
function countCallbacks() {
  window.__callbacks = 0;
  for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame']) {
    const real = window[name];
    window[name] = function (fn, ...rest) {
      const counted = typeof fn === 'function' ? function (...a) { window.__callbacks++; return fn.apply(this, a); } : fn;
      return real.call(this, counted, ...rest);
    };
  }
}

// Page polling of our own: playwright's waiting runs on frames, which the stepped clock holds.
async function until(page, fn, arg) {
  for (let i = 0; i < 250; i++) {
    if (await page.evaluate(fn, arg)) return;
    await page.clock.runFor(20);
    await sleep(10);
  }
  throw new Error('page never got there: ' + fn);
}

async function openTerm() {
  const page = await openPage(browser, 'term.html', { clock: true, initScript: countCallbacks });
  await until(page, () => window.__sent.some((s) => JSON.parse(s).t === 'ready'));
  await until(page, () => !!document.querySelector('.xterm-rows .xterm-cursor'));
  return page;
}

// How the cursor's cell looks now: what a user would see of it.
const cursorLook = (page) => page.evaluate(() => {
  const c = document.querySelector('.xterm-rows .xterm-cursor');
  if (!c) return 'none';
  const s = getComputedStyle(c);
  return [s.backgroundColor, s.color, s.outlineStyle, s.boxShadow].join(' ');
});
const LIT = 'rgb(212, 212, 212)';
const lit = async (page) => (await cursorLook(page)).startsWith(LIT);

// The cursor's look at each of `count` steps of `ms` (the first before any step).
async function looks(page, count, ms = BLINK_MS) {
  const r = [];
  for (let i = 0; i < count; i++) {
    if (i) await page.clock.runFor(ms);
    r.push(await lit(page));
  }
  return r;
}
const BLINKING = [true, false, true, false, true];
const STEADY = [true, true, true, true, true];

test('the cursor blinks by a timer, with no animation running, and stays lit once it may not blink', async () => {
  const page = await openTerm();
  await hostWrite(page, 'prompt> ');
  await page.clock.runFor(1);
  assert.deepEqual(await looks(page, 5), BLINKING);
  // A CSS animation on the cursor would have the compositor make frames all the while.
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);

  // Cases that stop the blink, each undone by what brings it back.
  const cases = [
    ['the terminal loses the keyboard (an inactive window)',
      () => page.evaluate(() => document.querySelector('.xterm-helper-textarea').blur()),
      () => page.evaluate(() => document.querySelector('.xterm-helper-textarea').focus())],
    ['the page is hidden (a background tab)',
      () => page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      }),
      () => page.evaluate(() => {
        delete document.hidden;
        document.dispatchEvent(new Event('visibilitychange'));
      })],
    ['no keys nor output for a while, then output',
      () => page.clock.runFor(BLINK_IDLE_MS),
      async () => { await hostWrite(page, 'x'); await page.clock.runFor(1); }],
    ['no keys nor output for a while, then a key',
      () => page.clock.runFor(BLINK_IDLE_MS),
      async () => { await page.keyboard.press('a'); await page.clock.runFor(1); }],
  ];
  const got = [];
  for (const [name, stop, again] of cases) {
    await stop();
    await page.clock.runFor(BLINK_MS);
    const stopped = await looks(page, 5);
    // Unfocused, the terminal draws its hollow cursor; what matters is that it holds still.
    const still = new Set(await Promise.all([0, 1, 2].map(async () => { await page.clock.runFor(BLINK_MS); return cursorLook(page); })));
    await again();
    const resumed = await looks(page, 5);
    got.push([name, stopped.every((x) => x === stopped[0]) && still.size === 1, resumed]);
  }
  assert.deepEqual(got, cases.map(([name]) => [name, true, BLINKING]));
  // Lit, not dark, whenever it stops for being left alone.
  await page.clock.runFor(BLINK_IDLE_MS + BLINK_MS);
  assert.deepEqual(await looks(page, 5), STEADY);
  assert.deepEqual(page.errors, []);
});

test('an idle page runs no timer and no frame', async () => {
  const page = await openTerm();
  await hostWrite(page, 'prompt> ');
  await page.clock.runFor(BLINK_IDLE_MS + 2 * BLINK_MS);
  await page.evaluate(() => { window.__callbacks = 0; });
  await page.clock.runFor(60000);
  assert.equal(await page.evaluate(() => window.__callbacks), 0);
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  // A hidden cursor (as full-screen programs keep it) is no reason to blink either.
  await hostWrite(page, ESC + '[?25l');
  await page.clock.runFor(1000);
  await page.evaluate(() => { window.__callbacks = 0; });
  await page.clock.runFor(60000);
  assert.equal(await page.evaluate(() => window.__callbacks), 0);
});

test('the state follows output at once, and the last of a burst is what counts', async () => {
  const page = await openTerm();
  const states = async () => (await messages(page, 'state')).map((m) => m.s);
  assert.deepEqual(await states(), ['idle']);
  const screen = (line) => ESC + '[2J' + ESC + '[H' + line;
  const BUSY = '✻ Working… (1s · esc to interrupt)';
  const WAIT = 'Do you want to proceed?\r\n❯ 1. Yes\r\n  2. No';
  const cases = [
    // writes in one burst (no time between them), the state reported a moment after
    [[BUSY], 'busy'],
    [[WAIT], 'wait'],
    [[screen(''), BUSY], 'busy'],
    [[BUSY, screen(WAIT), screen('> '), screen(BUSY), screen('> ')], 'idle'],
    [[screen(BUSY), screen(WAIT)], 'wait'],
  ];
  const got = [];
  for (const [writes, want] of cases) {
    await hostWrite(page, screen(''));
    await page.clock.runFor(1000);
    for (const w of writes) await hostWrite(page, w);
    // Parsing takes a task of the page's; the old poll would have waited up to half a second.
    await page.clock.runFor(writes.length === 1 ? 5 : 250);
    got.push((await states()).at(-1));
  }
  assert.deepEqual(got, cases.map(([, want]) => want));
  assert.deepEqual(page.errors, []);
});
