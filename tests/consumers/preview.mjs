#!/usr/bin/env node
// Opens a vorpak preview page (--preview) in headless Chromium and holds it against the JSON data
// files of the same run.
//
//   node preview.mjs --html FILE --data JSON [--data JSON ...]
//
// JSON: json-hash, json-array or json-multi files; every frame they list must have its box in the
// page, on the section showing its picture, at the pixels the file gives (w and h exchanged for a
// rotated frame), marked turned and trimmed as the file says, its name in the box's hover text; and
// the page must hold no other frames. The page is opened from file:// with every request that is
// not a file refused (it must not need the network); it must load without console errors or page
// errors, and every picture must load at the size its section states.
//
// Exit status: 0 all as said; 1 a difference (each printed); 2 the browser could not start;
// 3 bad arguments. VORPAK_CHECK_TIMEOUT_MS (default 180000) bounds the run.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, StartError } from './lib/browser.mjs';

function parseArgs(argv) {
  const args = { data: [] };
  for (let i = 0; i < argv.length; i++) {
    const m = /^--(html|data)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new Error(`unknown argument "${argv[i]}"`);
    const value = m[2] ?? argv[++i];
    if (value === undefined) throw new Error(`--${m[1]} needs a value`);
    if (m[1] === 'data') args.data.push(value);
    else args.html = value;
  }
  if (!args.html || args.data.length === 0) throw new Error('--html and at least one --data are required');
  for (const f of [args.html, ...args.data]) if (!fs.existsSync(f)) throw new Error(`no file ${f}`);
  return args;
}

// The frames a data file lists, by picture: [{image, size, frames: [{name, x, y, w, h, rotated, trimmed}]}].
function expectedPages(file) {
  const data = JSON.parse(fs.readFileSync(file, 'utf8'));
  const list = (frames) =>
    Array.isArray(frames)
      ? frames.map((f) => ({ name: f.filename, ...f }))
      : Object.entries(frames).map(([name, f]) => ({ name, ...f }));
  if (Array.isArray(data.textures))
    return data.textures.map((t) => ({ image: t.image, size: t.size, frames: list(t.frames) }));
  return [{ image: data.meta.image, size: data.meta.size, frames: list(data.frames) }];
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`preview.mjs: ${e.message}`);
    return 3;
  }
  const limit = Number(process.env.VORPAK_CHECK_TIMEOUT_MS) || 180000;
  setTimeout(() => {
    console.log(`FAIL preview: timed out after ${limit} ms`);
    process.exit(1);
  }, limit).unref();

  const problems = [];
  let browser;
  try {
    browser = await launch();
  } catch (e) {
    if (!(e instanceof StartError)) throw e;
    console.log(`CANNOT START preview: ${e.message}`);
    return 2;
  }
  try {
    const { context } = browser;
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith('file:')) return route.continue();
      problems.push(`the page asked the network for ${url}`);
      return route.abort();
    });
    const page = await context.newPage();
    page.on('console', (m) => m.type() === 'error' && problems.push(`console error: ${m.text()}`));
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => problems.push(`could not load ${r.url()}`));
    await page.goto(pathToFileURL(path.resolve(args.html)).href, { waitUntil: 'load' });

    const shown = await page.evaluate(() =>
      [...document.querySelectorAll('section.page')].map((section) => {
        const img = section.querySelector('img');
        const at = img.getBoundingClientRect();
        return {
          image: decodeURIComponent(img.getAttribute('src')),
          loaded: img.complete && img.naturalWidth > 0,
          natural: { w: img.naturalWidth, h: img.naturalHeight },
          frames: [...section.querySelectorAll('.frame')].map((f) => {
            const box = f.getBoundingClientRect();
            return { name: f.dataset.name, title: f.title, classes: [...f.classList],
              x: box.left - at.left, y: box.top - at.top, w: box.width, h: box.height };
          }),
        };
      }));

    const seenPages = new Set();
    for (const file of args.data) {
      for (const want of expectedPages(file)) {
        const where = `${path.basename(file)}, picture ${want.image}`;
        // Both sides are URLs relative to their file (JSON escapes the picture's name as one).
        const got = shown.find((p) => p.image === decodeURIComponent(want.image));
        if (!got) {
          problems.push(`${where}: no section of the page shows that picture`);
          continue;
        }
        seenPages.add(got);
        if (!got.loaded) problems.push(`${where}: the picture did not load`);
        else if (got.natural.w !== want.size.w || got.natural.h !== want.size.h)
          problems.push(`${where}: the picture is ${got.natural.w}x${got.natural.h}, the data says ${want.size.w}x${want.size.h}`);
        if (got.frames.length !== want.frames.length)
          problems.push(`${where}: the page shows ${got.frames.length} frames, the data lists ${want.frames.length}`);
        for (const f of want.frames) {
          const box = got.frames.find((b) => b.name === f.name);
          if (!box) {
            problems.push(`${where}: frame "${f.name}" has no box`);
            continue;
          }
          const w = f.rotated ? f.frame.h : f.frame.w, h = f.rotated ? f.frame.w : f.frame.h;
          const off = (a, b) => Math.abs(a - b) > 0.01;
          if (off(box.x, f.frame.x) || off(box.y, f.frame.y) || off(box.w, w) || off(box.h, h))
            problems.push(`${where}: frame "${f.name}" is drawn at ${box.x},${box.y} ${box.w}x${box.h}, ` +
              `the data says ${f.frame.x},${f.frame.y} ${w}x${h}`);
          if (box.classes.includes('turned') !== !!f.rotated)
            problems.push(`${where}: frame "${f.name}" is ${f.rotated ? '' : 'not '}rotated but marked otherwise`);
          if (box.classes.includes('trimmed') !== !!f.trimmed)
            problems.push(`${where}: frame "${f.name}" is ${f.trimmed ? '' : 'not '}trimmed but marked otherwise`);
          if (!box.title.split('\n').includes(f.name))
            problems.push(`${where}: the hover text of frame "${f.name}" does not name it`);
        }
      }
    }
    if (seenPages.size !== shown.length) problems.push(`the page shows ${shown.length} pictures, the data files ${seenPages.size}`);

    // Hovering a box names it in the bar at the top.
    const first = page.locator('.frame').first();
    if ((await first.count()) > 0) {
      await first.hover({ force: true });
      const under = await page.evaluate(() => {
        const f = document.querySelector('.frame').getBoundingClientRect();
        const top = document.elementFromPoint(f.left + f.width / 2, f.top + f.height / 2);
        return { name: top?.dataset?.name, bar: document.getElementById('hovered').textContent };
      });
      if (!under.name || !under.bar.startsWith(under.name))
        problems.push(`hovering frame "${under.name}" shows "${under.bar}" at the top`);
    }
  } catch (e) {
    problems.push(`preview check failed: ${e.message}`);
  } finally {
    await browser.close();
  }
  for (const p of problems) console.log(p);
  console.log(problems.length ? `FAIL preview: ${args.html}` : `OK preview: ${args.html}`);
  return problems.length ? 1 : 0;
}

process.exitCode = await main();
