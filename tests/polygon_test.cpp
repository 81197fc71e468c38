// --packer polygon: which pixels a mesh covers, sprites nesting into each other's rectangles
// with their meshes at least twice the padding apart (checked on the triangles themselves), and
// whole runs whose every frame, drawn through its mesh as an engine does, shows its own source
// and nothing of a neighbour; then what is refused with it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "mesh/coverage.h"
#include "pack/pack.h"
#include "support/fixtures.h"
#include "support/mesh_apart.h"
#include "support/sprite_folder.h"
#include "support/surfaces.h"

namespace {

namespace fs = std::filesystem;
using fixtures::cross;
using fixtures::meshesApart;
using fixtures::PlacedMesh;
using fixtures::Point;
using fixtures::runVorpak;
using fixtures::SpriteFile;
using fixtures::TempDir;
using fixtures::Triangle;
using nlohmann::json;

// ---- Coverage ---------------------------------------------------------------------------

TEST(PolygonCoverage, PixelsSharingAreaWithTheTriangles) {
  // Left, top, width and height are the expected bounds of the coverage in whole pixels. The rows
  // run from top downwards, and their first character stands for column left, so negative bounds
  // need no special case.
  struct Case {
    const char* what;
    mesh::Mesh mesh;
    int left, top, width, height;
    std::vector<std::string> rows;  // '#' covered
  };
  // A pixel counts when it shares area with a triangle, not merely an edge or a corner. In the
  // second case the diagonal runs through (1, 1), which is all that pixel (1, 0) has of the
  // triangle, so it stays '.', while pixel (0, 0) is cut in half and is '#'. In the third the
  // slanted side is x + y = 3, so pixel (2, 1) only touches it at its corner.
  const Case cases[] = {
      {"a rectangle on pixel corners covers its pixels, not those its edges touch",
       {{{1, 1}, {1, 3}, {4, 3}, {4, 1}}, {{0, 1, 2}, {0, 2, 3}}},
       1,
       1,
       3,
       2,
       {"###", "###"}},
      {"a right triangle covers the pixels its diagonal crosses, not those it touches at a corner",
       {{{0, 0}, {0, 3}, {3, 3}}, {{0, 1, 2}}},
       0,
       0,
       3,
       3,
       {"#..", "##.", "###"}},
      {"fractional corners cover every pixel they reach into",
       {{{0.5f, 0.5f}, {0.5f, 2.5f}, {2.5f, 0.5f}}, {{0, 1, 2}}},
       0,
       0,
       3,
       3,
       {"###", "##.", "#.."}},
      {"a mesh may reach past the image's top-left",
       {{{-1.5f, -1}, {-1.5f, 1}, {0.5f, 1}}, {{0, 1, 2}}},
       -2,
       -1,
       3,
       2,
       {"##.", "###"}},
  };
  for (const Case& c : cases) {
    const mesh::Coverage got = mesh::coverageOf(c.mesh);
    // Comparing the bounds as one vector makes a failure print all four numbers at once.
    EXPECT_EQ(std::vector({got.left, got.top, got.width, got.height}),
              std::vector({c.left, c.top, c.width, c.height}))
        << c.what;
    std::vector<std::string> rows;
    for (int y = 0; y < got.height; ++y) {
      rows.emplace_back();
      // The coverage is asked in mesh coordinates, not from zero, so the left and top have to be
      // added; the last case starts at (-2, -1).
      for (int x = 0; x < got.width; ++x) rows.back() += got.at(got.left + x, got.top + y) ? '#' : '.';
    }
    EXPECT_EQ(rows, c.rows) << c.what;
  }
  // A mesh without vertices or triangles has no bounds to derive, and must give an empty coverage.
  EXPECT_EQ(mesh::coverageOf({}).covered.size(), 0u);
}

// ---- The packer --------------------------------------------------------------------------

// A sheet of right triangles (lower halves, either way) and octagons, each with its mesh; or,
// with discs, of 24-sided discs alike.
vorpak::SpriteSheet shapesSheet(int count, int32_t padding, bool discs) {
  vorpak::SpriteSheet sheet;
  for (int k = 0; k < count; ++k) {
    // 7 and 23 share no factor, so the sides run through all of 20 to 42 before they repeat: 20,
    // 27, 34, 41, 25 and so on. Discs are all alike, so that they can settle into regular rows.
    const int32_t side = discs ? 30 : 20 + (k * 7) % 23;
    vorpak::Sprite s;
    s.name = "s";
    s.name += std::to_string(k);
    s.width = side;
    // One shape in five is half as high, so that not every cell is square: k = 4 has side 25 and
    // becomes 25 x 12.
    s.height = !discs && k % 5 == 4 ? side / 2 : side;
    s.padding = padding;
    // The index ties a record to its mesh: placedMeshes looks the mesh up by it, so the order of
    // the records after packing does not matter.
    s.index = k;
    sheet.images.push_back(s);
    // The pixel buffers stay empty, as the test looks only at sizes and meshes.
    sheet.pixels.push_back({s.width, s.height, {}});
    const auto w = static_cast<float>(s.width), h = static_cast<float>(s.height);
    mesh::Mesh m;
    if (discs) {
      for (int v = 0; v < 24; ++v) {
        // The sine is subtracted because y grows downwards; the corners then run the same way
        // round as those of the triangles and octagons below.
        const double a = 2 * M_PI * v / 24;
        m.vertices.push_back({static_cast<float>(w / 2 + w / 2 * std::cos(a)),
                              static_cast<float>(h / 2 - h / 2 * std::sin(a))});
      }
      // A fan from corner 0 fills the outline because it is convex; 24 corners give 22 triangles.
      // The octagon is cut in the same way into 6.
      for (uint32_t t = 1; t + 1 < 24; ++t) m.triangles.push_back({0, t, t + 1});
    } else if (k % 3 == 2) {  // an octagon
      m.vertices = {{w * 0.3f, 0}, {0, h * 0.3f}, {0, h * 0.7f}, {w * 0.3f, h},
                    {w * 0.7f, h}, {w, h * 0.7f}, {w, h * 0.3f}, {w * 0.7f, 0}};
      for (uint32_t t = 1; t + 1 < 8; ++t) m.triangles.push_back({0, t, t + 1});
    } else if (k % 3 == 1) {  // the lower right half
      m.vertices = {{w, 0}, {0, h}, {w, h}};
      m.triangles = {{0, 1, 2}};
    } else {  // the lower left half
      m.vertices = {{0, 0}, {0, h}, {w, h}};
      m.triangles = {{0, 1, 2}};
    }
    sheet.meshes.push_back(m);
  }
  return sheet;
}

// Each record's mesh in its page, turned as the pictures store turned images.
std::vector<PlacedMesh> placedMeshes(const vorpak::SpriteSheet& sheet, vorpak::Turn turn) {
  std::vector<PlacedMesh> out;
  for (const vorpak::Sprite& s : sheet.images) {
    PlacedMesh placed{s.name, sheet.pageOf(s), {}};
    const mesh::Mesh& m = sheet.meshes[static_cast<size_t>(s.index)];
    const double left = sheet.pixelLeft(s), top = sheet.pixelTop(s);
    // Maps a corner from the sprite's own coordinates to the page. A turned sprite takes a cell as
    // wide as the sprite is high. For one of 10 x 20, the corner (0, 0) lands at (left + 20, top)
    // when turned clockwise, the cell's top right, and at (left, top + 10) when turned
    // anticlockwise, its bottom left.
    auto at = [&](const mesh::Vertex& v) -> Point {
      if (!s.rotated) return {left + v.x, top + v.y};
      if (turn == vorpak::Turn::Clockwise) return {left + s.height - v.y, top + v.x};
      return {left + v.y, top + s.width - v.x};
    };
    for (const auto& t : m.triangles)
      placed.add({at(m.vertices[t[0]]), at(m.vertices[t[1]]), at(m.vertices[t[2]])});
    out.push_back(placed);
  }
  return out;
}

TEST(PolygonPacker, ShapesNestIntoEachOthersRectanglesAndStayApart) {
  // A maxSize of 0 sets no limit here: the checks on page size and on the number of pages are then
  // left out.
  struct Case {
    int32_t padding;
    vorpak::SizeRule rule;
    int32_t maxSize;
    vorpak::Turn turn;
    bool discs;
  };
  const Case cases[] = {
      {1, vorpak::SizeRule::Any, 0, vorpak::Turn::Clockwise, false},
      {0, vorpak::SizeRule::Pot, 0, vorpak::Turn::Anticlockwise, false},
      {3, vorpak::SizeRule::Any, 128, vorpak::Turn::Clockwise, false},
      {1, vorpak::SizeRule::Any, 0, vorpak::Turn::Clockwise, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("padding " + std::to_string(c.padding) + " max " + std::to_string(c.maxSize));
    vorpak::SpriteSheet sheet = shapesSheet(c.discs ? 200 : 60, c.padding, c.discs);
    vorpak::PackOptions options;
    options.packer = vorpak::PackerKind::Polygon;
    options.padding = c.padding;
    options.sizeRule = c.rule;
    options.maxSize = c.maxSize;
    // The turn goes to the packer and again to placedMeshes below. Both must get the same one, or
    // the meshes of turned sprites would be rebuilt the wrong way round and the distances would
    // mean nothing.
    pack::packImages(sheet, options, c.turn);
    EXPECT_TRUE(sheet.clipToMeshes);
    int64_t cells = 0, pages = 0;
    int turned = 0;
    for (const vorpak::Sprite& s : sheet.images) {
      // This has to stop the test, since the page of the record is looked up by index just below.
      ASSERT_TRUE(s.placed);
      cells += s.cellArea();
      turned += s.rotated;
      const vorpak::Page& page = sheet.pages[static_cast<size_t>(sheet.pageOf(s))];
      EXPECT_TRUE(s.x >= 0 && s.y >= 0 && s.x + s.cellWidth() <= page.width &&
                  s.y + s.cellHeight() <= page.height)
          << s.name << " leaves its page";
    }
    for (const vorpak::Page& p : sheet.pages) {
      pages += int64_t{p.width} * p.height;
      if (c.maxSize) {
        EXPECT_TRUE(p.width <= c.maxSize && p.height <= c.maxSize);
      }
    }
    if (c.maxSize) {
      EXPECT_GE(sheet.pages.size(), 2u);
    }
    // A disc of 24 sides looks the same after a quarter turn, so nothing is asked of turning
    // there.
    if (!c.discs) {
      EXPECT_GT(turned, 0);
    }
    const std::vector<PlacedMesh> meshes = placedMeshes(sheet, c.turn);
    EXPECT_EQ(meshesApart(meshes, 2.0 * c.padding), "");
    // Discs nest into the hollows between the discs of the row before, as in a honeycomb: each
    // row of them lies inside the squares of the row before, and the page takes less than the
    // squares would.
    if (c.discs) {
      // Counts pairs of cells that overlap, with a the higher one; the strict a.y < b.y keeps a
      // pair from being counted twice and a cell from being paired with itself. Cells packed as
      // plain rectangles would give 0.
      int nested = 0;
      for (const vorpak::Sprite& a : sheet.images)
        for (const vorpak::Sprite& b : sheet.images)
          nested += a.y < b.y && b.y < a.y + a.cellHeight() && a.x < b.x + b.cellWidth() &&
                    b.x < a.x + a.cellWidth();
      EXPECT_GT(nested, 100);
      // Cells that do not overlap can never add up to more than the pages that hold them, so this
      // holds only if nesting really saves space.
      EXPECT_LT(pages, cells);
    }
  }
}

// ---- Whole runs --------------------------------------------------------------------------

// Sprites with empty corners to nest into: the game sprites, triangles both ways, a ring.
std::vector<SpriteFile> nestingSprites() {
  std::vector<SpriteFile> all = fixtures::gameSprites();
  for (int k = 0; k < 12; ++k) {
    // The wedges go from 18 x 30 to 51 x 19, from tall to wide, so their slopes differ.
    const int w = 18 + 3 * k, h = 30 - k;
    SpriteFile t{"wedges/w" + std::to_string(k) + ".png", w, h,
                 fixtures::patternRgba(w, h, static_cast<uint8_t>(k))};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Compares x / w with y / h by multiplying across, which stays in whole numbers. Odd k
        // fills the lower left half, even k its mirror image. For k = 0 (18 x 30) row 0 keeps only
        // x = 17, and row 15 keeps x from 8 on.
        const bool inside = k % 2 ? x * h <= y * w : (w - 1 - x) * h <= y * w;
        uint8_t& alpha = t.rgba[(static_cast<size_t>(y) * w + x) * 4 + 3];
        // Visible pixels get an alpha from 120 to 219 that changes with the position, so a shifted
        // or turned drawing differs in alpha too. Zero alpha makes the empty corner that others
        // may nest into.
        alpha = inside ? static_cast<uint8_t>(120 + (x + y) % 100) : 0;
      }
    all.push_back(t);
  }
  SpriteFile ring = fixtures::ellipseSprite("ring.png", 40, 40, 20, 20, 18, 18, 77);
  const SpriteFile hole = fixtures::ellipseSprite("", 40, 40, 20, 20, 9, 9, 0);
  // Visits the alpha bytes only: wherever the smaller ellipse is visible the ring becomes
  // transparent, which opens a hole in its middle.
  for (size_t k = 3; k < ring.rgba.size(); k += 4)
    if (hole.rgba[k] > 0) ring.rgba[k] = 0;
  all.push_back(ring);
  return all;
}

// What is wrong with the frames of one JSON hash per page, or "": every pixel an engine draws
// through a frame's triangles (its centre inside one) is carried by the UVs to a picture pixel
// equal to the source's (transparent where the stored image does not reach), every visible
// source pixel is drawn so, and no two meshes of a page come closer than twice the padding.
std::string checkPages(const fs::path& out, const std::map<std::string, const SpriteFile*>& sources,
                       int padding, int& pages, int& turned, int& nested) {
  // Faults are gathered as text, one line each, so that one failing run shows many of them. The
  // count in pages is set afresh, while turned and nested are added to what the caller passes in.
  std::string faults;
  std::vector<PlacedMesh> meshes;
  std::vector<std::vector<std::array<int, 4>>> rects;  // by page: x, y, w, h as they stand
  // Page, x and y of each frame already seen. A second frame at the same place is taken for an
  // alias and left out of rects and meshes, where it would count as nested in its original and lie
  // at distance 0 from it.
  std::set<std::tuple<int, int, int>> drawnAt;
  // Pages are read from p_0.json upwards until a number is missing, so a run that wrote a single
  // p.json needs it renamed first.
  for (pages = 0;; ++pages) {
    const fs::path data = out / ("p_" + std::to_string(pages) + ".json");
    if (!fs::exists(data)) break;
    const json hash = json::parse(fixtures::readText(data));
    const vorpak::Pixels page =
        surfaces::loadPixels((out / hash["meta"]["image"].get<std::string>()).string());
    for (const auto& [name, f] : hash["frames"].items()) {
      const SpriteFile& source = *sources.at(name);
      turned += f["rotated"].get<bool>();
      const int ox = f["spriteSourceSize"]["x"], oy = f["spriteSourceSize"]["y"];
      const int kw = f["spriteSourceSize"]["w"], kh = f["spriteSourceSize"]["h"];
      const json& fr = f["frame"];
      // An alias shares its original's cell and mesh.
      const bool alias = !drawnAt.insert({pages, fr["x"].get<int>(), fr["y"].get<int>()}).second;
      // Keeps one list for each page up to this one, so that back() is the list of the current
      // page.
      rects.resize(static_cast<size_t>(pages) + 1);
      if (!alias)
        rects.back().push_back(
            {fr["x"], fr["y"], f["rotated"].get<bool>() ? kh : kw, f["rotated"].get<bool>() ? kw : kh});
      // The two lists run in step: entry i of xy is a corner in the source image, and entry i of
      // uv is the same corner in the page picture, so one triangle of indices serves both.
      std::vector<Point> xy, uv;
      for (const json& v : f["vertices"]) xy.push_back({v[0].get<double>(), v[1].get<double>()});
      for (const json& v : f["verticesUV"]) uv.push_back({v[0].get<double>(), v[1].get<double>()});
      PlacedMesh placed{name, pages, {}};
      std::vector<std::array<uint32_t, 3>> triangles;
      for (const json& t : f["triangles"]) {
        triangles.push_back({t[0].get<uint32_t>(), t[1], t[2]});
        placed.add({uv[t[0]], uv[t[1]], uv[t[2]]});
      }
      if (!alias) meshes.push_back(placed);
      // The area to scan starts as the whole source, so visible pixels that no triangle reaches
      // are found, and grows to take in corners beyond the image, where the mesh must draw nothing
      // visible.
      double minX = 0, minY = 0, maxX = source.w, maxY = source.h;
      for (const Point& p : xy) {
        minX = std::min(minX, p[0]), maxX = std::max(maxX, p[0]);
        minY = std::min(minY, p[1]), maxY = std::max(maxY, p[1]);
      }
      for (int y = static_cast<int>(std::floor(minY)); y < maxY; ++y)
        for (int x = static_cast<int>(std::floor(minX)); x < maxX; ++x) {
          const bool inImage = x >= 0 && y >= 0 && x < source.w && y < source.h;
          const uint8_t* want = inImage ? &source.rgba[(static_cast<size_t>(y) * source.w + x) * 4] : nullptr;
          const double px = x + 0.5, py = y + 0.5;
          const std::array<uint32_t, 3>* in = nullptr;
          double l1 = 0, l2 = 0;
          for (const auto& t : triangles) {
            const Point &a = xy[t[0]], &b = xy[t[1]], &c = xy[t[2]];
            // Dividing by the whole triangle's signed area gives the weights of corners a and b,
            // and c gets the rest of 1. As the sign cancels out, the triangles may run either way
            // round. The centre lies inside when no weight is negative.
            const double d = cross(a, b, c);
            l1 = cross({px, py}, b, c) / d;
            l2 = cross({px, py}, c, a) / d;
            // The small tolerance keeps a centre that lies on an edge shared by two triangles from
            // being missed by both through rounding. The first match is used.
            if (l1 >= -1e-9 && l2 >= -1e-9 && 1 - l1 - l2 >= -1e-9) {
              in = &t;
              break;
            }
          }
          const std::string at = name + " pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
          if (!in) {
            if (want && want[3] > 0) faults += at + " is visible but outside the mesh\n";
            continue;
          }
          // The same weights applied to the UVs give the point of the page that is drawn at this
          // centre, and rounding down gives its pixel. If a corner at x = 2 has u = 10 and the
          // frame is not turned, the centre 3.5 goes to 11.5, which is pixel 11.
          const Point &ua = uv[(*in)[0]], &ub = uv[(*in)[1]], &uc = uv[(*in)[2]];
          const int u = static_cast<int>(std::floor(l1 * ua[0] + l2 * ub[0] + (1 - l1 - l2) * uc[0]));
          const int v = static_cast<int>(std::floor(l1 * ua[1] + l2 * ub[1] + (1 - l1 - l2) * uc[1]));
          if (u < 0 || v < 0 || u >= page.width || v >= page.height) {
            faults += at + " is drawn from outside the page\n";
            continue;
          }
          const uint8_t* got = &page.rgba[(static_cast<size_t>(v) * page.width + u) * 4];
          // Outside the region that trimming kept, the mesh must find a fully transparent pixel
          // with all four bytes zero; a neighbour's pixel there is a fault.
          const bool kept = x >= ox && y >= oy && x < ox + kw && y < oy + kh;
          const uint8_t none[4] = {0, 0, 0, 0};
          if (!std::equal(got, got + 4, kept ? want : none))
            faults += at + " drawn from (" + std::to_string(u) + ", " + std::to_string(v) +
                      ") is not the source's\n";
          // One wrong frame can give thousands of lines, so the check stops early; the distances
          // between meshes and the nested count are then left out.
          if (faults.size() > 3000) return faults;
        }
    }
  }
  for (const auto& page : rects) nested += fixtures::overlappingPairs(page);
  return faults + meshesApart(meshes, 2.0 * padding);
}

TEST(PolygonRun, EveryFrameDrawsItsOwnPixelsOnlyAndMeshesStayApart) {
  TempDir tmp;
  const std::vector<SpriteFile> sprites = nestingSprites();
  fixtures::writeSprites(tmp / "art", sprites);
  // These point into sprites, which must stay alive and unchanged while the cases run.
  std::map<std::string, const SpriteFile*> sources;
  for (const SpriteFile& s : sprites) sources[s.name] = &s;
  struct Case {
    std::vector<std::string> args;
    int padding;
    bool twoPages;
  };
  const Case cases[] = {
      {{"--trim", "--max-size", "128", "--size", "any"}, 1, true},
      {{"--trim", "-p", "0", "--mesh-tolerance", "0"}, 0, false},
      {{"-p", "2", "--alias"}, 2, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const fs::path out = tmp / "out";
    // The cases share one folder. Without this, the second page of the first case would still be
    // there and be read as part of the next run.
    fs::remove_all(out);
    std::vector<std::string> args = c.args;
    // With --recursive the wedges are found in their subfolder; their frames must be named like
    // "wedges/w0.png", as checkPages looks sources up by that name.
    args.insert(args.end(), {"--packer", "polygon", "--format", "json-hash", "--recursive", "--output",
                             out.string(), "--name", "p", (tmp / "art").string()});
    const fixtures::RunResult run = runVorpak(args, tmp.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // One page is written without the page number: give it one, as the check reads them.
    if (fs::exists(out / "p.json")) fs::rename(out / "p.json", out / "p_0.json");
    int pages = 0, turned = 0, nested = 0;
    EXPECT_EQ(checkPages(out, sources, c.padding, pages, turned, nested), "");
    EXPECT_EQ(pages >= 2, c.twoPages) << pages << " pages";
    EXPECT_GT(turned, 0) << "no frame was turned, so turned outlines went unchecked";
    EXPECT_GT(nested, 0) << "no frame lies inside another's rectangle";
  }
}

TEST(PolygonRun, RefusedBeforeAnyFileWithWhatDescribesRectanglesOnly) {
  TempDir tmp;
  fixtures::writeSprites(tmp / "art", {fixtures::ellipseSprite("a.png", 8, 8, 4, 4, 3, 3, 9)});
  // This template declares trims but not meshes, so that the missing meshes are what it is refused
  // for.
  const std::string plain = "{{! vorpak: carries trims }}{{#frames}}{{name}}{{/frames}}";
  fixtures::writeFile(tmp / "plain.mustache", fixtures::Bytes(plain.begin(), plain.end()));
  const std::string rectangles = "lets sprites lie inside each other's rectangles";
  // Each entry holds the extra arguments and a part of the expected error. The first adds none, so
  // it meets the default format, csv. The options further down are paired with json-hash, which
  // accepts meshes, so that the option itself is the cause.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "format csv describes each frame by its rectangle only"},
      {{"--format", "json-hash,css"}, "format css describes each frame by its rectangle only"},
      {{"--format", "xml"}, "format xml describes"},
      {{"--format", "atlas"}, "format atlas describes"},
      {{"--template", "plain.mustache"}, "template `plain.mustache' does not declare meshes"},
      {{"--format", "json-hash", "--extrude", "1", "-p", "2"}, "Option --extrude copies each image's edges"},
      {{"--format", "json-hash", "--bleed"}, "Option --bleed colours"},
      {{"--format", "json-hash", "--align", "4"}, "Option --align rounds"},
      {{"--format", "json-hash", "--nine-patch"}, "Option --nine-patch gives nine-slices"},
  };
  for (const auto& [given, message] : cases) {
    std::vector<std::string> args = {"--packer", "polygon"};
    args.insert(args.end(), given.begin(), given.end());
    args.push_back("art");
    const fixtures::RunResult run = runVorpak(args, tmp.path());
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    // Only formats and templates are refused for describing rectangles, so only their messages
    // must give that reason; the options have reasons of their own.
    if (message.starts_with("format") || message.starts_with("template")) {
      EXPECT_NE(run.err.find(rectangles), std::string::npos) << run.err;
    }
    // The run works in this folder and no --output is given, so an output written before the
    // refusal would show up here.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      EXPECT_TRUE(entry.path().filename() == "art" || entry.path().filename() == "plain.mustache")
          << "a file was written: " << entry.path();
  }
}

TEST(PolygonRun, IfChangedCountsThePacker) {
  TempDir tmp;
  fixtures::writeSprites(tmp / "art", {fixtures::ellipseSprite("a.png", 30, 30, 15, 15, 12, 12, 9)});
  // Runs with the same sprites, folder and format each time, so that the packer is all that
  // differs between the runs.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--if-changed", "--format", "json-hash"});
    args.push_back("art");
    return runVorpak(args, tmp.path());
  };
  ASSERT_EQ(run({}).status, 0);
  // Output of the default packer is already there and the sprites are unchanged, so only the
  // change of packer can make this run pack again.
  const fixtures::RunResult polygon = run({"--packer", "polygon"});
  ASSERT_EQ(polygon.status, 0) << polygon.err;
  EXPECT_EQ(polygon.out.find("Up to date"), std::string::npos) << polygon.out;
  EXPECT_TRUE(json::parse(fixtures::readText(tmp / "art.json"))["frames"]["a.png"].contains("triangles"));
  // The same command once more must now be up to date, which shows that the packer is remembered
  // and that choosing polygon does not simply force a new run each time.
  EXPECT_NE(run({"--packer", "polygon"}).out.find("Up to date"), std::string::npos);
}

}  // namespace
