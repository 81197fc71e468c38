// GPU-compressed pages in the engines: one Chromium, every check of a list in turn.
//
//   node tests/consumers/gpu.mjs --cases CASES.json
//
// CASES.json: {"decoder": "<vorpak_gpu_decode>", "cases": [CASE, ...]}, each CASE one of
//  {"kind": "raw", "ktx": FILE}
//      WebGL 2's own decode of the blocks (compressedTexImage2D, texelFetch, readPixels) must equal
//      the CPU decode by the encoder library's decoder exactly.
//  {"kind": "engine", "engine": "pixi"|"phaser3"|"phaser4", "data": JSON, "fallback": JSON,
//   "premultiplied": bool, "flipped": bool, "minPsnr": dB}
//      JSON is a json-hash/json-array file whose meta.image names a KTX page; FALLBACK the same
//      page's PNG data file. The frames of both must be the same, and the KTX page decoded on the
//      CPU (turned upright when "flipped": its rows stored bottom first) must be the PNG page
//      within minPsnr (default 24 dB, premultiplied RGBA; formats without alpha over the PNG's
//      opaque pixels). The engine then loads JSON and its KTX page with its own loader (PixiJS:
//      Assets.load with the KTX loader extensions, and the source's alphaMode set to
//      'premultiplied-alpha' when "premultiplied"; Phaser: load.texture with the format's one
//      entry and atlasURL) and draws every frame; each drawn pixel must equal the CPU decode
//      premultiplied (as stored when "premultiplied": the KTX page holds premultiplied colours,
//      its PNG fallback straight ones) within 1.
//  {"kind": "spine", "atlas": FILE, "fallback": FILE, "premultiplied": bool, "flipped": bool, "minPsnr": dB}
//      spine-core's TextureAtlas reads FILE: its pages name KTX files of the size it states, pma
//      as told, regions as in FALLBACK (the PNG atlas), every region drawn (lib/spine.mjs) from
//      the decoded page within minPsnr of the same region drawn from the PNG page.
// Any case may say "mustFail": true (a broken page the checker must reject) and "label".
//
// Exit status: 0 every case ended as it must; 1 some did not (each printed); 2 the browser or an
// engine could not start; 3 bad arguments. VORPAK_CHECK_TIMEOUT_MS (default 600000) bounds a run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { StartError, frameKeys, launch } from './lib/browser.mjs';
import { decodePng } from './lib/png.mjs';
import { MismatchLog, PsnrMeter, UsageError, layoutPages, premultiply } from './lib/pixels.mjs';
import { drawRegion } from './lib/spine.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ENGINES = {
  pixi: path.join(here, 'node_modules', 'pixi.js', 'dist', 'pixi.min.js'),
  phaser3: path.join(here, 'node_modules', 'phaser', 'dist', 'phaser.min.js'),
  phaser4: path.join(here, 'node_modules', 'phaser4', 'dist', 'phaser.min.js'),
  raw: path.join(here, 'harness', 'none.js'),
};
// glInternalFormat -> the key Phaser's load.texture files the format under.
const PHASER_KEYS = {
  0x93b0: 'ASTC', 0x93b4: 'ASTC', 0x93b7: 'ASTC', 0x83f0: 'S3TC', 0x83f1: 'S3TC', 0x83f3: 'S3TC',
  0x8d64: 'ETC1', 0x9274: 'ETC', 0x9278: 'ETC',
};
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.json': 'application/json', '.png': 'image/png' };

