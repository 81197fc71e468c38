// mesh (namespace mesh): the outline of an image's visible pixels as a few triangles, so that a
// sprite can be drawn without blending the transparent pixels around it. Uses platform and
// image, and GEOS for the triangles; knows nothing of records, sheets or files.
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

// The default of --mesh-tolerance: on the emoji benchmark set, 2 pixels keep under a third of
// the vertices of the exact outline and draw about a ninth of the transparent pixels a trimmed
// rectangle does; more tolerance saves few vertices more (bench/RESULTS.md, Meshes).
constexpr double kDefaultTolerance = 2;

// A mesh covering every pixel of `pixels` whose alpha is above `threshold`, grown by at most
// `tolerance` pixels anywhere, holes left out, triangulated. Empty for an image with no such
// pixel.
Mesh meshOf(const vorpak::Pixels& pixels, uint8_t threshold, double tolerance);

// A vertex of a width x height image's mesh where it lies once the image is stored turned
// (image/canvas.h's Turn), in the turned image's own corner coordinates.
Vertex turned(Vertex v, int32_t width, int32_t height, vorpak::Turn turn);

}  // namespace mesh
