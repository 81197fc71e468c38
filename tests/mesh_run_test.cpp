// --mesh in whole runs: every frame of every JSON format carries a mesh that covers its visible
// pixels in the source's coordinates, and drawing each triangle from verticesUV onto vertices,
// as an engine does, gives back every visible source pixel (trimmed, turned, on two pages,
// aliased and extruded). Then what is refused, and --if-changed counting the options.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/mesh_check.h"
#include "support/sprite_folder.h"
#include "support/surfaces.h"

namespace {

namespace fs = std::filesystem;
using fixtures::runVorpak;
using fixtures::SpriteFile;
using fixtures::TempDir;
using nlohmann::json;

// The game sprites and a ring (a hole to fill) that is tall enough to be laid on its side.
std::vector<SpriteFile> meshSprites() {
  std::vector<SpriteFile> all = fixtures::gameSprites();
  // The ring is one filled ellipse with a second, smaller one punched out of it. Both calls give
  // the same 20 x 44 size, so a byte index into one picture means the same pixel in the other.
  SpriteFile ring = fixtures::ellipseSprite("ring.png", 20, 44, 10, 22, 8, 20, 77);
  const SpriteFile hole = fixtures::ellipseSprite("", 20, 44, 10, 22, 4, 12, 0);
  // Starting at 3 and stepping by 4 visits just the alpha byte of each RGBA pixel. The punched
  // pixels keep their colour bytes, which does no harm because checkFrames goes by alpha alone.
  for (size_t k = 3; k < ring.rgba.size(); k += 4)
    if (hole.rgba[k] > 0) ring.rgba[k] = 0;
  all.push_back(ring);
  return all;
}

// One frame entry of a data file, whichever of the three JSON formats it came from. The name must
// be a key of the sources map, and page indexes the list of loaded page pictures.
struct Frame {
  std::string name;
  json data;
  int page = 0;
};

// "" when every frame's mesh is sound and draws its source; else what is wrong.
std::string checkFrames(const std::vector<Frame>& frames, const std::vector<vorpak::Pixels>& pages,
                        const std::map<std::string, const SpriteFile*>& sources, double tolerance) {
  std::string faults;
  for (const Frame& frame : frames) {
    const SpriteFile& source = *sources.at(frame.name);
    const json& f = frame.data;
    // This has to come before the lists are read: f is const, and operator[] on a const json
    // object is undefined for a key that is not there.
    if (!f.contains("vertices") || !f.contains("verticesUV") || !f.contains("triangles")) {
      faults += frame.name + ": no mesh\n";
      continue;
    }
    // m holds the corners in the source's pixels and uv the same corners in the page's pixels.
    // Corner i of one belongs to corner i of the other, so a single triangle list serves both.
    fixtures::CheckedMesh m, uv;
    for (const json& v : f["vertices"]) m.vertices.push_back({v[0].get<double>(), v[1].get<double>()});
    for (const json& v : f["verticesUV"]) uv.vertices.push_back({v[0].get<double>(), v[1].get<double>()});
    for (const json& t : f["triangles"]) m.triangles.push_back({t[0].get<uint32_t>(), t[1], t[2]});
    if (uv.vertices.size() != m.vertices.size())
      faults += frame.name + ": vertices and verticesUV differ in count\n";
    auto visible = [&](int x, int y) {
      return source.rgba[(static_cast<size_t>(y) * source.w + x) * 4 + 3] > 0;
    };
    if (const std::string found = fixtures::meshFaults(m, source.w, source.h, visible, tolerance);
        !found.empty())
      faults += frame.name + ":\n" + found;
    // Every visible pixel's centre, carried through its triangle to the picture, lands on that pixel.
    const vorpak::Pixels& page = pages[static_cast<size_t>(frame.page)];
    for (int y = 0; y < source.h; ++y)
      for (int x = 0; x < source.w; ++x) {
        if (!visible(x, y)) continue;
        // The centre is tested rather than the corner, so that a small rounding error in the
        // mapped position cannot push floor() onto the neighbouring pixel. Pixel (3, 5) is tested
        // at (3.5, 5.5).
        const double px = x + 0.5, py = y + 0.5;
        bool drawn = false;
        for (const auto& t : m.triangles) {
          const auto &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
          // d is twice the triangle's signed area, and l1, l2 and l3 are the weights of a, b and c
          // that add up to the point. Dividing by the signed d makes them positive inside for
          // either winding. With a (0, 0), b (4, 0), c (0, 4) and the point (1.5, 0.5), d is 16
          // and the weights are 0.5, 0.375 and 0.125.
          const double d = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
          const double l1 = ((b[0] - px) * (c[1] - py) - (c[0] - px) * (b[1] - py)) / d;
          const double l2 = ((c[0] - px) * (a[1] - py) - (a[0] - px) * (c[1] - py)) / d;
          const double l3 = 1 - l1 - l2;
          // A centre may lie exactly on the edge two triangles share. Without the small allowance,
          // rounding could put it just outside both and the pixel would be reported as not drawn.
          if (l1 < -1e-9 || l2 < -1e-9 || l3 < -1e-9) continue;
          const auto &ua = uv.vertices[t[0]], &ub = uv.vertices[t[1]], &uc = uv.vertices[t[2]];
          // The same weights applied to the page corners give the place an engine would sample. If
          // the corners above sit at (100, 50), (104, 50) and (100, 54), the point lands at
          // (101.5, 50.5), so source pixel (1, 0) is read from page pixel (101, 50). floor() sends
          // a slightly negative place to -1, where a plain cast would give 0 and hide the error.
          const int u = static_cast<int>(std::floor(l1 * ua[0] + l2 * ub[0] + l3 * uc[0]));
          const int v = static_cast<int>(std::floor(l1 * ua[1] + l2 * ub[1] + l3 * uc[1]));
          const bool inside = u >= 0 && v >= 0 && u < page.width && v < page.height;
          // A place off the page leaves a null pointer, which the comparison below reports as a
          // difference instead of reading outside the picture.
          const uint8_t* got = inside ? &page.rgba[(static_cast<size_t>(v) * page.width + u) * 4] : nullptr;
          const uint8_t* want = &source.rgba[(static_cast<size_t>(y) * source.w + x) * 4];
          if (!got || !std::equal(want, want + 4, got))
            faults += frame.name + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                      ") drawn from (" + std::to_string(u) + ", " + std::to_string(v) + ") differs\n";
          drawn = true;
          // The first triangle that holds the centre decides, so a pixel on a shared edge is
          // compared once.
          break;
        }
        if (!drawn)
          faults += frame.name + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") not drawn\n";
      }
  }
  // A broken mesh can fault nearly every pixel, so the report is cut to keep the test's output
  // readable.
  return faults.size() > 4000 ? faults.substr(0, 4000) + "...\n" : faults;
}

TEST(MeshRun, EveryFrameOfEveryJsonFormatDrawsItsSource) {
  TempDir tmp;
  const std::vector<SpriteFile> sprites = meshSprites();
  fixtures::writeSprites(tmp / "art", sprites);
  std::map<std::string, const SpriteFile*> sources;
  // The map points into sprites, which must therefore stay alive and unresized while the frames
  // are checked.
  for (const SpriteFile& s : sprites) sources[s.name] = &s;
  struct Case {
    std::vector<std::string> args;
    // Handed to the mesh check, so it has to agree with the case's own options. The first case
    // gives no --mesh-tolerance and is held to 2.
    double tolerance;
  };
  const Case cases[] = {
      {{"--trim", "--mesh", "--alias", "--max-size", "64", "--recursive"}, 2},
      {{"--trim", "--mesh", "--mesh-tolerance", "0", "--extrude", "1", "--packer", "maxrects", "--recursive"},
       0},
      {{"--mesh", "--mesh-tolerance=3.5", "--recursive"}, 3.5},
  };
  for (const Case& c : cases) {
    const fs::path out = tmp / "out";
    // Cases with one page and with several write differently named files, so a leftover from the
    // case before could otherwise be read as this one's.
    fs::remove_all(out);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "json-hash,json-array,json-multi", "--output", out.string(),
                             "--name", "m", (tmp / "art").string()});
    const fixtures::RunResult run = runVorpak(args, tmp.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    // json-multi holds every page; json-hash and json-array one file per page.
    const json multi = json::parse(fixtures::readText(out / "m_multi.json"));
    std::vector<vorpak::Pixels> pages;
    std::vector<Frame> multiFrames, hashFrames, arrayFrames;
    int turned = 0;
    // The page pictures are loaded once, through json-multi, and serve all three formats. This
    // relies on page p of json-multi being page p of the per-page files.
    for (size_t p = 0; p < multi["textures"].size(); ++p) {
      const json& texture = multi["textures"][p];
      pages.push_back(surfaces::loadPixels((out / texture["image"].get<std::string>()).string()));
      for (const json& f : texture["frames"]) {
        multiFrames.push_back({f["filename"], f, static_cast<int>(p)});
        turned += f["rotated"].get<bool>();
      }
      // A single page gives m.json and m_array.json; two pages give m_0.json and m_1.json, with
      // m_array_0.json and m_array_1.json beside them.
      const std::string suffix = multi["textures"].size() == 1 ? "" : "_" + std::to_string(p);
      const json hash = json::parse(fixtures::readText(out / ("m" + suffix + ".json")));
      for (const auto& [name, f] : hash["frames"].items())
        hashFrames.push_back({name, f, static_cast<int>(p)});
      const json array = json::parse(fixtures::readText(out / ("m_array" + suffix + ".json")));
      for (const json& f : array["frames"]) arrayFrames.push_back({f["filename"], f, static_cast<int>(p)});
    }
    // Aliased sprites count too: a picture that shares another's place must still have a frame
    // under its own name.
    EXPECT_EQ(multiFrames.size(), sprites.size()) << joined;
    if (joined.find("--max-size") != std::string::npos) {
      EXPECT_GE(pages.size(), 2u) << joined;
    }
    EXPECT_GT(turned, 0) << joined << ": no frame was turned, so turned UVs went unchecked";
    EXPECT_EQ(checkFrames(multiFrames, pages, sources, c.tolerance), "") << joined << "(json-multi)";
    EXPECT_EQ(checkFrames(hashFrames, pages, sources, c.tolerance), "") << joined << "(json-hash)";
    EXPECT_EQ(checkFrames(arrayFrames, pages, sources, c.tolerance), "") << joined << "(json-array)";
  }
}

