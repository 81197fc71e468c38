// Draws the frames of a `vorpak --mesh` JSON file (json-hash or json-array, one file per page) in
// PixiJS 8 as meshes: each frame becomes a MeshSimple of its own triangles, so the GPU blends only
// the pixels inside the frame's outline instead of its whole rectangle.
//
//   import { loadMeshes } from './pixi_meshes.mjs';
//   const meshes = await loadMeshes('sprites.json');   // Map: frame name -> MeshSimple
//   // for an atlas made with --premultiply: loadMeshes('sprites.json', { premultiplied: true })
//   const hero = meshes.get('hero.png');
//   hero.position.set(100, 50);                          // where the untrimmed image's corner goes
//   app.stage.addChild(hero);
//
// A frame's `vertices` are in the untrimmed image's pixels (trimmed frames included), so a mesh
// stands where a Sprite of the same frame with anchor (0, 0) would. `verticesUV` are pixels of the
// page's picture (already turned for frames marked rotated): divided by the picture's size they
// are the texture coordinates. `triangles` index both. Meshes share one texture per page; a frame
// without visible pixels has no triangles and gets no mesh.
import { Assets, MeshSimple } from 'pixi.js';

export async function loadMeshes(url, { premultiplied = false } = {}) {
  const dataUrl = new URL(url, document.baseURI);
  const data = await (await fetch(dataUrl)).json();
  const src = new URL(data.meta.image, dataUrl).href;
  // A premultiplied picture is uploaded as it is and blended as premultiplied.
  const page = await Assets.load(premultiplied ? { src, data: { alphaMode: 'premultiplied-alpha' } } : src);
  const { w, h } = data.meta.size;
  const frames = Array.isArray(data.frames) ? data.frames.map((f) => [f.filename, f]) : Object.entries(data.frames);
  const meshes = new Map();
  for (const [name, frame] of frames) {
    if (!frame.triangles?.length) continue;
    meshes.set(name, new MeshSimple({
      texture: page,
      vertices: new Float32Array(frame.vertices.flat()),
      uvs: new Float32Array(frame.verticesUV.flatMap(([u, v]) => [u / w, v / h])),
      indices: new Uint32Array(frame.triangles.flat()),
    }));
  }
  return meshes;
}
