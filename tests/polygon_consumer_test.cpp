// --packer polygon on real art in PixiJS 8: emoji from the pinned npm package
// emoji-datasource-twitter, trimmed, some turned, nested into each other's rectangles on two
// pages; each page's json-hash is loaded through examples/pixi_meshes.mjs in headless Chromium and
// every frame drawn as a mesh must show its source's pixels exactly and nothing of a neighbour
// (tests/consumers/check.mjs --engine pixi-mesh). The meshes of each page are checked to lie at
// least twice the padding apart, on their triangles.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"
#include "support/mesh_apart.h"
#include "support/surfaces.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ConsumersPolygon, PixiDrawsEveryNestedEmojiFrameAsAMeshWithItsOwnPixelsOnly) {
  if (const std::string error = fixtures::setUpConsumers(); !error.empty())
    GTEST_FAIL() << "The consumers cannot start: " << error;
  const fs::path folder =
      fs::path(VORPAK_CONSUMERS_DIR) / "node_modules/emoji-datasource-twitter/img/twitter/64";
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing: scripts/setup_consumers.sh installs it";
  // Every 61st emoji of the 64-pixel set in name order: faces, people, hands, objects, flags.
  std::vector<fs::path> all;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".png") all.push_back(entry.path());
  std::sort(all.begin(), all.end());
  fixtures::TempDir tmp;
  const fs::path art = tmp / "art", out = tmp / "out";
  fs::create_directories(art);
  std::map<std::string, vorpak::Pixels> sources;
  for (size_t k = 0; k < all.size() && sources.size() < 40; k += 61) {
    fs::copy_file(all[k], art / all[k].filename());
    sources[all[k].filename().string()] = surfaces::loadPixels(all[k].string());
    ASSERT_GT(sources[all[k].filename().string()].width, 0) << all[k];
  }
  ASSERT_EQ(sources.size(), 40u);
  const fixtures::RunResult packed =
      fixtures::runVorpak({"--trim", "--packer", "polygon", "--format", "json-hash", "--max-size", "320",
                           "--size", "any", "--output", out.string(), "--name", "emoji", art.string()},
                          tmp.path());
  ASSERT_EQ(packed.status, 0) << packed.err;

  int pages = 0, turned = 0, nested = 0;
  size_t frames = 0;
  bool skipped = false;
  for (; fs::exists(out / ("emoji_" + std::to_string(pages) + ".json")); ++pages) {
    const fs::path data = out / ("emoji_" + std::to_string(pages) + ".json");
    const json page = json::parse(fixtures::readText(data));
    json expected = {{"frames", json::object()}};
    std::vector<fixtures::PlacedMesh> meshes;
    std::vector<std::array<int, 4>> rects;
    for (const auto& [name, f] : page["frames"].items()) {
      ++frames;
      const bool rotated = f["rotated"].get<bool>();
      turned += rotated;
      const json& r = f["frame"];
      rects.push_back({r["x"], r["y"], rotated ? r["h"] : r["w"], rotated ? r["w"] : r["h"]});
      fixtures::PlacedMesh placed{name, pages, {}};
      const json& uv = f["verticesUV"];
      for (const json& t : f["triangles"]) {
        fixtures::Triangle tri;
        for (int k = 0; k < 3; ++k) tri[k] = {uv[t[k].get<size_t>()][0], uv[t[k].get<size_t>()][1]};
        placed.add(tri);
      }
      meshes.push_back(placed);
      const vorpak::Pixels& source = sources.at(name);
      expected["frames"][name] = {
          {"w", source.width}, {"h", source.height}, {"rgba", fixtures::base64(source.rgba)}};
    }
    EXPECT_EQ(fixtures::meshesApart(meshes, 2.0), "") << data.filename();
    nested += fixtures::overlappingPairs(rects);
    if (fixtures::browserOff()) {
      skipped = true;
      continue;
    }
    const fs::path expectedFile = tmp / "expected.json";
    std::ofstream(expectedFile) << expected.dump();
    const fixtures::ShellResult check = fixtures::runNode(
        "check.mjs", {"--engine", "pixi-mesh", "--data", data.string(), "--expected", expectedFile.string()});
    EXPECT_EQ(check.status, 0) << data.filename() << "\n" << check.output;
  }
  EXPECT_EQ(pages, 2) << packed.out;
  EXPECT_EQ(frames, sources.size());
  EXPECT_GT(turned, 0) << "no frame was turned, so turned outlines went undrawn";
  EXPECT_GT(nested, 0) << "no frame lies inside another's rectangle, so no neighbour could show";
  if (skipped) GTEST_SKIP() << fixtures::kBrowserOffReason;
}

}  // namespace