// Serves the harness per engine (/e/<engine>/gpu.html, engine.js, gpu.js) and registered folders
// (/f/<k>/<file name>) on 127.0.0.1 only; requests for anything else are remembered as missing.
class Server {
  constructor() {
    this.dirs = [];
    this.missing = [];
  }
  folder(dir) {
    let k = this.dirs.indexOf(dir);
    if (k < 0) k = this.dirs.push(dir) - 1;
    return `${this.base}/f/${k}/`;
  }
  url(file) {
    return this.folder(path.dirname(path.resolve(file))) + encodeURIComponent(path.basename(file));
  }
  route(pathname) {
    let m = /^\/e\/([a-z0-9]+)\/(gpu\.html|gpu\.js|engine\.js)$/.exec(pathname);
    if (m && ENGINES[m[1]]) return m[2] === 'engine.js' ? ENGINES[m[1]] : path.join(here, 'harness', m[2]);
    m = /^\/f\/([0-9]+)\/([^/]+)$/.exec(pathname);
    if (m && this.dirs[+m[1]]) {
      const name = decodeURIComponent(m[2]);
      if (name !== '.' && name !== '..' && !name.includes('/')) return path.join(this.dirs[+m[1]], name);
    }
    return null;
  }
  start() {
    this.server = http.createServer((req, res) => {
      const { pathname } = new URL(req.url, 'http://127.0.0.1');
      const file = this.route(pathname);
      fs.readFile(file ?? '', (err, body) => {
        if (err || !file) {
          if (pathname !== '/favicon.ico') this.missing.push(pathname);
          res.writeHead(404).end();
          return;
        }
        res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
      });
    });
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', () => {
        this.base = `http://127.0.0.1:${this.server.address().port}`;
        resolve();
      });
    });
  }
}

// A fault in the data found before anything is drawn.
class DataError extends Error {}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vorpak-gpu-'));
let decoder = null;
const decodedCache = new Map();

// The CPU decode of a KTX file: {width, height, rgba}, rows as stored.
function cpuDecode(file) {
  if (!decodedCache.has(file)) {
    if (!fs.existsSync(file)) throw new DataError(`${path.basename(file)} does not exist`);
    const out = path.join(scratch, `${decodedCache.size}.png`);
    try {
      execFileSync(decoder, [file, out], { stdio: ['ignore', 'ignore', 'pipe'] });
    } catch (e) {
      throw new DataError(`the CPU decoder refuses ${path.basename(file)}: ${String(e.stderr ?? e.message).trim()}`);
    }
    decodedCache.set(file, decodePng(fs.readFileSync(out)));
  }
  return decodedCache.get(file);
}

function ktxFormat(file) {
  const b = fs.readFileSync(file);
  if (b.length < 64) throw new DataError(`${path.basename(file)} is too short for a KTX file`);
  return b.readUInt32LE(28);
}

function flipRows({ width, height, rgba }) {
  const out = Buffer.alloc(rgba.length), stride = width * 4;
  for (let y = 0; y < height; y++) rgba.copy(out, y * stride, (height - 1 - y) * stride, (height - y) * stride);
  return { width, height, rgba: out };
}

// Premultiplied-RGBA PSNR of the decoded page a (premultiplied or straight) against the straight
// picture b over b's area (a may be larger: block padding); with opaqueOnly (formats without
// alpha, which decode the room between images as opaque black) over b's opaque pixels only.
function pagePsnr(a, b, premultiplied, opaqueOnly) {
  const meter = new PsnrMeter();
  let area = 0;
  for (let y = 0; y < b.height; y++)
    for (let x = 0; x < b.width; x++) {
      const i = (y * b.width + x) * 4, j = (y * a.width + x) * 4;
      if (opaqueOnly && b.rgba[i + 3] !== 255) continue;
      meter.add([...b.rgba.subarray(i, i + 4)], [...a.rgba.subarray(j, j + 4)], premultiplied ? 'premultiplied' : 'straight');
      area++;
    }
  return meter.psnr(area);
}

// KTX formats without an alpha channel: ETC1, ETC2 RGB8, BC1 RGB.
const NO_ALPHA = new Set([0x8d64, 0x9274, 0x83f0]);

