// Pivots, nine-slices and animations as the engines read them (node meta.mjs, see README.md).
//
// META.json: {"pivots": {FRAME: {x, y}}, "nineSlices": {FRAME: {left, right, top, bottom, padLeft,
// padRight, padTop, padBottom}}, "animations": {NAME: [EXPECTED frame, ...]}}, every part optional.
// FRAME is the frame's name in the data file (for spine the region name); EXPECTED frames are keys of
// EXPECTED.json, whose pixels each animation frame must show.
//
// pixi: a sprite's default anchor is the pivot; the texture's defaultBorders and a NineSliceSprite's
//   widths are the borders, and stretched to twice its size its four corners show the original
//   corners pixel for pixel; an AnimatedSprite made from sheet.animations[NAME] shows the expected
//   frames in order (pixels compared).
// phaser: a frame has customPivot and the pivot, an image game object takes it as its origin; a
//   nine-slice frame has scale9 and scale9Borders {x: left, y: top, w: centre width, h: centre height}.
// spine: a nine-slice region has split [left, right, top, bottom] and pad (spine-core keeps fields it
//   does not know as names/values); an animation is the regions of its name ordered by index (as
//   libGDX's findRegions orders them), whose indices rise and whose pixels are the expected frames.
import fs from 'node:fs';
import path from 'node:path';
import { comparePage, compareFrame, layoutPages, pixelMatches } from './pixels.mjs';

const GAP = 2;

function fromBase64(text) {
  return Buffer.from(text, 'base64');
}

function sameNumber(a, b) {
  return typeof a === 'number' && Math.abs(a - b) < 1e-9;
}

export function loadMeta(file) {
  const meta = JSON.parse(fs.readFileSync(file, 'utf8'));
  return { pivots: meta.pivots ?? {}, nineSlices: meta.nineSlices ?? {}, animations: meta.animations ?? {} };
}

// A one-frame page at (GAP, GAP), for comparePage.
function singlePage(name, want) {
  return { width: want.w + 2 * GAP, height: want.h + 2 * GAP, items: [{ name, x: GAP, y: GAP, w: want.w, h: want.h }] };
}

// The corners of a nine-slice drawn at twice its size must be the original's corners, unscaled.
function checkStretched(log, name, want, slice, shot) {
  const W = 2 * want.w + 2 * GAP;
  for (let y = 0; y < want.h; y++) {
    for (let x = 0; x < want.w; x++) {
      const inCornerX = x < slice.left || x >= want.w - slice.right;
      const inCornerY = y < slice.top || y >= want.h - slice.bottom;
      if (!inCornerX || !inCornerY) continue;
      const sx = x < slice.left ? x : x + want.w, sy = y < slice.top ? y : y + want.h;
      const i = ((sy + GAP) * W + sx + GAP) * 4, j = (y * want.w + x) * 4;
      const w = [...want.rgba.subarray(j, j + 4)], g = [...shot.subarray(i, i + 4)];
      if (!pixelMatches(w, g, 'premultiplied')) log.add(`${name} stretched twice, corner`, x, y, w, g, 'premultiplied');
    }
  }
}

