// qr.html in Chromium: the address from the fragment as a QR code that a reader decodes
// back to the same address, and the text shown without one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, jsQR } from './pagehelp.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function open(fragment) {
  return openPage(browser, 'qr.html', { bridge: false, hash: fragment });
}

// Reads the QR code off the screen the way a phone would: from the rendered pixels.
async function scan(page) {
  const box = await page.locator('#tile').boundingBox();
  const shot = await page.screenshot({ clip: box });
  const pixels = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return { w: c.width, h: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
  }, shot.toString('base64'));
  return jsQR(Uint8ClampedArray.from(pixels.data), pixels.w, pixels.h);
}

// The 15 format bits beside the top-left finder pattern, as the code's modules show them.
function formatBits(page, modules) {
  return page.evaluate((n) => {
    const c = document.querySelector('#code canvas');
    const g = c.getContext('2d');
    const size = c.width / n;
    const dark = (r, col) => g.getImageData(Math.floor((col + 0.5) * size), Math.floor((r + 0.5) * size), 1, 1).data[0] < 128;
    const cells = [[8, 0], [8, 1], [8, 2], [8, 3], [8, 4], [8, 5], [8, 7], [8, 8],
      [7, 8], [5, 8], [4, 8], [3, 8], [2, 8], [1, 8], [0, 8]];
    return cells.reduce((v, [r, col]) => (v << 1) | (dark(r, col) ? 1 : 0), 0);
  }, modules);
}

// Every valid format word for an error-correction level (L 01, M 00, Q 11, H 10), any mask.
function formatWords(levelBits) {
  const words = [];
  for (let mask = 0; mask < 8; mask++) {
    const data = (levelBits << 3) | mask;
    let rem = data << 10;
    for (let bit = 14; bit >= 10; bit--) if (rem & (1 << bit)) rem ^= 0b10100110111 << (bit - 10);
    words.push(((data << 10) | rem) ^ 0b101010000010010);
  }
  return words;
}

test('an address in the fragment becomes a 200 x 200 code on a white tile', async () => {
  // [address, what the code holds: non-ASCII characters percent-encoded, the rest as it is]
  for (const [address, encoded] of [
    ['http://127.0.0.1:8760/mcp', 'http://127.0.0.1:8760/mcp'],
    ['https://example.org/s?id=a b&x=%41#frag', 'https://example.org/s?id=a b&x=%41#frag'],
    ['https://example.org/grüße?q=naïve', 'https://example.org/gr%C3%BC%C3%9Fe?q=na%C3%AFve'],
  ]) {
    const page = await open('#' + encodeURIComponent(address));
    await page.waitForFunction(() => document.querySelector('#code img, #code canvas'));
    const view = await page.evaluate(() => {
      const tile = document.getElementById('tile');
      const code = document.querySelector('#code img[src]') || document.querySelector('#code canvas');
      const r = code.getBoundingClientRect();
      return {
        message: document.getElementById('message').textContent,
        address: document.getElementById('address').textContent,
        tile: getComputedStyle(tile).backgroundColor,
        size: [Math.round(r.width), Math.round(r.height)],
        order: [...document.body.children].filter((e) => e.tagName === 'DIV').map((e) => e.id),
      };
    });
    assert.deepEqual(view, {
      message: 'Scan with your phone:', address, tile: 'rgb(255, 255, 255)', size: [200, 200],
      order: ['message', 'tile', 'address'],
    });
    const code = await scan(page);
    assert.ok(code, 'a readable QR code');
    assert.equal(code.data, encoded);
    const format = await formatBits(page, 17 + 4 * code.version);
    assert.ok(formatWords(0b00).includes(format), `error-correction level M (format ${format.toString(2)})`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('without a fragment the page says there is no address', async () => {
  for (const fragment of ['', '#']) {
    const page = await open(fragment);
    const text = await page.evaluate(() => document.body.innerText.trim());
    assert.equal(text, 'No session URL provided.');
    assert.equal(await page.locator('#code').count(), 0);
    await page.context().close();
  }
});