// The frame as the data places it on the page: w x h RGBA of its source size, rows top first,
// turned back and untrimmed. frame.w/h are the image's own (unturned) size; a turned frame is
// stored a quarter turn clockwise, h columns by w rows (PixiJS's Spritesheet swaps them).
function cutFrame(page, f) {
  const src = f.sourceSize ?? { w: f.frame.w, h: f.frame.h };
  const spot = f.spriteSourceSize ?? { x: 0, y: 0 };
  const w = f.frame.w, h = f.frame.h;
  const rgba = Buffer.alloc(src.w * src.h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const px = f.rotated ? f.frame.x + (h - 1 - y) : f.frame.x + x;
      const py = f.rotated ? f.frame.y + x : f.frame.y + y;
      if (px >= page.width || py >= page.height) throw new DataError('a frame reaches past the KTX page');
      const tx = spot.x + x, ty = spot.y + y;
      if (tx < 0 || ty < 0 || tx >= src.w || ty >= src.h) continue;
      page.rgba.copy(rgba, (ty * src.w + tx) * 4, (py * page.width + px) * 4, (py * page.width + px) * 4 + 4);
    }
  return { w: src.w, h: src.h, rgba };
}

const frameList = (data) => (Array.isArray(data.frames) ? data.frames.map((f) => [f.filename, f]) : Object.entries(data.frames ?? {}));

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    throw new DataError(`cannot read ${path.basename(file)}: ${e.message}`);
  }
}

// The KTX page a data file names (a relative URL) and the page decoded upright.
function ktxPage(dataFile, image, flipped) {
  if (typeof image !== 'string' || !/\.ktx$/i.test(image)) throw new DataError(`${path.basename(dataFile)} names no KTX page (${image})`);
  const file = path.join(path.dirname(dataFile), decodeURIComponent(image));
  const decoded = cpuDecode(file);
  return { file, page: flipped ? flipRows(decoded) : decoded };
}

function comparePngPage(log, label, page, pngFile, minPsnr, premultiplied, opaqueOnly) {
  let png;
  try {
    png = decodePng(fs.readFileSync(pngFile));
  } catch (e) {
    throw new DataError(`cannot read the fallback picture ${path.basename(pngFile)}: ${e.message}`);
  }
  if (page.width < png.width || page.height < png.height)
    log.problem(`${label}: the KTX page is ${page.width}x${page.height}, smaller than its PNG ${png.width}x${png.height}`);
  else if (page.width - png.width >= 12 || page.height - png.height >= 12)
    log.problem(`${label}: the KTX page is ${page.width}x${page.height}, more than a block larger than its PNG ${png.width}x${png.height}`);
  else {
    const psnr = pagePsnr(page, png, premultiplied, opaqueOnly);
    if (!(psnr >= minPsnr))
      log.problem(`${label}: the KTX page decoded is ${psnr.toFixed(2)} dB from its PNG (at least ${minPsnr} wanted): flipped, shifted or another picture`);
    return psnr;
  }
  return null;
}

