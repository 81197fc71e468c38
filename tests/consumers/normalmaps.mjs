#!/usr/bin/env node
// A multi-atlas with normal maps (vorpak --companion _n --format json-multi) in Phaser 3 or 4:
// Phaser's own multi-atlas loader loads every page with its normalMap, and for every frame both
// the colour and the normal-map texture, read back texel for texel from WebGL, must hold the
// frame's original pixels where Phaser cuts the frame.
//
//   node normalmaps.mjs --engine phaser3|phaser4 --data MULTI.json --expected EXPECTED.json
//                       --normals NORMALS.json [--gpu KEY --decoder DECODER --min-psnr DB]
//
// EXPECTED.json, NORMALS.json: as check.mjs's, the images' and their normal maps' original pixels
// by frame name. Phaser cuts a frame (cutX, cutY, cutWidth, cutHeight) and places it at (x, y) of
// its original size (realWidth, realHeight); a rotated frame is read as the JSON says it is
// stored (a quarter turn clockwise), since Phaser draws rotated frames mirrored (README.md). The
// colour frame, with the trimmed margins transparent, must be the original image; the normal
// map's cut must be the normal map's pixels at the same place. Texels are compared as Phaser
// uploaded them: premultiplied when its texture says so (lib/pixels.mjs), else as stored.
// --gpu KEY: the pages are KTX files loaded with load.texture(key, {KEY: {type: 'KTX',
// multiAtlasURL}}), and each texture's companions._n (Phaser's compressed multi-atlas loader
// hangs on a normalMap) with load.texture and set as the atlas's data source, as the README
// shows; the texels must equal the CPU decode of the files (DECODER, as gpu.mjs) within
// 1, and the frames must come within --min-psnr DB of the originals (PsnrMeter).
//
// Exit status: 0 every frame matches; 1 a mismatch or a fault (each printed); 2 the browser or
// Phaser could not start; 3 bad arguments. VORPAK_CHECK_TIMEOUT_MS (default 180000) bounds a run;
// running out counts as status 1.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { StartError, launch, startServer } from './lib/browser.mjs';
import { decodePng } from './lib/png.mjs';
import { MismatchLog, PsnrMeter, UsageError, loadExpected, pixelMatches } from './lib/pixels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ENGINES = {
  phaser3: path.join(here, 'node_modules', 'phaser', 'dist', 'phaser.min.js'),
  phaser4: path.join(here, 'node_modules', 'phaser4', 'dist', 'phaser.min.js'),
};
const USAGE = 'usage: node normalmaps.mjs --engine phaser3|phaser4 --data MULTI.json --expected EXPECTED.json --normals NORMALS.json [--gpu KEY --decoder DECODER --min-psnr DB]';

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i++) {
    const m = /^--(engine|data|expected|normals|gpu|decoder|min-psnr)$/.exec(argv[i]);
    if (!m || argv[i + 1] === undefined) throw new UsageError(`bad argument "${argv[i]}"`);
    args[m[1]] = argv[++i];
  }
  if (!ENGINES[args.engine]) throw new UsageError('--engine must be phaser3 or phaser4');
  for (const need of ['data', 'expected', 'normals'])
    if (!args[need] || !fs.existsSync(args[need])) throw new UsageError(`--${need} names no file`);
  if (!!args.gpu !== !!args.decoder || !!args.gpu !== (args['min-psnr'] !== undefined))
    throw new UsageError('--gpu, --decoder and --min-psnr go together');
  return args;
}

// The check's own page, Phaser's build and the data file's folder (lib/browser.mjs startServer).
function serve(engine, dataDir, missing) {
  return startServer(null, dataDir, missing, {
    '/normalmaps.html': path.join(here, 'harness', 'normalmaps.html'),
    '/normalmaps.js': path.join(here, 'harness', 'normalmaps.js'),
    '/engine.js': ENGINES[engine],
  });
}

function flipRows(rgba, width, height) {
  const out = Buffer.alloc(rgba.length), stride = width * 4;
  for (let y = 0; y < height; y++) rgba.copy(out, y * stride, (height - 1 - y) * stride, (height - y) * stride);
  return out;
}

