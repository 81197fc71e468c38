#!/usr/bin/env node
// Writes the seam check's sprites: a dozen small anti-aliased shapes in saturated colours, the kind
// of art whose edges show dark fringes and bits of neighbours when an atlas is drawn scaled.
//
//   node seam_sprites.mjs DIR      writes DIR/<name>.png (DIR must exist)
//
// Every side is a multiple of 8, so each sprite is a whole number of pixels at the scales the check
// draws (down to 1/8). Coverage is sampled 8 x 8 per pixel; a pixel's alpha is its coverage and its
// colour the shape's colour at the pixel centre. Most shapes stay inside their image with a clear
// margin; `bar` and `tile` reach the image's edges (opaque to the border, the case extrusion is for).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePng } from './lib/png.mjs';

const disc = (cx, cy, r) => (x, y) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
const ring = (cx, cy, r0, r1) => (x, y) => {
  const d = (x - cx) ** 2 + (y - cy) ** 2;
  return d <= r1 * r1 && d >= r0 * r0;
};
const roundRect = (x0, y0, x1, y1, r) => (x, y) => {
  const dx = Math.max(x0 + r - x, 0, x - (x1 - r)), dy = Math.max(y0 + r - y, 0, y - (y1 - r));
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && dx * dx + dy * dy <= r * r;
};
const polygon = (pts) => (x, y) => {
  let inside = false;
  for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
    const [xi, yi] = pts[i], [xj, yj] = pts[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
};
const star = (cx, cy, r0, r1, n) =>
  polygon(Array.from({ length: 2 * n }, (_, i) => {
    const a = (Math.PI * i) / n - Math.PI / 2, r = i % 2 ? r0 : r1;
    return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  }));
const stroke = (ax, ay, bx, by, half) => (x, y) => {
  const vx = bx - ax, vy = by - ay, t = Math.max(0, Math.min(1, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)));
  return (x - ax - t * vx) ** 2 + (y - ay - t * vy) ** 2 <= half * half;
};
const any = (...shapes) => (x, y) => shapes.some((s) => s(x, y));
const flat = (rgb) => () => rgb;
const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * Math.max(0, Math.min(1, t))));

// name, width, height, inside(x, y), colour(x, y), optional alpha factor(x, y)
export const SEAM_SPRITES = [
  ['disc', 24, 24, disc(12, 12, 10), flat([230, 30, 40])],
  ['ring', 32, 32, ring(16, 16, 8, 13.5), flat([40, 200, 60])],
  ['pill', 40, 24, roundRect(2.5, 3.5, 37.5, 20.5, 8), flat([30, 80, 240])],
  ['slash', 32, 16, stroke(3, 13, 29, 3, 2.2), flat([250, 220, 20])],
  ['arrow', 24, 32, polygon([[12, 2.5], [21.5, 14], [15, 14], [15, 29.5], [9, 29.5], [9, 14], [2.5, 14]]), flat([220, 40, 220])],
  ['glow', 32, 32, disc(16, 16, 14.5), flat([30, 230, 230]), (x, y) => Math.max(0, 1 - Math.hypot(x - 16, y - 16) / 14.5)],
  ['sunset', 24, 24, disc(12, 12, 10.5), (x) => mix([255, 60, 0], [40, 0, 255], (x - 2) / 20)],
  ['star', 32, 32, star(16, 16.5, 6.5, 14.5, 5), flat([255, 150, 20])],
  ['bar', 48, 8, (x, y) => y >= 1.3 && y <= 6.7, (x) => mix([20, 200, 40], [140, 20, 200], x / 48)],
  ['tile', 16, 16, roundRect(0, 0, 16, 16, 3), (x, y) => ((Math.floor(x / 4) + Math.floor(y / 4)) % 2 ? [200, 60, 20] : [60, 40, 160])],
  ['dots', 40, 16, any(disc(7, 8, 4.5), disc(20, 8, 4.5), disc(33, 8, 4.5)), flat([250, 250, 250])],
  ['hoop', 16, 16, ring(8, 8, 5.2, 6.4), flat([120, 255, 40])],
];

export function renderSprite([, w, h, inside, colour, fade]) {
  const rgba = Buffer.alloc(w * h * 4);
  const n = 8;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      let hits = 0;
      for (let sy = 0; sy < n; sy++)
        for (let sx = 0; sx < n; sx++) hits += inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n) ? 1 : 0;
      const cx = x + 0.5, cy = y + 0.5;
      const alpha = Math.round((255 * hits * (fade ? fade(cx, cy) : 1)) / (n * n));
      const at = 4 * (y * w + x);
      if (alpha > 0) rgba.set([...colour(cx, cy), alpha], at);
    }
  return { width: w, height: h, rgba };
}

export function writeSeamSprites(dir) {
  const names = [];
  for (const sprite of SEAM_SPRITES) {
    const { width, height, rgba } = renderSprite(sprite);
    fs.writeFileSync(path.join(dir, `${sprite[0]}.png`), encodePng(width, height, rgba));
    names.push(`${sprite[0]}.png`);
  }
  return names;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir || !fs.existsSync(dir)) {
    console.error('usage: node seam_sprites.mjs DIR (an existing directory)');
    process.exit(3);
  }
  writeSeamSprites(dir);
}
