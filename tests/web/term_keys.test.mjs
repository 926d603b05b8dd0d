// The terminal page's input side in Chromium: start-up "ready", plain text, the hot keys
// that become host messages, Windows key records once the program switches win32 input
// mode on, and the terminal replies that must never reach the session.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  launch, openPage, messages, clearSent, inputs, sent, ESC, b64, hostWrite, sleep,
} from './pagehelp.mjs';

let browser;
let page;
let cdp;

// Chromium's own keyboard pipeline, so the page sees trusted events with real key codes.
const CTRL = 2, ALT = 1, SHIFT = 8;
const key = (o) => cdp.send('Input.dispatchKeyEvent', o);
async function press(o, { up = true } = {}) {
  await key({ type: o.text ? 'keyDown' : 'rawKeyDown', ...o });
  if (up) await key({ type: 'keyUp', key: o.key, code: o.code, windowsVirtualKeyCode: o.windowsVirtualKeyCode, modifiers: o.modifiers || 0 });
}
const write = (text) => hostWrite(page, Buffer.from(text, 'latin1'));
// Every key event above is handled before the next CDP call returns; one frame is enough.
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

async function freshPage() {
  if (page) await page.context().close();
  page = await openPage(browser, 'term.html');
  await page.waitForFunction(() => window.__sent.length > 0);
  cdp = await page.context().newCDPSession(page);
}

before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });
beforeEach(freshPage);

test('"ready" goes out once per load, with the size the terminal was fitted to', async () => {
  const ready = await messages(page, 'ready');
  assert.equal(ready.length, 1);
  assert.equal((await messages(page))[0].t, 'ready', 'ready is the first message');
  const { cols, rows } = ready[0];
  assert.ok(Number.isInteger(cols) && cols > 20 && Number.isInteger(rows) && rows > 10, JSON.stringify(ready[0]));

  // Fitting again to the same window changes nothing: the reported size was the fitted one.
  await page.evaluate(() => window.__refit());
  await sleep(150);
  assert.deepEqual(await messages(page, 'size'), []);

  // A smaller window: after the 60 ms debounce the terminal refits and reports its size.
  await page.setViewportSize({ width: 500, height: 300 });
  await page.waitForFunction(() => window.__sent.some((s) => JSON.parse(s).t === 'size'));
  const size = (await messages(page, 'size')).at(-1);
  assert.ok(size.cols < cols && size.rows < rows, JSON.stringify(size));

  await page.reload();
  await page.waitForFunction(() => window.__sent.length > 0);
  await sleep(100);
  const again = await messages(page, 'ready');
  assert.equal(again.length, 1);
  const { t, cols: againCols, rows: againRows } = again[0];
  assert.deepEqual({ t, cols: againCols, rows: againRows }, { t: 'ready', cols: size.cols, rows: size.rows });
  // The cells the first page measured in the large window tell the size the reloaded page
  // fits into the small one, as the host reckons it before a page has loaded.
  const cells = ready[0];
  assert.equal(Math.max(2, Math.floor((500 - cells.sw) / cells.cw)), size.cols, JSON.stringify(cells));
  assert.equal(Math.max(1, Math.floor((300 - cells.sh) / cells.ch)), size.rows, JSON.stringify(cells));
  assert.deepEqual([again[0].cw, again[0].ch, again[0].sw, again[0].sh], [cells.cw, cells.ch, cells.sw, cells.sh]);
  assert.deepEqual(page.errors, []);
});