async function engineCase(c, browser, server, log) {
  const data = readJson(c.data), fallback = readJson(c.fallback);
  const { file: ktxFile, page } = ktxPage(c.data, data.meta?.image, c.flipped);
  if (JSON.stringify(frameList(data)) !== JSON.stringify(frameList(fallback)))
    log.problem(`the frames of ${path.basename(c.data)} differ from those of ${path.basename(c.fallback)}`);
  comparePngPage(log, path.basename(ktxFile), page, path.join(path.dirname(c.fallback), decodeURIComponent(fallback.meta.image)),
    c.minPsnr ?? 24, !!c.premultiplied, NO_ALPHA.has(ktxFormat(ktxFile)));

  // What the engine must show: the decoded texels premultiplied (once, if stored so already).
  const expected = new Map();
  for (const [name, f] of frameList(data)) {
    const frame = cutFrame(page, f);
    if (!c.premultiplied)
      for (let i = 0; i < frame.rgba.length; i += 4)
        for (let k = 0; k < 3; k++) frame.rgba[i + k] = premultiply(frame.rgba[i + k], frame.rgba[i + 3]);
    expected.set(name, frame);
  }
  if (expected.size === 0) throw new DataError(`${path.basename(c.data)} has no frames`);
  const keys = frameKeys(c.engine === 'pixi' ? 'pixi' : 'phaser', data);
  const pages = layoutPages(expected);
  const even = (n) => n + (n % 2);
  const canvasWidth = even(Math.max(...pages.map((p) => p.width))), canvasHeight = even(Math.max(...pages.map((p) => p.height)));

  const tab = await browser.context.newPage();
  const pageErrors = [];
  tab.on('pageerror', (e) => pageErrors.push(e.message));
  try {
    await tab.goto(`${server.base}/e/${c.engine}/gpu.html`);
    const dataUrl = server.url(c.data);
    let loaded;
    try {
      loaded = await tab.evaluate((args) => window.vorpakGpu.load(args), {
        engine: c.engine, dataUrl, canvasWidth, canvasHeight, premultiplied: !!c.premultiplied,
        ktxUrl: new URL(data.meta.image, dataUrl).href, phaserKey: PHASER_KEYS[ktxFormat(ktxFile)],
      });
    } catch (e) {
      const text = e.message.replace(/^page\.evaluate: (Error: )?/, '').split('\n')[0];
      if (text.startsWith('START:')) throw new StartError(`${c.engine}: ${text.slice(6).trim()}`);
      log.problem(`${c.engine} could not load ${path.basename(c.data)}: ${text}`);
      for (const m of pageErrors) log.problem(`page error: ${m}`);
      return;
    }
    if (!loaded.compressed) log.problem(`${c.engine} did not upload the compressed page`);
    const byKey = new Map(loaded.frames.map((f) => [f.key, f]));
    const drawable = new Set();
    for (const [name, key] of keys) {
      const want = expected.get(name), got = byKey.get(key);
      if (!got) log.problem(`${c.engine} made no texture for frame "${name}"`);
      else if (got.w !== want.w || got.h !== want.h) log.problem(`${c.engine} sizes frame "${name}" ${got.w}x${got.h}, expected ${want.w}x${want.h}`);
      else if (got.rotated && c.engine !== 'pixi') log.problem(`frame "${name}" is turned, which Phaser cannot draw`);
      else drawable.add(name);
    }
    for (const p of pages) {
      const items = p.items.filter((it) => drawable.has(it.name));
      const base64 = await tab.evaluate((args) => window.vorpakGpu.draw(args), {
        items: items.map((it) => ({ key: keys.get(it.name), x: it.x, y: it.y })), pageWidth: p.width, pageHeight: p.height,
      });
      // libastcenc fits colour and alpha together and may leave a premultiplied texel a few
      // levels above its alpha; the block formats whose colours vorpak fits itself may not.
      const heldUnderAlpha = !!c.premultiplied && PHASER_KEYS[ktxFormat(ktxFile)] !== 'ASTC';
      compareDrawn(log, { ...p, items, heldUnderAlpha }, expected, Buffer.from(base64, 'base64'));
    }
    for (const m of pageErrors) log.problem(`page error: ${m}`);
  } finally {
    await tab.close().catch(() => {});
  }
}

// Each drawn frame within 1 level of its expected premultiplied pixels on every channel; pixels
// around the frames must stay transparent. An engine may clamp a colour above its alpha to the
// alpha; but a premultiplied BC or ETC page drawn with a colour above its alpha (more than a
// level) adds light to whatever lies behind the sprite, and fails.
function compareDrawn(log, p, expected, got) {
  let glowing = 0;
  if (p.heldUnderAlpha)
    for (let i = 0; i < got.length; i += 4) if (Math.max(got[i], got[i + 1], got[i + 2]) > got[i + 3] + 1) glowing++;
  if (glowing) log.problem(`${glowing} pixel(s) drawn with a colour above their alpha`);
  const covered = new Uint8Array(p.width * p.height);
  for (const it of p.items) {
    const want = expected.get(it.name);
    for (let y = 0; y < want.h; y++)
      for (let x = 0; x < want.w; x++) {
        const i = (y * want.w + x) * 4, j = ((it.y + y) * p.width + it.x + x) * 4;
        covered[(it.y + y) * p.width + it.x + x] = 1;
        const w = [...want.rgba.subarray(i, i + 4)], g = [...got.subarray(j, j + 4)];
        const near = (v, k) => Math.abs(v - g[k]) <= 1;
        if (!w.every(near) && !w.map((v, k) => (k < 3 ? Math.min(v, w[3]) : v)).every(near)) log.add(it.name, x, y, w, g, 'drawn');
      }
  }
  let stray = 0;
  for (let i = 0; i < covered.length; i++) if (!covered[i] && got.readUInt32LE(i * 4) !== 0) stray++;
  if (stray) log.problem(`${stray} pixel(s) outside the frames are not transparent`);
}

