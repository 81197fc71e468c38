#include "mesh/mesh.h"

#include <algorithm>

namespace mesh {

Mesh meshOf(const vorpak::Pixels& pixels, uint8_t threshold, double /*tolerance*/) {
  const int32_t w = pixels.width, h = pixels.height;
  int32_t left = w, right = -1, top = h, bottom = -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (pixels.rgba[4 * (static_cast<size_t>(y) * w + x) + 3] > threshold) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = y;
      }
  Mesh out;
  if (right < 0) return out;
  const auto l = static_cast<float>(left), r = static_cast<float>(right + 1);
  const auto t = static_cast<float>(top), b = static_cast<float>(bottom + 1);
  out.vertices = {{l, t}, {l, b}, {r, b}, {r, t}};
  out.triangles = {{0, 1, 2}, {0, 2, 3}};
  return out;
}

}  // namespace mesh