// The frame's w x h pixels as cut from a page (rows top first): turned back when rotated.
function cut(page, f) {
  const w = f.cutWidth, h = f.cutHeight, out = Buffer.alloc(w * h * 4);
  for (let i = 0; i < h; i++)
    for (let j = 0; j < w; j++) {
      // Stored a quarter turn clockwise: source (j, i) lies at (h - 1 - i, j) of the cut.
      const [x, y] = f.rotated ? [f.cutX + h - 1 - i, f.cutY + j] : [f.cutX + j, f.cutY + i];
      if (x < 0 || y < 0 || x >= page.w || y >= page.h) continue;
      page.rgba.copy(out, (i * w + j) * 4, (y * page.w + x) * 4, (y * page.w + x) * 4 + 4);
    }
  return out;
}

// Compares the cut (w x h, placed at ox, oy of the original) with the original; whole: the rest
// of the original must be transparent too (the colour image), else it is not looked at.
function compare(log, label, want, got, f, mode, meter, whole) {
  for (let y = 0; y < want.h; y++)
    for (let x = 0; x < want.w; x++) {
      const inside = x >= f.x && y >= f.y && x < f.x + f.cutWidth && y < f.y + f.cutHeight;
      if (!inside && !whole) continue;
      const i = (y * want.w + x) * 4, k = ((y - f.y) * f.cutWidth + (x - f.x)) * 4;
      const w = [...want.rgba.subarray(i, i + 4)];
      const g = inside ? [...got.subarray(k, k + 4)] : [0, 0, 0, 0];
      if (meter) meter.add(w, g, mode);
      else if (!pixelMatches(w, g, mode)) log.add(label, x, y, w, g, mode);
    }
}

