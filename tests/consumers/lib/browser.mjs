// The browser consumers (PixiJS, Phaser): a localhost HTTP server for the data file's directory,
// Debian's Chromium driven by playwright-core, and the page side in harness/.
//
// The server answers only on 127.0.0.1 and only these paths: /index.html and /harness.js (harness/),
// /lib/engine.js (the engine's browser build from node_modules) and /data/<file> for files directly
// in the data directory. The browser runs headless with a fresh profile directory that is removed
// afterwards; it is never downloaded (VORPAK_CHROMIUM names another executable).
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { comparePage, layoutPages } from './pixels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..');
const ENGINE_BUILDS = {
  pixi: path.join(root, 'node_modules', 'pixi.js', 'dist', 'pixi.min.js'),
  phaser: path.join(root, 'node_modules', 'phaser', 'dist', 'phaser.min.js'),
  'phaser-xml': path.join(root, 'node_modules', 'phaser', 'dist', 'phaser.min.js'),
  // The mesh module imports PixiJS's ES build itself (index.html's import map).
  'pixi-mesh': path.join(root, 'harness', 'none.js'),
  // The browser itself is the consumer of a stylesheet.
  css: path.join(root, 'harness', 'none.js'),
};
const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json', '.png': 'image/png',
  '.xml': 'application/xml', '.css': 'text/css', '.webp': 'image/webp',
};

// The browser or the engine in it could not start: the check cannot say anything about the data.
export class StartError extends Error {}

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  // WebGL then runs on SwiftShader; newer Chromium builds refuse that fallback without this flag.
  '--enable-unsafe-swiftshader',
];

