// Shared by the page tests: Debian's Chromium through playwright-core, pages loaded from the
// folder the real deployment wrote, and a stand-in for the host object `corvid` that
// records every string the page writes to ObjectMessage.
import { createRequire } from 'node:module';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { existsSync } from 'node:fs';

const here = dirname(fileURLToPath(import.meta.url));
export const WEB_SRC = process.env.TSR_WEB_SRC || resolve(here, '../../web');
export const WEB_DIR = process.env.TSR_WEB_DIR || '';
const CHROMIUM = process.env.TSR_CHROMIUM || '/usr/bin/chromium';

const webRequire = createRequire(join(WEB_SRC, 'package.json'));
export const { chromium } = webRequire('playwright-core');
export const jsQR = webRequire('jsqr');

export const ESC = '\x1b';

// `env` replaces the browser's environment (for instance a font configuration without fonts).
export async function launch({ env } = {}) {
  if (!WEB_DIR || !existsSync(join(WEB_DIR, 'term.html')))
    throw new Error(`no deployed pages in TSR_WEB_DIR (${WEB_DIR || 'unset'}); run through ctest`);
  return chromium.launch({
    executablePath: CHROMIUM,
    ...(env ? { env } : {}),
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run'],
  });
}

export function pageUrl(file, dir = WEB_DIR) {
  return pathToFileURL(join(dir, file)).href;
}

// The host side as the page sees it: a synchronous object with a writable ObjectMessage.
function installStandIn() {
  window.__sent = [];
  const corvid = {};
  Object.defineProperty(corvid, 'ObjectMessage', {
    get() { return window.__sent.length ? window.__sent[window.__sent.length - 1] : ''; },
    set(v) { window.__sent.push(String(v)); },
  });
  const webview = { hostObjects: { sync: { corvid } } };
  if (window.chrome) window.chrome.webview = webview;
  else Object.defineProperty(window, 'chrome', { value: { webview }, configurable: true });
}

// Opens `file` (plus `hash`, a fragment as it stands) from the deployed folder, or from
// `dir`. Collects page errors and console lines. With `clock` the page's timers, frames and
// Date run on playwright's clock, which the test steps (page.clock.runFor); `initScript`
// runs in the page before its own scripts (after the clock is in place).
export async function openPage(browser, file, { bridge = true, viewport = { width: 800, height: 600 }, dir, hash = '', clock = false, initScript } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.errors = [];
  page.consoleLines = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => page.consoleLines.push(m.text()));
  if (clock) await page.clock.install();
  if (initScript) await page.addInitScript(initScript);
  if (bridge) await page.addInitScript(installStandIn);
  await page.goto(pageUrl(file, dir) + hash);
  return page;
}

// Raw strings the page has written to the host so far.
export function sent(page) {
  return page.evaluate(() => window.__sent.slice());
}

// Messages of the terminal page, parsed; `t` filters by type.
export async function messages(page, t) {
  const all = (await sent(page)).map((s) => JSON.parse(s));
  return t ? all.filter((m) => m.t === t) : all;
}

export async function clearSent(page) {
  await page.evaluate(() => { window.__sent.length = 0; });
}

// Waits until the page has written `count` strings in all (default: one more than now).
export async function waitForSentCount(page, count, timeout = 5000) {
  await page.waitForFunction((n) => window.__sent.length >= n, count, { timeout });
}

// The decoded "in" payloads (bytes as a binary string) in order.
export async function inputs(page) {
  return (await messages(page, 'in')).map((m) => Buffer.from(m.d, 'base64').toString('utf8'));
}

export function b64(text, encoding = 'utf8') {
  return Buffer.from(text, encoding).toString('base64');
}

// Output as the host hands it to the page: the bytes decoded as UTF-8 (a character cut at the
// end of one piece waits for the rest in the next, what is not UTF-8 becomes U+FFFD) and the
// number of bytes, which the page acknowledges. One decoder per page, as the host keeps one
// per terminal.
const decoders = new WeakMap();
export function outputArgs(page, bytes) {
  const b = Buffer.isBuffer(bytes) || bytes instanceof Uint8Array ? Buffer.from(bytes) : Buffer.from(String(bytes), 'utf8');
  if (!decoders.has(page)) decoders.set(page, new TextDecoder('utf-8'));
  return [decoders.get(page).decode(b, { stream: true }), b.length];
}
export function hostWrite(page, bytes) {
  return page.evaluate(([s, n]) => window.__output(s, n, ''), outputArgs(page, bytes));
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}
