#include "mesh/mesh.h"

#include <geos_c.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/error.h"

namespace mesh {

namespace {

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

GEOSGeometry* box(const Geos& geos, double x0, double y0, double x1, double y1) {
  return GEOSGeom_createRectangle_r(geos.handle(), x0, y0, x1, y1);
}

// Every pixel above the threshold as the union of rectangles: runs of a row, each grown down
// while the rows below hold the very same run, so a plain shape costs a few rectangles.
Geometry visibleArea(const Geos& geos, const vorpak::Pixels& pixels, uint8_t threshold) {
  const int32_t w = pixels.width, h = pixels.height;
  struct Open {
    int32_t top;
    bool continued;
  };
  std::map<std::pair<int32_t, int32_t>, Open> open;  // run [x0, x1) -> first row
  std::vector<GEOSGeometry*> boxes;
  auto close = [&](const std::pair<int32_t, int32_t>& run, int32_t top, int32_t bottom) {
    boxes.push_back(box(geos, run.first, top, run.second, bottom));
  };
  for (int32_t y = 0; y <= h; ++y) {
    for (auto& [run, state] : open) state.continued = false;
    if (y < h) {
      const uint8_t* row = &pixels.rgba[4 * static_cast<size_t>(y) * static_cast<size_t>(w)];
      for (int32_t x = 0; x < w;) {
        if (row[4 * static_cast<size_t>(x) + 3] <= threshold) {
          ++x;
          continue;
        }
        const int32_t start = x;
        while (x < w && row[4 * static_cast<size_t>(x) + 3] > threshold) ++x;
        const auto [at, fresh] = open.try_emplace({start, x}, Open{y, true});
        at->second.continued = true;
      }
    }
    for (auto it = open.begin(); it != open.end();)
      if (!it->second.continued) {
        close(it->first, it->second.top, y);
        it = open.erase(it);
      } else {
        ++it;
      }
  }
  if (boxes.empty()) return Geometry(nullptr, Geos::Deleter{geos.handle()});
  GEOSGeometry* all = GEOSGeom_createCollection_r(geos.handle(), GEOS_MULTIPOLYGON, boxes.data(),
                                                  static_cast<unsigned>(boxes.size()));
  const Geometry collection = geos.own(all, "collecting the pixels");
  return geos.own(GEOSUnaryUnion_r(geos.handle(), collection.get()), "joining the pixels");
}

// Each polygon of a polygonal geometry.
std::vector<const GEOSGeometry*> partsOf(const Geos& geos, const GEOSGeometry* g) {
  std::vector<const GEOSGeometry*> parts;
  const int count = GEOSGetNumGeometries_r(geos.handle(), g);
  for (int k = 0; k < count; ++k) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(geos.handle(), g, k);
    if (GEOSGeomTypeId_r(geos.handle(), part) == GEOS_POLYGON) parts.push_back(part);
  }
  return parts;
}

// The geometry with every hole filled: the union of its polygons' outer rings (an island in a
// hole falls inside its surrounding ring).
Geometry filled(const Geos& geos, const GEOSGeometry* g) {
  std::vector<GEOSGeometry*> shells;
  for (const GEOSGeometry* part : partsOf(geos, g)) {
    const GEOSGeometry* ring = GEOSGetExteriorRing_r(geos.handle(), part);
    GEOSGeometry* copy = GEOSGeom_clone_r(geos.handle(), ring);
    shells.push_back(GEOSGeom_createPolygon_r(geos.handle(), copy, nullptr, 0));
  }
  const Geometry collection =
      geos.own(GEOSGeom_createCollection_r(geos.handle(), GEOS_MULTIPOLYGON, shells.data(),
                                           static_cast<unsigned>(shells.size())),
               "filling holes");
  return geos.own(GEOSUnaryUnion_r(geos.handle(), collection.get()), "filling holes");
}

// The outer hull of `shape` with the fewest vertices GEOS's hull simplification gives that
// still lies inside `bound`: the fraction of vertices kept is searched by halving, and the
// shape itself (fraction 1) always fits.
Geometry simplestHullWithin(const Geos& geos, const GEOSGeometry* shape, const GEOSPreparedGeometry* bound) {
  auto hull = [&](double fraction) {
    return geos.own(GEOSPolygonHullSimplify_r(geos.handle(), shape, 1, fraction), "simplifying");
  };
  auto fits = [&](const Geometry& candidate) {
    const char covers = GEOSPreparedCovers_r(geos.handle(), bound, candidate.get());
    if (covers == 2) geos.own(nullptr, "comparing outlines");
    return covers == 1;
  };
  Geometry best = hull(0);
  if (fits(best)) return best;
  best = geos.own(GEOSGeom_clone_r(geos.handle(), shape), "simplifying");
  double low = 0, high = 1;  // hull(low) does not fit, hull(high) does
  for (int step = 0; step < 10; ++step) {
    const double middle = (low + high) / 2;
    Geometry candidate = hull(middle);
    if (fits(candidate)) {
      high = middle;
      best = std::move(candidate);
    } else {
      low = middle;
    }
  }
  return best;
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
  const Geos geos;
  const Geometry visible = visibleArea(geos, pixels, threshold);
  if (!visible) return {};
  const Geometry solid = filled(geos, visible.get());
  // How far the outline may go: the shape grown by the tolerance. Its round corners are chords
  // of the true circles, so staying inside it keeps within the tolerance; the small margin
  // keeps a vertex exactly on it (tolerance 0) inside.
  const Geometry bound = geos.own(GEOSBuffer_r(geos.handle(), solid.get(), tolerance + 1e-7, 8), "growing");
  struct Unprepare {
    GEOSContextHandle_t handle;
    void operator()(const GEOSPreparedGeometry* g) const { GEOSPreparedGeom_destroy_r(handle, g); }
  };
  const std::unique_ptr<const GEOSPreparedGeometry, Unprepare> prepared(
      GEOSPrepare_r(geos.handle(), bound.get()), Unprepare{geos.handle()});
  if (!prepared) geos.own(nullptr, "growing");

  // Each part simplified on its own, so a large part's detail does not hold back a small one's.
  std::vector<GEOSGeometry*> hulls;
  for (const GEOSGeometry* part : partsOf(geos, solid.get()))
    hulls.push_back(simplestHullWithin(geos, part, prepared.get()).release());
  Geometry joined =
      filled(geos, geos.own(GEOSGeom_createCollection_r(geos.handle(), GEOS_MULTIPOLYGON, hulls.data(),
                                                        static_cast<unsigned>(hulls.size())),
                            "joining outlines")
                       .get());
  // Hulls of parts side by side may overlap and close a gap that lies further out than the
  // tolerance; then the parts are simplified together, which keeps them apart.
  if (GEOSPreparedCovers_r(geos.handle(), prepared.get(), joined.get()) != 1)
    joined = simplestHullWithin(geos, solid.get(), prepared.get());
  return triangulated(geos, joined.get());
}

}  // namespace mesh
