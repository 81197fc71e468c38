// The spine consumer: spine-core's own TextureAtlas parser and RegionAttachment geometry, in node.
//
// Each region is drawn the way a spine runtime draws a region attachment sized to the original
// image: RegionAttachment.updateRegion() gives the quad's corners (placed with offset/orig, y up)
// and the texture coordinates of each corner (which undo rotate: true). Every pixel centre of the
// original image inside the quad takes the atlas texel under its interpolated texture coordinate
// (nearest); the rest stays transparent. So rotation direction, offsets and sizes all come from
// spine-core, not from this file.
import fs from 'node:fs';
import path from 'node:path';
import { TextureAtlas, RegionAttachment } from '@esotericsoftware/spine-core';
import { decodePng } from './png.mjs';
import { compareFrame, premultiply } from './pixels.mjs';

// The expected frame as an atlas stores it premultiplied: (c * a + 127) / 255, alpha unchanged.
function premultipliedFrame(frame) {
  const rgba = Buffer.from(frame.rgba);
  for (let i = 0; i < rgba.length; i += 4) for (let k = 0; k < 3; k++) rgba[i + k] = premultiply(rgba[i + k], rgba[i + 3]);
  return { ...frame, rgba };
}

// Returns {width, height, rgba} for one region, drawn from the decoded page image.
export function drawRegion(region, image) {
  const W = region.originalWidth, H = region.originalHeight;
  const attachment = new RegionAttachment(region.name, region.name);
  attachment.region = region;
  attachment.width = W;
  attachment.height = H;
  attachment.updateRegion();
  const o = attachment.offset, uv = attachment.uvs;
  // Corners in updateRegion's order: bottom-left, top-left, top-right, bottom-right.
  const x0 = o[0], y0 = o[1], x1 = o[4], y1 = o[5];
  const rgba = Buffer.alloc(W * H * 4);
  for (let py = 0; py < H; py++) {
    for (let px = 0; px < W; px++) {
      const cx = px + 0.5 - W / 2, cy = H / 2 - (py + 0.5);
      const s = (cx - x0) / (x1 - x0), t = (cy - y0) / (y1 - y0);
      if (!(s > 0 && s < 1 && t > 0 && t < 1)) continue;
      const u = (1 - s) * (1 - t) * uv[0] + (1 - s) * t * uv[2] + s * t * uv[4] + s * (1 - t) * uv[6];
      const v = (1 - s) * (1 - t) * uv[1] + (1 - s) * t * uv[3] + s * t * uv[5] + s * (1 - t) * uv[7];
      const tx = Math.floor(u * image.width), ty = Math.floor(v * image.height);
      if (tx < 0 || ty < 0 || tx >= image.width || ty >= image.height) {
        throw new Error(`region "${region.name}" reads texel (${tx},${ty}) outside the ${image.width}x${image.height} page`);
      }
      image.rgba.copy(rgba, (py * W + px) * 4, (ty * image.width + tx) * 4, (ty * image.width + tx) * 4 + 4);
    }
  }
  return { width: W, height: H, rgba };
}

// Checks every region of the atlas file against the expected frames; findings go to log.
// premultiplied: the page must say `pma: true` and its texels hold the expected colours
// premultiplied by alpha; otherwise it must not say so. meter: a PsnrMeter for a lossy picture
// (pixels.mjs). Returns the pages' area in pixels.
export function checkSpine(atlasPath, expected, log, { premultiplied = false, meter = null } = {}) {
  const atlas = new TextureAtlas(fs.readFileSync(atlasPath, 'utf8'));
  if (atlas.pages.length === 0) log.problem(`spine-core found no page in ${atlasPath}`);
  for (const page of atlas.pages)
    if (page.pma !== premultiplied) log.problem(`page "${page.name}": spine-core reads pma ${page.pma}, expected ${premultiplied}`);
  const images = new Map();
  for (const page of atlas.pages) {
    const file = path.join(path.dirname(atlasPath), page.name);
    let image;
    try {
      image = decodePng(fs.readFileSync(file));
    } catch (e) {
      log.problem(`page "${page.name}": ${e.message}`);
      continue;
    }
    // spine-core turns xy/size into texture coordinates with the page size from the file.
    if (page.width !== image.width || page.height !== image.height)
      log.problem(`page "${page.name}": the atlas says size ${page.width},${page.height} but the PNG is ${image.width}x${image.height}`);
    else images.set(page, image);
  }
  const seen = new Set();
  for (const region of atlas.regions) {
    const name = region.name;
    if (seen.has(name)) log.problem(`region "${name}" appears more than once`);
    seen.add(name);
    const want = expected.get(name);
    if (!want) {
      log.problem(`region "${name}" is not among the expected frames`);
      continue;
    }
    if (region.degrees !== 0 && region.degrees !== 90) {
      log.problem(`region "${name}": rotate ${region.degrees} is not drawn by region attachments (only 0 and 90)`);
      continue;
    }
    if (region.originalWidth !== want.w || region.originalHeight !== want.h) {
      log.problem(`region "${name}": original size ${region.originalWidth}x${region.originalHeight}, expected ${want.w}x${want.h}`);
      continue;
    }
    const image = images.get(region.page);
    if (!image) continue;
    let drawn;
    try {
      drawn = drawRegion(region, image);
    } catch (e) {
      log.problem(e.message);
      continue;
    }
    compareFrame(log, name, premultiplied ? premultipliedFrame(want) : want, drawn.rgba, 'straight', meter);
  }
  for (const name of expected.keys()) if (!seen.has(name)) log.problem(`frame "${name}" is missing from the atlas`);
  return atlas.pages.reduce((sum, page) => sum + page.width * page.height, 0);
}
