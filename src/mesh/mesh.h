// mesh (namespace mesh): the outline of an image's visible pixels as a few triangles, so that a
// sprite can be drawn without blending the transparent pixels around it. Uses platform and
// image; knows nothing of records, sheets or files.
//
// A mesh covers every pixel whose alpha is above the threshold (the rule trimming keeps), may
// grow past them by at most the tolerance, and leaves holes out: a sprite drawn through it shows
// every visible pixel, and only a little of the transparent ones around.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/canvas.h"

namespace mesh {

// Pixel-corner coordinates in the image the mesh was made from: pixel (x, y) spans x..x+1.
struct Vertex {
  float x = 0, y = 0;
};

struct Mesh {
  std::vector<Vertex> vertices;  // every outer ring's vertices
  // Index triples into vertices. Counter-clockwise as seen with y pointing down, i.e.
  // (b - a) x (c - a) = (bx - ax)(cy - ay) - (cx - ax)(by - ay) < 0.
  std::vector<std::array<uint32_t, 3>> triangles;
  bool empty() const { return triangles.empty(); }
};

// A mesh covering every pixel of `pixels` whose alpha is above `threshold`, grown by at most
// `tolerance` pixels anywhere, holes left out, triangulated. Empty for an image with no such
// pixel.
Mesh meshOf(const vorpak::Pixels& pixels, uint8_t threshold, double tolerance);

}  // namespace mesh
