// Draws the program's own Lottie animations and writes each as a script that assigns it to
// its global (plus-anim.js -> PLUS_ANIM and so on), the form the pages load them in.
// Run `node anim/make-anims.mjs` in web/ after a change; the output is committed and a test
// checks that it is current. `node anim/make-anims.mjs --out DIR` writes elsewhere.
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SIZE = 240;
const FPS = 60;
const LAST = 60; // frames 0..60: one second

const LIGHT = [0xd4 / 255, 0xd4 / 255, 0xd4 / 255, 1];
const ACCENT = [0xd9 / 255, 0x8a / 255, 0x57 / 255, 1];
const DIM = [0x3a / 255, 0x3a / 255, 0x3a / 255, 1];
const BG = [0x1e / 255, 0x1e / 255, 0x1e / 255, 1];

// ---- property helpers ----------------------------------------------------------------

const fixed = (k) => ({ a: 0, k });
// keys: [[frame, value], ...] with eased segments; values are arrays or numbers.
function anim(keys) {
  return {
    a: 1,
    k: keys.map(([t, v], n) => {
      const s = Array.isArray(v) ? v : [v];
      const dims = s.length;
      const k = { t, s };
      if (n < keys.length - 1) {
        k.i = { x: Array(dims).fill(0.42), y: Array(dims).fill(1) };
        k.o = { x: Array(dims).fill(0.58), y: Array(dims).fill(0) };
      }
      return k;
    }),
  };
}

function transform({ p = [0, 0], a = [0, 0], s = [100, 100], r = 0, o = 100 } = {}) {
  const prop = (v) => (v && v.a === 1 ? v : fixed(v));
  return {
    ty: 'tr', p: prop(p), a: prop(a), s: prop(s), r: prop(r), o: prop(o),
    sk: fixed(0), sa: fixed(0), nm: 'Transform',
  };
}

const stroke = (c, w) => ({ ty: 'st', c: fixed(c), o: fixed(100), w: fixed(w), lc: 2, lj: 2, ml: 4, nm: 'Stroke' });
const fill = (c) => ({ ty: 'fl', c: fixed(c), o: fixed(100), r: 1, nm: 'Fill' });
const rect = (w, h, r = 0, p = [0, 0]) => ({ ty: 'rc', d: 1, s: fixed([w, h]), p: fixed(p), r: fixed(r), nm: 'Rect' });
const ellipse = (w, h, p = [0, 0]) => ({ ty: 'el', d: 1, s: (w && w.a === 1) ? w : fixed([w, h]), p: fixed(p), nm: 'Ellipse' });
const trim = (s, e, o = fixed(0)) => ({ ty: 'tm', s, e, o, m: 1, nm: 'Trim' });

// A path through straight corners; `closed` joins the last point to the first.
function poly(points, closed) {
  const zero = points.map(() => [0, 0]);
  return { ty: 'sh', d: 1, ks: fixed({ i: zero, o: zero, v: points, c: closed }), nm: 'Path' };
}
// A path with explicit tangents: [[x, y, inX, inY, outX, outY], ...]
function curve(points, closed) {
  return {
    ty: 'sh', d: 1, nm: 'Path',
    ks: fixed({
      v: points.map((p) => [p[0], p[1]]),
      i: points.map((p) => [p[2] || 0, p[3] || 0]),
      o: points.map((p) => [p[4] || 0, p[5] || 0]),
      c: closed,
    }),
  };
}

function group(name, items, tr = {}) {
  return { ty: 'gr', nm: name, it: [...items, transform(tr)] };
}

// One shape layer; `id` becomes the element id of the layer in the SVG renderer.
function layer(ind, id, shapes, ks = {}) {
  const prop = (v) => (v && v.a === 1 ? v : fixed(v));
  return {
    ddd: 0, ind, ty: 4, nm: id, ln: id, sr: 1, ao: 0, ip: 0, op: LAST, st: 0, bm: 0,
    ks: {
      o: prop(ks.o ?? 100), r: prop(ks.r ?? 0), p: prop(ks.p ?? [SIZE / 2, SIZE / 2, 0]),
      a: prop(ks.a ?? [0, 0, 0]), s: prop(ks.s ?? [100, 100, 100]),
    },
    shapes,
  };
}

function animation(name, layers) {
  // The first layer lies on top; the list is given bottom-up, which reads more naturally.
  return {
    v: '5.7.4', fr: FPS, ip: 0, op: LAST, w: SIZE, h: SIZE, nm: name, ddd: 0, assets: [],
    layers: layers.reverse().map((l, n) => ({ ...l, ind: n + 1 })),
  };
}

// ---- the animations ------------------------------------------------------------------

// A sheet of paper with a folded corner and a plus badge; hovering turns the plus a quarter
// and lets the sheet bob once.
function plusAnim() {
  const sheet = group('sheet', [
    poly([[-38, -50], [18, -50], [38, -30], [38, 50], [-38, 50]], true),
    stroke(LIGHT, 7),
  ]);
  const fold = group('fold', [poly([[18, -50], [18, -30], [38, -30]], false), stroke(LIGHT, 7)]);
  const lines = group('lines', [
    poly([[-22, -14], [18, -14]], false), poly([[-22, 4], [18, 4]], false),
    poly([[-22, 22], [2, 22]], false), stroke(DIM, 6),
  ]);
  const badge = group('badge', [
    group('cross', [poly([[-13, 0], [13, 0]], false), poly([[0, -13], [0, 13]], false), stroke(BG, 7)],
      { r: anim([[0, 0], [40, 90], [60, 90]]) }),
    ellipse(54, 54), fill(ACCENT),
  ], { p: [0, 0], s: anim([[0, [100, 100]], [20, [118, 118]], [45, [96, 96]], [60, [100, 100]]]) });
  return animation('plus on a file', [
    layer(0, 'plus-file', [fold, lines, sheet], {
      p: anim([[0, [108, 122, 0]], [25, [108, 112, 0]], [60, [108, 122, 0]]]), s: [135, 135, 100],
    }),
    layer(0, 'plus', [badge], { p: [166, 172, 0], s: [135, 135, 100] }),
  ]);
}

