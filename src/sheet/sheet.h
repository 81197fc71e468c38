// sheet (namespace vorpak): the image record (sprite.h: Sprite and the cell it takes), what the
// data files say about an image beyond its place (imagemeta.h: pivot, nine-slice, animation
// frame) and the run's state (this header: SpriteSheet with its pixels, pages and per-image
// facts). Uses platform, options (the Pivot record), image and mesh. Load, prepare and pack change
// a SpriteSheet, compose draws its pixels away; the data formats only read it.
//
// What a run knows about its atlas as it goes through its stages: the image records, their
// pixels and facts (by load index, so they follow a record through any sort), and the pages.
#pragma once

#include <cstdint>
#include <vector>

#include "image/canvas.h"
#include "mesh/mesh.h"
#include "sheet/imagemeta.h"
#include "sheet/sprite.h"

namespace vorpak {

struct Page {
  int32_t width = 0;
  int32_t height = 0;
};

// Where an image's region came from, when preparation changed it (trim, duplicates).
struct SpriteOrigin {
  int32_t sourceWidth = 0;  // the image as it was loaded
  int32_t sourceHeight = 0;
  int32_t offsetX = 0;  // where the kept region starts in it
  int32_t offsetY = 0;
  bool trimmed = false;
  int32_t aliasOf = -1;  // load index of the identical image whose cell this one shares, or -1
};

struct SpriteSheet {
  std::vector<Sprite> images;       // load order until packed, then the packer's order
  std::vector<Pixels> pixels;       // by Sprite::index; emptied once drawn
  std::vector<Page> pages;          // set by the packer
  int32_t pageSideLimit = 0;        // the largest page side the packer was held to; 0: none
  std::vector<int32_t> pageIndex;   // by Sprite::index: the page a record lies on; empty: all on page 0
  std::vector<SpriteOrigin> facts;  // by Sprite::index; empty when no preparation step ran
  std::vector<ImageMeta>
      meta;  // by Sprite::index; empty unless pivots, nine-slices or animations are asked for
  // by Sprite::index, with --mesh: each stored image's mesh in its own (trimmed) pixels, unturned;
  // empty otherwise
  std::vector<mesh::Mesh> meshes;
  // Set by the polygon packer: cells' rectangles may overlap, so each image is drawn only on the
  // pixels its mesh covers (an image without a mesh on its rectangle).
  bool clipToMeshes = false;
  std::vector<Sprite> aliases;  // images packed as another's copy: out of images until written
  int32_t extrude = 0;          // pixels hold this many copied edge pixels around each image
  bool premultiplied = false;   // colours are stored multiplied by alpha
  int64_t scale = 1000000;      // millionths: this set's factor (--scale); the prepare stage resamples by it
  // Companion pixels (--companion), by suffix and then Sprite::index: each goes through every
  // preparation step with its image's pixels (cut, scaled, trimmed and extruded alike) and is
  // drawn at its image's place on pages of its own; emptied once drawn.
  std::vector<std::vector<Pixels>> companions;

  // The facts of a record: those recorded, or the untouched image's own.
  SpriteOrigin factsOf(const Sprite& image) const {
    if (static_cast<size_t>(image.index) < facts.size()) return facts[static_cast<size_t>(image.index)];
    return {image.width, image.height, 0, 0, false};
  }

  // The pivot, nine-slice and animation of a record; none when not recorded.
  ImageMeta metaOf(const Sprite& image) const {
    return static_cast<size_t>(image.index) < meta.size() ? meta[static_cast<size_t>(image.index)]
                                                          : ImageMeta{};
  }

  // The mesh of a record (--mesh), or nullptr when meshes are not made.
  const mesh::Mesh* meshFor(const Sprite& image) const {
    return static_cast<size_t>(image.index) < meshes.size() ? &meshes[static_cast<size_t>(image.index)]
                                                            : nullptr;
  }

  int32_t pageOf(const Sprite& image) const {
    return static_cast<size_t>(image.index) < pageIndex.size() ? pageIndex[static_cast<size_t>(image.index)]
                                                               : 0;
  }

  // Where a record's pixels start in the atlas: the image's corner inside the padding, less the
  // border that extrusion added around the image.
  int32_t pixelLeft(const Sprite& image) const { return add32(image.x, sub32(image.padding, extrude)); }
  int32_t pixelTop(const Sprite& image) const { return add32(image.y, sub32(image.padding, extrude)); }
};

}  // namespace vorpak
