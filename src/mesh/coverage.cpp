#include "mesh/coverage.h"

#include <algorithm>
#include <cmath>

namespace mesh {

namespace {

// The x extent of a triangle's part within the strip y0 <= y <= y1, from the parts of its
// edges inside the strip; false when the part has no area (the strip only touches it).
bool stripExtent(const Vertex* v[3], double y0, double y1, double& xl, double& xr) {
  const double low = std::min({v[0]->y, v[1]->y, v[2]->y}), high = std::max({v[0]->y, v[1]->y, v[2]->y});
  if (!(low < y1 && high > y0)) return false;
  xl = INFINITY;
  xr = -INFINITY;
  for (int k = 0; k < 3; ++k) {
    const double ax = v[k]->x, ay = v[k]->y, bx = v[(k + 1) % 3]->x, by = v[(k + 1) % 3]->y;
    const double from = std::max(std::min(ay, by), y0), to = std::min(std::max(ay, by), y1);
    if (from > to) continue;
    for (const double y : {from, to}) {
      const double x = ay == by ? (y == from ? std::min(ax, bx) : std::max(ax, bx))
                                : ax + (bx - ax) * (y - ay) / (by - ay);
      xl = std::min(xl, x);
      xr = std::max(xr, x);
    }
  }
  return xl < xr;
}

}  // namespace

// A triangle's part within a pixel row's strip is convex, so it shares area with exactly the
// pixels of that row that its x extent overlaps by more than a point.
Coverage coverageOf(const Mesh& mesh) {
  Coverage out;
  if (mesh.empty()) return out;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const std::array<uint32_t, 3>& t : mesh.triangles)
    for (const uint32_t k : t) {
      minX = std::min<double>(minX, mesh.vertices[k].x);
      maxX = std::max<double>(maxX, mesh.vertices[k].x);
      minY = std::min<double>(minY, mesh.vertices[k].y);
      maxY = std::max<double>(maxY, mesh.vertices[k].y);
    }
  out.left = static_cast<int32_t>(std::floor(minX));
  out.top = static_cast<int32_t>(std::floor(minY));
  out.width = std::max(1, static_cast<int32_t>(std::ceil(maxX)) - out.left);
  out.height = std::max(1, static_cast<int32_t>(std::ceil(maxY)) - out.top);
  out.covered.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  for (const std::array<uint32_t, 3>& t : mesh.triangles) {
    const Vertex* v[3] = {&mesh.vertices[t[0]], &mesh.vertices[t[1]], &mesh.vertices[t[2]]};
    const double cross = (double{v[1]->x} - v[0]->x) * (double{v[2]->y} - v[0]->y) -
                         (double{v[2]->x} - v[0]->x) * (double{v[1]->y} - v[0]->y);
    if (cross == 0) continue;  // no area
    const auto rowFrom = static_cast<int32_t>(std::floor(std::min({v[0]->y, v[1]->y, v[2]->y})));
    const auto rowTo = static_cast<int32_t>(std::ceil(std::max({v[0]->y, v[1]->y, v[2]->y})));
    for (int32_t row = rowFrom; row < rowTo; ++row) {
      double xl, xr;
      if (!stripExtent(v, row, row + 1.0, xl, xr)) continue;
      const int32_t from = std::max(out.left, static_cast<int32_t>(std::floor(xl)));
      const int32_t to = std::min(out.left + out.width, static_cast<int32_t>(std::ceil(xr)));
      uint8_t* line =
          out.covered.data() + static_cast<size_t>(row - out.top) * static_cast<size_t>(out.width);
      for (int32_t x = from; x < to; ++x) line[x - out.left] = 1;
    }
  }
  return out;
}

}  // namespace mesh
