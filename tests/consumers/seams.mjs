#!/usr/bin/env node
// The seam check: draws every sprite of an atlas scaled, with linear filtering (and mipmaps), in
// PixiJS on WebGL in headless Chromium, next to the same sprite drawn from a texture that holds it
// alone, premultiplied, and counts the pixels where the two drawings differ.
//
//   node seams.mjs --data FILE --sprites DIR [--alpha straight|upload|premultiplied] [--mipmaps]
//                  [--levels K] [--scales LIST] [--threshold T] [--json OUT]
//
// FILE: a json-hash or json-array file and its atlas picture (meta.image, beside it); one page.
// DIR: the original images, by the frame names (untrimmed, unscaled, straight alpha).
// --alpha: how the atlas is uploaded. straight (default): as stored, filtered straight and blended
//   with (SRC_ALPHA, ONE_MINUS_SRC_ALPHA), as readers of straight-alpha atlases draw; transparent
//   pixels' colours take part in filtering. upload: premultiplied by the browser on upload
//   (PixiJS's default). premultiplied: the file is premultiplied already (vorpak --premultiply).
// Scales: 0.5, 0.75, 1.5 and 2 with linear filtering and no mipmaps. With --mipmaps the scales below
//   1 are drawn again with mipmaps (trilinear), plus 1/4 ... 1/2^K for --levels K (default 1), on
//   pages whose sides are multiples of 2^K (the levels up to K are then exact 2 x 2 averages);
//   otherwise the mipmapped draws are skipped with a note.
// The lone texture is the artefact-free drawing: the sprite's own pixels premultiplied, in the same
// orientation, trim and texel phase (position modulo 2^K) as in the atlas, its edge pixels repeated
// outward (what clamp-to-edge gives a texture of its own), inside a power-of-two texture. A pixel
// differs when any channel of the two drawings differs by more than T (default 2) levels.
//
// Output: a line per draw mode and scale with the count and where it falls (per sprite; "edge"
// counts the 2-pixel band along the sprite's rectangle), then "NO SEAMS" or "SEAMS". --json writes
// the counts as JSON. Exit status: 0 no pixel over T, 1 seams or a fault in the data, 2 the browser
// or PixiJS could not start, 3 bad arguments. VORPAK_CHECK_TIMEOUT_MS (default 180000) bounds a run.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { decodePng } from './lib/png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const USAGE =
  'usage: node seams.mjs --data FILE --sprites DIR [--alpha straight|upload|premultiplied] [--mipmaps] [--levels K] [--scales LIST] [--threshold T] [--json OUT]';
const ALPHA_MODES = { straight: 'no-premultiply-alpha', upload: 'premultiply-alpha-on-upload', premultiplied: 'premultiplied-alpha' };

class UsageError extends Error {}
class DataError extends Error {}

function parseArgs(argv) {
  const args = { alpha: 'straight', mipmaps: false, levels: 1, scales: [0.5, 0.75, 1.5, 2], threshold: 2 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--mipmaps') {
      args.mipmaps = true;
      continue;
    }
    const m = /^--(data|sprites|alpha|levels|scales|threshold|json)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new UsageError(`unknown argument "${argv[i]}"`);
    const value = m[2] ?? argv[++i];
    if (value === undefined) throw new UsageError(`--${m[1]} needs a value`);
    args[m[1]] = value;
  }
  if (!args.data || !args.sprites) throw new UsageError('--data and --sprites are required');
  if (!ALPHA_MODES[args.alpha]) throw new UsageError('--alpha must be straight, upload or premultiplied');
  args.levels = Number(args.levels);
  if (!Number.isInteger(args.levels) || args.levels < 1 || args.levels > 6) throw new UsageError('--levels must be 1 to 6');
  if (typeof args.scales === 'string') args.scales = args.scales.split(',').map(Number);
  if (!args.scales.length || args.scales.some((s) => !(s > 0 && s <= 8))) throw new UsageError('--scales: numbers above 0, at most 8');
  args.threshold = Number(args.threshold);
  if (!(args.threshold >= 0)) throw new UsageError('--threshold must be a number >= 0');
  for (const p of [args.data, args.sprites]) if (!fs.existsSync(p)) throw new UsageError(`no such file or directory ${p}`);
  return args;
}