// routes: the harness files by path, when a check brings its own page (normalmaps.mjs).
export function startServer(engine, dataDir, missing, routes = {
  '/index.html': path.join(root, 'harness', 'index.html'),
  '/harness.js': path.join(root, 'harness', 'harness.js'),
  '/lib/engine.js': ENGINE_BUILDS[engine],
  '/lib/pixi.mjs': path.join(root, 'node_modules', 'pixi.js', 'dist', 'pixi.min.mjs'),
  '/examples/pixi_meshes.mjs': path.join(root, '..', '..', 'examples', 'pixi_meshes.mjs'),
}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = routes[url.pathname];
    if (!file && url.pathname.startsWith('/data/')) {
      const name = decodeURIComponent(url.pathname.slice('/data/'.length));
      if (name && !name.includes('/') && name !== '..' && name !== '.') file = path.join(dataDir, name);
    }
    fs.readFile(file ?? '', (err, body) => {
      if (err || !file) {
        if (url.pathname !== '/favicon.ico') missing.push(url.pathname);
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// The browser a check runs in. When VORPAK_BROWSER_ENDPOINT names the file browser_server.mjs
// wrote (CTest starts one server for the whole run, see README.md) and that server runs the same
// executable, the check gets a fresh context in it: starting Chromium costs far more than a check.
// Otherwise it starts its own with a fresh profile. close() gives back what it took.
export async function launch() {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (e) {
    throw new StartError(`playwright-core is not installed (run scripts/setup_consumers.sh): ${e.message}`);
  }
  const executablePath = process.env.VORPAK_CHROMIUM || '/usr/bin/chromium';
  if (!fs.existsSync(executablePath))
    throw new StartError(`no browser at ${executablePath} (run scripts/setup_consumers.sh)`);
  const shared = sharedEndpoint();
  if (shared && shared.executablePath === executablePath) {
    try {
      const browser = await chromium.connect(shared.wsEndpoint, { timeout: 60000 });
      const context = await browser.newContext();
      return { context, close: () => browser.close().catch(() => {}) };
    } catch (e) {
      throw new StartError(`cannot reach the shared browser (${shared.wsEndpoint}, see ${shared.log}): ${e.message.split('\n')[0]}`);
    }
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorpak-chromium-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath, headless: true, args: CHROMIUM_ARGS, timeout: 60000,
    });
    const close = async () => {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    };
    return { context, close };
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw new StartError(`cannot start ${executablePath}: ${e.message.split('\n')[0]}`);
  }
}

// The running shared browser, or null when there is none to use.
function sharedEndpoint() {
  const file = process.env.VORPAK_BROWSER_ENDPOINT;
  if (!file || !fs.existsSync(file)) return null;
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;  // being written: the server renames it into place, so this is a stale name
  }
}

// The frame names in the data file, and the key the engine files each under. PixiJS 8 keys frames
// of a json-array file by their position ("0", "1", ...) and ignores "filename"; Phaser uses the
// filename. Both use the key of a json-hash file.
export function frameKeys(engine, data) {
  const keys = new Map();
  if (Array.isArray(data.frames)) {
    // The mesh module keys frames by name in both.
    data.frames.forEach((f, i) => keys.set(String(f?.filename), engine === 'pixi' ? String(i) : String(f?.filename)));
  } else if (data.frames && typeof data.frames === 'object') {
    for (const name of Object.keys(data.frames)) keys.set(name, name);
  }
  return keys;
}

// Loads dataPath in the engine, draws every expected frame and compares; findings go to log.
// onStage(text) is told what is happening, for a timeout message.
// premultiplied: the picture's colours are premultiplied; the engine is told so when it loads it.
// meter: a PsnrMeter for a lossy picture (pixels.mjs). Returns the page's area in pixels.
export async function checkInBrowser(engine, dataPath, expected, log, onStage = () => {}, { premultiplied = false, meter = null } = {}) {
  if (engine === 'css') return checkCss(dataPath, expected, log, onStage);
  // The XML atlas is read by the browser's XML parser, as Phaser's loader reads it; its frame names
  // are known once Phaser has made them.
  const xml = engine === 'phaser-xml';
  const data = xml ? null : JSON.parse(fs.readFileSync(dataPath, 'utf8'));
  const pagePixels = (data?.meta?.size?.w ?? 0) * (data?.meta?.size?.h ?? 0);
  const image = xml ? '' : data?.meta?.image;
  if (!xml && (typeof image !== 'string' || image === '')) log.problem('meta.image names no picture');
  let keys = xml ? new Map() : frameKeys(engine, data);
  const compareNames = () => {
    for (const name of keys.keys()) if (!expected.has(name)) log.problem(`frame "${name}" is not among the expected frames`);
    for (const name of expected.keys()) if (!keys.has(name)) log.problem(`frame "${name}" is missing from ${path.basename(dataPath)}`);
  };
  if (!xml && Array.isArray(data.frames) && keys.size !== data.frames.length) log.problem('two frames share a filename');
  if (!xml) compareNames();

  const pages = layoutPages(expected);
  // Even sides: Phaser 3.90 draws half a pixel off (blending edge rows) on an odd-sized canvas.
  const even = (n) => n + (n % 2);
  const canvasWidth = even(Math.max(...pages.map((p) => p.width)));
  const canvasHeight = even(Math.max(...pages.map((p) => p.height)));
  const missing = [];
  onStage('starting the HTTP server');
  const server = await startServer(engine, path.dirname(dataPath), missing);
  const base = `http://127.0.0.1:${server.address().port}`;
  let browser = null;
  try {
    onStage('starting Chromium');
    browser = await launch();
    const page = await browser.context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    onStage('opening the harness page');
    await page.goto(`${base}/index.html`);
    onStage(`loading ${path.basename(dataPath)} in ${engine}`);
    let frames;
    try {
      frames = await page.evaluate((args) => window.vorpakHarness.load(args), {
        engine, canvasWidth, canvasHeight, premultiplied,
        dataUrl: `${base}/data/${encodeURIComponent(path.basename(dataPath))}`,
        // meta.image is a URL relative to the data file, as the engines resolve it.
        imageUrl: new URL(image ?? '', `${base}/data/${encodeURIComponent(path.basename(dataPath))}`).href,
      });
    } catch (e) {
      const text = e.message.replace(/^page\.evaluate: (Error: )?/, '').split('\n')[0];
      if (text.startsWith('START:')) throw new StartError(text.slice(6).trim());
      log.problem(`${engine} could not load ${path.basename(dataPath)}: ${text}`);
      for (const m of missing) log.problem(`the engine asked for ${m}, which is not there`);
      for (const m of pageErrors) log.problem(`page error: ${m}`);
      return pagePixels;
    }
    for (const m of missing) log.problem(`the engine asked for ${m}, which is not there`);
    if (xml) {
      keys = new Map(frames.map((f) => [f.key, f.key]));
      compareNames();
    }
    const byKey = new Map(frames.map((f) => [f.key, f]));
    const drawable = new Set();
    for (const [name, key] of keys) {
      const want = expected.get(name), got = byKey.get(key);
      if (!want) continue;
      if (!got) {
        log.problem(`${engine} made no texture for frame "${name}"`);
        continue;
      }
      if (got.w !== want.w || got.h !== want.h)
        log.problem(`${engine} sizes frame "${name}" ${got.w}x${got.h}, expected ${want.w}x${want.h}`);
      if (engine === 'pixi-mesh' && got.triangles > 0 && !got.meshed)
        log.problem(`examples/pixi_meshes.mjs made no mesh for frame "${name}", which has triangles`);
      if (got.rotated && engine !== 'pixi')
        log.problem(`frame "${name}" is rotated; Phaser 3 cuts rotated frames unturned and draws them wrongly`);
      drawable.add(name);
    }
    for (const [n, p] of pages.entries()) {
      onStage(`drawing page ${n + 1} of ${pages.length}`);
      const items = p.items.filter((it) => drawable.has(it.name)).map((it) => ({ key: keys.get(it.name), x: it.x, y: it.y }));
      const base64 = await page.evaluate((args) => window.vorpakHarness.draw(args), {
        items, pageWidth: p.width, pageHeight: p.height,
      });
      // Frames the engine could not make are already reported; compare only what was drawn.
      const shown = { ...p, items: p.items.filter((it) => drawable.has(it.name)) };
      comparePage(log, shown, expected, Buffer.from(base64, 'base64'), 'premultiplied', meter);
    }
    for (const m of pageErrors) log.problem(`page error: ${m}`);
    return pagePixels;
  } finally {
    server.close();
    if (browser) {
      await browser.close();
    }
  }
}

// Decodes a screenshot's PNG into {width, height, rgba}.
async function screenshot(page, width, height) {
  const { decodePng } = await import('./png.mjs');
  return decodePng(await page.screenshot({ clip: { x: 0, y: 0, width, height }, type: 'png' }));
}

// The stylesheet in Chromium: every expected frame name is a class, given to an element placed
// as layoutPages says. Each page is photographed over black and over white: over black a pixel
// shows its premultiplied colour, and white minus black is 255 - alpha, so both together give
// what a WebGL engine would leave in its buffer, compared the same way. Each element must be
// exactly as large as its original image.
async function checkCss(dataPath, expected, log, onStage) {
  const pages = layoutPages(expected);
  const missing = [];
  onStage('starting the HTTP server');
  const server = await startServer('css', path.dirname(dataPath), missing);
  const base = `http://127.0.0.1:${server.address().port}`;
  let browser = null;
  try {
    onStage('starting Chromium');
    browser = await launch();
    const width = Math.max(...pages.map((p) => p.width)), height = Math.max(...pages.map((p) => p.height));
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: Math.max(width, 16), height: Math.max(height, 16) });
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    onStage('opening the harness page');
    await page.goto(`${base}/index.html`);
    onStage(`loading ${path.basename(dataPath)}`);
    try {
      await page.evaluate((url) => window.vorpakHarness.load({ engine: 'css', dataUrl: url }),
        `${base}/data/${encodeURIComponent(path.basename(dataPath))}`);
    } catch (e) {
      log.problem(`Chromium could not load ${path.basename(dataPath)}: ${e.message.split('\n')[0]}`);
      return;
    }
    for (const [n, p] of pages.entries()) {
      onStage(`drawing page ${n + 1} of ${pages.length}`);
      const sizes = await page.evaluate((items) => window.vorpakHarness.draw({ items }), p.items);
      for (const [k, item] of p.items.entries())
        if (sizes[k].w !== item.w || sizes[k].h !== item.h)
          log.problem(`class "${item.name}" makes an element of ${sizes[k].w}x${sizes[k].h}, expected ${item.w}x${item.h}`);
      for (const url of await page.evaluate(() => window.vorpakHarness.brokenImages()))
        log.problem(`the stylesheet names ${url}, which does not load`);
      await page.evaluate(() => window.vorpakHarness.background('#000'));
      const black = await screenshot(page, p.width, p.height);
      await page.evaluate(() => window.vorpakHarness.background('#fff'));
      const white = await screenshot(page, p.width, p.height);
      const got = Buffer.alloc(p.width * p.height * 4);
      let torn = 0;
      for (let i = 0; i < p.width * p.height; i++) {
        const alpha = [0, 1, 2].map((c) => 255 - (white.rgba[i * 4 + c] - black.rgba[i * 4 + c]));
        if (alpha[0] !== alpha[1] || alpha[1] !== alpha[2]) torn++;
        got[i * 4] = black.rgba[i * 4], got[i * 4 + 1] = black.rgba[i * 4 + 1], got[i * 4 + 2] = black.rgba[i * 4 + 2];
        got[i * 4 + 3] = Math.max(0, Math.min(255, alpha[0]));
      }
      if (torn) log.problem(`page ${n + 1}: ${torn} pixel(s) show different alphas in their colour channels`);
      comparePage(log, p, expected, got, 'premultiplied');
    }
    for (const m of missing) log.problem(`the page asked for ${m}, which is not there`);
    for (const m of pageErrors) log.problem(`page error: ${m}`);
  } finally {
    server.close();
    if (browser) {
      await browser.close();
    }
  }
}
