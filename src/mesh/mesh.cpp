// A mesh in three steps: the outline of the visible pixels with holes filled, traced as rings of
// pixel corners; each ring simplified outwards within the tolerance; the rings triangulated by
// GEOS (constrained Delaunay). GEOS's own outer hull simplification keeps the input covered but
// is steered by a fraction of vertices or of area, not by a distance: searching the fraction
// that stays within the tolerance, checked against the outline grown by it, took 1.8 ms a sprite
// on the emoji benchmark set against 0.08 ms for the simplification here, which is steered by
// the tolerance itself and gave about the same vertices and area (bench/RESULTS.md, Meshes).
#include "mesh/mesh.h"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include "platform/error.h"
#include "platform/library.h"

namespace mesh {

namespace {

// GEOS's C library, opened the first time a mesh is made (platform/library.h): it brings in GEOS
// itself, which a run without --mesh need not load at start-up.
constinit const vorpak::LateLibrary kGeos{"libgeos_c.so.1", "libgeos-c1v5", "--mesh"};
constinit const vorpak::LateFunction<decltype(::GEOS_init_r)> GEOS_init_r{kGeos, "GEOS_init_r"};
constinit const vorpak::LateFunction<decltype(::GEOS_finish_r)> GEOS_finish_r{kGeos, "GEOS_finish_r"};
constinit const vorpak::LateFunction<decltype(::GEOSContext_setErrorMessageHandler_r)>
    GEOSContext_setErrorMessageHandler_r{kGeos, "GEOSContext_setErrorMessageHandler_r"};
constinit const vorpak::LateFunction<decltype(::GEOSGeom_destroy_r)> GEOSGeom_destroy_r{kGeos,
                                                                                        "GEOSGeom_destroy_r"};
constinit const vorpak::LateFunction<decltype(::GEOSConstrainedDelaunayTriangulation_r)>
    GEOSConstrainedDelaunayTriangulation_r{kGeos, "GEOSConstrainedDelaunayTriangulation_r"};
constinit const vorpak::LateFunction<decltype(::GEOSGetNumGeometries_r)> GEOSGetNumGeometries_r{
    kGeos, "GEOSGetNumGeometries_r"};
constinit const vorpak::LateFunction<decltype(::GEOSGetGeometryN_r)> GEOSGetGeometryN_r{kGeos,
                                                                                        "GEOSGetGeometryN_r"};
constinit const vorpak::LateFunction<decltype(::GEOSGeom_getCoordSeq_r)> GEOSGeom_getCoordSeq_r{
    kGeos, "GEOSGeom_getCoordSeq_r"};
constinit const vorpak::LateFunction<decltype(::GEOSGetExteriorRing_r)> GEOSGetExteriorRing_r{
    kGeos, "GEOSGetExteriorRing_r"};
constinit const vorpak::LateFunction<decltype(::GEOSCoordSeq_getXY_r)> GEOSCoordSeq_getXY_r{
    kGeos, "GEOSCoordSeq_getXY_r"};
constinit const vorpak::LateFunction<decltype(::GEOSCoordSeq_create_r)> GEOSCoordSeq_create_r{
    kGeos, "GEOSCoordSeq_create_r"};
constinit const vorpak::LateFunction<decltype(::GEOSCoordSeq_setXY_r)> GEOSCoordSeq_setXY_r{
    kGeos, "GEOSCoordSeq_setXY_r"};
constinit const vorpak::LateFunction<decltype(::GEOSGeom_createLinearRing_r)> GEOSGeom_createLinearRing_r{
    kGeos, "GEOSGeom_createLinearRing_r"};
constinit const vorpak::LateFunction<decltype(::GEOSGeom_createPolygon_r)> GEOSGeom_createPolygon_r{
    kGeos, "GEOSGeom_createPolygon_r"};
constinit const vorpak::LateFunction<decltype(::GEOSGeom_createCollection_r)> GEOSGeom_createCollection_r{
    kGeos, "GEOSGeom_createCollection_r"};

// One GEOS context per mesh: the reentrant API keeps meshes on several threads apart, and the
// context's error text becomes our error.
class Geos {
 public:
  Geos() : handle_(GEOS_init_r()) {
    if (!handle_) throw std::bad_alloc();
    GEOSContext_setErrorMessageHandler_r(handle_, &Geos::onError, &error_);
  }
  ~Geos() { GEOS_finish_r(handle_); }
  Geos(const Geos&) = delete;
  Geos& operator=(const Geos&) = delete;

