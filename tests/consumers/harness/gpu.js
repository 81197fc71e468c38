// Runs in the browser page of tests/consumers/gpu.mjs; /engine.js is PixiJS 8, Phaser 3 or Phaser 4
// (or nothing, for the raw decode). window.vorpakGpu:
//  - raw({ktxUrl}): uploads the KTX file's blocks with compressedTexImage2D on WebGL 2, copies each
//    texel unfiltered (texelFetch) into an RGBA8 buffer and returns {width, height, base64} with
//    rows as the file stores them.
//  - load({engine, dataUrl, ktxUrl, phaserKey, canvasWidth, canvasHeight, premultiplied}): loads the
//    data file and its KTX page with the engine's own loader; lists the frames it made and whether
//    the page it uploaded is the compressed one.
//  - draw({items, pageWidth, pageHeight}): draws each frame as a sprite at scale 1, origin 0, at
//    (x, y) on a transparent canvas and returns the top-left of the drawing buffer (premultiplied
//    RGBA, rows top first) as base64.
// Errors whose message starts with "START:" mean the engine itself could not start.
(function () {
  'use strict';
  let engine = null;

  function base64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // The drawing buffer's top-left width x height, rows top first.
  function readTopLeft(gl, canvasHeight, width, height) {
    const raw = new Uint8Array(width * height * 4);
    gl.readPixels(0, canvasHeight - height, width, height, gl.RGBA, gl.UNSIGNED_BYTE, raw);
    const out = new Uint8Array(raw.length);
    const stride = width * 4;
    for (let y = 0; y < height; y++) out.set(raw.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    return base64(out);
  }

  // The header words and first picture of a KTX 1.1 file.
  function parseKtx(buffer) {
    const view = new DataView(buffer);
    const id = [0xab, 0x4b, 0x54, 0x58, 0x20, 0x31, 0x31, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a];
    for (let i = 0; i < 12; i++) if (view.getUint8(i) !== id[i]) throw new Error('not a KTX 1.1 file');
    const word = (k) => view.getUint32(12 + 4 * k, true);
    const format = word(4), width = word(6), height = word(7), kv = word(12);
    const size = view.getUint32(64 + kv, true);
    return { format, width, height, blocks: new Uint8Array(buffer, 68 + kv, size) };
  }

  const EXTENSIONS = ['WEBGL_compressed_texture_astc', 'WEBGL_compressed_texture_etc', 'WEBGL_compressed_texture_etc1',
    'WEBGL_compressed_texture_s3tc'];

  async function raw({ ktxUrl }) {
    const response = await fetch(ktxUrl);
    if (!response.ok) throw new Error(`${ktxUrl}: HTTP ${response.status}`);
    const ktx = parseKtx(await response.arrayBuffer());
    const canvas = document.createElement('canvas');
    canvas.width = ktx.width;
    canvas.height = ktx.height;
    const gl = canvas.getContext('webgl2', { premultipliedAlpha: false, antialias: false, preserveDrawingBuffer: true });
    if (!gl) throw new Error('START: Chromium gave no WebGL 2 context');
    for (const name of EXTENSIONS) gl.getExtension(name);
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    // One level and no filtering: otherwise the texture is incomplete and reads as opaque black.
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAX_LEVEL, 0);
    gl.compressedTexImage2D(gl.TEXTURE_2D, 0, ktx.format, ktx.width, ktx.height, 0, ktx.blocks);
    const error = gl.getError();
    if (error) throw new Error(`compressedTexImage2D of format 0x${ktx.format.toString(16)} fails with GL error 0x${error.toString(16)} (extension missing?)`);
    const shader = (type, text) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      return s;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, `#version 300 es
      void main() { vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)); gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }`));
    // The texel whose row, counted from the file's first row, equals the buffer row counted from the bottom.
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, `#version 300 es
      precision highp float; uniform highp sampler2D page; out vec4 colour;
      void main() { colour = texelFetch(page, ivec2(gl_FragCoord.xy), 0); }`));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error('shader: ' + gl.getProgramInfoLog(program));
    gl.useProgram(program);
    gl.viewport(0, 0, ktx.width, ktx.height);
    gl.disable(gl.BLEND);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    const out = new Uint8Array(ktx.width * ktx.height * 4);
    gl.readPixels(0, 0, ktx.width, ktx.height, gl.RGBA, gl.UNSIGNED_BYTE, out);
    return { width: ktx.width, height: ktx.height, base64: base64(out) };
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
      // The compressed-texture loaders are extensions one adds (pixi.js/ktx in a bundler).
      PIXI.extensions.add(PIXI.loadKTX, PIXI.detectCompressed, PIXI.resolveCompressedTextureUrl);
      document.body.appendChild(app.canvas);
      const sheet = await PIXI.Assets.load(dataUrl);
      if (!sheet || !sheet.textures) throw new Error('PixiJS did not load the file as a spritesheet');
      engine = { app, sheet, canvasHeight };
      const source = sheet.textureSource;
      // loadKTX makes every KTX source straight ('no-premultiply-alpha') and takes no
      // textureOptions; premultiplied pages are declared on the source once loaded.
      if (premultiplied) source.alphaMode = 'premultiplied-alpha';
      return {
        compressed: source?.uploadMethodId === 'compressed',
        frames: Object.entries(sheet.textures).map(([key, t]) => ({ key, w: t.width, h: t.height })),
      };
    },
    draw({ items, pageWidth, pageHeight }) {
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

  // Phaser 3 and 4 alike: load.texture with one entry for the format (no IMG fallback, so a
  // page the engine cannot use fails instead of quietly drawing the PNG).
  const phaser = {
    load({ dataUrl, ktxUrl, phaserKey, canvasWidth, canvasHeight }) {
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
                this.load.texture('atlas', { [phaserKey]: { type: 'KTX', textureURL: ktxUrl, atlasURL: dataUrl } });
              },
              create() {
                const texture = this.textures.get('atlas');
                if (!texture || texture.key === '__MISSING') return reject(new Error('Phaser made no texture from the atlas'));
                engine = { game, scene: this, canvasHeight };
                const source = texture.source[0];
                resolve({
                  compressed: !!source.compressionAlgorithm || !(source.image instanceof HTMLImageElement),
                  frames: texture.getFrameNames().map((key) => {
                    const f = texture.get(key);
                    return { key, w: f.realWidth, h: f.realHeight, rotated: !!f.rotated };
                  }),
                });
              },
            },
          });
        } catch (e) {
          return reject(new Error('START: Phaser could not start: ' + e.message));
        }
        if (game.config.renderType !== Phaser.WEBGL) reject(new Error('START: Phaser has no WebGL renderer'));
        else if (!game.renderer.compression?.[phaserKey]) reject(new Error(`START: this WebGL has no ${phaserKey} textures`));
      });
    },
    draw({ items, pageWidth, pageHeight }) {
      const { game, scene, canvasHeight } = engine;
      scene.children.removeAll(true);
      for (const item of items) scene.add.image(item.x, item.y, 'atlas', item.key).setOrigin(0, 0);
      return new Promise((resolve) => {
        game.events.once('postrender', () => resolve(readTopLeft(game.renderer.gl, canvasHeight, pageWidth, pageHeight)));
      });
    },
  };

  window.vorpakGpu = {
    raw,
    load(args) {
      this.impl = args.engine === 'pixi' ? pixi : phaser;
      return this.impl.load(args);
    },
    draw(args) {
      return this.impl.draw(args);
    },
  };
})();
