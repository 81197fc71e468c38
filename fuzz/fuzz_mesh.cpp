// Meshes of arbitrary small masks: every visible pixel covered, no two triangles overlapping,
// nothing further than the tolerance from the visible pixels, every triangle counter-clockwise
// (tests/support/mesh_check.h, by sampling), and no failure from the geometry library.
//
// Input: width and height (1 to 24 each), the threshold, the tolerance in quarter pixels (0 to
// 16), then one alpha byte per pixel, rows top first (missing ones are 0).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mesh/mesh.h"
#include "support/mesh_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int w = 1 + data[0] % 24, h = 1 + data[1] % 24;
  const uint8_t threshold = data[2];
  const double tolerance = (data[3] % 17) / 4.0;
  vorpak::Pixels pixels{w, h, std::vector<uint8_t>(4 * static_cast<size_t>(w) * h, 0)};
  for (size_t k = 0; k < static_cast<size_t>(w) * h && 4 + k < size; ++k)
    pixels.rgba[4 * k + 3] = data[4 + k];
  const mesh::Mesh m = mesh::meshOf(pixels, threshold, tolerance);
  fixtures::CheckedMesh checked;
  for (const mesh::Vertex v : m.vertices) checked.vertices.push_back({v.x, v.y});
  checked.triangles = m.triangles;
  const std::string faults = fixtures::meshFaults(
      checked, w, h,
      [&](int x, int y) { return pixels.rgba[4 * (static_cast<size_t>(y) * w + x) + 3] > threshold; },
      tolerance);
  if (!faults.empty()) {
    std::fprintf(stderr, "%dx%d, threshold %d, tolerance %.2f:\n%s", w, h, threshold, tolerance,
                 faults.c_str());
    std::abort();
  }
  return 0;
}