test('plain mode: typed text goes out as UTF-8, key ups send nothing', async () => {
  await press({ key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' });
  await cdp.send('Input.insertText', { text: 'é€' });
  await press({ key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' });
  await settle();
  assert.deepEqual(await inputs(page), ['a', 'é€', '\r']);
});

// The host lets a plain character skip the page only when the page has passed on every key
// before it, which the page tells by counting the key presses (and pastes) it finished.
test('the page reports how many keys it finished, a key it did not handle only once let go', async () => {
  const order = async () => (await messages(page)).filter((m) => m.t === 'in' || m.t === 'keys')
    .map((m) => (m.t === 'in' ? 'in ' + Buffer.from(m.d, 'base64').toString() : 'keys ' + m.k + (m.sync ? ' sync' : '')));
  // The counts go out a task after the key, on the page's own time.
  const until = async (get, want) => {
    for (let i = 0; i < 200 && JSON.stringify(await get()) !== JSON.stringify(want); i++) await sleep(10);
    assert.deepEqual(await get(), want);
  };
  await clearSent(page);
  // Handled by the terminal as it went down: finished then, its input out before the count.
  await press({ key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' }, { up: false });
  await until(order, ['in a', 'keys 1']);
  await press({ key: 'Shift', code: 'ShiftLeft', windowsVirtualKeyCode: 16, modifiers: SHIFT }, { up: false });
  await until(order, ['in a', 'keys 1', 'keys 2']);
  // A dead key is not handled as it goes down: what it brings may come in events of its own,
  // so it stays open (and the host's question goes unanswered) until a key is let go.
  await clearSent(page);
  await press({ key: 'Dead', code: 'BracketLeft', windowsVirtualKeyCode: 219 }, { up: false });
  await sleep(100);
  await page.evaluate(() => window.__keys());
  await sleep(100);
  assert.deepEqual(await order(), []);
  await key({ type: 'keyUp', key: 'Dead', code: 'BracketLeft', windowsVirtualKeyCode: 219 });
  await until(order, ['keys 3']);
  await page.evaluate(() => window.__keys());
  assert.deepEqual(await order(), ['keys 3', 'keys 3 sync']);
  // The host's paste counts as one, finished once its text is out.
  await clearSent(page);
  await page.evaluate((t) => window.__paste(t), Buffer.from('pasted').toString('base64'));
  assert.deepEqual(await order(), ['in pasted', 'keys 4']);
  // A character the host typed itself is not sent again; the terminal still takes it as typed
  // (it leaves the scrollback for the bottom).
  await write(Array.from({ length: 200 }, (_, i) => `line ${i + 1}`).join('\r\n'));
  const lastLineShown = () => page.evaluate(() => document.querySelector('.xterm-rows').innerText.includes('line 200'));
  await until(lastLineShown, true);
  await press({ key: 'PageUp', code: 'PageUp', windowsVirtualKeyCode: 33, modifiers: SHIFT });
  await until(lastLineShown, false);
  await clearSent(page);
  await page.evaluate(() => window.__typed('x'));
  await until(lastLineShown, true);
  assert.deepEqual(await inputs(page), []);
  assert.deepEqual(page.errors, []);
});

test('Ctrl+digit, Ctrl+Tab and Ctrl+V become host messages and never type', async () => {
  for (const win32 of [false, true]) {
    await freshPage();
    if (win32) await write(ESC + '[?9001h');
    await clearSent(page);
    // Ctrl+3, then Ctrl+Shift+3 (the key value is "#", the key position still Digit3)
    await press({ key: '3', code: 'Digit3', windowsVirtualKeyCode: 51, modifiers: CTRL });
    await press({ key: '#', code: 'Digit3', windowsVirtualKeyCode: 51, modifiers: CTRL | SHIFT });
    await press({ key: '0', code: 'Digit0', windowsVirtualKeyCode: 48, modifiers: CTRL });
    // Holding Ctrl+1: auto-repeated key downs send nothing more.
    const one = { key: '1', code: 'Digit1', windowsVirtualKeyCode: 49, modifiers: CTRL };
    await key({ type: 'rawKeyDown', ...one });
    await key({ type: 'rawKeyDown', ...one, autoRepeat: true });
    await key({ type: 'rawKeyDown', ...one, autoRepeat: true });
    await key({ type: 'keyUp', ...one });
    await press({ key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9, modifiers: CTRL });
    await press({ key: 'v', code: 'KeyV', windowsVirtualKeyCode: 86, modifiers: CTRL });
    await press({ key: 'V', code: 'KeyV', windowsVirtualKeyCode: 86, modifiers: CTRL, text: '\x16' });
    await settle();
    // (the screen-state detector reports on its own schedule; it is not part of this)
    assert.deepEqual((await messages(page)).filter((m) => m.t !== 'state' && m.t !== 'keys'), [
      { t: 'tab', n: 3, rename: 0 },
      { t: 'tab', n: 3, rename: 1 },
      { t: 'tab', n: 0, rename: 0 },
      { t: 'tab', n: 1, rename: 0 },
      { t: 'toggleview' },
      { t: 'paste' },
      { t: 'paste' },
    ], `win32 mode ${win32}`);
  }
});

test('win32 input mode: the enable sequence split over two chunks switches it on, key records follow', async () => {
  await write('hello ' + ESC + '[?90');
  await write('01h');
  await clearSent(page);

  // [what is pressed, the records sent (in order)]
  const cases = [
    ['a', { key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' }, [ESC + '[65;30;97;1;0;1_']],
    ['Shift+a', { key: 'A', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'A', modifiers: SHIFT }, [ESC + '[65;30;65;1;16;1_']],
    ['Ctrl+C', { key: 'c', code: 'KeyC', windowsVirtualKeyCode: 67, modifiers: CTRL }, [ESC + '[67;46;3;1;8;1_']],
    ['Ctrl+Shift+C', { key: 'C', code: 'KeyC', windowsVirtualKeyCode: 67, modifiers: CTRL | SHIFT }, [ESC + '[67;46;3;1;24;1_']],
    ['Alt+x', { key: 'x', code: 'KeyX', windowsVirtualKeyCode: 88, modifiers: ALT }, [ESC + '[88;45;120;1;2;1_']],
    ['AltGr+Q (@)', { key: '@', code: 'KeyQ', windowsVirtualKeyCode: 81, text: '@', modifiers: CTRL | ALT }, [ESC + '[81;16;64;1;0;1_']],
    ['AltGr+E (€)', { key: '€', code: 'KeyE', windowsVirtualKeyCode: 69, text: '€', modifiers: CTRL | ALT }, [ESC + '[69;18;8364;1;0;1_']],
    ['Up', { key: 'ArrowUp', code: 'ArrowUp', windowsVirtualKeyCode: 38 }, [ESC + '[38;0;0;1;0;1_']],
    ['Ctrl+Up', { key: 'ArrowUp', code: 'ArrowUp', windowsVirtualKeyCode: 38, modifiers: CTRL }, [ESC + '[38;0;0;1;8;1_']],
    ['Enter', { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' }, [ESC + '[13;28;13;1;0;1_']],
    ['Alt+Enter', { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, modifiers: ALT }, [ESC + '[13;28;13;1;2;1_']],
    ['Backspace', { key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 }, [ESC + '[8;14;8;1;0;1_']],
    ['Tab', { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 }, [ESC + '[9;15;9;1;0;1_']],
    ['Shift+Tab', { key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9, modifiers: SHIFT }, [ESC + '[9;15;9;1;16;1_']],
    ['Escape', { key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 }, [ESC + '[27;1;27;1;0;1_']],
    ['F5', { key: 'F5', code: 'F5', windowsVirtualKeyCode: 116 }, [ESC + '[116;63;0;1;0;1_']],
    ['F12', { key: 'F12', code: 'F12', windowsVirtualKeyCode: 123 }, [ESC + '[123;88;0;1;0;1_']],
    ['Delete', { key: 'Delete', code: 'Delete', windowsVirtualKeyCode: 46 }, [ESC + '[46;0;0;1;0;1_']],
    ['Space (down and up)', { key: ' ', code: 'Space', windowsVirtualKeyCode: 32, text: ' ' },
      [ESC + '[32;57;32;1;0;1_', ESC + '[32;57;0;0;0;1_']],
    ['Shift alone', { key: 'Shift', code: 'ShiftLeft', windowsVirtualKeyCode: 16, modifiers: SHIFT }, []],
    ['Control alone', { key: 'Control', code: 'ControlLeft', windowsVirtualKeyCode: 17, modifiers: CTRL }, []],
    ['Alt alone', { key: 'Alt', code: 'AltLeft', windowsVirtualKeyCode: 18, modifiers: ALT }, []],
    ['CapsLock', { key: 'CapsLock', code: 'CapsLock', windowsVirtualKeyCode: 20 }, []],
    ['a key without a key code', { key: 'Unidentified', code: '', windowsVirtualKeyCode: 0 }, []],
  ];
  const rows = [];
  for (const [name, o, want] of cases) {
    await clearSent(page);
    await press(o);
    await settle();
    rows.push([name, await inputs(page), want]);
    assert.deepEqual((await messages(page)).filter((m) => !['in', 'state', 'keys'].includes(m.t)), [], name);
  }
  for (const [name, got, want] of rows) assert.deepEqual(got, want, name);
});

test('a dead key stays on the text path in win32 mode', async () => {
  await write(ESC + '[?9001h');
  await clearSent(page);
  await press({ key: 'Dead', code: 'BracketLeft', windowsVirtualKeyCode: 219 });
  // the composed character arrives as text input, as the input method delivers it
  await cdp.send('Input.insertText', { text: 'é' });
  await settle();
  assert.deepEqual(await inputs(page), ['é']);
});

test('the disable sequence switches key records off again; __spaceHold works in both modes', async () => {
  await page.evaluate(() => { window.__spaceHold(1); window.__spaceHold(0); });
  await write(ESC + '[?9001h');
  await press({ key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' });
  await write('x' + ESC + '[?9001');
  await write('l');
  await press({ key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' });
  await page.evaluate(() => { window.__spaceHold(1); window.__spaceHold(0); });
  await settle();
  assert.deepEqual(await inputs(page), [
    ESC + '[32;57;32;1;0;1_', ESC + '[32;57;0;0;0;1_',
    ESC + '[65;30;97;1;0;1_',
    'a',
    ESC + '[32;57;32;1;0;1_', ESC + '[32;57;0;0;0;1_',
  ]);
});

// A large piece as the host hands it over: an address the page fetches the bytes from.
async function fetchWrite(text) {
  const bytes = Buffer.from(text, 'latin1');
  await page.evaluate(([a, n]) => window.__output('', n, a),
    ['data:application/octet-stream;base64,' + bytes.toString('base64'), bytes.length]);
}
const acked = () => page.evaluate(() => window.__sent.map((s) => JSON.parse(s)).filter((m) => m.t === 'ack')
  .reduce((sum, m) => sum + m.n, 0));

test('fetched bytes switch the mode too, and text after a fetched piece waits for it', async () => {
  await clearSent(page);
  await fetchWrite(ESC + '[?9001h');
  await page.waitForFunction(() => window.__sent.some((s) => JSON.parse(s).t === 'ack'));
  await press({ key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' });
  // The switch off is cut across a fetched piece and the text after it: it counts only if
  // the text is written after the piece, whichever arrives first.
  await fetchWrite('x' + ESC + '[?9001');
  await write('l');
  await page.waitForFunction((want) => window.__sent.map((s) => JSON.parse(s)).filter((m) => m.t === 'ack')
    .reduce((sum, m) => sum + m.n, 0) >= want, 17);
  assert.equal(await acked(), 17, 'every byte acknowledged once');
  await press({ key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' });
  await settle();
  assert.deepEqual(await inputs(page), [ESC + '[65;30;97;1;0;1_', 'a']);
  assert.deepEqual(page.errors, []);
});

test('both on and off in one chunk leave the mode off', async () => {
  await write(ESC + '[?9001h' + ESC + '[?9001l');
  await press({ key: 'a', code: 'KeyA', windowsVirtualKeyCode: 65, text: 'a' });
  await settle();
  assert.deepEqual(await inputs(page), ['a']);
});

test('the mode-9001 report and the version report never reach the session', async () => {
  // The program asks whether mode 9001 is supported, for the version, and for the device
  // attributes; only the last answer may go out.
  await write(ESC + '[?9001$p' + ESC + '[>q' + ESC + '[c');
  // The terminal answers once it has parsed the queries, which may take longer than a key
  // press takes to arrive on a busy machine: the key comes after the answers, as a person's.
  for (let i = 0; i < 250 && !(await inputs(page)).includes(ESC + '[?1;2c'); i++) await sleep(20);
  // The version report as other terminals word it, arriving on the same data path.
  await cdp.send('Input.insertText', { text: ESC + 'P>|xterm.js(5.5.0)' + ESC + '\\' });
  await press({ key: 'z', code: 'KeyZ', windowsVirtualKeyCode: 90, text: 'z' });
  await settle();
  await sleep(100);
  const got = await inputs(page);
  assert.deepEqual(got, [ESC + '[?1;2c', 'z']);
});

test('without a host object the page still starts and keeps working', async () => {
  const bare = await openPage(browser, 'term.html', { bridge: false });
  await bare.waitForFunction(() => typeof window.__output === 'function');
  await hostWrite(bare, 'still alive');
  await bare.evaluate(() => { window.__spaceHold(1); window.__setVolume(50); });
  await sleep(600);
  assert.deepEqual(bare.errors, []);
  await bare.context().close();
  assert.ok((await sent(page)).length >= 1);
});
