#!/usr/bin/env node
// Proves check.mjs on atlases made here: it must pass correct data in every engine and fail data
// that is wrong in the ways a writer gets wrong (rotation direction, a frame off by one pixel).
//
//   node selftest.mjs        exit 0 when every case behaves, 1 otherwise
//
// The fixtures: a tall opaque image with four different corners, a wide semi-transparent one, a
// 1-pixel-wide one, one with alphas 0, 1 ... 254, 255, one with a transparent border that is
// trimmed, and a .bmp name. They are packed by a small shelf packer with padding 0 or 1; tall
// images are stored turned when rotation is on: a quarter clockwise in JSON, anticlockwise in the
// text atlas (each reader's own direction, see README.md here).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { decodePng, encodePng } from './lib/png.mjs';
import { pixelMatches } from './lib/pixels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function image(w, h, pixel) {
  const rgba = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rgba.set(pixel(x, y), (y * w + x) * 4);
  return { w, h, rgba };
}

const GLASS_ALPHAS = [0, 1, 2, 64, 127, 128, 200, 254, 255];
const SPRITES = [
  { file: 'tall.png', img: image(3, 5, (x, y) => [40 * x + 10, 45 * y + 5, x === 0 && y === 0 ? 255 : 90, 255]) },
  { file: 'wide.png', img: image(5, 2, (x, y) => [200 - 30 * x, 60 + 90 * y, 17 * x + 3, 30 + 50 * x + 20 * y]) },
  { file: 'thin.png', img: image(1, 4, (x, y) => [250 - 60 * y, 20 + 60 * y, 128, y === 3 ? 255 : 120 + 40 * y]) },
  { file: 'glass.png', img: image(3, 3, (x, y) => [31 * (x + 3 * y) + 7, 255 - 29 * (x + 3 * y), 99, GLASS_ALPHAS[x + 3 * y]]) },
  {
    // Content in a 2x3 block at (2,0) of a 6x5 image (tall, so it is also turned; 2 rows below it,
    // none above, so an offset counted from the wrong edge shows). The transparent rest has colour.
    file: 'trim.png', trim: { x: 2, y: 0, w: 2, h: 3 },
    img: image(6, 5, (x, y) => (x >= 2 && x < 4 && y < 3 ? [60 * x, 70 * y + 5, 77, 140 + 20 * x + y] : [9, 9, 9, 0])),
  },
  { file: 'dot.bmp', img: image(2, 2, (x, y) => [255 * x, 255 * y, 50, 255]) },
];

function crop(img, r) {
  return image(r.w, r.h, (x, y) => img.rgba.subarray(((r.y + y) * img.w + r.x + x) * 4, ((r.y + y) * img.w + r.x + x) * 4 + 4));
}
// A quarter turn clockwise: the top row becomes the right column, read top to bottom.
const turnClockwise = (img) => image(img.h, img.w, (x, y) => img.rgba.subarray(((img.h - 1 - x) * img.w + y) * 4, ((img.h - 1 - x) * img.w + y) * 4 + 4));
// A quarter turn anticlockwise: the top row becomes the left column, read bottom to top.
const turnAnticlockwise = (img) => image(img.h, img.w, (x, y) => img.rgba.subarray((x * img.w + img.w - 1 - y) * 4, (x * img.w + img.w - 1 - y) * 4 + 4));