// A folder whose front flap drops open while a sheet rises out of it, then settles.
function folderAnim() {
  const back = group('back', [
    poly([[-60, -40], [-22, -40], [-12, -28], [60, -28], [60, 44], [-60, 44]], true),
    fill(DIM), stroke(LIGHT, 6),
  ]);
  const sheet = group('sheet', [rect(70, 66, 4), fill(LIGHT)], {
    p: anim([[0, [0, 14]], [28, [0, -22]], [48, [0, -14]], [60, [0, 14]]]),
  });
  const front = group('front', [
    poly([[-60, -46], [60, -46], [60, 0], [-60, 0]], true), fill(ACCENT),
  ], {
    p: [0, 44], a: [0, 0],
    s: anim([[0, [100, 100]], [22, [100, 62]], [44, [100, 62]], [60, [100, 100]]]),
  });
  return animation('folder', [
    layer(0, 'folder', [front, sheet, back], { p: [120, 126, 0], s: [135, 135, 100] }),
  ]);
}

// Two speech bubbles pop up one after the other; the second one types.
function chatsAnim() {
  // The tail is its own group so that its outline never cuts into the bubble's.
  const bubble = (w, h, tail, colour) => [
    group('tail', [poly(tail, true), fill(colour)]),
    group('body', [rect(w, h, 18), fill(colour)]),
  ];
  const left = group('left', bubble(110, 62, [[-40, 20], [-50, 46], [-14, 20]], LIGHT), {
    p: [-22, -32], s: anim([[0, [0, 0]], [14, [108, 108]], [20, [100, 100]]]),
  });
  const dots = [-24, 0, 24].map((x, n) => group(`dot${n}`, [ellipse(12, 12), fill(BG)], {
    p: anim([[26 + n * 6, [x, 0]], [34 + n * 6, [x, -8]], [42 + n * 6, [x, 0]]]),
  }));
  const right = group('right', [
    ...dots,
    ...bubble(110, 62, [[40, 20], [50, 46], [14, 20]], ACCENT),
  ], {
    p: [24, 38], s: anim([[0, [0, 0]], [12, [0, 0]], [26, [108, 108]], [32, [100, 100]]]),
  });
  return animation('chat bubbles', [layer(0, 'chats', [right, left], { p: [120, 120, 0], s: [125, 125, 100] })]);
}

// A paper clip that sways while something is dragged over the window (loops seamlessly).
function clipAnim() {
  // One wire bent into two nested loops; each bend is a half circle (one cubic each).
  const k = 4 / 3;
  const bend = (r) => k * r;
  const wire = curve([
    [8, -26],
    [8, 34, 0, 0, 0, bend(11)],
    [-14, 34, 0, bend(11), 0, 0],
    [-14, -46, 0, 0, 0, -bend(15)],
    [16, -46, 0, -bend(15), 0, 0],
    [16, 50],
  ], false);
  const clip = group('wire', [wire, stroke(LIGHT, 8)]);
  return animation('paper clip', [
    layer(0, 'clip', [clip], {
      p: anim([[0, [122, 116, 0]], [30, [122, 126, 0]], [60, [122, 116, 0]]]),
      r: anim([[0, 20], [30, 44], [60, 20]]),
      s: [150, 150, 100],
    }),
  ]);
}

// A ring with an arc running round it, for the wait page; one turn per loop.
function ringAnim() {
  const track = group('track', [ellipse(150, 150), stroke(DIM, 12)]);
  const arc = group('arc', [
    ellipse(150, 150),
    trim(anim([[0, 0], [30, 8], [60, 0]]), anim([[0, 28], [30, 46], [60, 28]])),
    stroke(ACCENT, 12),
  ], { r: anim([[0, 0], [60, 360]]) });
  const core = group('core', [ellipse(anim([[0, [36, 36]], [30, [48, 48]], [60, [36, 36]]])), fill(LIGHT)]);
  return animation('ring', [layer(0, 'ring', [core, arc, track], { p: [120, 120, 0], s: [120, 120, 100] })]);
}

export const ANIMATIONS = [
  { file: 'plus-anim.js', global: 'PLUS_ANIM', make: plusAnim },
  { file: 'folder-anim.js', global: 'FOLDER_ANIM', make: folderAnim },
  { file: 'chats-anim.js', global: 'CHATS_ANIM', make: chatsAnim },
  { file: 'clip-anim.js', global: 'CLIP_ANIM', make: clipAnim },
  { file: 'genki-anim.js', global: 'GENKI_ANIM', make: ringAnim },
];

export function scriptText({ global, make }) {
  return `window.${global} = ${JSON.stringify(make())};\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const n = process.argv.indexOf('--out');
  const out = n > 0 ? process.argv[n + 1] : dirname(fileURLToPath(import.meta.url));
  mkdirSync(out, { recursive: true });
  for (const a of ANIMATIONS) writeFileSync(join(out, a.file), scriptText(a));
}