TEST(MeshRun, RefusedBeforeAnyFileWhenNothingCanHoldIt) {
  TempDir tmp;
  fixtures::writeSprites(tmp / "art", {fixtures::ellipseSprite("a.png", 8, 8, 4, 4, 3, 3, 9)});
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is looked for as a part of the error text. The first case names no format, so its
  // message lists the ones used by default.
  const Case cases[] = {
      {{"--mesh"},
       "Formats csv and vorp cannot record what --mesh gives; give --format json-hash, json-array or "
       "json-multi"},
      {{"--mesh", "--format", "css"}, "cannot record what --mesh gives"},
      {{"--mesh-tolerance", "1", "--format", "json-hash"}, "Option --mesh-tolerance applies to --mesh only"},
      {{"--mesh", "--mesh-tolerance", "65", "--format", "json-hash"}, "from 0 to 64"},
      {{"--mesh", "--mesh-tolerance", "-1", "--format", "json-hash"}, "not `-1'"},
      {{"--mesh", "--mesh-tolerance", "1.2.3", "--format", "json-hash"}, "not `1.2.3'"},
      {{"--mesh", "--mesh-tolerance", "", "--format", "json-hash"}, "not `'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("art");
    const fixtures::RunResult run = runVorpak(args, tmp.path());
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Every case shares one folder, so after each refusal it must still hold nothing but the art.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      EXPECT_EQ(entry.path().filename(), "art") << "a file was written: " << entry.path();
  }
  // A format without meshes beside one with them lists its rectangles as always.
  const fixtures::RunResult both = runVorpak({"--mesh", "--format", "json-hash,css", "art"}, tmp.path());
  // css alone is refused above, but one format that can hold meshes is enough. This run writes
  // files, so it has to come after the loop that allows none.
  EXPECT_EQ(both.status, 0) << both.err;
}

// The order of the runs matters, since each is judged against what the one before it left behind.
TEST(MeshRun, IfChangedCountsTheMeshOptions) {
  TempDir tmp;
  fixtures::writeSprites(tmp / "art", {fixtures::ellipseSprite("a.png", 30, 30, 15, 15, 12, 12, 9)});
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--if-changed", "--format", "json-hash"});
    args.push_back("art");
    return runVorpak(args, tmp.path());
  };
  // The first run has nothing to compare with and does the work; the same command again must find
  // nothing to do.
  ASSERT_EQ(run({}).status, 0);
  EXPECT_NE(run({}).out.find("Up to date"), std::string::npos);
  const fixtures::RunResult meshed = run({"--mesh"});
  EXPECT_EQ(meshed.out.find("Up to date"), std::string::npos) << meshed.out;
  EXPECT_TRUE(json::parse(fixtures::readText(tmp / "art.json"))["frames"]["a.png"].contains("vertices"));
  EXPECT_NE(run({"--mesh"}).out.find("Up to date"), std::string::npos);
  // Only the tolerance differs from the run before, so this shows that its value counts, not just
  // the presence of --mesh.
  const fixtures::RunResult looser = run({"--mesh", "--mesh-tolerance", "5"});
  EXPECT_EQ(looser.out.find("Up to date"), std::string::npos) << looser.out;
}

}  // namespace