  GEOSContextHandle_t handle() const { return handle_; }

  struct Deleter {
    GEOSContextHandle_t handle;
    void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(handle, g); }
  };
  using Geometry = std::unique_ptr<GEOSGeometry, Deleter>;

  // A result of GEOS taken over, or the error GEOS reported raised.
  Geometry own(GEOSGeometry* g, const char* what) const {
    if (!g)
      vorpak::raise(vorpak::ErrorKind::Unexpected,
                    std::string("The geometry library failed in ") + what + ": " + error_);
    return Geometry(g, Deleter{handle_});
  }

 private:
  static void onError(const char* message, void* userdata) { *static_cast<std::string*>(userdata) = message; }

  GEOSContextHandle_t handle_;
  std::string error_;
};

using Geometry = Geos::Geometry;

struct Point {
  int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
using Ring = std::vector<Point>;

// The pixels above the threshold with every enclosed transparent region filled: a pixel stays
// out only when it reaches the image's border through transparent pixels sharing edges. Holes
// are left out of a mesh, so its outline is the outer rings alone.
std::vector<char> solidMask(const vorpak::Pixels& pixels, uint8_t threshold) {
  const int32_t w = pixels.width, h = pixels.height;
  const auto at = [&](int32_t x, int32_t y) { return static_cast<size_t>(y) * static_cast<size_t>(w) + x; };
  std::vector<char> solid(static_cast<size_t>(w) * static_cast<size_t>(h), 1);
  std::vector<std::pair<int32_t, int32_t>> stack;
  auto reach = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h || !solid[at(x, y)]) return;
    if (pixels.rgba[4 * at(x, y) + 3] > threshold) return;
    solid[at(x, y)] = 0;
    stack.push_back({x, y});
  };
  for (int32_t x = 0; x < w; ++x) reach(x, 0), reach(x, h - 1);
  for (int32_t y = 0; y < h; ++y) reach(0, y), reach(w - 1, y);
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    reach(x + 1, y), reach(x - 1, y), reach(x, y + 1), reach(x, y - 1);
  }
  return solid;
}

// The outline of each edge-connected part of the mask as a ring of its corners, clockwise as
// seen with y down (the part on the right of every edge). Where two parts touch at a corner
// the walk turns towards its own part, so each ring is simple and parts stay apart.
std::vector<Ring> outlines(const std::vector<char>& solid, int32_t w, int32_t h) {
  const auto filled = [&](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < w && y < h && solid[static_cast<size_t>(y) * w + x];
  };
  // Directions E, S, W, N: turning right is the next one.
  static constexpr int32_t dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
  // The boundary edge leaving corner (x, y) in direction d, if any: the pixel on its right is
  // filled, the one on its left is not.
  const auto edge = [&](int32_t x, int32_t y, int d) {
    switch (d) {
      case 0: return filled(x, y) && !filled(x, y - 1);
      case 1: return filled(x - 1, y) && !filled(x, y);
      case 2: return filled(x - 1, y - 1) && !filled(x - 1, y);
      default: return filled(x, y - 1) && !filled(x - 1, y - 1);
    }
  };
  const size_t stride = static_cast<size_t>(w) + 1;
  std::vector<uint8_t> used((stride) * (static_cast<size_t>(h) + 1), 0);  // a bit per direction
  std::vector<Ring> rings;
  for (int32_t y = 0; y <= h; ++y)
    for (int32_t x = 0; x <= w; ++x) {
      if (!edge(x, y, 0) || (used[y * stride + x] & 1)) continue;
      // A top edge unused so far: walk its ring, keeping the corners where it turns.
      Ring ring;
      int32_t cx = x, cy = y;
      int d = 0;
      do {
        used[cy * stride + cx] |= static_cast<uint8_t>(1 << d);
        cx += dx[d], cy += dy[d];
        const int right = (d + 1) % 4, left = (d + 3) % 4;
        const int next = edge(cx, cy, right) ? right : edge(cx, cy, d) ? d : left;
        if (next != d) ring.push_back({cx, cy});
        d = next;
      } while (cx != x || cy != y || d != 0);
      rings.push_back(std::move(ring));
    }
  return rings;
}

