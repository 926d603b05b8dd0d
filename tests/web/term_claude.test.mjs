// The terminal page against the screens of the real Claude Code: byte streams recorded from
// the pinned program (tests/claudecode/capture.sh) replayed through __write into the
// screen-state detector, and every character those screens and Claude's working status use
// drawn with a real glyph by the fonts the program carries, on a machine without any fonts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, mkdtempSync, writeFileSync, rmSync, mkdirSync, copyFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { launch, openPage, messages, ESC, WEB_SRC } from './pagehelp.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'claude');
const fixture = (name) => readFileSync(join(FIXTURES, `${name}.bin`));

let browser;
after(async () => { await browser?.close(); });

const write = (page, bytes) => page.evaluate((s) => window.__write(s), Buffer.from(bytes).toString('base64'));
const screenText = (page) => page.evaluate(() => document.querySelector('.xterm-rows').innerText);
const lastState = async (page) => (await messages(page, 'state')).map((m) => m.s).at(-1);
const waitState = (page, s, timeout = 3000) => page.waitForFunction((x) => {
  const st = window.__sent.map((m) => JSON.parse(m)).filter((m) => m.t === 'state');
  return st.length && st.at(-1).s === x;
}, s, { timeout });

test('the screens of the real Claude Code are read as waiting or idle', async () => {
  browser = await launch();
  const page = await openPage(browser, 'term.html');
  await page.waitForFunction(() => window.__sent.some((s) => JSON.parse(s).t === 'state'));
  const cases = [
    // name, expected state, a text the replayed screen must show (the replay worked)
    ['trust-no-selected', 'wait', '❯ No, exit'],
    ['trust-yes-selected', 'wait', '❯ Yes, I trust this folder'],
    ['api-key', 'wait', 'Do you want to use this API key?'],
    ['bypass-permissions', 'wait', 'Yes, I accept'],
    // the input prompt holding text that begins with "No": not a choice
    ['prompt-typed', 'idle', '❯ No rush, just look around'],
  ];
  const got = [];
  for (const [name, want, shows] of cases) {
    // Start each replay on a reset terminal in the other state, so a report has to come.
    await write(page, ESC + 'c' + (want === 'idle' ? '✻ Working… (1s · esc to interrupt)' : ''));
    await waitState(page, want === 'idle' ? 'busy' : 'idle');
    await write(page, ESC + 'c');
    await write(page, fixture(name));
    try { await waitState(page, want); } catch { /* reported something else */ }
    const text = (await screenText(page)).replace(/\u00a0/g, ' ');
    got.push([name, await lastState(page), text.includes(shows)]);
  }
  assert.deepEqual(got, cases.map(([name, want]) => [name, want, true]));
  assert.deepEqual(page.errors, []);
});