// Writes one atlas: picture, data file and EXPECTED.json. Returns the paths.
// options: format 'hash' | 'array' | 'atlas'; padding; rotate (tall images stored turned);
// wrongTurn (turned the other way from what the format means); shiftFirst (first frame's x + 1 in the
// data); offsetFromTop (the text atlas's offset y counted from the top, not the bottom).
function makeAtlas(dir, { format, padding, rotate, wrongTurn = false, shiftFirst = false, offsetFromTop = false }) {
  fs.mkdirSync(dir, { recursive: true });
  const side = 32;
  const atlas = Buffer.alloc(side * side * 4);
  const clockwise = (format !== 'atlas') !== wrongTurn;
  let x = 0, y = 0, rowHeight = 0;
  const placed = [];
  for (const s of SPRITES) {
    const kept = s.trim ? crop(s.img, s.trim) : s.img;
    const turned = rotate && kept.h > kept.w;
    const stored = turned ? (clockwise ? turnClockwise(kept) : turnAnticlockwise(kept)) : kept;
    const cellW = stored.w + 2 * padding, cellH = stored.h + 2 * padding;
    if (x + cellW > side) x = 0, y += rowHeight, rowHeight = 0;
    const at = { x: x + padding, y: y + padding };
    for (let r = 0; r < stored.h; r++) stored.rgba.copy(atlas, ((at.y + r) * side + at.x) * 4, r * stored.w * 4, (r + 1) * stored.w * 4);
    placed.push({ s, kept, turned, at });
    x += cellW;
    rowHeight = Math.max(rowHeight, cellH);
  }
  assert.ok(y + rowHeight <= side, 'fixture atlas too small');
  fs.writeFileSync(path.join(dir, 'sheet_atlas.png'), encodePng(side, side, atlas, [0, 1, 2, 3, 4]));

  const key = (s) => (format === 'atlas' ? s.file.replace(/\.(png|bmp)$/, '') : s.file);
  const expected = { frames: {} };
  for (const s of SPRITES) expected.frames[key(s)] = { w: s.img.w, h: s.img.h, rgba: s.img.rgba.toString('base64') };
  fs.writeFileSync(path.join(dir, 'expected.json'), JSON.stringify(expected));

  let dataFile;
  if (format === 'atlas') {
    const lines = ['sheet_atlas.png', `size: ${side},${side}`, 'format: RGBA8888', 'filter: Linear,Linear', 'repeat: none'];
    placed.forEach(({ s, kept, turned, at }, i) => {
      const t = s.trim ?? { x: 0, y: 0, w: s.img.w, h: s.img.h };
      lines.push(key(s), `  rotate: ${turned}`, `  xy: ${at.x + (shiftFirst && i === 0 ? 1 : 0)}, ${at.y}`,
        `  size: ${kept.w}, ${kept.h}`, `  orig: ${s.img.w}, ${s.img.h}`,
        `  offset: ${t.x}, ${offsetFromTop ? t.y : s.img.h - t.y - t.h}`, '  index: -1');
    });
    dataFile = path.join(dir, 'sheet.atlas');
    fs.writeFileSync(dataFile, lines.join('\n') + '\n');
  } else {
    const entries = placed.map(({ s, kept, turned, at }, i) => {
      const t = s.trim ?? { x: 0, y: 0, w: s.img.w, h: s.img.h };
      return [s.file, {
        frame: { x: at.x + (shiftFirst && i === 0 ? 1 : 0), y: at.y, w: kept.w, h: kept.h },
        rotated: turned, trimmed: !!s.trim, spriteSourceSize: t, sourceSize: { w: s.img.w, h: s.img.h },
      }];
    });
    const frames = format === 'hash' ? Object.fromEntries(entries) : entries.map(([filename, f]) => ({ filename, ...f }));
    const meta = { app: 'vorpak', version: 'test', image: 'sheet_atlas.png', format: 'RGBA8888', size: { w: side, h: side }, scale: '1' };
    dataFile = path.join(dir, format === 'hash' ? 'sheet.json' : 'sheet_array.json');
    fs.writeFileSync(dataFile, JSON.stringify({ frames, meta }, null, 1));
  }
  return { dataFile, expectedFile: path.join(dir, 'expected.json') };
}

function runCheck(engine, files, env = {}) {
  const r = spawnSync(process.execPath, [path.join(here, 'check.mjs'), '--engine', engine, '--data', files.dataFile, '--expected', files.expectedFile],
    { encoding: 'utf8', env: { ...process.env, ...env }, timeout: 300000 });
  return { status: r.status, out: (r.stdout ?? '') + (r.stderr ?? '') };
}