int64_t cross(Point o, Point a, Point b) {
  return int64_t{a.x - o.x} * (b.y - o.y) - int64_t{a.y - o.y} * (b.x - o.x);
}

// Whether segments ab and cd meet anywhere but at one corner they share.
bool meet(Point a, Point b, Point c, Point d) {
  if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x) ||
      std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
    return false;
  const int64_t d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  if (d1 == 0 && d2 == 0) {
    // On one line: they meet along a stretch unless they only touch end to end.
    const bool byX = a.x != b.x;
    const auto at = [&](Point p) { return byX ? p.x : p.y; };
    const int32_t low = std::max(std::min(at(a), at(b)), std::min(at(c), at(d)));
    const int32_t high = std::min(std::max(at(a), at(b)), std::max(at(c), at(d)));
    return high > low;
  }
  // One segment's end on the other's inside.
  const auto within = [](Point p, Point q, Point r) {  // r strictly between p and q, given collinear
    return !(r == p) && !(r == q) && std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) &&
           std::min(p.y, q.y) <= r.y && r.y <= std::max(p.y, q.y);
  };
  return (d1 == 0 && within(a, b, c)) || (d2 == 0 && within(a, b, d)) || (d3 == 0 && within(c, d, a)) ||
         (d4 == 0 && within(c, d, b));
}

// Whether p lies inside the polygon (crossing count; p is on none of its edges).
bool inside(const std::vector<Point>& polygon, Point p) {
  bool in = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Point a = polygon[i], b = polygon[j];
    if ((a.y > p.y) == (b.y > p.y)) continue;
    const double x = a.x + static_cast<double>(p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (p.x < x) in = !in;
  }
  return in;
}

// Every ring simplified in turn: from a corner that every outline keeps (its top-left one), each
// new edge reaches the farthest corner ahead that it can while what it adds stays within the
// tolerance. An edge from a to b may replace the corners between them when all of them lie on
// or inside the line ab, no deeper than the tolerance and no further along it than a and b: what
// the edge adds then lies in that strip, and from any point of it the outline is reached going
// deeper, within the tolerance. The edge may meet no other edge (of any ring, as simplified so
// far) but at a shared corner, and what it adds may hold no other ring.
// How many corners past the last one that fits an edge looks for a farther one.
constexpr size_t kLookAhead = 8;

