// Expected pixels, the layout used to draw frames side by side, and the pixel comparison.
//
// Two comparison modes:
//  - 'straight': what a reader cut out of the atlas itself (spine). Exact RGBA where the expected
//    alpha is above 0; where it is 0 only the alpha must be 0 (a transparent pixel's colour is
//    invisible to every consumer, and trimming or padding may store it as black).
//  - 'premultiplied': what a WebGL engine left in its drawing buffer. Browsers and both engines keep
//    textures premultiplied in 8 bits, so a colour c under alpha a is stored as about c * a / 255 and
//    its original value is gone for small a. The expected colour is therefore premultiplied the same
//    way and compared within 1 (the upload may round or truncate); alpha must be exact. Where the
//    expected alpha is 255 the colour must be exact, where it is 0 all four channels must be 0.
import fs from 'node:fs';

export class UsageError extends Error {}

// Reads EXPECTED.json: {"frames": {"<name>": {"w": W, "h": H, "rgba": "<base64>"}}}.
// Returns a Map name -> {w, h, rgba: Buffer}.
export function loadExpected(path) {
  let json;
  try {
    json = JSON.parse(fs.readFileSync(path, 'utf8'));
  } catch (e) {
    throw new UsageError(`cannot read expected pixels ${path}: ${e.message}`);
  }
  if (!json || typeof json.frames !== 'object' || Array.isArray(json.frames))
    throw new UsageError(`${path}: no "frames" object`);
  const frames = new Map();
  for (const [name, f] of Object.entries(json.frames)) {
    const rgba = Buffer.from(String(f.rgba ?? ''), 'base64');
    if (!(Number.isInteger(f.w) && f.w > 0 && Number.isInteger(f.h) && f.h > 0))
      throw new UsageError(`${path}: frame "${name}" needs positive integer w and h`);
    if (rgba.length !== f.w * f.h * 4)
      throw new UsageError(`${path}: frame "${name}" has ${rgba.length} bytes of rgba, not ${f.w * f.h * 4}`);
    frames.set(name, { w: f.w, h: f.h, rgba });
  }
  if (frames.size === 0) throw new UsageError(`${path}: no frames`);
  return frames;
}

// Places frames on pages of at most maxSide pixels (a larger frame gets a page of its own), in
// rows, with `gap` empty pixels around every frame so that drawing too much shows as stray pixels.
// Returns [{width, height, items: [{name, x, y, w, h}]}].
export function layoutPages(expected, maxSide = 2048, gap = 2) {
  const pages = [];
  let page = null, x = 0, y = 0, rowHeight = 0;
  const newPage = () => {
    page = { width: 0, height: 0, items: [] };
    pages.push(page);
    x = gap, y = gap, rowHeight = 0;
  };
  for (const [name, { w, h }] of expected) {
    if (!page) newPage();
    if (x + w + gap > maxSide && page.items.length > 0) x = gap, y += rowHeight + gap, rowHeight = 0;
    if (y + h + gap > maxSide && page.items.length > 0) newPage();
    page.items.push({ name, x, y, w, h });
    x += w + gap;
    rowHeight = Math.max(rowHeight, h);
    page.width = Math.max(page.width, x);
    page.height = Math.max(page.height, y + h + gap);
  }
  return pages;
}

// c * a / 255 to the nearest integer; never halfway, so equal to vorpak's (c * a + 127) / 255.
export const premultiply = (c, a) => Math.round((c * a) / 255);

// Whether the drawn pixel `got` (4 numbers) shows the expected straight-alpha pixel `want`.
export function pixelMatches(want, got, mode) {
  const a = want[3];
  if (a === 0) return mode === 'straight' ? got[3] === 0 : got[0] === 0 && got[1] === 0 && got[2] === 0 && got[3] === 0;
  if (got[3] !== a) return false;
  for (let k = 0; k < 3; k++) {
    if (mode === 'straight' || a === 255) {
      if (got[k] !== want[k]) return false;
    } else if (Math.abs(got[k] - premultiply(want[k], a)) > 1) {
      return false;
    }
  }
  return true;
}