export async function checkMetaInBrowser(engine, dataPath, expected, meta, log) {
  const { startServer, launch, StartError } = await import('./browser.mjs');
  const data = JSON.parse(fs.readFileSync(dataPath, 'utf8'));
  const frameOf = (key) => (Array.isArray(data.frames) ? data.frames.find((f) => f.filename === key) : data.frames?.[key]);
  const missing = [];
  const server = await startServer(engine, path.dirname(dataPath), missing);
  const base = `http://127.0.0.1:${server.address().port}`;
  let browser = null;
  try {
    browser = await launch();
    const page = await browser.context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(`${base}/index.html`);
    try {
      await page.evaluate((args) => window.vorpakHarness.load(args), {
        engine, canvasWidth: 512, canvasHeight: 512,
        dataUrl: `${base}/data/${encodeURIComponent(path.basename(dataPath))}`,
        imageUrl: `${base}/data/${encodeURIComponent(data?.meta?.image ?? '')}`,
      });
    } catch (e) {
      const text = e.message.replace(/^page\.evaluate: (Error: )?/, '').split('\n')[0];
      if (text.startsWith('START:')) throw new StartError(text.slice(6).trim());
      log.problem(`${engine} could not load ${path.basename(dataPath)}: ${text}`);
      return;
    }
    const keys = new Set([...Object.keys(meta.pivots), ...Object.keys(meta.nineSlices)]);
    const frames = [...keys].map((key) => {
      const f = frameOf(key);
      return { key, w: f?.sourceSize?.w ?? 0, h: f?.sourceSize?.h ?? 0, nineSlice: key in meta.nineSlices };
    });
    const animations = Object.entries(meta.animations).map(([name, list]) => {
      const want = expected.get(list[0]);
      return { name, w: want?.w ?? 1, h: want?.h ?? 1 };
    });
    const got = await page.evaluate((args) => window.vorpakHarness.inspect(args), { frames, animations, gap: GAP });
    for (const key of keys) if (!got.frames[key]) log.problem(`${engine} has no frame "${key}"`);

    for (const [key, pivot] of Object.entries(meta.pivots)) {
      const f = got.frames[key];
      if (!f) continue;
      if (engine === 'pixi' && !(sameNumber(f.anchor.x, pivot.x) && sameNumber(f.anchor.y, pivot.y)))
        log.problem(`pixi: a sprite of "${key}" has anchor ${JSON.stringify(f.anchor)}, expected ${JSON.stringify(pivot)}`);
      if (engine === 'phaser') {
        if (!f.customPivot || !sameNumber(f.pivot.x, pivot.x) || !sameNumber(f.pivot.y, pivot.y))
          log.problem(`phaser: frame "${key}" has customPivot ${f.customPivot}, pivot ${JSON.stringify(f.pivot)}, expected ${JSON.stringify(pivot)}`);
        if (!sameNumber(f.origin.x, pivot.x) || !sameNumber(f.origin.y, pivot.y))
          log.problem(`phaser: an image of "${key}" has origin ${JSON.stringify(f.origin)}, expected ${JSON.stringify(pivot)}`);
      }
    }
    for (const [key, s] of Object.entries(meta.nineSlices)) {
      const f = got.frames[key];
      if (!f) continue;
      const frame = frames.find((x) => x.key === key);
      if (engine === 'pixi') {
        const borders = { left: s.left, top: s.top, right: s.right, bottom: s.bottom };
        if (JSON.stringify(f.borders) !== JSON.stringify(borders))
          log.problem(`pixi: texture "${key}" has defaultBorders ${JSON.stringify(f.borders)}, expected ${JSON.stringify(borders)}`);
        if (JSON.stringify(f.slice) !== JSON.stringify(borders))
          log.problem(`pixi: a NineSliceSprite of "${key}" has widths ${JSON.stringify(f.slice)}, expected ${JSON.stringify(borders)}`);
        const want = expected.get(key);
        if (!want) log.problem(`no expected pixels for "${key}"`);
        else checkStretched(log, key, want, s, fromBase64(f.stretched));
      }
      if (engine === 'phaser') {
        const borders = { x: s.left, y: s.top, w: frame.w - s.left - s.right, h: frame.h - s.top - s.bottom };
        if (!f.scale9 || JSON.stringify(f.scale9Borders) !== JSON.stringify(borders))
          log.problem(`phaser: frame "${key}" has scale9 ${f.scale9}, scale9Borders ${JSON.stringify(f.scale9Borders)}, expected ${JSON.stringify(borders)}`);
      }
    }
    for (const [name, list] of Object.entries(meta.animations)) {
      if (engine !== 'pixi') continue;
      const shots = got.animations[name];
      if (!shots) {
        log.problem(`pixi: sheet.animations has no "${name}"`);
        continue;
      }
      if (shots.length !== list.length) log.problem(`pixi: animation "${name}" has ${shots.length} frames, expected ${list.length}`);
      shots.forEach(({ label, shot }, k) => {
        const want = expected.get(list[k]);
        if (!want) return;
        if (label !== list[k]) log.problem(`pixi: animation "${name}" frame ${k} is "${label}", expected "${list[k]}"`);
        comparePage(log, singlePage(`${name}[${k}]`, want), new Map([[`${name}[${k}]`, want]]), fromBase64(shot), 'premultiplied');
      });
    }
    for (const m of missing) log.problem(`the engine asked for ${m}, which is not there`);
    for (const m of pageErrors) log.problem(`page error: ${m}`);
  } finally {
    server.close();
    if (browser) {
      await browser.close();
    }
  }
}

export async function checkMetaInSpine(atlasPath, expected, meta, log) {
  const { TextureAtlas } = await import('@esotericsoftware/spine-core');
  const { drawRegion } = await import('./spine.mjs');
  const { decodePng } = await import('./png.mjs');
  const atlas = new TextureAtlas(fs.readFileSync(atlasPath, 'utf8'));
  const field = (region, name) => {
    const k = (region.names ?? []).indexOf(name);
    return k < 0 ? null : region.values[k];
  };
  for (const [name, s] of Object.entries(meta.nineSlices)) {
    const region = atlas.findRegion(name);
    if (!region) {
      log.problem(`spine: no region "${name}"`);
      continue;
    }
    for (const [key, want] of [['split', [s.left, s.right, s.top, s.bottom]], ['pad', [s.padLeft, s.padRight, s.padTop, s.padBottom]]])
      if (JSON.stringify(field(region, key)) !== JSON.stringify(want))
        log.problem(`spine: region "${name}" has ${key} ${JSON.stringify(field(region, key))}, expected ${JSON.stringify(want)}`);
  }
  const images = new Map();
  for (const [name, list] of Object.entries(meta.animations)) {
    const regions = atlas.regions.filter((r) => r.name === name).sort((a, b) => a.index - b.index);
    if (regions.length !== list.length) log.problem(`spine: ${regions.length} regions named "${name}", expected ${list.length}`);
    regions.forEach((region, k) => {
      if (k > 0 && !(region.index > regions[k - 1].index)) log.problem(`spine: two "${name}" regions have index ${region.index}`);
      const want = expected.get(list[k]);
      if (!want) return;
      if (!images.has(region.page)) images.set(region.page, decodePng(fs.readFileSync(path.join(path.dirname(atlasPath), region.page.name))));
      compareFrame(log, `${name} index ${region.index}`, want, drawRegion(region, images.get(region.page)).rgba, 'straight');
    });
  }
}