void simplify(std::vector<Ring>& rings, double tolerance) {
  struct Box {
    int32_t left, right, top, bottom;
  };
  std::vector<Box> boxes;
  for (const Ring& ring : rings) {
    Box box{ring[0].x, ring[0].x, ring[0].y, ring[0].y};
    for (const Point p : ring)
      box = {std::min(box.left, p.x), std::max(box.right, p.x), std::min(box.top, p.y),
             std::max(box.bottom, p.y)};
    boxes.push_back(box);
  }
  // The rings by the cells of a coarse grid their boxes touch, so an edge looks only at rings
  // near it (a dithered image has thousands).
  constexpr int32_t kCell = 32;
  int32_t cellsAcross = 1, cellsDown = 1;
  for (const Box& box : boxes)
    cellsAcross = std::max(cellsAcross, box.right / kCell + 1),
    cellsDown = std::max(cellsDown, box.bottom / kCell + 1);
  std::vector<std::vector<uint32_t>> cells(static_cast<size_t>(cellsAcross) * cellsDown);
  for (size_t o = 0; o < boxes.size(); ++o)
    for (int32_t cy = boxes[o].top / kCell; cy <= boxes[o].bottom / kCell; ++cy)
      for (int32_t cx = boxes[o].left / kCell; cx <= boxes[o].right / kCell; ++cx)
        cells[static_cast<size_t>(cy) * cellsAcross + cx].push_back(static_cast<uint32_t>(o));
  std::vector<size_t> seenBy(rings.size(), SIZE_MAX);  // the last query that looked at a ring
  size_t query = 0;
  for (size_t r = 0; r < rings.size(); ++r) {
    const Ring ring = rings[r];
    const size_t n = ring.size();
    size_t first = 0;
    for (size_t k = 1; k < n; ++k)
      if (std::tie(ring[k].y, ring[k].x) < std::tie(ring[first].y, ring[first].x)) first = k;
    const auto corner = [&](size_t k) { return ring[(first + k) % n]; };
    std::vector<size_t> kept;  // the corners kept, by their place from the first one
    // Whether the corners between i and j may give way to one edge, as far as the corners
    // themselves and the other rings go; ownEdgesClear(a, b, j) says whether it meets this ring's
    // other edges.
    const auto fits = [&](size_t i, size_t j, const auto& ownEdgesClear) {
      const Point a = corner(i), b = corner(j);
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      const int64_t span = int64_t{b.x - a.x} * (b.x - a.x) + int64_t{b.y - a.y} * (b.y - a.y);
      for (size_t k = i + 1; k < j; ++k) {
        const Point c = corner(k);
        const int64_t side = cross(a, b, c);
        const int64_t t = int64_t{c.x - a.x} * (b.x - a.x) + int64_t{c.y - a.y} * (b.y - a.y);
        if (side < 0 || static_cast<double>(side) > (tolerance + 1e-9) * length || t < 0 || t > span)
          return false;
      }
      if (!ownEdgesClear(a, b, j)) return false;
      std::vector<Point> pocket;
      for (size_t k = i; k <= j; ++k) pocket.push_back(corner(k));
      int32_t left = std::min(a.x, b.x), right = std::max(a.x, b.x), top = std::min(a.y, b.y),
              bottom = std::max(a.y, b.y);
      for (const Point p : pocket)
        left = std::min(left, p.x), right = std::max(right, p.x), top = std::min(top, p.y),
        bottom = std::max(bottom, p.y);
      ++query;
      for (int32_t cy = top / kCell; cy <= std::min(bottom / kCell, cellsDown - 1); ++cy)
        for (int32_t cx = left / kCell; cx <= std::min(right / kCell, cellsAcross - 1); ++cx)
          for (const uint32_t o : cells[static_cast<size_t>(cy) * cellsAcross + cx]) {
            // A ring whose box (as traced: simplifying keeps corners inside it) is apart from
            // the edge and what it adds can neither meet nor lie in them.
            const Box& box = boxes[o];
            if (o == r || seenBy[o] == query || box.right < left || box.left > right || box.bottom < top ||
                box.top > bottom)
              continue;
            seenBy[o] = query;
            const Ring& other = rings[o];
            for (size_t k = 0; k < other.size(); ++k)
              if (meet(a, b, other[k], other[(k + 1) % other.size()])) return false;
            for (const Point p : other)
              if (std::find(pocket.begin(), pocket.end(), p) == pocket.end()) {
                if (inside(pocket, p)) return false;
                break;
              }
          }
      return true;
    };
    for (size_t i = 0; i < n;) {
      kept.push_back(i);
      // This ring's edges while it is walked: those kept so far and the traced ones ahead.
      const auto walkedClear = [&](Point a, Point b, size_t j) {
        for (size_t k = 0; k + 1 < kept.size(); ++k)
          if (meet(a, b, corner(kept[k]), corner(kept[k + 1]))) return false;
        for (size_t k = j; k < n; ++k)
          if (meet(a, b, corner(k), corner(k + 1))) return false;
        return true;
      };
      // The farthest corner that fits among those ahead, looking past a few that do not: an edge
      // ending on a step's inner corner leaves the step's outer corner outside, one ending on the
      // next outer corner may not. The edge back to the first corner may close the ring, never
      // span all of it.
      size_t j = i + 1;
      for (size_t k = i + 2, misses = 0; k <= n && (i > 0 || k < n) && misses < kLookAhead; ++k)
        if (fits(i, k, walkedClear))
          j = k, misses = 0;
        else
          ++misses;
      i = j;
    }
    // Then each kept corner whose neighbours can be joined directly is dropped, until none can:
    // the walk fixed each edge's start before seeing what came after it. The first corner is
    // the ring's top-left one, which no edge can pass, so it stays.
    for (bool dropped = true; dropped && kept.size() > 3;) {
      dropped = false;
      for (size_t m = 1; m < kept.size() && kept.size() > 3; ++m) {
        const size_t before = kept[m - 1], after = m + 1 < kept.size() ? kept[m + 1] : n;
        const auto keptClear = [&](Point a, Point b, size_t) {
          for (size_t k = 0; k < kept.size(); ++k) {
            if (k == m - 1 || k == m) continue;  // the two edges the new one replaces
            const size_t to = k + 1 < kept.size() ? kept[k + 1] : n;
            if (meet(a, b, corner(kept[k]), corner(to))) return false;
          }
          return true;
        };
        if (fits(before, after, keptClear)) {
          kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(m));
          dropped = true;
        }
      }
    }
    Ring simplified;
    for (const size_t k : kept) simplified.push_back(corner(k));
    rings[r] = std::move(simplified);
  }
}

