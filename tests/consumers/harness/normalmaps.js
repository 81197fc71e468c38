// Runs in the browser page of tests/consumers/normalmaps.mjs; /engine.js is Phaser 3 or Phaser 4.
// window.vorpakNormalMaps.load(args) loads a multi-atlas with Phaser's own loader (load.multiatlas,
// or load.texture with a GPU format's multiAtlasURL) and gives back what Phaser made of it: each
// page's colour and normal-map textures read back texel for texel from their WebGL textures, and
// every frame's cut as Phaser parsed it.
(function () {
  'use strict';

  // The texels of a WebGL texture, width x height, drawn 1:1 into a framebuffer of our own with
  // nearest sampling (compressed textures cannot be attached to a framebuffer), texel row 0 first.
  function readTexture(gl, texture, width, height) {
    const program = gl.createProgram();
    const shader = (type, text) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      gl.attachShader(program, s);
    };
    shader(gl.VERTEX_SHADER, 'attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }');
    shader(gl.FRAGMENT_SHADER, 'precision highp float; uniform sampler2D t; uniform vec2 size;' +
      ' void main() { gl_FragColor = texture2D(t, gl_FragCoord.xy / size); }');
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error('the read-back shader does not link');
    if (gl.bindVertexArray) gl.bindVertexArray(null);
    const target = gl.createTexture();
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, target);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, target, 0);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    for (const cap of [gl.BLEND, gl.SCISSOR_TEST, gl.DEPTH_TEST, gl.STENCIL_TEST, gl.CULL_FACE]) gl.disable(cap);
    gl.colorMask(true, true, true, true);
    gl.viewport(0, 0, width, height);
    gl.useProgram(program);
    gl.uniform1i(gl.getUniformLocation(program, 't'), 0);
    gl.uniform2f(gl.getUniformLocation(program, 'size'), width, height);
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const at = gl.getAttribLocation(program, 'p');
    gl.enableVertexAttribArray(at);
    gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    const out = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, out);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    let text = '';
    for (let i = 0; i < out.length; i += 0x8000) text += String.fromCharCode.apply(null, out.subarray(i, i + 0x8000));
    return btoa(text);
  }

  function webGLTexture(source) {
    const wrapper = source && source.glTexture;
    return wrapper ? wrapper.webGLTexture || wrapper : null;
  }

  window.vorpakNormalMaps = {
    load({ dataUrl, gpuKey, normalUrls }) {
      return new Promise((resolve, reject) => {
        let game;
        try {
          game = new Phaser.Game({
            type: Phaser.WEBGL, width: 16, height: 16, transparent: true, banner: false, audio: { noAudio: true },
            render: { antialias: false },
            scene: {
              preload() {
                this.load.on('loaderror', (file) => reject(new Error('Phaser could not load ' + file.src)));
                // The pages lie beside the data file, as a user's do: the loader is told so.
                const folder = dataUrl.slice(0, dataUrl.lastIndexOf('/') + 1);
                if (gpuKey) {
                  this.load.texture('atlas', { [gpuKey]: { type: 'KTX', multiAtlasURL: dataUrl, multiPath: folder } });
                  // Compressed normal maps: each page's its own texture, by Phaser's KTX loader.
                  normalUrls.forEach((url, k) => this.load.texture('normal' + k, { [gpuKey]: { type: 'KTX', textureURL: url } }));
                } else {
                  this.load.multiatlas('atlas', dataUrl, folder);
                }
              },
              create() {
                try {
                  const texture = this.textures.get('atlas');
                  if (!texture || texture.key === '__MISSING') throw new Error('Phaser made no texture from the atlas');
                  // ... set as the atlas's data source, the normal maps Phaser's lights read.
                  if (gpuKey) texture.setDataSource(normalUrls.map((url, k) => this.textures.get('normal' + k).source[0].source));
                  const gl = game.renderer.gl;
                  const pages = texture.source.map((source, i) => {
                    const normal = texture.dataSource[i];
                    return {
                      w: source.width, h: source.height, compressed: !!source.compressionAlgorithm,
                      pma: !!(source.glTexture && source.glTexture.pma),
                      colour: readTexture(gl, webGLTexture(source), source.width, source.height),
                      normal: normal ? readTexture(gl, webGLTexture(normal), normal.width, normal.height) : null,
                      normalW: normal ? normal.width : 0, normalH: normal ? normal.height : 0,
                    };
                  });
                  // Phaser 4 addresses a texture bottom row first (v = 1 - y / height).
                  const base = texture.get('__BASE');
                  const bottomUp = base.v0 > base.v1;
                  const frames = texture.getFrameNames().map((name) => {
                    const f = texture.get(name);
                    return {
                      name, page: f.sourceIndex, cutX: f.cutX, cutY: f.cutY, cutWidth: f.cutWidth, cutHeight: f.cutHeight,
                      rotated: !!f.rotated, trimmed: !!f.data.trim, x: f.x, y: f.y, realWidth: f.realWidth,
                      realHeight: f.realHeight,
                    };
                  });
                  game.loop.sleep();
                  resolve({ pages, frames, bottomUp });
                } catch (e) {
                  reject(e);
                }
              },
            },
          });
        } catch (e) {
          return reject(new Error('START: Phaser could not start: ' + e.message));
        }
        if (game.config.renderType !== Phaser.WEBGL) reject(new Error('START: Phaser has no WebGL renderer'));
      });
    },
  };
})();