// The frames of a json-hash or json-array file as a name -> entry object.
function framesOf(data, file) {
  if (Array.isArray(data?.frames)) {
    const out = {};
    for (const f of data.frames) out[String(f.filename)] = f;
    return out;
  }
  if (data?.frames && typeof data.frames === 'object') return data.frames;
  throw new DataError(`${file} has no frames`);
}

const premultiply = (c, a) => Math.floor((c * a + 127) / 255);
const pot = (n) => 2 ** Math.ceil(Math.log2(Math.max(n, 1)));

// The lone texture of one sprite: its pixels turned as the atlas stores them (clockwise when
// rotated), premultiplied, placed so the frame lies at the atlas's texel phase modulo `step`, and
// its edge pixels repeated to the texture's borders. Gives the picture and the frame entry in it.
export function loneTexture(original, entry, step) {
  const { width: W, height: H, rgba } = original;
  const rotated = !!entry.rotated;
  const f = entry.frame, sss = entry.spriteSourceSize ?? { x: 0, y: 0, w: W, h: H };
  const source = entry.sourceSize ?? { w: W, h: H };
  if (source.w !== W || source.h !== H)
    throw new DataError(`frame size ${source.w}x${source.h} is not the image's ${W}x${H}`);
  // The whole (untrimmed) sprite as stored, and where its corner lies in atlas coordinates.
  const sw = rotated ? H : W, sh = rotated ? W : H;
  // Clockwise: source pixel (j, i) lands at (H - 1 - i, j), so stored (x, y) is source (y, H - 1 - x).
  const storedAt = rotated ? (x, y) => 4 * ((H - 1 - x) * W + y) : (x, y) => 4 * (y * W + x);
  const originX = rotated ? f.x - (H - sss.y - sss.h) : f.x - sss.x;
  const originY = rotated ? f.y - sss.x : f.y - sss.y;
  const fw = rotated ? f.h : f.w, fh = rotated ? f.w : f.h;
  const left = Math.floor(f.x / step) * step - step, top = Math.floor(f.y / step) * step - step;
  const width = pot(f.x + fw + step - left), height = pot(f.y + fh + step - top);
  const out = Buffer.alloc(width * height * 4);
  const clamp = (v, hi) => Math.max(0, Math.min(hi, v));
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const p = storedAt(clamp(left + x - originX, sw - 1), clamp(top + y - originY, sh - 1));
      const a = rgba[p + 3], q = 4 * (y * width + x);
      out[q] = premultiply(rgba[p], a);
      out[q + 1] = premultiply(rgba[p + 1], a);
      out[q + 2] = premultiply(rgba[p + 2], a);
      out[q + 3] = a;
    }
  return { picture: { width, height, rgba: out }, frame: { ...entry, frame: { ...f, x: f.x - left, y: f.y - top } } };
}

