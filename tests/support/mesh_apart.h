// The distance between meshes placed in a picture, on their triangles: whether two meshes of a
// page lie at least a distance apart (their insides never meet, for 0). Header only; used by the
// polygon packer's tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace fixtures {

using Point = std::array<double, 2>;
using Triangle = std::array<Point, 3>;

inline double cross(const Point& o, const Point& a, const Point& b) {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

inline double segmentDistance(const Point& a, const Point& b, const Point& c, const Point& d) {
  auto toSegment = [](const Point& p, const Point& s, const Point& e) {
    const double dx = e[0] - s[0], dy = e[1] - s[1], len = dx * dx + dy * dy;
    const double t = len == 0 ? 0 : std::clamp(((p[0] - s[0]) * dx + (p[1] - s[1]) * dy) / len, 0.0, 1.0);
    return std::hypot(p[0] - s[0] - t * dx, p[1] - s[1] - t * dy);
  };
  // Crossing segments are 0 apart; otherwise the nearest points include an end.
  const double d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return 0;
  return std::min({toSegment(a, c, d), toSegment(b, c, d), toSegment(c, a, b), toSegment(d, a, b)});
}

// Whether the triangles' insides share area: no edge of either separates them.
inline bool insidesMeet(const Triangle& s, const Triangle& t) {
  for (const auto* pair : {&s, &t}) {
    const Triangle& p = *pair;
    const Triangle& q = pair == &s ? t : s;
    const double turn = cross(p[0], p[1], p[2]) > 0 ? 1 : -1;
    for (int k = 0; k < 3; ++k) {
      bool allOut = true;
      for (const Point& v : q) allOut = allOut && turn * cross(p[k], p[(k + 1) % 3], v) <= 1e-9;
      if (allOut) return false;
    }
  }
  return true;
}

// How far apart two triangles are: 0 when they touch, -1 when their insides meet.
inline double triangleGap(const Triangle& s, const Triangle& t) {
  if (insidesMeet(s, t)) return -1;
  double gap = INFINITY;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      gap = std::min(gap, segmentDistance(s[i], s[(i + 1) % 3], t[j], t[(j + 1) % 3]));
  return gap;
}

struct PlacedMesh {
  std::string name;
  int page = 0;
  std::vector<Triangle> triangles;  // in the picture
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;

  void add(const Triangle& t) {
    triangles.push_back(t);
    for (const Point& p : t) {
      left = std::min(left, p[0]), right = std::max(right, p[0]);
      top = std::min(top, p[1]), bottom = std::max(bottom, p[1]);
    }
  }
};

// "" when every two meshes of a page lie at least `apart` from each other (with 0: their
// insides never meet); else the first pairs that do not.
inline std::string meshesApart(const std::vector<PlacedMesh>& meshes, double apart) {
  std::string faults;
  for (size_t a = 0; a < meshes.size(); ++a)
    for (size_t b = a + 1; b < meshes.size(); ++b) {
      const PlacedMesh &m = meshes[a], &n = meshes[b];
      if (m.page != n.page || m.left > n.right + apart || n.left > m.right + apart ||
          m.top > n.bottom + apart || n.top > m.bottom + apart)
        continue;
      double gap = INFINITY;
      for (const Triangle& s : m.triangles)
        for (const Triangle& t : n.triangles) gap = std::min(gap, triangleGap(s, t));
      if (gap < 0 || (apart > 0 && gap < apart - 1e-4))
        faults += m.name + " and " + n.name +
                  (gap < 0 ? " overlap" : " are " + std::to_string(gap) + " apart") + "\n";
      if (faults.size() > 2000) return faults;
    }
  return faults;
}

// How many pairs of rectangles (x, y, width, height, as they stand in the picture) share area:
// sprites nested into each other's rectangles.
inline int overlappingPairs(const std::vector<std::array<int, 4>>& rects) {
  int pairs = 0;
  for (size_t a = 0; a < rects.size(); ++a)
    for (size_t b = a + 1; b < rects.size(); ++b) {
      const auto &r = rects[a], &s = rects[b];
      pairs += r[0] < s[0] + s[2] && s[0] < r[0] + r[2] && r[1] < s[1] + s[3] && s[1] < r[1] + r[3];
    }
  return pairs;
}

}  // namespace fixtures
