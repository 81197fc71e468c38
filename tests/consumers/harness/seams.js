// Runs in the browser page for seams.mjs. window.seamCheck.run(args) draws every sprite twice with
// PixiJS, once from the atlas and once from a texture holding that sprite alone, at each scale, and
// compares the two drawings in the WebGL drawing buffer (premultiplied RGBA).
//
// args: { atlas: {width, height, rgba (base64, the PNG's bytes as stored)}, alphaMode (PixiJS's
//   texture alphaMode for the atlas), data (the json-hash/array object), sprites: [{name, key,
//   ref: {width, height, rgba (base64, premultiplied)}, frame (the frame entry for the reference,
//   in its own texture)}], scales, mipmaps, threshold, places (how many pixels to list a sprite) }.
// Returns per scale: {scale, over, sprites: [{name, over, edge, worst, at}]}.
// Errors whose message starts with "START:" mean PixiJS or WebGL could not start.
(function () {
  'use strict';
  const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  let app = null;

  async function start() {
    if (app) return app;
    app = new PIXI.Application();
    try {
      await app.init({
        width: 64, height: 64, preference: 'webgl', backgroundAlpha: 0, antialias: false, resolution: 1,
        autoDensity: false, preserveDrawingBuffer: true, autoStart: false,
      });
    } catch (e) {
      throw new Error('START: PixiJS could not create a renderer: ' + e.message);
    }
    if (!app.renderer.gl) throw new Error('START: PixiJS did not get a WebGL context');
    document.body.appendChild(app.canvas);
    return app;
  }

  function source(picture, alphaMode, mipmaps) {
    return new PIXI.BufferImageSource({
      resource: bytes(picture.rgba), width: picture.width, height: picture.height, alphaMode,
      scaleMode: 'linear', autoGenerateMipmaps: mipmaps, addressMode: 'clamp-to-edge',
    });
  }

  async function sheet(src, frames) {
    const s = new PIXI.Spritesheet(new PIXI.Texture({ source: src }), { frames, meta: { scale: '1' } });
    await s.parse();
    return s;
  }

  function readAll(gl, width, height) {
    const raw = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, raw);
    return raw;  // rows bottom first
  }

  window.seamCheck = {
    async run({ atlas, alphaMode, data, sprites, scales, mipmaps, threshold, places }) {
      const a = await start();
      const gl = a.renderer.gl;
      const atlasSheet = await sheet(source(atlas, alphaMode, mipmaps), data.frames);
      const alone = [];
      for (const s of sprites) {
        const own = await sheet(source(s.ref, 'premultiplied-alpha', mipmaps), { [s.name]: s.frame });
        alone.push(own.textures[s.name]);
      }
      const results = [];
      for (const scale of scales) {
        // One row per sprite: the atlas's drawing on the left, the lone texture's on the right.
        const gap = 4;
        const cells = sprites.map((s) => ({ w: Math.round(s.w * scale), h: Math.round(s.h * scale) }));
        const column = Math.max(...cells.map((c) => c.w)) + 2 * gap;
        const width = 2 * column + gap, height = cells.reduce((t, c) => t + c.h + 2 * gap, 0);
        a.renderer.resize(width, height);
        for (const child of a.stage.removeChildren()) child.destroy();
        let y = gap;
        const rows = [];
        sprites.forEach((s, i) => {
          const fromAtlas = new PIXI.Sprite(atlasSheet.textures[s.key]);
          const fromAlone = new PIXI.Sprite(alone[i]);
          for (const [sprite, x] of [[fromAtlas, gap], [fromAlone, gap + column]]) {
            sprite.anchor.set(0, 0);
            sprite.scale.set(scale);
            sprite.position.set(x, y);
            a.stage.addChild(sprite);
          }
          rows.push({ y, ...cells[i] });
          y += cells[i].h + 2 * gap;
        });
        a.render();
        const px = readAll(gl, width, height);
        const at = (x, yy) => 4 * ((height - 1 - yy) * width + x);
        const found = { scale, over: 0, sprites: [] };
        sprites.forEach((s, i) => {
          const r = rows[i];
          let over = 0, edge = 0, worst = 0;
          const list = [];
          // One pixel of margin all round: a drawing that leaks out of its rectangle counts too.
          for (let yy = -1; yy <= r.h; yy++)
            for (let xx = -1; xx <= r.w; xx++) {
              const p = at(gap + xx, r.y + yy), q = at(gap + column + xx, r.y + yy);
              let d = 0;
              for (let c = 0; c < 4; c++) d = Math.max(d, Math.abs(px[p + c] - px[q + c]));
              if (d <= threshold) continue;
              over++;
              if (xx <= 1 || yy <= 1 || xx >= r.w - 2 || yy >= r.h - 2) edge++;
              if (d > worst) worst = d;
              if (list.length < places)
                list.push({ x: xx, y: yy, atlas: Array.from(px.subarray(p, p + 4)), alone: Array.from(px.subarray(q, q + 4)) });
            }
          found.over += over;
          found.sprites.push({ name: s.name, over, edge, worst, places: list });
        });
        results.push(found);
      }
      atlasSheet.textureSource.destroy();
      for (const t of alone) t.source.destroy();
      return results;
    },
  };
})();
