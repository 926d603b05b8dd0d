// The real Claude Code (the pinned package) in a pseudo terminal, joined to the terminal
// page the way the panel joins them: its output goes through __output, the page's "in"
// messages go to its input, the page's size is the terminal's size. A new user's first
// screens (folder trust, API key, bypass-permissions warning) must read as waiting and the
// prompt after them as idle, answered with keys pressed in the page. Offline: a throw-away
// HOME that has finished onboarding and a key that is never checked.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { launch, openPage, messages, outputArgs } from './pagehelp.mjs';

const CLAUDE = process.env.TSR_CLAUDE_CODE || resolve(dirname(fileURLToPath(import.meta.url)),
  '../claudecode/node_modules/@anthropic-ai/claude-code/bin/claude.exe');

let browser;
let child;
let scratch;
after(async () => {
  child?.kill('SIGKILL');
  await browser?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;

test('a new user\'s first screens of the real Claude Code: waiting, then idle at the prompt', async () => {
  assert.ok(existsSync(CLAUDE), `${CLAUDE} missing: run scripts/setup.sh`);
  scratch = mkdtempSync(join(tmpdir(), 'tsr-claude-live-'));
  const home = join(scratch, 'home');
  const project = join(scratch, 'project');
  mkdirSync(home);
  mkdirSync(project);
  writeFileSync(join(home, '.claude.json'), '{"hasCompletedOnboarding":true,"theme":"dark"}');

  browser = await launch();
  const page = await openPage(browser, 'term.html');
  await page.waitForFunction(() => window.__sent.length > 0);
  const { cols, rows } = (await messages(page, 'ready'))[0];

  // script(1) gives the program a pseudo terminal of the page's size; as root the bypass
  // option needs IS_SANDBOX.
  const inner = `stty cols ${cols} rows ${rows}; exec ${quote(CLAUDE)} --dangerously-skip-permissions`;
  child = spawn('script', ['-qfec', inner, '/dev/null'], {
    cwd: project,
    env: {
      HOME: home, PATH: '/usr/bin:/bin', TERM: 'xterm-256color', COLORTERM: 'truecolor',
      IS_SANDBOX: '1', ANTHROPIC_API_KEY: 'sk-ant-offline-test', DISABLE_AUTOUPDATER: '1',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  // Output into the page in order, one __output per chunk.
  let writing = Promise.resolve();
  child.stdout.on('data', (chunk) => {
    const args = outputArgs(page, chunk);
    writing = writing.then(() => page.evaluate(([s, n]) => window.__output(s, n, ''), args)).catch(() => {});
  });
  // The page's input into the program.
  let forwarded = 0;
  const pump = setInterval(async () => {
    try {
      const ins = await messages(page, 'in');
      for (; forwarded < ins.length; forwarded++) child.stdin.write(Buffer.from(ins[forwarded].d, 'base64'));
    } catch { /* the page is closing */ }
  }, 50);

  const screen = async () => (await page.evaluate(() => document.querySelector('.xterm-rows').innerText)).replace(/\u00a0/g, ' ');
  const until = async (text, state) => {
    await page.waitForFunction(([t, s]) => {
      const st = window.__sent.map((m) => JSON.parse(m)).filter((m) => m.t === 'state');
      return document.querySelector('.xterm-rows').innerText.replace(/\u00a0/g, ' ').includes(t) &&
        st.length && st.at(-1).s === s;
    }, [text, state], { timeout: 20000 }).catch(() => {});
    return [text, (await screen()).includes(text), (await messages(page, 'state')).at(-1)?.s];
  };
  // Moves the choice with a key and confirms once the screen shows the move: a person sees the
  // arrow move before pressing Enter, and a busy machine may take its time to redraw.
  const arrowLine = async () => (await screen()).split('\n').find((l) => l.includes('\u276f')) ?? '';
  const choose = async (key) => {
    const before = await arrowLine();
    await page.keyboard.press(key);
    const stop = Date.now() + 5000;
    while (Date.now() < stop && (await arrowLine()) === before) await new Promise((r) => setTimeout(r, 50));
    await page.keyboard.press('Enter');
  };

  try {
    const seen = [];
    seen.push(await until('Yes, I trust this folder', 'wait'));
    await choose('ArrowDown');
    seen.push(await until('Do you want to use this API key?', 'wait'));
    await choose('ArrowUp');
    seen.push(await until('Bypass Permissions mode', 'wait'));
    await choose('ArrowDown');
    seen.push(await until('shift+tab to cycle', 'idle'));
    await page.keyboard.type('No rush');
    seen.push(await until('No rush', 'idle'));
    assert.deepEqual(seen, [
      ['Yes, I trust this folder', true, 'wait'],
      ['Do you want to use this API key?', true, 'wait'],
      ['Bypass Permissions mode', true, 'wait'],
      ['shift+tab to cycle', true, 'idle'],
      ['No rush', true, 'idle'],
    ], await screen());
    assert.deepEqual(page.errors, []);
  } finally {
    clearInterval(pump);
  }
});
