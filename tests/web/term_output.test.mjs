// The terminal page's output side in Chromium: __output with multi-byte characters split
// across chunks (joined as the host joins them), and the screen-state detector over the bottom 14 rows of the live screen,
// fed with screens drawn the way Claude Code draws them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, messages, sent, clearSent, ESC, hostWrite, outputArgs, sleep } from './pagehelp.mjs';

let browser;
let page;
let rows;

const write = (bytes) => hostWrite(page, bytes);
const states = async () => (await messages(page, 'state')).map((m) => m.s);
const lastState = async () => (await states()).at(-1);

// Clears the screen and draws `lines` on the bottom rows, as a full-screen program does.
async function show(lines, { top = rows - lines.length + 1 } = {}) {
  await write(ESC + '[2J' + ESC + '[H' + ESC + `[${top};1H` + lines.join('\r\n'));
}

// The state the detector reports for `lines`, starting from a screen in another state
// (`from`); waits for `want` and, when it does not come, returns what was reported instead.
async function stateOf(lines, from, want, where = {}) {
  const lastIs = (s, timeout) => page.waitForFunction((x) => {
    const st = window.__sent.map((m) => JSON.parse(m)).filter((m) => m.t === 'state');
    return st.length && st.at(-1).s === x;
  }, s, { timeout });
  await show(from.lines);
  await lastIs(from.state, 3000);
  await show(lines, where);
  try {
    await lastIs(want, 3000);
  } catch {
    // reported something else, or nothing new
  }
  return lastState();
}

const BOX_PROMPT = [
  '╭──────────────────────────────────────────────────────────────╮',
  '│ >                                                            │',
  '╰──────────────────────────────────────────────────────────────╯',
  '  ? for shortcuts',
];
const BUSY = { state: 'busy', lines: ['✻ Working… (1s · esc to interrupt)'] };
const BLANK = { state: 'idle', lines: [''] };

before(async () => {
  browser = await launch();
  page = await openPage(browser, 'term.html');
  await page.waitForFunction(() => window.__sent.length > 0);
  rows = (await messages(page, 'ready'))[0].rows;
});
after(async () => { await browser?.close(); });

test('"state" is sent after every load and then only on change', async () => {
  await page.waitForFunction(() => window.__sent.some((s) => JSON.parse(s).t === 'state'));
  assert.deepEqual(await states(), ['idle']);
  await sleep(1200); // two more detector runs on the same screen
  assert.deepEqual(await states(), ['idle']);

  await show(BUSY.lines);
  await page.waitForFunction(() => window.__sent.filter((s) => JSON.parse(s).t === 'state').length === 2);
  await sleep(1200);
  assert.deepEqual(await states(), ['idle', 'busy']);

  // A reload starts over: "ready", then the first detector run reports even an idle screen.
  await page.reload();
  await page.waitForFunction(() => window.__sent.some((s) => JSON.parse(s).t === 'state'));
  assert.deepEqual((await messages(page)).map((m) => m.t), ['ready', 'state']);
});

test('busy, wait and idle on screens like Claude Code\'s', async () => {
  const cases = [
    // busy: the working spinner, the status line, token counts
    ['spinner with time, tokens and interrupt', 'busy', [
      '● I\'ll run the tests first.', '',
      '✻ Crunching… (12s · ↑ 1.4k tokens · esc to interrupt)', '', ...BOX_PROMPT]],
    ['spinner with only the time', 'busy', ['✶ Thinking… (3s)', '', ...BOX_PROMPT]],
    ['spinner, space before the parenthesis', 'busy', ['· Pondering…  (0s)']],
    ['status line with only "esc to interrupt"', 'busy', ['', '  esc to interrupt', ...BOX_PROMPT]],
    ['token count alone', 'busy', ['  ↓ 832 tokens']],
    ['working while a question is on screen', 'busy', ['Do you want to proceed?', '✻ Baking… (2s)']],
    // wait: a question with the single selection arrow before a numbered option
    ['permission prompt', 'wait', [
      '╭───────────────────────────────────────────╮',
      '│ Bash command                              │',
      '│                                           │',
      '│   npm test                                │',
      '│                                           │',
      '│ Do you want to proceed?                   │',
      '│ ❯ 1. Yes                                  │',
      '│   2. Yes, and don\'t ask again             │',
      '│   3. No, and tell Claude what to do       │',
      '╰───────────────────────────────────────────╯']],
    ['selection arrow alone', 'wait', ['❯ 1. Yes', '  2. No']],
    ['selection arrow without a space', 'wait', ['❯2. Maybe']],
    ['"Would you like"', 'wait', ['Would you like to continue this session?']],
    ['numbered German options', 'wait', ['Fortfahren?', '  1. Ja', '  2. Nein']],
    ['numbered "No"', 'wait', ['  2. No, keep it']],
    // wait: the choices of Claude Code 2.x, drawn without numbers
    ['unnumbered choice, first option selected', 'wait', ['❯ No, exit', '  Yes, I trust this folder']],
    ['unnumbered choice, second option selected', 'wait', ['    Yes', '  ❯ No (recommended)']],
    ['unnumbered choice in a box', 'wait', ['│ ❯ Ja, weiter  │', '│   Nein        │']],
    ['the choice footer alone', 'wait', ['  Enter to confirm · Esc to cancel']],
    // idle: the plain prompt and look-alikes that are not questions
    ['empty prompt box', 'idle', ['> hello', '', ...BOX_PROMPT]],
    ['ellipsis without a parenthesis', 'idle', ['Loading… done', ...BOX_PROMPT]],
    ['"1. Yesterday" is not an option', 'idle', ['  1. Yesterday we shipped it']],
    ['two-digit number before "No"', 'idle', ['  12. No way']],
    ['a word that only contains "token"', 'idle', ['tokenizer ready']],
    ['the double-arrow prompt', 'idle', ['» 1 file changed']],
    ['the input prompt holding "No…"', 'idle', ['─────', '❯ No rush, take your time', '─────', '  ? for shortcuts']],
    ['"Yes" and "No" lines without the arrow', 'idle', ['  Yes, it built', '  No warnings']],
  ];
  const got = [];
  for (const [name, want, lines] of cases) {
    const from = want === 'idle' ? BUSY : BLANK;
    got.push([name, await stateOf(lines, from, want), want]);
  }
  assert.deepEqual(got.map(([n, s]) => [n, s]), cases.map(([n, w]) => [n, w]));
});

