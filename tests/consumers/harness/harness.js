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

  const pixi = {
    async load({ dataUrl, canvasWidth, canvasHeight, premultiplied }) {
      const app = new PIXI.Application();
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
      this.impl = { pixi, phaser, 'phaser-xml': phaserXml, css }[args.engine];
      return this.impl.load(args);
    },
    draw(page) {
      return this.impl.draw(page);
    },
  };
})();