async function main() {
  let args, expected, normals;
  try {
    args = parseArgs(process.argv.slice(2));
    expected = loadExpected(args.expected);
    normals = loadExpected(args.normals);
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    console.error(`normalmaps.mjs: ${e.message}\n${USAGE}`);
    return 3;
  }
  const log = new MismatchLog();
  let stage = 'starting';
  const limit = Number(process.env.VORPAK_CHECK_TIMEOUT_MS) || 180000;
  setTimeout(() => {
    console.log(`FAIL ${args.engine}: timed out after ${limit} ms while ${stage}`);
    process.exit(1);
  }, limit).unref();
  const data = JSON.parse(fs.readFileSync(args.data, 'utf8'));
  const textures = Array.isArray(data.textures) ? data.textures : [];
  if (textures.length === 0) log.problem('the file has no textures');
  // With GPU pages the normal maps are the pages the textures' companions name.
  const normalOf = (t) => (args.gpu ? t.companions?._n : t.normalMap);
  for (const [k, t] of textures.entries())
    if (typeof normalOf(t) !== 'string') log.problem(`texture ${k} names no ${args.gpu ? 'companions._n' : 'normalMap'}`);
  const missing = [];
  const server = await serve(args.engine, path.dirname(path.resolve(args.data)), missing);
  const base = `http://127.0.0.1:${server.address().port}`;
  let browser = null, loaded;
  try {
    stage = 'starting Chromium';
    browser = await launch();
    const page = await browser.context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(`${base}/normalmaps.html`);
    stage = `loading ${path.basename(args.data)} in ${args.engine}`;
    try {
      loaded = await page.evaluate((a) => window.vorpakNormalMaps.load(a), {
        dataUrl: `${base}/data/${encodeURIComponent(path.basename(args.data))}`, gpuKey: args.gpu ?? null,
        normalUrls: args.gpu ? textures.map((t) => `${base}/data/${normalOf(t)}`) : [],
      });
    } catch (e) {
      const text = e.message.replace(/^page\.evaluate: (Error: )?/, '').split('\n')[0];
      if (text.startsWith('START:')) throw new StartError(text.slice(6).trim());
      log.problem(`${args.engine} could not load ${path.basename(args.data)}: ${text}`);
    }
    for (const m of missing) log.problem(`${args.engine} asked for ${m}, which is not there`);
    for (const m of pageErrors) log.problem(`page error: ${m}`);
  } catch (e) {
    if (e instanceof StartError) {
      console.log(`CANNOT START ${args.engine}: ${e.message}`);
      return 2;
    }
    throw e;
  } finally {
    server.close();
    if (browser) await browser.close();
  }
  const meter = args.gpu ? { colour: new PsnrMeter(), normal: new PsnrMeter() } : null;
  if (loaded) {
    stage = 'comparing';
    const scratch = args.gpu ? fs.mkdtempSync(path.join(os.tmpdir(), 'vorpak-normalmaps-')) : null;
    const decode = (name) => {
      const out = path.join(scratch, `${fs.readdirSync(scratch).length}.png`);
      execFileSync(args.decoder, [path.join(path.dirname(args.data), name), out], { stdio: ['ignore', 'ignore', 'pipe'] });
      return decodePng(fs.readFileSync(out));
    };
    const pages = loaded.pages.map((p, k) => {
      const read = (b64, w, h) => {
        const texels = Buffer.from(b64, 'base64');
        return { w, h, texels, rgba: loaded.bottomUp ? flipRows(texels, w, h) : texels };
      };
      if (!p.normal) log.problem(`${args.engine} linked no normal map to page ${k}`);
      const out = {
        colour: read(p.colour, p.w, p.h), normal: p.normal ? read(p.normal, p.normalW, p.normalH) : null,
        mode: p.compressed ? 'straight' : p.pma ? 'premultiplied' : 'straight',
      };
      if (out.normal && (p.normalW !== p.w || p.normalH !== p.h))
        log.problem(`page ${k}: the normal map is ${p.normalW}x${p.normalH}, the page ${p.w}x${p.h}`);
      // The engine's texels are the KTX files' blocks as the CPU decodes them.
      if (args.gpu && textures[k])
        for (const [label, got, file] of [['colour', out.colour, textures[k].image], ['normal map', out.normal, normalOf(textures[k])]]) {
          if (!got) continue;
          const cpu = decode(file);
          let off = 0;
          for (let y = 0; y < Math.min(got.h, cpu.height); y++)
            for (let x = 0; x < Math.min(got.w, cpu.width) * 4; x++)
              if (Math.abs(got.texels[y * got.w * 4 + x] - cpu.rgba[y * cpu.width * 4 + x]) > 1) off++;
          if (off) log.problem(`page ${k} ${label}: ${off} texel value(s) differ from the CPU decode of ${file}`);
        }
      return out;
    });
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
    const seen = new Set();
    for (const f of loaded.frames) {
      const want = expected.get(f.name), normal = normals.get(f.name), p = pages[f.page];
      if (!want || !normal) {
        log.problem(`frame "${f.name}" is not among the expected frames`);
        continue;
      }
      seen.add(f.name);
      if (f.realWidth !== want.w || f.realHeight !== want.h)
        log.problem(`frame "${f.name}" is ${f.realWidth}x${f.realHeight} in ${args.engine}, expected ${want.w}x${want.h}`);
      if (!p) continue;
      compare(log, f.name, want, cut(p.colour, f), f, p.mode, meter?.colour, true);
      if (p.normal) compare(log, `${f.name} (normal map)`, normal, cut(p.normal, f), f, p.mode, meter?.normal, false);
    }
    for (const name of expected.keys()) if (!seen.has(name)) log.problem(`${args.engine} made no frame "${name}"`);
    if (meter)
      for (const [label, m] of Object.entries(meter)) {
        const area = pages.reduce((sum, p) => sum + p.colour.w * p.colour.h, 0);
        const psnr = m.psnr(area);
        console.log(`PSNR ${label} ${psnr.toFixed(2)} dB (at least ${args['min-psnr']} asked)`);
        if (!(psnr >= Number(args['min-psnr']))) log.problem(`the ${label} frames' PSNR ${psnr.toFixed(2)} dB is below ${args['min-psnr']}`);
      }
    console.log(`${args.engine}: ${loaded.frames.length} frame(s) on ${pages.length} page(s), rows ${loaded.bottomUp ? 'bottom' : 'top'} first`);
  }
  log.print();
  console.log(log.failed ? `FAIL ${args.engine}: ${args.data}` : `OK ${args.engine}: colour and normal map match in ${args.data}`);
  return log.failed ? 1 : 0;
}

process.exitCode = await main();