async function rawCase(c, browser, server, log) {
  const want = cpuDecode(c.ktx);
  const tab = await browser.context.newPage();
  try {
    await tab.goto(`${server.base}/e/raw/gpu.html`);
    let got;
    try {
      got = await tab.evaluate((url) => window.vorpakGpu.raw({ ktxUrl: url }), server.url(c.ktx));
    } catch (e) {
      const text = e.message.replace(/^page\.evaluate: (Error: )?/, '').split('\n')[0];
      if (text.startsWith('START:')) throw new StartError(text.slice(6).trim());
      log.problem(`WebGL could not take ${path.basename(c.ktx)}: ${text}`);
      return;
    }
    if (got.width !== want.width || got.height !== want.height) {
      log.problem(`WebGL decodes ${got.width}x${got.height}, the CPU ${want.width}x${want.height}`);
      return;
    }
    const rgba = Buffer.from(got.base64, 'base64');
    for (let y = 0; y < want.height; y++)
      for (let x = 0; x < want.width; x++) {
        const i = (y * want.width + x) * 4;
        if (rgba.compare(want.rgba, i, i + 4, i, i + 4) !== 0)
          log.add(path.basename(c.ktx), x, y, [...want.rgba.subarray(i, i + 4)], [...rgba.subarray(i, i + 4)], 'straight');
      }
  } finally {
    await tab.close().catch(() => {});
  }
}

async function spineCase(c, log) {
  const { TextureAtlas } = await import('@esotericsoftware/spine-core');
  const read = (file) => {
    try {
      return new TextureAtlas(fs.readFileSync(file, 'utf8'));
    } catch (e) {
      throw new DataError(`spine-core cannot read ${path.basename(file)}: ${e.message}`);
    }
  };
  const atlas = read(c.atlas), fallback = read(c.fallback);
  if (atlas.pages.length !== fallback.pages.length) log.problem(`${atlas.pages.length} pages, the PNG atlas has ${fallback.pages.length}`);
  const images = new Map();
  for (const [n, page] of atlas.pages.entries()) {
    if (page.pma !== !!c.premultiplied) log.problem(`page "${page.name}": spine-core reads pma ${page.pma}, expected ${!!c.premultiplied}`);
    const { page: decoded } = ktxPage(c.atlas, page.name, c.flipped);
    if (decoded.width !== page.width || decoded.height !== page.height)
      log.problem(`page "${page.name}": the atlas says size ${page.width},${page.height} but the KTX page is ${decoded.width}x${decoded.height}`);
    const png = fallback.pages[n] && decodePng(fs.readFileSync(path.join(path.dirname(c.fallback), fallback.pages[n].name)));
    images.set(page.name, { decoded, png });
  }
  const byName = new Map(fallback.regions.map((r) => [r.name, r]));
  if (atlas.regions.length !== fallback.regions.length) log.problem(`${atlas.regions.length} regions, the PNG atlas has ${fallback.regions.length}`);
  const meter = new PsnrMeter();
  let area = 0;
  for (const region of atlas.regions) {
    const other = byName.get(region.name);
    if (!other) {
      log.problem(`region "${region.name}" is not in the PNG atlas`);
      continue;
    }
    const pages = images.get(region.page.name);
    if (!pages?.png) continue;
    const got = drawRegion(region, pages.decoded), want = drawRegion(other, pages.png);
    if (got.width !== want.width || got.height !== want.height) {
      log.problem(`region "${region.name}" is ${got.width}x${got.height} from the KTX page, ${want.width}x${want.height} from the PNG`);
      continue;
    }
    for (let i = 0; i < got.rgba.length; i += 4)
      meter.add([...want.rgba.subarray(i, i + 4)], [...got.rgba.subarray(i, i + 4)], c.premultiplied ? 'premultiplied' : 'straight');
    area += got.width * got.height;
  }
  const psnr = meter.psnr(area);
  if (!(psnr >= (c.minPsnr ?? 24))) log.problem(`the regions drawn from the KTX pages are ${psnr.toFixed(2)} dB from the PNG ones`);
}