function describe(mode, scale, found, threshold) {
  const hit = found.sprites.filter((s) => s.over > 0).sort((a, b) => b.over - a.over);
  let line = `${mode} ${scale}x: ${found.over} px over ${threshold}`;
  if (hit.length) {
    line += ` in ${hit.length}/${found.sprites.length} sprites: `;
    line += hit.map((s) => `${s.name} ${s.over} (edge ${s.edge}, worst ${s.worst})`).join(', ');
    const first = hit[0].places[0];
    if (first) line += `; e.g. ${hit[0].name} at ${first.x},${first.y}: atlas ${first.atlas} vs alone ${first.alone}`;
  }
  return line;
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    console.error(`seams.mjs: ${e.message}\n${USAGE}`);
    return 3;
  }
  const limit = Number(process.env.VORPAK_CHECK_TIMEOUT_MS) || 180000;
  setTimeout(() => {
    console.log(`FAIL seams: timed out after ${limit} ms`);
    process.exit(1);
  }, limit).unref();

  let data, atlas, sprites;
  const step = 2 ** args.levels;
  try {
    data = JSON.parse(fs.readFileSync(args.data, 'utf8'));
    const frames = framesOf(data, args.data);
    const image = data?.meta?.image;
    if (typeof image !== 'string' || !image) throw new DataError('meta.image names no picture');
    atlas = decodePng(fs.readFileSync(path.join(path.dirname(args.data), image)));
    sprites = Object.entries(frames).map(([name, entry]) => {
      const original = decodePng(fs.readFileSync(path.join(args.sprites, name)));
      try {
        const lone = loneTexture(original, entry, step);
        return { name, key: name, w: original.width, h: original.height, ref: lone.picture, frame: lone.frame };
      } catch (e) {
        throw new DataError(`frame "${name}": ${e.message}`);
      }
    });
    data = { ...data, frames };
  } catch (e) {
    console.log(`FAIL seams: ${e.message}`);
    return 1;
  }
  const b64 = (p) => ({ width: p.width, height: p.height, rgba: Buffer.from(p.rgba).toString('base64') });
  const payload = sprites.map((s) => ({ ...s, ref: b64(s.ref) }));

  const { launch, StartError } = await import('./lib/browser.mjs');
  let browser;
  try {
    browser = await launch();
  } catch (e) {
    if (!(e instanceof StartError)) throw e;
    console.log(`CANNOT START pixi: ${e.message}`);
    return 2;
  }
  const runs = [{ mode: 'linear', mipmaps: false, scales: args.scales }];
  if (args.mipmaps) {
    const down = args.scales.filter((s) => s < 1);
    for (let k = 2; k <= args.levels; k++) down.push(1 / 2 ** k);
    if (atlas.width % step || atlas.height % step)
      console.log(`note: page ${atlas.width}x${atlas.height} is not a multiple of ${step}: no mipmapped draws`);
    else runs.push({ mode: 'mipmaps', mipmaps: true, scales: down });
  }
  const report = { alpha: args.alpha, threshold: args.threshold, runs: [] };
  let total = 0;
  try {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setContent('<!doctype html><html><body style="margin:0"></body></html>');
    await page.addScriptTag({ path: path.join(here, 'node_modules', 'pixi.js', 'dist', 'pixi.min.js') });
    await page.addScriptTag({ path: path.join(here, 'harness', 'seams.js') });
    for (const run of runs) {
      let results;
      try {
        results = await page.evaluate((a) => window.seamCheck.run(a), {
          atlas: b64(atlas), alphaMode: ALPHA_MODES[args.alpha], data, sprites: payload, scales: run.scales,
          mipmaps: run.mipmaps, threshold: args.threshold, places: 3,
        });
      } catch (e) {
        const text = e.message.replace(/^page\.evaluate: (Error: )?/, '').split('\n')[0];
        if (text.startsWith('START:')) {
          console.log(`CANNOT START pixi: ${text.slice(6).trim()}`);
          return 2;
        }
        console.log(`FAIL seams: PixiJS failed: ${text}`);
        for (const m of errors) console.log(`page error: ${m}`);
        return 1;
      }
      for (const found of results) {
        console.log(describe(run.mode, found.scale, found, args.threshold));
        total += found.over;
        report.runs.push({ mode: run.mode, scale: found.scale, over: found.over,
          sprites: Object.fromEntries(found.sprites.map((s) => [s.name, { over: s.over, edge: s.edge, worst: s.worst }])) });
      }
    }
  } finally {
    await browser.close();
  }
  report.over = total;
  if (args.json) fs.writeFileSync(args.json, JSON.stringify(report, null, 1) + '\n');
  console.log(total ? `SEAMS: ${total} px over ${args.threshold} levels in ${args.data}` : `NO SEAMS in ${args.data}`);
  return total ? 1 : 0;
}

process.exitCode = await main();