let failures = 0;
function check(name, fn) {
  try {
    fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}\n${String(e.message).replace(/^/gm, '     ')}`);
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vorpak-selftest-'));
try {
  check('PNG decoder reads rows written with each of the five filters', () => {
    const img = SPRITES[3].img;
    for (let f = 0; f <= 4; f++) {
      const back = decodePng(encodePng(img.w, img.h, img.rgba, [f]));
      assert.equal(back.width, img.w);
      assert.deepEqual(back.rgba, img.rgba, `filter ${f}`);
    }
    assert.throws(() => decodePng(Buffer.from('not a png')), /not a PNG/);
  });

  check('premultiplied comparison: alpha exact, colour within 1 after premultiplying, opaque exact', () => {
    const cases = [
      // [expected straight rgba, got premultiplied rgba, matches]
      [[200, 100, 0, 128], [100, 50, 0, 128], true],
      [[200, 100, 0, 128], [101, 49, 0, 128], true],
      [[200, 100, 0, 128], [102, 50, 0, 128], false],
      [[200, 100, 0, 128], [100, 50, 0, 127], false],
      [[200, 100, 0, 1], [1, 0, 0, 1], true],
      [[200, 100, 0, 255], [199, 100, 0, 255], false],
      [[9, 9, 9, 0], [0, 0, 0, 0], true],
      [[9, 9, 9, 0], [0, 0, 0, 1], false],
    ];
    for (const [want, got, ok] of cases) assert.equal(pixelMatches(want, got, 'premultiplied'), ok, `${want} vs ${got}`);
    assert.equal(pixelMatches([9, 9, 9, 0], [1, 2, 3, 0], 'straight'), true);
    assert.equal(pixelMatches([9, 9, 9, 1], [9, 9, 8, 1], 'straight'), false);
  });

  const passing = [
    ['spine', { format: 'atlas', padding: 0, rotate: true }],
    ['spine', { format: 'atlas', padding: 1, rotate: true }],
    ['spine', { format: 'atlas', padding: 1, rotate: false }],
    ['pixi', { format: 'hash', padding: 0, rotate: true }],
    ['pixi', { format: 'array', padding: 1, rotate: true }],
    ['phaser', { format: 'hash', padding: 1, rotate: false }],
    ['phaser', { format: 'array', padding: 0, rotate: false }],
  ];
  const failing = [
    ['spine', { format: 'atlas', padding: 1, rotate: true, wrongTurn: true }],
    ['spine', { format: 'atlas', padding: 0, rotate: false, shiftFirst: true }],
    ['spine', { format: 'atlas', padding: 1, rotate: true, offsetFromTop: true }],
    ['pixi', { format: 'hash', padding: 1, rotate: true, wrongTurn: true }],
    ['pixi', { format: 'array', padding: 0, rotate: false, shiftFirst: true }],
    ['phaser', { format: 'hash', padding: 1, rotate: false, shiftFirst: true }],
    // Phaser 3 cannot draw rotated frames at all; the check must say so rather than pass.
    ['phaser', { format: 'array', padding: 1, rotate: true }],
  ];
  let n = 0;
  const describe = (engine, o) =>
    `${engine} ${o.format} padding ${o.padding}${o.rotate ? ' rotated' : ''}${o.wrongTurn ? ', turned the wrong way' : ''}${o.shiftFirst ? ', first frame off by one' : ''}${o.offsetFromTop ? ', offset y from the top' : ''}`;
  for (const [engine, options] of passing) {
    check(`passes: ${describe(engine, options)}`, () => {
      const r = runCheck(engine, makeAtlas(path.join(work, `case${n++}`), options));
      assert.equal(r.status, 0, r.out);
    });
  }
  for (const [engine, options] of failing) {
    check(`fails: ${describe(engine, options)}`, () => {
      const r = runCheck(engine, makeAtlas(path.join(work, `case${n++}`), options));
      assert.equal(r.status, 1, r.out);
      assert.match(r.out, /MISMATCH frame "(tall|wide|trim)|rotated; Phaser/, r.out);
    });
  }

  check('fails: a frame missing from the data, and one the data has but nobody expects', () => {
    const files = makeAtlas(path.join(work, `case${n++}`), { format: 'atlas', padding: 1, rotate: false });
    const expected = JSON.parse(fs.readFileSync(files.expectedFile, 'utf8'));
    expected.frames.ghost = expected.frames.tall;
    delete expected.frames.dot;
    fs.writeFileSync(files.expectedFile, JSON.stringify(expected));
    const r = runCheck('spine', files);
    assert.equal(r.status, 1, r.out);
    assert.match(r.out, /frame "ghost" is missing/);
    assert.match(r.out, /region "dot" is not among the expected frames/);
  });

  check('exit 2 with a clear message when the browser cannot start', () => {
    const files = makeAtlas(path.join(work, `case${n++}`), { format: 'hash', padding: 1, rotate: false });
    const r = runCheck('pixi', files, { VORPAK_CHROMIUM: path.join(work, 'no-such-browser') });
    assert.equal(r.status, 2, r.out);
    assert.match(r.out, /CANNOT START pixi: no browser at/);
  });

  check('exit 3 on a bad engine name', () => {
    const files = makeAtlas(path.join(work, `case${n++}`), { format: 'hash', padding: 1, rotate: false });
    assert.equal(runCheck('unity', files).status, 3);
  });
} finally {
  // VORPAK_SELFTEST_KEEP=1 leaves the fixtures for a look.
  if (process.env.VORPAK_SELFTEST_KEEP === '1') console.log(`fixtures kept in ${work}`);
  else fs.rmSync(work, { recursive: true, force: true });
}
console.log(failures ? `selftest: ${failures} failed` : 'selftest: all passed');
process.exitCode = failures ? 1 : 0;