function parseArgs(argv) {
  if (argv.length !== 2 || argv[0] !== '--cases') throw new UsageError('usage: node gpu.mjs --cases CASES.json');
  let list;
  try {
    list = JSON.parse(fs.readFileSync(argv[1], 'utf8'));
  } catch (e) {
    throw new UsageError(`cannot read ${argv[1]}: ${e.message}`);
  }
  if (!list.decoder || !fs.existsSync(list.decoder)) throw new UsageError(`no CPU decoder at ${list.decoder}`);
  if (!Array.isArray(list.cases) || list.cases.length === 0) throw new UsageError('no cases');
  for (const c of list.cases) {
    if (!['raw', 'engine', 'spine'].includes(c.kind)) throw new UsageError(`unknown kind ${c.kind}`);
    if (c.kind === 'engine' && !['pixi', 'phaser3', 'phaser4'].includes(c.engine)) throw new UsageError(`unknown engine ${c.engine}`);
  }
  return list;
}

async function main() {
  const list = parseArgs(process.argv.slice(2));
  decoder = list.decoder;
  const server = new Server();
  await server.start();
  let browser = null, failures = 0;
  try {
    if (list.cases.some((c) => c.kind !== 'spine')) browser = await launch();
    for (const c of list.cases) {
      const label = c.label ?? `${c.kind} ${c.engine ?? ''} ${path.basename(c.ktx ?? c.data ?? c.atlas)}`;
      const log = new MismatchLog(6);
      server.missing.length = 0;
      try {
        if (c.kind === 'raw') await rawCase(c, browser, server, log);
        else if (c.kind === 'engine') await engineCase(c, browser, server, log);
        else await spineCase(c, log);
      } catch (e) {
        if (!(e instanceof DataError)) throw e;
        log.problem(e.message);
      }
      for (const m of server.missing) log.problem(`the page asked for ${m}, which is not there`);
      if (c.mustFail) {
        if (log.failed) console.log(`ok   ${label}: rejected as it must be (${log.problems[0] ?? `${log.byFrame.size} frame(s) differ`})`);
        else {
          failures++;
          console.log(`FAIL ${label}: the check passed a page it must reject`);
        }
      } else if (log.failed) {
        failures++;
        console.log(`FAIL ${label}`);
        log.print((line) => console.log('  ' + line));
      } else console.log(`ok   ${label}`);
    }
  } finally {
    server.server.close();
    if (browser) await browser.close();
  }
  console.log(`${list.cases.length - failures} passed, ${failures} failed`);
  return failures ? 1 : 0;
}

const timeout = Number(process.env.VORPAK_CHECK_TIMEOUT_MS ?? 600000);
const timer = setTimeout(() => {
  console.log(`START: the checks did not finish within ${timeout} ms`);
  process.exit(2);
}, timeout);
main().then(
  (status) => {
    clearTimeout(timer);
    fs.rmSync(scratch, { recursive: true, force: true });
    process.exit(status);
  },
  (e) => {
    clearTimeout(timer);
    fs.rmSync(scratch, { recursive: true, force: true });
    if (e instanceof UsageError) {
      console.log(e.message);
      process.exit(3);
    }
    console.log(e instanceof StartError ? `START: ${e.message}` : `ERROR: ${e.stack}`);
    process.exit(e instanceof StartError ? 2 : 1);
  },
);
