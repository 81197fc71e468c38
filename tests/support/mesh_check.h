// The geometric check of a mesh against the image it was made for, by sampling: every visible
// pixel lies inside the triangles, no two triangles overlap, nothing lies further than the
// tolerance from the visible pixels with their holes filled, every triangle turns the same way
// and every index names a vertex. Header only; used by the mesh tests and the run tests.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

struct CheckedMesh {
  std::vector<std::array<double, 2>> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;
};

// How many triangles hold (x, y); on an edge counts as inside when inclusive.
inline int trianglesAt(const CheckedMesh& m, double x, double y, bool inclusive) {
  int hits = 0;
  for (const auto& t : m.triangles) {
    const auto& a = m.vertices[t[0]];
    const auto& b = m.vertices[t[1]];
    const auto& c = m.vertices[t[2]];
    auto side = [&](const std::array<double, 2>& p, const std::array<double, 2>& q) {
      return (q[0] - p[0]) * (y - p[1]) - (x - p[0]) * (q[1] - p[1]);
    };
    const double s1 = side(a, b), s2 = side(b, c), s3 = side(c, a);
    const double e = inclusive ? 1e-9 : -1e-9;
    // Counter-clockwise as seen with y down: every side negative inside.
    if (s1 <= e && s2 <= e && s3 <= e) ++hits;
  }
  return hits;
}

// "" when the mesh is sound for the w x h image whose pixel (x, y) is visible when
// visible(x, y); else the first faults found, one a line. (left, top) is where the image's pixel
// (0, 0) starts in the mesh's coordinates (a trimmed frame's offset).
inline std::string meshFaults(const CheckedMesh& m, int w, int h,
                              const std::function<bool(int, int)>& visible, double tolerance, double left = 0,
                              double top = 0) {
  std::string faults;
  int count = 0;
  auto fault = [&](const std::string& text) {
    if (++count <= 8) faults += text + "\n";
  };
  for (const auto& t : m.triangles) {
    if (t[0] >= m.vertices.size() || t[1] >= m.vertices.size() || t[2] >= m.vertices.size()) {
      fault("a triangle names a vertex that is not there");
      return faults;
    }
    const auto &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
    if ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]) >= 0)
      fault("a triangle is not counter-clockwise (y down) or has no area");
  }
  // The visible pixels with every enclosed transparent region filled: transparent pixels that
  // reach the outside through edge-sharing neighbours stay out.
  std::vector<char> outside(static_cast<size_t>(w + 2) * (h + 2), 0);
  auto at = [&](int x, int y) -> char& { return outside[static_cast<size_t>(y + 1) * (w + 2) + (x + 1)]; };
  std::vector<std::pair<int, int>> stack = {{-1, -1}};
  at(-1, -1) = 1;
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const int nx = x + dx, ny = y + dy;
      if (nx < -1 || ny < -1 || nx > w || ny > h || at(nx, ny)) continue;
      if (nx >= 0 && ny >= 0 && nx < w && ny < h && visible(nx, ny)) continue;
      at(nx, ny) = 1;
      stack.push_back({nx, ny});
    }
  }
  bool any = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!visible(x, y)) continue;
      any = true;
      for (const auto& [fx, fy] :
           {std::pair{0.5, 0.5}, {0.01, 0.01}, {0.99, 0.01}, {0.01, 0.99}, {0.99, 0.99}})
        if (trianglesAt(m, left + x + fx, top + y + fy, true) == 0) {
          fault("visible pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is not covered");
          break;
        }
    }
  if (!any && !m.triangles.empty()) fault("an image with no visible pixel has triangles");
  // Points on a grid that no vertex or edge of pixel corners meets.
  const double step = 0.25, shift = 0.0371;
  for (double y = -tolerance - 1 + shift; y < h + tolerance + 1; y += step)
    for (double x = -tolerance - 1 + shift; x < w + tolerance + 1; x += step) {
      const int hits = trianglesAt(m, left + x, top + y, false);
      if (hits > 1) fault("triangles overlap at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
      if (hits == 0) continue;
      double nearest = 1e9;
      const int reach = static_cast<int>(std::ceil(tolerance)) + 2;
      for (int py = std::max(0, static_cast<int>(y) - reach); py < std::min(h, static_cast<int>(y) + reach);
           ++py)
        for (int px = std::max(0, static_cast<int>(x) - reach); px < std::min(w, static_cast<int>(x) + reach);
             ++px) {
          if (at(px, py)) continue;
          const double dx = std::max({px - x, 0.0, x - (px + 1)}), dy = std::max({py - y, 0.0, y - (py + 1)});
          nearest = std::min(nearest, std::hypot(dx, dy));
        }
      if (nearest > tolerance + 1e-3)
        fault("the mesh reaches (" + std::to_string(x) + ", " + std::to_string(y) + "), " +
              std::to_string(nearest) + " pixels from the visible ones");
    }
  if (count > 8) faults += std::to_string(count - 8) + " more\n";
  return faults;
}

// The same for a frame of a data file, whose vertices are in the untrimmed source's pixels, and
// also that its verticesUV are those vertices where the frame's pixels lie: its kept region
// starts at (offsetX, offsetY) of the source and h rows high, and stands at (x, y) in the
// picture, turned a quarter clockwise when clockwise.
inline std::string frameMeshFaults(const CheckedMesh& m, const std::vector<std::array<double, 2>>& uv,
                                   int sourceW, int sourceH, const std::function<bool(int, int)>& visible,
                                   double tolerance, int offsetX, int offsetY, int x, int y, int h,
                                   bool clockwise) {
  if (std::string faults = meshFaults(m, sourceW, sourceH, visible, tolerance); !faults.empty())
    return faults;
  if (uv.size() != m.vertices.size()) return "verticesUV and vertices differ in count";
  for (size_t k = 0; k < uv.size(); ++k) {
    const double u = m.vertices[k][0] - offsetX, v = m.vertices[k][1] - offsetY;
    const double au = clockwise ? h - v : u, av = clockwise ? u : v;
    if (std::abs(x + au - uv[k][0]) > 1e-4 || std::abs(y + av - uv[k][1]) > 1e-4)
      return "verticesUV " + std::to_string(k) + " is not where its vertex lies in the picture";
  }
  return "";
}

}  // namespace fixtures
