// The terminal page against the screens of the real Claude Code: byte streams recorded from
// the pinned program (tests/claudecode/capture.sh) replayed through __output into the
// screen-state detector, and every character those screens and Claude's working status use
// drawn with a real glyph by the fonts the program carries, on a machine without any fonts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, mkdtempSync, writeFileSync, rmSync, mkdirSync, copyFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { launch, openPage, messages, ESC, WEB_SRC, hostWrite } from './pagehelp.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'claude');
const fixture = (name) => readFileSync(join(FIXTURES, `${name}.bin`));

let browser;
after(async () => { await browser?.close(); });

const write = (page, bytes) => hostWrite(page, bytes);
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

// The recordings show the working folder of the capture; they carry a neutral one, not the
// temporary folder of the machine they were made on.
test('the recorded screens name no folder of the machine they were recorded on', () => {
  const found = [];
  let placeholder = 0;
  for (const f of readdirSync(FIXTURES)) {
    const text = readFileSync(join(FIXTURES, f), 'latin1');
    for (const m of text.matchAll(/(?:\/tmp\/|\/var\/tmp\/|\/run\/user\/|\/home\/|\/root\/)[^\s\x1b]*/g)) found.push(`${f}: ${m[0]}`);
    if (text.includes('/path/to/the/sample/project')) placeholder++;
  }
  assert.deepEqual(found, []);
  assert.ok(placeholder > 0, 'the placeholder folder is in the recordings');
});

// Every character outside ASCII that the recorded screens draw, plus what Claude shows while
// it works and in its transcript: the spinner frames, the tool-call and result markers, the
// mode line, arrows, boxes and blocks of its logo.
function claudeCharacters() {
  const chars = new Set();
  for (const f of readdirSync(FIXTURES)) {
    for (const ch of readFileSync(join(FIXTURES, f), 'utf8'))
      if (ch.codePointAt(0) > 0x7f && !/[\p{C}\s]/u.test(ch)) chars.add(ch);
  }
  for (const ch of '·✢✳✶✻✽ ● ⏺ ⎿ ⏵ ⏸ ❯ › … ↑ ↓ ← → ↯ ✓ ✔ ✗ ✘ ⚠ ◐ ◑ ◒ ◓ ○ ◯ ■ □ ▪ ▸ ▶ ' +
                 '╭ ╮ ╰ ╯ │ ─ ┌ ┐ └ ┘ ├ ┤ ═ ║ ▐ ▌ ▛ ▜ ▝ ▘ ▗ ▖ █ ▓ ▒ ░ ▎')
    if (ch.trim()) chars.add(ch);
  return [...chars];
}

test('every character of Claude Code\'s screens has a glyph without any fonts of the machine', async () => {
  // A font configuration whose only font is the icon font (private-use glyphs only; the
  // browser does not run with no font at all): no font of the machine can fill in a symbol.
  const scratch = mkdtempSync(join(tmpdir(), 'tsr-nofonts-'));
  mkdirSync(join(scratch, 'fonts'));
  copyFileSync(join(WEB_SRC, 'node_modules/@vscode/codicons/dist/codicon.ttf'), join(scratch, 'fonts', 'codicon.ttf'));
  const conf = join(scratch, 'fonts.conf');
  writeFileSync(conf, `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n` +
    `<fontconfig><dir>${join(scratch, 'fonts')}</dir><cachedir>${join(scratch, 'cache')}</cachedir></fontconfig>\n`);
  const bare = await launch({ env: { ...process.env, FONTCONFIG_FILE: conf, HOME: scratch } });
  try {
    const page = await openPage(bare, 'term.html');
    await page.waitForFunction(() => window.__sent.length > 0);
    const chars = claudeCharacters();
    assert.ok(chars.includes('⏵') && chars.includes('⎿') && chars.includes('❯'));
    // Draw each character in the terminal's own font stack and compare it with an empty cell
    // and with the missing-glyph box of every face: unassigned code points inside the ranges
    // of the carried faces bring out each face's own box.
    const missing = await page.evaluate(async (list) => {
      const family = getComputedStyle(document.querySelector('.xterm-rows')).fontFamily;
      const font = '14px ' + family;
      await document.fonts.load(font, list.join(''));
      const canvas = document.createElement('canvas');
      canvas.width = 40; canvas.height = 30;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      const draw = (ch) => {
        ctx.clearRect(0, 0, 40, 30);
        ctx.font = font;
        ctx.fillStyle = '#fff';
        ctx.textBaseline = 'middle';
        ctx.fillText(ch, 10, 15);
        return ctx.getImageData(0, 0, 40, 30).data.join(',');
      };
      const empty = new Set([' ', '\u2065', '\u243F', '\u2B96', '\u{1FBFF}', '\u{10FFFD}'].map(draw));
      return list.filter((ch) => empty.has(draw(ch)));
    }, chars);
    assert.deepEqual(missing, []);
    assert.deepEqual(page.errors, []);
  } finally {
    await bare.close();
    rmSync(scratch, { recursive: true, force: true });
  }
});
