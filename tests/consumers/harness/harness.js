// Runs in the browser page. window.vorpakHarness.load(args) loads the atlas with the engine's own
// loader and lists the frames it made; draw({items, pageWidth, pageHeight}) draws each item's frame
// as a sprite at scale 1, anchor/origin 0, at (x, y) on a transparent canvas and returns the top-left
// pageWidth x pageHeight of the drawing buffer (premultiplied RGBA, rows top first) as base64.
// Errors whose message starts with "START:" mean the engine itself could not start (no WebGL).
(function () {
  'use strict';
  let engine = null;

  // Reads the top-left width x height pixels of the WebGL drawing buffer, rows top first.
  function readTopLeft(gl, canvasHeight, width, height) {
    const raw = new Uint8Array(width * height * 4);
    gl.readPixels(0, canvasHeight - height, width, height, gl.RGBA, gl.UNSIGNED_BYTE, raw);
    const out = new Uint8Array(raw.length);
    const stride = width * 4;
    for (let y = 0; y < height; y++) out.set(raw.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    let text = '';
    for (let i = 0; i < out.length; i += 0x8000) text += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // A PixiJS application on a transparent WebGL canvas of that size, drawn only when asked, in
  // the page; library is PixiJS (the global build or the ES module).
  async function pixiApplication(library, canvasWidth, canvasHeight) {
    const app = new library.Application();
    try {
      await app.init({
        width: canvasWidth, height: canvasHeight, preference: 'webgl', backgroundAlpha: 0, antialias: false,
        resolution: 1, autoDensity: false, preserveDrawingBuffer: true, autoStart: false,
      });
    } catch (e) {
      throw new Error('START: PixiJS could not create a renderer: ' + e.message);
    }
    if (!app.renderer.gl) throw new Error('START: PixiJS did not get a WebGL context');
    document.body.appendChild(app.canvas);
    return app;
  }

  const pixi = {
    async load({ dataUrl, canvasWidth, canvasHeight, premultiplied }) {
      const app = await pixiApplication(PIXI, canvasWidth, canvasHeight);
      // A premultiplied picture is uploaded as it is and blended as premultiplied.
      const sheet = await PIXI.Assets.load(premultiplied
        ? { src: dataUrl, data: { textureOptions: { alphaMode: 'premultiplied-alpha' } } }
        : dataUrl);
      if (!sheet || !sheet.textures) throw new Error('PixiJS did not load the file as a spritesheet');
      engine = { app, sheet, canvasHeight };
      return Object.entries(sheet.textures).map(([key, t]) => ({ key, w: t.width, h: t.height }));
    },
    async draw({ items, pageWidth, pageHeight }) {
      const { app, sheet, canvasHeight } = engine;
      for (const child of app.stage.removeChildren()) child.destroy();
      for (const item of items) {
        const sprite = new PIXI.Sprite(sheet.textures[item.key]);
        sprite.anchor.set(0, 0);
        sprite.position.set(item.x, item.y);
        app.stage.addChild(sprite);
      }
      app.render();
      return readTopLeft(app.renderer.gl, canvasHeight, pageWidth, pageHeight);
    },
  };

  // PixiJS 8 drawing every frame as a mesh through the module shipped in examples/ (its ES build,
  // imported as 'pixi.js' through the page's import map). Frames without triangles draw nothing.
  const pixiMesh = {
    async load({ dataUrl, canvasWidth, canvasHeight, premultiplied }) {
      let PIXI, loadMeshes;
      try {
        PIXI = await import('pixi.js');
        ({ loadMeshes } = await import('/examples/pixi_meshes.mjs'));
      } catch (e) {
        throw new Error('START: the PixiJS module or examples/pixi_meshes.mjs does not load: ' + e.message);
      }
      const app = await pixiApplication(PIXI, canvasWidth, canvasHeight);
      const meshes = await loadMeshes(dataUrl, { premultiplied });
      const data = await (await fetch(dataUrl)).json();
      const frames = Array.isArray(data.frames) ? data.frames : Object.entries(data.frames).map(([filename, f]) => ({ ...f, filename }));
      engine = { app, meshes, canvasHeight };
      return frames.map((f) => ({ key: f.filename, w: f.sourceSize.w, h: f.sourceSize.h, triangles: f.triangles?.length ?? 0, meshed: meshes.has(f.filename) }));
    },
    draw({ items, pageWidth, pageHeight }) {
      const { app, meshes, canvasHeight } = engine;
      app.stage.removeChildren();
      for (const item of items) {
        const mesh = meshes.get(item.key);
        if (!mesh) continue;
        mesh.position.set(item.x, item.y);
        app.stage.addChild(mesh);
      }
      app.render();
      return readTopLeft(app.renderer.gl, canvasHeight, pageWidth, pageHeight);
    },
  };

  // Reads the top-left width x height of a PixiJS render of one display object at (gap, gap).
  function pixiShot(object, width, height, gap) {
    const { app, canvasHeight } = engine;
    for (const child of app.stage.removeChildren()) if (child !== object) child.destroy();
    object.position.set(gap, gap);
    app.stage.addChild(object);
    app.render();
    const shot = readTopLeft(app.renderer.gl, canvasHeight, width, height);
    app.stage.removeChildren();
    return shot;
  }

  // What PixiJS makes of the pivots, nine-slices and animations (see lib/meta.mjs).
  pixi.inspect = function ({ frames, animations, gap }) {
    const { sheet } = engine;
    const out = { frames: {}, animations: {} };
    for (const { key, w, h, nineSlice } of frames) {
      const texture = sheet.textures[key];
      if (!texture) continue;
      const sprite = new PIXI.Sprite(texture);
      const info = { anchor: { x: sprite.anchor.x, y: sprite.anchor.y }, borders: texture.defaultBorders ?? null };
      sprite.destroy();
      if (nineSlice) {
        // Stretched to twice its size, anchored at its top-left corner.
        const slice = new PIXI.NineSliceSprite({ texture });
        slice.anchor.set(0, 0);
        slice.width = 2 * w;
        slice.height = 2 * h;
        info.slice = { left: slice.leftWidth, top: slice.topHeight, right: slice.rightWidth, bottom: slice.bottomHeight };
        info.stretched = pixiShot(slice, 2 * w + 2 * gap, 2 * h + 2 * gap, gap);
        slice.destroy();
      }
      out.frames[key] = info;
    }
    for (const { name, w, h } of animations) {
      const textures = sheet.animations[name];
      if (!textures) continue;
      const sprite = new PIXI.AnimatedSprite(textures, false);
      sprite.anchor.set(0, 0);
      const shots = [];
      for (let k = 0; k < sprite.totalFrames; k++) {
        sprite.gotoAndStop(k);
        shots.push({ label: sprite.texture.label, shot: pixiShot(sprite, w + 2 * gap, h + 2 * gap, gap) });
      }
      sprite.destroy();
      out.animations[name] = shots;
    }
    return out;
  };

  const phaser = {
    load({ dataUrl, imageUrl, canvasWidth, canvasHeight, xml = false }) {
      return new Promise((resolve, reject) => {
        let game;
        try {
          game = new Phaser.Game({
            type: Phaser.WEBGL, width: canvasWidth, height: canvasHeight, transparent: true, banner: false,
            audio: { noAudio: true },
            render: { preserveDrawingBuffer: true, antialias: false },
            scene: {
              preload() {
                this.load.on('loaderror', (file) => reject(new Error('Phaser could not load ' + file.src)));
                if (xml) this.load.atlasXML('atlas', imageUrl, dataUrl);
                else this.load.atlas('atlas', imageUrl, dataUrl);
              },
              create() {
                const texture = this.textures.get('atlas');
                if (!texture || texture.key === '__MISSING') return reject(new Error('Phaser made no texture from the atlas'));
                engine = { game, scene: this, canvasHeight };
                // getFrameNames leaves out the whole-picture frame __BASE.
                resolve(texture.getFrameNames().map((key) => {
                  const f = texture.get(key);
                  // The XML parser stores a trimmed frame's original size as its width and height and
                  // the kept size as realWidth (AtlasXML.js calls setTrim with them swapped).
                  return xml
                    ? { key, w: f.width, h: f.height, rotated: !!f.rotated }
                    : { key, w: f.realWidth, h: f.realHeight, rotated: !!f.rotated };
                }));
              },
            },
          });
        } catch (e) {
          return reject(new Error('START: Phaser could not start: ' + e.message));
        }
        if (game.config.renderType !== Phaser.WEBGL) reject(new Error('START: Phaser has no WebGL renderer'));
      });
    },
    // What Phaser makes of the pivots and nine-slices: each frame's fields, and the origin an
    // image game object takes from its frame.
    inspect({ frames }) {
      const { scene } = engine;
      const texture = scene.textures.get('atlas');
      const out = { frames: {}, animations: {} };
      for (const { key } of frames) {
        const f = texture.get(key);
        if (!f || f.name !== key) continue;
        const image = scene.add.image(0, 0, 'atlas', key);
        out.frames[key] = {
          customPivot: f.customPivot, pivot: { x: f.pivotX, y: f.pivotY }, origin: { x: image.originX, y: image.originY },
          scale9: f.data.scale9, scale9Borders: { ...f.data.scale9Borders },
        };
        image.destroy();
      }
      return out;
    },
    draw({ items, pageWidth, pageHeight }) {
      const { game, scene, canvasHeight } = engine;
      scene.children.removeAll(true);
      for (const item of items) scene.add.image(item.x, item.y, 'atlas', item.key).setOrigin(0, 0);
      // Phaser draws on its own loop; read the buffer right after the next frame is drawn.
      return new Promise((resolve) => {
        game.events.once('postrender', () => resolve(readTopLeft(game.renderer.gl, canvasHeight, pageWidth, pageHeight)));
      });
    },
  };

  // Phaser's XML atlas loader: the picture is the one the file's imagePath names, beside it.
  const phaserXml = {
    async load(args) {
      const text = await (await fetch(args.dataUrl)).text();
      const root = new DOMParser().parseFromString(text, 'application/xml').documentElement;
      const imagePath = root.getAttribute('imagePath');
      if (!imagePath) throw new Error('the XML names no imagePath');
      return phaser.load({ ...args, imageUrl: new URL(imagePath, args.dataUrl).href, xml: true });
    },
    draw(page) {
      return phaser.draw(page);
    },
  };

  // A stylesheet: each item becomes an element with the item's name as its only class.
  const css = {
    load({ dataUrl }) {
      document.body.style.cssText = 'margin: 0; background: #000';
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = dataUrl;
      return new Promise((resolve, reject) => {
        link.onload = () => resolve([]);
        link.onerror = () => reject(new Error('the stylesheet does not load'));
        document.head.appendChild(link);
      });
    },
    async draw({ items }) {
      for (const old of document.querySelectorAll('[data-vorpak]')) old.remove();
      // Placed by inline style, which sets nothing the stylesheet's classes set.
      const elements = items.map((item) => {
        const el = document.createElement('span');
        el.className = item.name;
        el.dataset.vorpak = '';
        el.style.cssText = `position: absolute; left: ${item.x}px; top: ${item.y}px`;
        document.body.appendChild(el);
        return el;
      });
      // Wait until every picture the classes name is decoded, then for two frames to be drawn.
      this.broken = [];
      const urls = new Set();
      for (const el of elements) {
        const m = /url\("?(.*?)"?\)/.exec(getComputedStyle(el).backgroundImage);
        if (m) urls.add(m[1]);
      }
      for (const url of urls) {
        const img = new Image();
        img.src = url;
        try {
          await img.decode();
        } catch (e) {
          this.broken.push(url);
        }
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return elements.map((el) => {
        const box = el.getBoundingClientRect();
        return { w: box.width, h: box.height };
      });
    },
  };

  window.vorpakHarness = {
    background(colour) {
      document.body.style.background = colour;
      return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    },
    brokenImages() {
      return css.broken ?? [];
    },
    load(args) {
      engine = null;
      this.impl = { pixi, 'pixi-mesh': pixiMesh, phaser, 'phaser-xml': phaserXml, css }[args.engine];
      return this.impl.load(args);
    },
    draw(page) {
      return this.impl.draw(page);
    },
    inspect(args) {
      return this.impl.inspect(args);
    },
  };
})();