test('only the bottom 14 rows of the live screen count, wherever the view is scrolled', async () => {
  // A status line above the bottom 14 rows is old output.
  assert.equal(await stateOf(['esc to interrupt', ...Array(14).fill('')], BUSY, 'idle'), 'idle');
  assert.equal(await stateOf(['esc to interrupt', ...Array(13).fill('')], BLANK, 'busy'), 'busy');

  // A short screen drawn from the top (a fresh session in a tall window) is read where its
  // content ends, not as the empty bottom rows below it.
  assert.equal(await stateOf(['> /work', '✻ Working… (0s · esc to interrupt)'], BLANK, 'busy', { top: 1 }), 'busy');
  assert.equal(await stateOf(['Do you want to proceed?', '❯ 1. Yes', '  2. No'], BLANK, 'wait', { top: 2 }), 'wait');

  // With the user scrolled far back into the history, the live screen is still read.
  await show(BLANK.lines);
  await write(Array.from({ length: 200 }, (_, n) => `history line ${n}`).join('\r\n') + '\r\n');
  await write('✻ Working… (5s · esc to interrupt)');
  await page.mouse.move(300, 300);
  for (let n = 0; n < 10; n++) await page.mouse.wheel(0, -2000);
  await sleep(100);
  const scrolledBack = await page.evaluate(() => {
    const v = document.querySelector('.xterm-viewport');
    return v.scrollTop < v.scrollHeight - v.clientHeight - 100;
  });
  assert.ok(scrolledBack, 'the view is scrolled back');
  await page.waitForFunction(() => {
    const st = window.__sent.map((x) => JSON.parse(x)).filter((m) => m.t === 'state');
    return st.at(-1).s === 'busy';
  }, null, { timeout: 3000 });
});

test('UTF-8 characters split across chunks are joined', async () => {
  // Only the whole ellipsis followed by "(" reads as busy.
  await show(BLANK.lines);
  await page.waitForFunction(() => {
    const st = window.__sent.map((x) => JSON.parse(x)).filter((m) => m.t === 'state');
    return st.at(-1).s === 'idle';
  }, null, { timeout: 3000 });
  const bytes = Buffer.from('✻ Working… (1s)', 'utf8');
  const cut = bytes.indexOf(Buffer.from('…')) + 1; // in the middle of the ellipsis
  await write(ESC + `[${rows};1H`);
  await write(bytes.subarray(0, cut));
  await write(bytes.subarray(cut));
  await page.waitForFunction(() => {
    const st = window.__sent.map((x) => JSON.parse(x)).filter((m) => m.t === 'state');
    return st.at(-1).s === 'busy';
  }, null, { timeout: 3000 });
  assert.deepEqual(page.errors, []);
});

test('every written byte is acknowledged once the terminal has parsed it, in batches', async () => {
  // Counted in bytes, not characters; a lone write is acknowledged when the queue runs dry.
  const acks = async () => (await messages(page, 'ack')).map((m) => m.n);
  const before = (await acks()).length;
  await write('é€x');
  await page.waitForFunction((n) => window.__sent.filter((m) => JSON.parse(m).t === 'ack').length > n, before);
  assert.deepEqual((await acks()).slice(before), [6]);

  // A burst: written back to back, parsed later. Its last bytes ask for the cursor position,
  // which the terminal answers while parsing them: the reply has to come before the
  // acknowledgement that covers them, or the page acknowledged what it had not parsed.
  const chunks = [];
  for (let i = 0; i < 40; i++) chunks.push(outputArgs(page, `${i}:`.padEnd(30000 + i * 997, String.fromCharCode(97 + (i % 26))) + '\r\n'));
  chunks.push(outputArgs(page, ESC + '[6n'));
  const total = chunks.reduce((sum, [, n]) => sum + n, 0);
  await clearSent(page);
  await page.evaluate((list) => { for (const [s, n] of list) window.__output(s, n, ''); }, chunks);
  await page.waitForFunction((want) => window.__sent.map((m) => JSON.parse(m)).filter((m) => m.t === 'ack')
    .reduce((s, m) => s + m.n, 0) >= want, total, { timeout: 20000 });
  const sentNow = (await sent(page)).map((s) => JSON.parse(s));
  const burst = sentNow.filter((m) => m.t === 'ack').map((m) => m.n);
  assert.equal(burst.reduce((s, n) => s + n, 0), total, 'each byte exactly once');
  assert.ok(burst.length < chunks.length, `batched: ${burst.length} acks for ${chunks.length} writes`);
  assert.ok(burst.slice(0, -1).every((n) => n >= 65536), `only the last batch may be small: ${burst}`);
  const reply = sentNow.findIndex((m) => m.t === 'in' && /\x1b\[\d+;\d+R/.test(Buffer.from(m.d, 'base64').toString()));
  assert.ok(reply >= 0, 'the cursor position was answered');
  assert.ok(reply < sentNow.findLastIndex((m) => m.t === 'ack'), 'the last acknowledgement follows the reply');
});