namespace {

// A template's lists hold what the JSON formats write, and one that does not declare meshes
// refuses --mesh.
TEST(MeshRun, TemplatesListWhatJsonWrites) {
  TempDir tmp;
  fixtures::writeSprites(tmp / "art", {fixtures::ellipseSprite("spark.png", 16, 48, 8, 24, 3, 16, 250),
                                       fixtures::ellipseSprite("coin.png", 16, 16, 8, 8, 6, 6, 200)});
  // Prints one line per frame: the name, the mesh flag, then the three lists split by bars. The
  // inverted last sections put a space between items but none after the final one.
  const std::string text =
      "{{! vorpak: carries trims, turns clockwise, meshes }}{{#frames}}{{name}} {{#hasMesh}}true{{/hasMesh}}"
      "|{{#vertices}}{{x}},{{y}}{{^last}} {{/last}}{{/vertices}}"
      "|{{#verticesUV}}{{x}},{{y}}{{^last}} {{/last}}{{/verticesUV}}"
      "|{{#triangles}}{{a}},{{b}},{{c}}{{^last}} {{/last}}{{/triangles}}\n{{/frames}}";
  fixtures::writeFile(tmp / "m.txt", fixtures::Bytes(text.begin(), text.end()));
  const fixtures::RunResult run = runVorpak(
      {"--trim", "--mesh", "--format", "json-hash", "--template", "m.txt", "--name", "s", "art"}, tmp.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json hash = json::parse(fixtures::readText(tmp / "s.json"));
  std::string expected;
  bool turned = false;
  // A json object hands out its keys in sorted order, so coin.png comes before spark.png, and the
  // template's lines must follow that order to match.
  for (const auto& [name, f] : hash["frames"].items()) {
    turned = turned || f["rotated"].get<bool>();
    // Rebuilds the template's form of a list from the JSON: [[1,2],[3,4]] becomes "1,2 3,4".
    // Numbers go through dump(), so the template must print them exactly as the JSON file does.
    auto list = [](const json& items) {
      std::string out;
      for (const json& item : items) {
        std::string one;
        for (const json& n : item) {
          if (!one.empty()) one += ',';
          one += n.dump();
        }
        if (!out.empty()) out += ' ';
        out += one;
      }
      return out;
    };
    expected += name + " true|" + list(f["vertices"]) + "|" + list(f["verticesUV"]) + "|" +
                list(f["triangles"]) + "\n";
  }
  EXPECT_TRUE(turned) << "the tall image should be turned";
  EXPECT_EQ(fixtures::readText(tmp / "s_m.txt"), expected);

  // The same kind of header without the word meshes, which is what makes --mesh refuse this
  // template.
  const std::string plain = "{{! vorpak: carries trims }}{{#frames}}{{name}}{{/frames}}";
  fixtures::writeFile(tmp / "p.txt", fixtures::Bytes(plain.begin(), plain.end()));
  const fixtures::RunResult refused = runVorpak({"--mesh", "--template", "p.txt", "art"}, tmp.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Template `p.txt' cannot record what --mesh gives; give --format json-hash, "
                             "json-array or json-multi, or a template that declares meshes"),
            std::string::npos)
      << refused.err;
}

}  // namespace