// The triangles of a hole-free polygonal geometry, its ring vertices shared between them.
Mesh triangulated(const Geos& geos, const GEOSGeometry* shape) {
  const Geometry triangles =
      geos.own(GEOSConstrainedDelaunayTriangulation_r(geos.handle(), shape), "triangulating");
  Mesh out;
  std::map<std::pair<double, double>, uint32_t> indexOf;
  auto vertex = [&](double x, double y) {
    const auto [at, fresh] = indexOf.try_emplace({x, y}, static_cast<uint32_t>(out.vertices.size()));
    if (fresh) out.vertices.push_back({static_cast<float>(x), static_cast<float>(y)});
    return at->second;
  };
  const int count = GEOSGetNumGeometries_r(geos.handle(), triangles.get());
  for (int k = 0; k < count; ++k) {
    const GEOSGeometry* triangle = GEOSGetGeometryN_r(geos.handle(), triangles.get(), k);
    const GEOSCoordSequence* ring =
        GEOSGeom_getCoordSeq_r(geos.handle(), GEOSGetExteriorRing_r(geos.handle(), triangle));
    double x[3], y[3];
    for (unsigned i = 0; i < 3; ++i) GEOSCoordSeq_getXY_r(geos.handle(), ring, i, &x[i], &y[i]);
    const double cross = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (cross == 0) continue;  // three points on one edge cover nothing
    std::array<uint32_t, 3> t = {vertex(x[0], y[0]), vertex(x[1], y[1]), vertex(x[2], y[2])};
    if (cross > 0) std::swap(t[1], t[2]);  // counter-clockwise as seen with y down
    out.triangles.push_back(t);
  }
  return out;
}

}  // namespace

Vertex turned(Vertex v, int32_t width, int32_t height, vorpak::Turn turn) {
  // As drawPixels turns pixel (j, i): clockwise to (h - 1 - i, j), anticlockwise to (i, w - 1 - j);
  // a corner is a pixel's top-left, so the far edge counts one less.
  switch (turn) {
    case vorpak::Turn::Clockwise: return {static_cast<float>(height) - v.y, v.x};
    case vorpak::Turn::Anticlockwise: return {v.y, static_cast<float>(width) - v.x};
    case vorpak::Turn::None: break;
  }
  return v;
}

Mesh meshOf(const vorpak::Pixels& pixels, uint8_t threshold, double tolerance) {
  std::vector<Ring> rings = outlines(solidMask(pixels, threshold), pixels.width, pixels.height);
  if (rings.empty()) return {};
  simplify(rings, tolerance);
  const Geos geos;
  std::vector<Geometry> polygons;
  for (const Ring& ring : rings) {
    GEOSCoordSequence* points =
        GEOSCoordSeq_create_r(geos.handle(), static_cast<unsigned>(ring.size() + 1), 2);
    if (!points) throw std::bad_alloc();
    for (size_t k = 0; k <= ring.size(); ++k) {
      const Point p = ring[k % ring.size()];
      GEOSCoordSeq_setXY_r(geos.handle(), points, static_cast<unsigned>(k), p.x, p.y);
    }
    // Each call takes what it is given, also when it fails.
    GEOSGeometry* shell = geos.own(GEOSGeom_createLinearRing_r(geos.handle(), points), "outlining").release();
    polygons.push_back(geos.own(GEOSGeom_createPolygon_r(geos.handle(), shell, nullptr, 0), "outlining"));
  }
  std::vector<GEOSGeometry*> parts;
  for (Geometry& polygon : polygons) parts.push_back(polygon.release());
  const Geometry outline =
      geos.own(GEOSGeom_createCollection_r(geos.handle(), GEOS_MULTIPOLYGON, parts.data(),
                                           static_cast<unsigned>(parts.size())),
               "outlining");
  return triangulated(geos, outline.get());
}

}  // namespace mesh