// Collects mismatches, at most `limit` printed per frame, and counts all of them.
export class MismatchLog {
  constructor(limit = 12) {
    this.limit = limit;
    this.byFrame = new Map();
    this.problems = [];
  }
  problem(text) {
    this.problems.push(text);
  }
  add(frame, x, y, want, got, mode) {
    let entry = this.byFrame.get(frame);
    if (!entry) this.byFrame.set(frame, (entry = { count: 0, lines: [] }));
    entry.count++;
    if (entry.lines.length < this.limit) {
      const shown = mode === 'premultiplied' && want[3] !== 255 && want[3] !== 0
        ? [premultiply(want[0], want[3]), premultiply(want[1], want[3]), premultiply(want[2], want[3]), want[3]]
        : want;
      const label = mode === 'premultiplied' ? 'premultiplied ' : '';
      entry.lines.push(`  pixel (${x},${y}): expected ${label}rgba(${shown.join(',')}) got ${label}rgba(${got.join(',')})`);
    }
  }
  get failed() {
    return this.problems.length > 0 || this.byFrame.size > 0;
  }
  print(out = console.log) {
    for (const p of this.problems) out(`PROBLEM: ${p}`);
    for (const [frame, { count, lines }] of this.byFrame) {
      out(`MISMATCH frame "${frame}": ${count} pixel(s) differ`);
      for (const line of lines) out(line);
      if (count > lines.length) out(`  ... and ${count - lines.length} more`);
    }
  }
}

// Lossy pictures are not compared pixel by pixel. Instead the squared error of every pixel
// compared, over premultiplied RGBA (the expected colour premultiplied unrounded, c * a / 255; a
// drawn straight colour premultiplied the same way, a drawn premultiplied one taken as it is),
// is summed, and psnr(pixels) spreads it over the pages' area the way vorpak measures its own
// pictures: pixels nobody compared count as exact.
export class PsnrMeter {
  constructor() {
    this.squared = 0;
  }
  add(want, got, mode) {
    for (let k = 0; k < 3; k++) {
      const g = mode === 'straight' ? (got[k] * got[3]) / 255 : got[k];
      this.squared += ((want[k] * want[3]) / 255 - g) ** 2;
    }
    this.squared += (want[3] - got[3]) ** 2;
  }
  psnr(pixels) {
    return this.squared === 0 ? Infinity : 10 * Math.log10((255 * 255 * 4 * pixels) / this.squared);
  }
}

// Compares one drawn frame (w x h straight or premultiplied RGBA) with its expected pixels; with
// a PsnrMeter, adds every pixel to it instead.
export function compareFrame(log, name, want, got, mode, meter = null) {
  for (let y = 0; y < want.h; y++) {
    for (let x = 0; x < want.w; x++) {
      const i = (y * want.w + x) * 4;
      const w = [want.rgba[i], want.rgba[i + 1], want.rgba[i + 2], want.rgba[i + 3]];
      const g = [got[i], got[i + 1], got[i + 2], got[i + 3]];
      if (meter) meter.add(w, g, mode);
      else if (!pixelMatches(w, g, mode)) log.add(name, x, y, w, g, mode);
    }
  }
}

// Compares a whole drawn page with the frames laid out on it; pixels outside every frame must be
// fully transparent. Frame pixel positions are reported relative to the frame. With a PsnrMeter,
// adds the frames' pixels to it instead (and still requires the rest to be transparent).
export function comparePage(log, page, expected, got, mode, meter = null) {
  const owner = new Int32Array(page.width * page.height).fill(-1);
  page.items.forEach((item, k) => {
    for (let y = 0; y < item.h; y++) owner.fill(k, (item.y + y) * page.width + item.x, (item.y + y) * page.width + item.x + item.w);
  });
  const clear = [0, 0, 0, 0];
  for (let y = 0; y < page.height; y++) {
    for (let x = 0; x < page.width; x++) {
      const p = y * page.width + x;
      const g = [got[p * 4], got[p * 4 + 1], got[p * 4 + 2], got[p * 4 + 3]];
      const k = owner[p];
      if (k < 0) {
        if (!pixelMatches(clear, g, mode)) log.add('(outside every frame)', x, y, clear, g, mode);
        continue;
      }
      const item = page.items[k];
      const want = expected.get(item.name);
      const i = ((y - item.y) * item.w + (x - item.x)) * 4;
      const w = [want.rgba[i], want.rgba[i + 1], want.rgba[i + 2], want.rgba[i + 3]];
      if (meter) meter.add(w, g, mode);
      else if (!pixelMatches(w, g, mode)) log.add(item.name, x - item.x, y - item.y, w, g, mode);
    }
  }
}
